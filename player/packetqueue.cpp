#include "packetqueue.h"

#include <QElapsedTimer>

bool PacketQueue::push(AVPacket* packet, int limit, int* lengthOut)
{
    QMutexLocker lock(&mutex);
    if (lengthOut)
        *lengthOut = packets.size();
    if (stopped.load() || (limit > 0 && packets.size() >= limit))
        return false;
    packets.append(packet);
    ++arrivals;
    wake.wakeAll();
    return true;
}

AVPacket* PacketQueue::take(int startCount, bool& buffering)
{
    QMutexLocker lock(&mutex);
    if (buffering) {
        if (packets.size() >= startCount)
            buffering = false;
        return nullptr;
    }
    return packets.isEmpty() ? nullptr : packets.takeFirst();
}

int PacketQueue::size() const
{
    QMutexLocker lock(&mutex);
    return packets.size();
}

bool PacketQueue::sleepFor(double ms, bool wakeOnPacket)
{
    QElapsedTimer timer;
    timer.start();
    QMutexLocker lock(&mutex);
    const quint64 seen = arrivals;
    while (!stopped.load()) {
        if (wakeOnPacket && arrivals != seen)
            return true;
        const double left = ms - timer.nsecsElapsed() / 1e6;
        if (left <= 0)
            return true;
        wake.wait(&mutex, qMax<unsigned long>(1, static_cast<unsigned long>(left + 0.999)));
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
    QMutexLocker lock(&mutex);
    for (AVPacket* p : packets)
        av_packet_free(&p);
    packets.clear();
    wake.wakeAll();
}
