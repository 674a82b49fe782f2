#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

#include <deque>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// The zone activity module's records as the video shows them, without
// widgets: the module's zones outlined in yellow on every frame, the zones
// active in the latest due record thick on top while records keep coming,
// and that record's activity per zone for the panel.
//
// What a record keeps is bounded when it arrives: its first `maxZones` zones
// (the panel has a box per zone the module is set up with, and a panel on the
// tallest screen holds about 30), each outline its first `maxZonePoints`
// points (the settings wizard outlines a zone with a few clicks). A zone
// that would show nothing (no ID above 0 for the panel, no active outline)
// is dropped.
class ZoneActivityOverlay
{
public:
    static constexpr int maxZones = 64;
    static constexpr int maxZonePoints = 64;
    static constexpr int maxRecords = 1000;
    // A record the frames have passed by more than this (in the frames' time
    // base) is shown once more as it was, and from then on as inactive.
    static constexpr double activeFor = 2000;

    using Points = std::vector<std::pair<double, double>>; // percent of the frame
    struct Zone {
        int id = 0;
        double percentage = 0; // "activityPercentage"
        Points points;
    };
    struct Record {
        double pts = 0;
        bool empty = true;     // the record was an empty object: nothing to show
        bool hasZones = false; // "ZoneActivityEvents" present
        std::vector<Zone> zones;
    };
    // What the panel is to show: the activity per zone ID, in record order.
    struct Activity {
        bool hasZones = false;
        std::vector<std::pair<int, double>> zones;
    };

    static Record bounded(const QJsonObject& record);

    // The module's zones, each a list of [x, y] pairs in percent.
    void setOutlines(const QList<QJsonArray>& outlines);
    void add(Record record);
    // The queued records go; the record shown stays.
    void clear() { records.clear(); }
    // The latest record due on a frame of `pts` becomes the one shown; its
    // active zones are drawn unless `quiet` (no record came for a while),
    // then the module's zones.
    void draw(cv::Mat* frame, double pts, bool quiet);
    // The activity of the record shown; a record the frames have long passed
    // is made inactive after this.
    Activity take();
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    Record shown;
    double shownPts = 0;
    std::vector<Points> outlines;
};
