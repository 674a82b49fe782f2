/*
 * One mutex guards the packets and the arrival count, and one condition variable ends sleeps
 * early. A sleeper compares the count with the one it started from, so a packet already taken
 * again still wakes it. Nothing resets the stop flag, so a stopped queue stays stopped.
 */
#include "packetqueue.h"

#include <QElapsedTimer>

bool PacketQueue::push(av::PacketPtr&& packet, int limit, int* lengthOut)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (lengthOut)
        *lengthOut = int(packets.size());
    if (!packet || stopped.load() || (limit > 0 && int(packets.size()) >= limit))
        return false;
    packets.push_back(std::move(packet));
    ++arrivals;
    wake.notify_all();
    return true;
}

av::PacketPtr PacketQueue::take(int startCount, bool& buffering)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (buffering) {
        // The call that ends buffering still returns null; the first packet comes with the next
        // call.
        if (int(packets.size()) >= startCount)
            buffering = false;
        return nullptr;
    }
    if (packets.empty())
        return nullptr;
    av::PacketPtr packet = std::move(packets.front());
    packets.pop_front();
    return packet;
}

int PacketQueue::size() const
{
    std::unique_lock<std::mutex> lock(mutex);
    return int(packets.size());
}

bool PacketQueue::sleepFor(double ms, bool wakeOnPacket)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_lock<std::mutex> lock(mutex);
    const quint64 seen = arrivals;
    while (!stopped.load()) {
        if (wakeOnPacket && arrivals != seen)
            return true;
        const double left = ms - timer.nsecsElapsed() / 1e6;
        if (left <= 0)
            return true;
        // At least one microsecond, so that a tiny remainder does not become a zero wait.
        wake.wait_for(lock, std::chrono::microseconds(qMax<qint64>(1, qint64(left * 1000))));
    }
    return false;
}

void PacketQueue::stop()
{
    // Set before clearing: a push that gets the lock afterwards is refused, so the queue stays
    // empty.
    stopped.store(true);
    clear();
}

void PacketQueue::clear()
{
    std::deque<av::PacketPtr> dropped;
    {
        std::unique_lock<std::mutex> lock(mutex);
        dropped.swap(packets);
        wake.notify_all();
    }
    // Freed outside the lock: a push or take need not wait for it.
}
