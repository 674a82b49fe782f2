#pragma once

// The bare reference for the video path benchmark: FFmpeg's libraries read,
// decode and scale one stream on one thread into one reused buffer of the
// tile's size (32-bit RGB, what a screen takes), with nothing else.

#include <string>

struct ReferenceResult {
    bool ok = false;
    std::string error;
    double cpuSeconds = 0;  // CPU time of the decoding thread in the window
    double wallSeconds = 0; // length of the window
    long frames = 0;        // pictures decoded and scaled in the window
};

// Reads `url` (a paced live stream) for `warmupS` + `durationS` seconds on a
// thread of its own and measures the last `durationS` seconds.
ReferenceResult runReference(const std::string& url, int width, int height, double warmupS, double durationS);
