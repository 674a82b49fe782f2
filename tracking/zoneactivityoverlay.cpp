/*
 * Reduces incoming JSON records to small bounded structures and paints them over the video. A
 * record goes through bounded(), waits in the queue after add(), and becomes the shown one when
 * draw() reaches its time. take() then reports the shown record's activity for the panel and ages
 * it against the time of the last draw. There is no locking in here; the detector holds its mutex
 * around drawing, taking and setting outlines.
 */
#include "zoneactivityoverlay.h"

#include <opencv2/imgproc.hpp>

#include "detectorgeometry.h"
#include "duequeue.h"
#include "percentbox.h"

namespace {

// Reads at most `limit` pairs. A missing or non-numeric coordinate becomes 0, so [12.5] yields
// (12.5, 0).
ZoneActivityOverlay::Points pointsOf(const QJsonArray& pairs, int limit)
{
    ZoneActivityOverlay::Points points;
    for (int i = 0; i < pairs.size() && i < limit; ++i) {
        const QJsonArray pair = pairs.at(i).toArray();
        points.emplace_back(pair.at(0).toDouble(0), pair.at(1).toDouble(0));
    }
    return points;
}

// Points stay in percent until they are drawn, so the same zones fit frames of different sizes.
std::vector<cv::Point> pixelsOf(const ZoneActivityOverlay::Points& points, int columns, int rows)
{
    std::vector<cv::Point> pixels;
    pixels.reserve(points.size());
    for (const auto& p : points)
        pixels.emplace_back(percentbox::toPixels(p.first, columns), percentbox::toPixels(p.second, rows));
    return pixels;
}

} // namespace

ZoneActivityOverlay::Record ZoneActivityOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    // Scaled down by 1000: a "PTS" of 2500 is kept as 2.5.
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    kept.empty = record.isEmpty();
    kept.hasZones = record.contains("ZoneActivityEvents");
    const QJsonArray zones = record.value("ZoneActivityEvents").toArray();
    // The limit counts kept zones, so dropped ones do not use up places.
    for (int i = 0; i < zones.size() && int(kept.zones.size()) < maxZones; ++i) {
        const QJsonObject item = zones.at(i).toObject();
        Zone zone;
        zone.id = item.value("id").toInt(0);
        zone.percentage = item.value("activityPercentage").toDouble(0);
        zone.points = pointsOf(item.value("Coordinates").toArray(), maxZonePoints);
        // Neither a panel box's zone nor an active outline: nothing to show.
        if (zone.id <= 0 && !(zone.percentage > 0 && !zone.points.empty()))
            continue;
        kept.zones.push_back(std::move(zone));
    }
    return kept;
}

void ZoneActivityOverlay::setOutlines(const QList<QJsonArray>& zones)
{
    outlines.clear();
    for (const QJsonArray& zone : zones)
        outlines.push_back(pointsOf(zone, zone.size()));
}

void ZoneActivityOverlay::add(Record record)
{
    duequeue::push(records, std::move(record), maxRecords);
}

void ZoneActivityOverlay::draw(cv::Mat* frame, double pts, bool quiet)
{
    // Noted even if the frame turns out not to be drawable, because take() measures a record's age
    // against it.
    shownPts = pts;
    Record due;
    // An empty record that falls due leaves the previous one on show.
    if (duequeue::takeLatestDue(records, pts, &due) && !due.empty)
        shown = std::move(due);
    if (!detectorgeometry::drawable(frame))
        return;
    if (shown.hasZones && !quiet) {
        for (const Zone& zone : shown.zones) {
            if (!(zone.percentage > 0))
                continue;
            const std::vector<cv::Point> points = pixelsOf(zone.points, frame->cols, frame->rows);
            if (!points.empty())
                cv::polylines(*frame, points, true, cv::Scalar(250, 128, 114), 6, cv::LINE_AA);
        }
    }
    // Drawn last, so the 2-pixel line stays visible over a 6-pixel active outline on the same
    // path.
    for (const Points& outline : outlines) {
        if (outline.empty())
            continue;
        cv::polylines(*frame, pixelsOf(outline, frame->cols, frame->rows), true, cv::Scalar(255, 255, 0), 2,
                      cv::LINE_AA);
    }
}

ZoneActivityOverlay::Activity ZoneActivityOverlay::take()
{
    Activity activity;
    activity.hasZones = shown.hasZones;
    for (const Zone& zone : shown.zones)
        activity.zones.emplace_back(zone.id, zone.percentage);
    // The copy above is already filled, so this call still reports the old values and the next one
    // zeros. An age of exactly 2000 is still active. The negative time then fails the first check,
    // which keeps the block from running again for this record.
    if (shown.hasZones && shown.pts >= 0 && shownPts - shown.pts > activeFor) {
        // Shown inactive from now on, and not made so again.
        shown.pts = -1 / 1000.0;
        for (Zone& zone : shown.zones)
            zone.percentage = 0;
    }
    return activity;
}
