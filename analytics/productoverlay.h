#pragma once

#include <QJsonObject>

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// The shelf module's zone states as the video shows them, without widgets:
// a red outline round every zone that has run empty, from the latest state of
// each zone, and the counts of the record shown for the panel's cards.
// Records are shown one per frame, oldest first, whatever their time.
//
// Bounds, applied when a record arrives: a record keeps the states of its
// first `maxZones` zones (the latest state of each; the panel has a card per
// zone the module is set up with, and a panel on the tallest screen holds
// about 20), each outline its first `maxZonePoints` points (the settings
// wizard outlines a zone with a few clicks); the outlines drawn are those of
// no more than `maxZones` zones either.
class ProductOverlay
{
public:
    static constexpr int maxZones = 64;
    static constexpr int maxZonePoints = 64;
    static constexpr int maxRecords = 1000;
    // A zone at or below this fill has run empty.
    static constexpr int alarmPercentage = 0;

    struct Counts {
        int id = 0;
        int percentage = 0;
        int fullCount = 0;
        int presentCount = 0;
    };
    struct Zone {
        Counts counts;
        bool hasCoordinates = false;
        std::vector<std::pair<double, double>> points; // percent of the frame
    };
    struct Record {
        bool empty = true;       // the record was an empty object: nothing to show
        std::vector<Zone> zones; // in the order the record names them first
    };

    // Counts and fill of one zone state. The outputs are left as they are
    // for a state without "ID", and the three values stay as they are unless
    // the three areas are present with a positive product area.
    static void parseZone(const QJsonObject& zone, int& id, int& percentage, int& fullCount, int& presentCount);
    // Only states with an "ID" are kept.
    static Record bounded(const QJsonObject& record);

    void add(Record record);
    // The queued records go; the zones' states stay.
    void clear() { records.clear(); }
    // The first queued record (a non-empty one) updates the zones and waits
    // for the panel; the empty zones are outlined on `frame`.
    void draw(cv::Mat* frame);
    // The counts of the last record shown, for the cards; moved out.
    std::vector<Counts> takeCounts();
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    std::map<int, Zone> states; // by ID, drawn in that order
    std::vector<Counts> pending;
};
