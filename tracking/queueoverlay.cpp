/*
 * Reduces queue records to small fixed-size entries, holds them until a frame reaches their time
 * and passes the newest one on to the panel. A record goes from bounded through add into the
 * deque; draw moves a due one into pending, and takePending empties that slot again. The outline
 * stays in percent and is turned into pixels on each draw, so it follows the size of the frame.
 */
#include "queueoverlay.h"

#include <opencv2/imgproc.hpp>

#include "detectorgeometry.h"
#include "duequeue.h"
#include "percentbox.h"

QueueOverlay::Record QueueOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    kept.empty = record.isEmpty();
    kept.hasQueue = record.contains("QueueDetectionEvents");
    // The last item with a length, found from the end.
    const QJsonArray items = record.value("QueueDetectionEvents").toArray();
    for (int i = items.size() - 1; i >= 0; --i) {
        const QJsonObject item = items.at(i).toObject();
        if (!item.contains("QueueLength"))
            continue;
        kept.hasLength = true;
        kept.length = item.value("QueueLength").toInt(0);
        kept.queue = item.contains("StatusText") && item.value("StatusText").toString() == "QUEUE";
        break;
    }
    return kept;
}

void QueueOverlay::setOutline(const QJsonArray& points)
{
    outline.clear();
    for (const QJsonValue& value : points) {
        const QJsonArray pair = value.toArray();
        outline.emplace_back(pair.at(0).toDouble(0), pair.at(1).toDouble(0));
    }
}

void QueueOverlay::add(Record record)
{
    duequeue::push(records, std::move(record), maxRecords);
}

void QueueOverlay::draw(cv::Mat* frame, double pts)
{
    Record due;
    // An empty record that falls due leaves pending as it was. This runs before the outline check
    // so that lengths reach the panel even when no zone is set.
    if (duequeue::takeLatestDue(records, pts, &due) && !due.empty)
        pending = due;
    if (outline.empty() || !detectorgeometry::drawable(frame))
        return;
    std::vector<cv::Point> points;
    points.reserve(outline.size());
    for (const auto& p : outline)
        points.emplace_back(percentbox::toPixels(p.first, frame->cols), percentbox::toPixels(p.second, frame->rows));
    cv::polylines(*frame, points, true, cv::Scalar(255, 255, 0), 2, cv::LINE_8);
}

bool QueueOverlay::takePending(Record* record)
{
    // A pending record without queue items stays until a later non-empty one replaces it.
    if (!pending.hasQueue)
        return false;
    *record = pending;
    pending = Record();
    return true;
}
