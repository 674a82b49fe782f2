#pragma once

// Figures of one stream for its information line ("show-fps"): the times of
// the pictures decoded in the last 5 s and the sizes of what was received in
// the last 30 s (packets; chunks of the body for the own FLV reader).
//
// Thread-safe: packets are counted on the stream thread (the GUI thread for
// the own reader), pictures on the video decoding thread, and the line is
// made on the GUI thread. Times are monotonic milliseconds given by the
// caller, so that a test can place them.

#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

class StreamStats
{
public:
    static constexpr qint64 frameWindowMs = 5000;
    static constexpr qint64 byteWindowMs = 30000;

    struct Figures {
        int frames = 0;     // pictures within the last frameWindowMs
        quint64 bytes = 0;  // bytes within the last byteWindowMs
    };

    // Nothing is recorded until enabled.
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled.load(); }

    void addPacket(qint64 nowMs, quint64 bytes);
    void addFrame(qint64 nowMs);

    // Drops what has left its window at `nowMs` (entries exactly a window old
    // included) and returns what remains.
    Figures collect(qint64 nowMs);

    // "1920x1080 @ 25.0 fps @ 1000 Kbps 010": picture size, pictures a second
    // over the frame window, kilobits a second over the byte window, then the
    // flags H.265, own reader and a reserved 0.
    static QString infoLine(int width, int height, const Figures& figures, bool h265, bool ownReader);

private:
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::deque<qint64> frameTimes;                     // oldest first
    std::deque<std::pair<qint64, quint64>> packetSizes; // (time, bytes), oldest first
};
