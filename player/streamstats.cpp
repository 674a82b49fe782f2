/*
 * Collects picture times and received sizes as they are reported and turns them into the text of
 * the information line. The add functions append under one mutex, collect() trims both lists under
 * it and sums the rest, and infoLine() scales those sums to rates.
 */
#include "streamstats.h"

void StreamStats::addPacket(qint64 nowMs, quint64 bytes)
{
    if (!enabled)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    packetSizes.emplace_back(nowMs, bytes);
}

void StreamStats::addFrame(qint64 nowMs)
{
    if (!enabled)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    frameTimes.push_back(nowMs);
}

StreamStats::Figures StreamStats::collect(qint64 nowMs)
{
    // An entry stays while its age is below its window: a picture 4999 ms old still counts.
    std::lock_guard<std::mutex> lock(mutex);
    // Each list has one writer, which appends in time order.
    while (!packetSizes.empty() && nowMs - packetSizes.front().first >= byteWindowMs)
        packetSizes.pop_front();
    while (!frameTimes.empty() && nowMs - frameTimes.front() >= frameWindowMs)
        frameTimes.pop_front();
    Figures figures;
    figures.frames = int(frameTimes.size());
    for (const auto& packet : packetSizes)
        figures.bytes += packet.second;
    return figures;
}

QString StreamStats::infoLine(int width, int height, const Figures& figures, bool h265, bool ownReader)
{
    const double fps = figures.frames / (frameWindowMs / 1000.0);
    // 3750000 bytes in 30 s are 125000 a second, so 1000 Kbps.
    const double kbps = double(figures.bytes) / (byteWindowMs / 1000.0) * 8 / 1000;
    return QString("%1x%2 @ %3 fps @ %4 Kbps %5%6%7")
        .arg(width)
        .arg(height)
        .arg(fps, 4, 'f', 1)
        .arg(kbps, 4, 'f', 0)
        .arg(h265 ? "1" : "0")
        .arg(ownReader ? "1" : "0")
        .arg("0");
}
