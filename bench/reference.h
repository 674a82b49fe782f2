#pragma once

// The bare reference for the video path benchmark: FFmpeg's libraries read,
// decode and scale one stream on one thread into one reused buffer of the
// size of the pictures the player delivers (32-bit RGB, what a screen
// takes), with nothing else; and the bare time to the first decoded frame.

#include <atomic>
#include <string>
#include <thread>

// The reference on a thread of its own, beside the player, from construction
// until stop(): read, decode and scale every frame of `url` into one reused
// buffer of `width` x `height`. Its thread's CPU time can be read at any
// moment, so that it is measured over the same window as the player.
class ReferenceRun
{
public:
    ReferenceRun(const std::string& url, int width, int height);
    ~ReferenceRun();
    ReferenceRun(const ReferenceRun&) = delete;
    ReferenceRun& operator=(const ReferenceRun&) = delete;

    // CPU seconds of the reference's thread so far; -1 once it has ended.
    double cpuSeconds();
    // Pictures decoded and scaled so far.
    long frames() const { return frameCount.load(); }
    // Ends the thread; then error() says why it ended early, if it did.
    void stop();
    std::string error() const { return failure; }

private:
    std::atomic<bool> stopFlag{false};
    std::atomic<long> frameCount{0};
    std::string failure; // written by the thread, read after stop()
    std::thread worker;
};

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
