/*
 * Turns shelf records into zone states, outlines the zones at or below the alarm level and hands
 * out counts for the cards. bounded cuts an incoming record down, add queues it, and each draw
 * takes at most one record from the queue. The zone states stay from record to record, while the
 * counts wait in pending until takeCounts empties it.
 */
#include "productoverlay.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

// A count from a ratio of areas, rounded half away from zero, kept where the
// conversion to int is defined.
int roundedCount(double ratio)
{
    // NaN passes through a clamp unchanged and has no defined conversion to int, so it is caught
    // first.
    if (std::isnan(ratio))
        return 0;
    return int(std::round(std::clamp(ratio, -1.0e9, 1.0e9)));
}

int toPixel(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

} // namespace

void ProductOverlay::parseZone(const QJsonObject& zone, int& id, int& percentage, int& fullCount, int& presentCount)
{
    if (!zone.contains("ID"))
        return;
    id = zone.value("ID").toInt();
    if (!zone.contains("Area") || !zone.contains("FullArea") || !zone.contains("ProductArea"))
        return;
    const double product = zone.value("ProductArea").toDouble();
    // Written this way the test also turns away NaN, which a check for <= 0 would let through.
    if (!(product > 0))
        return;
    fullCount = roundedCount(zone.value("FullArea").toDouble() / product);
    presentCount = roundedCount(zone.value("Area").toDouble() / product);
    // The percentage comes from the rounded counts, not the areas. With a product area of 100,
    // areas of 240 out of 1000 give 2 of 10 and so 20 percent, not 24.
    percentage = fullCount == 0 ? 0 : int(std::trunc(double(presentCount) / double(fullCount) * 100.0));
}

ProductOverlay::Record ProductOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    // draw ignores an empty record, but one that merely lists no zones still clears the waiting
    // counts.
    kept.empty = record.isEmpty();
    const QJsonArray states = record.value("ProductDetectionEvents").toArray();
    QHash<int, int> index; // ID -> place in kept.zones
    for (const QJsonValue& value : states) {
        const QJsonObject state = value.toObject();
        if (!state.contains("ID"))
            continue;
        const int id = state.value("ID").toInt();
        auto place = index.constFind(id);
        if (place == index.constEnd()) {
            // New IDs are skipped once the limit is reached, but the loop goes on because later
            // states of known zones still count.
            if (int(kept.zones.size()) >= maxZones)
                continue;
            place = index.insert(id, int(kept.zones.size()));
            kept.zones.emplace_back();
        }
        // The later state of a zone in one record wins.
        Zone& zone = kept.zones[size_t(*place)];
        // parseZone may leave its outputs untouched, so values of an earlier state with the same
        // ID must be cleared first.
        zone = Zone();
        parseZone(state, zone.counts.id, zone.counts.percentage, zone.counts.fullCount, zone.counts.presentCount);
        zone.hasCoordinates = state.contains("Coordinates");
        const QJsonArray points = state.value("Coordinates").toArray();
        for (int i = 0; i < points.size() && i < maxZonePoints; ++i) {
            const QJsonArray xy = points.at(i).toArray();
            // A missing coordinate reads as 0.
            zone.points.emplace_back(xy.at(0).toDouble(), xy.at(1).toDouble());
        }
    }
    return kept;
}

void ProductOverlay::add(Record record)
{
    records.push_back(std::move(record));
    // When the queue is too long the oldest records are dropped.
    while (int(records.size()) > maxRecords)
        records.pop_front();
}

void ProductOverlay::draw(cv::Mat* frame)
{
    if (!records.empty()) {
        Record record = std::move(records.front());
        records.pop_front();
        if (!record.empty) {
            // Kept for the cards until the panel is refreshed; a record shown
            // since replaces it.
            pending.clear();
            for (Zone& zone : record.zones) {
                // The counts are copied before the zone is moved into the states.
                pending.push_back(zone.counts);
                const int id = zone.counts.id;
                // Known zones are updated even when the map is full; only new ones need room.
                if (states.count(id) || int(states.size()) < maxZones)
                    states[id] = std::move(zone);
            }
        }
    }
    // This check comes after the queue has moved on, so states and counts advance even without a
    // picture.
    if (!frame || frame->empty())
        return;
    for (const auto& entry : states) {
        const Zone& zone = entry.second;
        if (zone.counts.percentage > alarmPercentage || !zone.hasCoordinates)
            continue;
        std::vector<cv::Point> polygon;
        polygon.reserve(zone.points.size());
        // Coordinates are percentages of the frame: 25 on a width of 1920 is pixel 480.
        for (const auto& point : zone.points)
            polygon.emplace_back(toPixel(point.first / 100.0 * frame->cols), toPixel(point.second / 100.0 * frame->rows));
        if (polygon.empty())
            continue;
        const std::vector<std::vector<cv::Point>> polygons{polygon};
        cv::polylines(*frame, polygons, true, cv::Scalar(255, 0, 0), 3, cv::LINE_8, 0);
    }
}

std::vector<ProductOverlay::Counts> ProductOverlay::takeCounts()
{
    std::vector<Counts> counts;
    // The swap leaves pending empty, so the same counts are not handed out twice.
    counts.swap(pending);
    return counts;
}
