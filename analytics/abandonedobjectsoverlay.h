#pragma once

#include <QJsonObject>
#include <QtGlobal>

#include <deque>
#include <list>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

#include "percentbox.h"

// The objects the abandoned objects module reports as left in the view, as
// the video shows them, without widgets: each listed object outlined in red
// on every frame until a report says it is gone. An "ABANDONED" report lists
// an object; a "LOST" report with the same identity takes the oldest listing
// of it off the list.
//
// Bounds: the list holds the newest `maxListed` objects (a module that never
// reports its objects lost cannot make it grow without end), and a record
// keeps its last `maxReports` reports when it arrives (a list that holds no
// more than 1000 objects is made anew by that many; a module reports a
// handful per record). Each report costs the same whatever the list holds.
class AbandonedObjectsOverlay
{
public:
    static constexpr int maxListed = 1000;
    static constexpr int maxReports = 1000;

    struct Report {
        quint64 id = 0;
        bool abandoned = false; // "ABANDONED"; otherwise "LOST"
        bool hasRect = false;   // an object without a rectangle is listed, not drawn
        percentbox::Box rect;
    };
    struct Record {
        std::vector<Report> reports; // in record order
    };

    // Identities compare as unsigned 64-bit numbers: a number as it stands,
    // a string read as a decimal number.
    static quint64 objectId(const QJsonValue& id);
    // Reports without "ID" or "Status", or of another status, are not kept.
    static Record bounded(const QJsonObject& record);

    void add(Record record);
    // Nothing waits for its time here: the list stays.
    void clear() {}
    void draw(cv::Mat* frame) const;
    int listed() const { return int(objects.size()); }

private:
    struct Listed {
        quint64 id = 0;
        bool hasRect = false;
        percentbox::Box rect;
    };
    using Place = std::list<Listed>::iterator;

    void dropOldest();

    std::list<Listed> objects; // oldest first
    // The listings of each identity, oldest first.
    std::unordered_map<quint64, std::deque<Place>> byId;
};
