/*
 * Reads CPU time from the system clocks, and memory and per-thread times by parsing the text files
 * under /proc/self, so the latter two depend on Linux. Nothing is kept between calls: a caller
 * measures a span by subtracting two readings. The memory peak is the kernel's own mark, so
 * resetPeakResident() has to run before the work whose peak is wanted.
 */
#include "procstats.h"

#include <algorithm>

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace procstats {

namespace {

double seconds(const timeval& tv)
{
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

namespace {

long statusKb(const char* field)
{
    const size_t length = std::strlen(field);
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The field name comes with its colon; strtol then skips the padding and stops at the
        // unit, so "VmRSS:   2048 kB" gives 2048.
        if (line.compare(0, length, field) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    }
    return -1;
}

} // namespace

long residentKb()
{
    return statusKb("VmRSS:");
}

long peakResidentKb()
{
    return statusKb("VmHWM:");
}

bool resetPeakResident()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    // The write is buffered, so a refusal by the kernel shows in the stream's state only after the
    // flush.
    out.flush();
    return bool(out);
}

std::map<std::string, double> cpuByThreadName()
{
    std::map<std::string, double> result;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return result;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::string name = readFile(base + "/comm");
        // The kernel ends the name with a newline, which would otherwise become part of the map
        // key.
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        const std::string stat = readFile(base + "/stat");
        // Fields after the parenthesised name: state is field 3; utime and
        // stime are fields 14 and 15.
        const size_t close = stat.rfind(')');
        // A thread that ended since readdir() leaves an empty text here and is left out.
        if (close == std::string::npos)
            continue;
        // Skips the parenthesis and the blank after it, so the first token read is field 3. The
        // search ran from the end because a thread name may itself contain a parenthesis.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::strtoull(field.c_str(), nullptr, 10);
            else if (i == 15)
                stime = std::strtoull(field.c_str(), nullptr, 10);
        }
        // Threads of one name add up: at 100 ticks per second, 250 user and 50 system ticks add
        // 3.0 s.
        result[name] += double(utime + stime) / tick;
    }
    closedir(dir);
    return result;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 4, 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace procstats
