#pragma once

// The packet queue of a decoding thread, with the thread's stop flag and an
// interruptible sleep: stop() wakes every wait at once, so a stopped decoding
// thread ends within one decode step instead of after its next sleep.

#include <QList>

#include <condition_variable>
#include <mutex>

#include <atomic>
#include <chrono>

extern "C" {
#include <libavcodec/packet.h>
}

class PacketQueue
{
public:
    ~PacketQueue() { clear(); }

    // Appends `packet` (the queue owns it then). Refused (false, the caller
    // keeps the packet) when `limit` > 0 packets already wait or the queue
    // has been stopped.
    bool push(AVPacket* packet, int limit, int* lengthOut = nullptr);
    // The first packet once the start-up count has been reached; null while
    // buffering or when the queue is empty. `buffering` is cleared (once)
    // when at least `startCount` packets have arrived.
    AVPacket* take(int startCount, bool& buffering);
    int size() const;

    // Sleeps until `ms` have passed or the queue is stopped; with
    // `wakeOnPacket`, also returns as soon as a packet arrives. Returns false
    // when stopped.
    bool sleepFor(double ms, bool wakeOnPacket);

    // Sets the stop flag, frees every queued packet and wakes every sleeper.
    void stop();
    bool isStopped() const { return stopped.load(); }
    void clear();

private:
    mutable std::mutex mutex;
    std::condition_variable wake;
    QList<AVPacket*> packets;
    std::atomic<bool> stopped{false};
    quint64 arrivals = 0;
};
