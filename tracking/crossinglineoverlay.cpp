/*
 * Turns line-crossing records into a bounded form, holds them until the frames reach their time
 * and draws them on the video. A JSON record passes through bounded() and add() into the queue;
 * draw() takes out the records that are due, adds up their counts and keeps the last one as the
 * record shown. Positions stay in percent until draw() knows the frame size. The class takes no
 * lock itself, so a caller that shares it between threads has to guard it.
 */
#include "crossinglineoverlay.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <opencv2/imgproc.hpp>

#include "Utils.h"
#include "detectorgeometry.h"
#include "duequeue.h"
#include "percentbox.h"

using percentbox::toPixels;

namespace {

// A reported count, truncated toward zero.
qint64 countOf(const QJsonObject& record, const char* key)
{
    const double value = record.value(key).toDouble(0);
    // NaN is the one value that differs from itself; it would make the conversion below undefined.
    if (!(value == value))
        return 0;
    // 9.0e18 lies just inside the qint64 range (about 9.22e18), so the conversion cannot overflow.
    return qint64(std::max(-9.0e18, std::min(9.0e18, value)));
}

} // namespace

CrossingLineOverlay::Record CrossingLineOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    kept.counted = record.contains("In") || record.contains("Out");
    kept.in = countOf(record, "In");
    kept.out = countOf(record, "Out");
    kept.hasEvents = record.contains("Events");
    const QJsonArray events = record.value("Events").toArray();
    std::set<size_t> ids;
    // The cap counts objects kept, not entries read, so skipped entries do not use it up.
    for (int i = 0; i < events.size() && int(kept.objects.size()) < maxObjects; ++i) {
        if (!events.at(i).isObject())
            continue;
        const QJsonObject o = events.at(i).toObject();
        Object object;
        object.cx = o.value("cx").toDouble(0);
        object.cy = o.value("cy").toDouble(0);
        object.bx = o.value("bx").toDouble(0);
        object.by = o.value("by").toDouble(0);
        object.bw = o.value("bw").toDouble(0);
        object.bh = o.value("bh").toDouble(0);
        object.id = size_t(o.value("id").toInt(0));
        object.direction = o.value("e").toInt(0);
        ids.insert(object.id);
        kept.objects.push_back(object);
    }
    // The last track of each object kept, found from the end.
    const QJsonArray tracks = record.value("Tracks").toArray();
    std::set<size_t> found;
    // Going backwards, the first track met for an id is the last one in the array. The loop ends
    // early once each kept id has its track.
    for (int i = tracks.size() - 1; i >= 0 && found.size() < ids.size(); --i) {
        if (!tracks.at(i).isObject())
            continue;
        const QJsonObject t = tracks.at(i).toObject();
        const size_t id = size_t(t.value("id").toInt(0));
        // The ids test has to come first: an id without a kept object must not enter `found`, or
        // the loop would stop before the wanted tracks are reached.
        if (!ids.count(id) || !found.insert(id).second)
            continue;
        Track track;
        track.id = id;
        const QJsonArray points = t.value("points").toArray();
        // Starts at the newest points: with 300 points the loop runs from 44 to 299.
        for (int k = std::max(0, points.size() - maxTrackPoints); k < points.size(); ++k) {
            const QJsonArray pair = points.at(k).toArray();
            track.points.emplace_back(pair.at(0).toDouble(0), pair.at(1).toDouble(0));
        }
        kept.tracks.push_back(std::move(track));
    }
    return kept;
}

// Steps 10 pixels from the middle towards b, then turns that step by 90 degrees. For a = (0, 50)
// and b = (100, 50) the middle is (50, 50), the step d is (10, 0) and the tip becomes (50, 40),
// above the line.
void CrossingLineOverlay::directionPoints(cv::Point a, cv::Point b, cv::Point& middle, cv::Point& tip)
{
    middle = cv::Point(a.x + (b.x - a.x) / 2, a.y + (b.y - a.y) / 2);
    const double angle = std::atan2(double(b.y - middle.y), double(b.x - middle.x));
    const cv::Point t(int(middle.x + 10 * std::cos(angle)), int(middle.y + 10 * std::sin(angle)));
    const cv::Point d = t - middle;
    // Single precision on purpose: cos(90°) with this pi is about 1.8e-9,
    // which vanishes against the pixel values in float; in double it would
    // pull 50 down to 49.999... and the truncation to 49.
    const float c = float(std::cos(90.0 * 3.14159265 / 180.0));
    const float x = float(middle.x) + float(d.x) * c + float(d.y);
    const float y = float(middle.y) + float(d.y) * c - float(d.x);
    tip = cv::Point(int(x), int(y));
}

void CrossingLineOverlay::setLines(const int values[8])
{
    std::copy(values, values + 8, lines);
}

void CrossingLineOverlay::add(Record record)
{
    duequeue::push(records, std::move(record), maxRecords);
}

void CrossingLineOverlay::draw(cv::Mat* frame, double pts)
{
    if (!frame)
        return;
    // Counting comes before the check of the frame's format, so a frame that cannot be drawn on
    // still takes its records and none is counted late.
    std::vector<Record> due = duequeue::takeLeadingDue(records, pts);
    for (const Record& record : due) {
        if (!record.counted)
            continue;
        inCount += record.in;
        outCount += record.out;
    }
    // Moved only after the loop has read the counts. A last record without events also replaces
    // the one shown, which removes the boxes.
    if (!due.empty())
        shown = std::move(due.back());
    if (!detectorgeometry::drawable(frame))
        return;

    const int width = frame->cols;
    const int height = frame->rows;
    // Yellow when the channels are in R, G, B order.
    const cv::Scalar yellow(255, 255, 0);
    for (int i = 0; i < 8; i += 4) {
        const cv::Point a(toPixels(lines[i], width), toPixels(lines[i + 1], height));
        const cv::Point b(toPixels(lines[i + 2], width), toPixels(lines[i + 3], height));
        cv::line(*frame, a, b, yellow, 2, cv::LINE_AA);
        cv::circle(*frame, a, 4, yellow, cv::FILLED, cv::LINE_AA);
        cv::circle(*frame, b, 4, yellow, cv::FILLED, cv::LINE_AA);
        cv::Point middle;
        cv::Point tip;
        directionPoints(a, b, middle, tip);
        cv::line(*frame, middle, tip, yellow, 3, cv::LINE_AA);
    }

    if (!shown.hasEvents)
        return;
    // Emptying the record here frees its boxes and lets later frames leave at the check above.
    if (pts - shown.pts > boxesFor) {
        shown.hasEvents = false;
        shown.objects.clear();
        shown.tracks.clear();
        return;
    }
    std::vector<CrossingLineEvent> objects;
    objects.reserve(shown.objects.size());
    for (const Object& o : shown.objects) {
        CrossingLineEvent e;
        // Converted anew on each frame, so the boxes follow a change of frame size.
        e.center = cv::Point(toPixels(o.cx, width), toPixels(o.cy, height));
        e.rect = cv::Rect(toPixels(o.bx, width), toPixels(o.by, height), toPixels(o.bw, width), toPixels(o.bh, height));
        e.trackID = o.id;
        e.direction = o.direction;
        objects.push_back(e);
    }
    std::map<size_t, std::vector<cv::Point>> tracks;
    for (const Track& track : shown.tracks) {
        std::vector<cv::Point>& points = tracks[track.id];
        points.reserve(track.points.size());
        for (const auto& p : track.points)
            points.emplace_back(toPixels(p.first, width), toPixels(p.second, height));
    }
    drawObjectsAndTrack(*frame, objects, tracks);
}
