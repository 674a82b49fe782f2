#pragma once

// CPU time and memory of the running process, for the benchmarks.

#include <map>
#include <string>
#include <vector>

namespace procstats {

// User plus system CPU time of the whole process so far, in seconds.
double processCpuSeconds();

// CPU time of the calling thread so far, in seconds.
double threadCpuSeconds();

// Resident set size from /proc/self/status (VmRSS), in KiB; -1 when unknown.
long residentKb();

// Peak resident set size since the start or the last resetPeakResident()
// (VmHWM), in KiB; -1 when unknown.
long peakResidentKb();
// Starts the peak anew at the current resident size (/proc/self/clear_refs);
// false when the system does not allow it.
bool resetPeakResident();

// CPU seconds of every live thread of the process, summed by thread name
// (/proc/self/task/*/comm and stat; clock-tick resolution).
std::map<std::string, double> cpuByThreadName();

// The median of `values` (0 for none).
double median(std::vector<double> values);

} // namespace procstats
