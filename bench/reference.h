#pragma once

// The bare reference for the video path benchmark: FFmpeg's libraries read,
// decode and scale one stream on one thread into one reused buffer of the
// size of the pictures the player delivers (32-bit RGB, what a screen
// takes), with nothing else; and the bare time to the first decoded frame.

#include <string>

struct ReferenceResult {
    bool ok = false;
    std::string error;
    double cpuSeconds = 0;  // CPU time of the decoding thread in the window
    double wallSeconds = 0; // length of the window
    long frames = 0;        // pictures decoded and scaled in the window
};

// Reads `url` (a paced live stream) for `warmupS` + `durationS` seconds on a
// thread of its own and measures the last `durationS` seconds; every frame is
// scaled to `width` x `height`.
ReferenceResult runReference(const std::string& url, int width, int height, double warmupS, double durationS);

struct FirstFrameResult {
    bool ok = false;
    std::string error;
    double ms = 0; // from the start of the open to the first decoded video frame
};

// FFmpeg alone on `url`: avformat_open_input, then packets are read and
// decoded until the first video frame comes out (the decoder opened from the
// first video packet's stream). With `probeSize` > 0, a stream analysis
// (avformat_find_stream_info) limited to that many bytes runs after the open,
// as the player's open does. Gives up after `timeoutS` seconds.
FirstFrameResult bareFirstFrame(const std::string& url, int probeSize, double timeoutS = 20);
