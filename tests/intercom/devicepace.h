#pragma once

// What a fake intercom received over time, in audio bytes: the pace of a
// sender and how long a device that plays at 8000 bytes a second would go
// on playing after the sender stopped.

#include "fakeintercom.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <vector>

namespace devicepace {

constexpr double playBytesPerSecond = 8000.0;

struct Point
{
    qint64 at_ms = 0;
    qint64 audio = 0;   // audio bytes received so far (head and boundaries left out)
};

// The audio received on `connection`, arrival by arrival. `boundary` is the
// text between blocks ("--audio" for a Beward device, empty otherwise); the
// audio itself must never spell it.
inline QList<Point> timeline(const fakeintercom::FakeIntercom& device, int connection, int headSize,
                             const QByteArray& boundary = QByteArray())
{
    const QByteArray bytes = device.bytes(connection);
    std::vector<int> ends;   // where each boundary ends
    if (!boundary.isEmpty()) {
        for (int at = bytes.indexOf(boundary, headSize); at >= 0; at = bytes.indexOf(boundary, at + 1))
            ends.push_back(at + boundary.size());
    }
    QList<Point> points;
    qint64 offset = 0;
    for (const fakeintercom::FakeIntercom::Arrival& arrival : device.arrivals(connection)) {
        offset += arrival.size;
        if (offset <= headSize)
            continue;
        const qint64 boundaries = std::upper_bound(ends.begin(), ends.end(), int(offset)) - ends.begin();
        points.append({arrival.at_ms, offset - headSize - boundaries * boundary.size()});
    }
    return points;
}

// Audio bytes a second between the first point with at least `skip` bytes
// and the last one; 0 when they span less than `span_ms`.
inline double rate(const QList<Point>& points, qint64 skip, qint64 span_ms)
{
    const auto first = std::find_if(points.begin(), points.end(), [skip](const Point& p) { return p.audio >= skip; });
    if (first == points.end() || points.last().at_ms - first->at_ms < span_ms)
        return 0.0;
    return double(points.last().audio - first->audio) * 1000.0 / double(points.last().at_ms - first->at_ms);
}

// When a device that starts playing with the first audio and plays at
// 8000 bytes a second, without gaps, runs out of what it received.
inline qint64 playedOut_ms(const QList<Point>& points)
{
    if (points.isEmpty())
        return 0;
    return points.first().at_ms + qint64(double(points.last().audio) * 1000.0 / playBytesPerSecond);
}

// When a device that starts playing with the first audio, plays at 8000
// bytes a second and waits whenever it has run out, plays the audio byte
// `audio` (counted as timeline() counts); -1 when it never arrived.
inline qint64 playedAt_ms(const QList<Point>& points, qint64 audio)
{
    double end = 0;
    qint64 before = 0;
    for (const Point& point : points) {
        const double start = std::max(double(point.at_ms), end);
        if (audio < point.audio)
            return qint64(start + double(audio - before) * 1000.0 / playBytesPerSecond);
        end = start + double(point.audio - before) * 1000.0 / playBytesPerSecond;
        before = point.audio;
    }
    return -1;
}

} // namespace devicepace
