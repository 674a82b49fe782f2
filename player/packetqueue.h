#pragma once

// The packet queue of a decoding thread, with the thread's stop flag and an
// interruptible sleep: stop() wakes every wait at once, so a stopped decoding
// thread ends within one decode step instead of after its next sleep.
//
// The queue owns what it holds: a packet moves in with push() and out with
// take(); clearing or destroying the queue frees whatever still waits.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "avutil.h"

class PacketQueue
{
public:
    // Appends `packet`, which the queue owns then. Refused (false, `packet`
    // is left as it was, with the caller) when `limit` > 0 packets already
    // wait or the queue has been stopped.
    bool push(av::PacketPtr&& packet, int limit, int* lengthOut = nullptr);
    // The first packet once the start-up count has been reached; null while
    // buffering or when the queue is empty. `buffering` is cleared (once)
    // when at least `startCount` packets have arrived.
    av::PacketPtr take(int startCount, bool& buffering);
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
    std::deque<av::PacketPtr> packets;
    std::atomic<bool> stopped{false};
    quint64 arrivals = 0;
};
