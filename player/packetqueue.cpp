#include "packetqueue.h"

#include <QElapsedTimer>

bool PacketQueue::push(AVPacket* packet, int limit, int* lengthOut)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (lengthOut)
        *lengthOut = packets.size();
    if (stopped.load() || (limit > 0 && packets.size() >= limit))
        return false;
    packets.append(packet);
    ++arrivals;
    wake.notify_all();
    return true;
}

AVPacket* PacketQueue::take(int startCount, bool& buffering)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (buffering) {
        if (packets.size() >= startCount)
            buffering = false;
        return nullptr;
    }
    return packets.isEmpty() ? nullptr : packets.takeFirst();
}

int PacketQueue::size() const
{
    std::unique_lock<std::mutex> lock(mutex);
    return packets.size();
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
        wake.wait_for(lock, std::chrono::microseconds(qMax<qint64>(1, qint64(left * 1000))));
    }
    return false;
}

void PacketQueue::stop()
{
    stopped.store(true);
    clear();
}

void PacketQueue::clear()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (AVPacket* p : packets)
        av_packet_free(&p);
    packets.clear();
    wake.notify_all();
}
