#pragma once

#include <QJsonObject>

#include <deque>
#include <vector>

#include <opencv2/core.hpp>

#include "percentbox.h"

// The face detection module's records as the video shows them, without
// widgets: green boxes round the faces of the record shown. Records are
// shown one per frame, oldest first, whatever their time.
//
// What a record keeps is bounded when it arrives: its first `maxBoxes`
// boxes that are boxes (4 numbers; a frame shows no more faces apart).
class FaceDetectionOverlay
{
public:
    static constexpr int maxBoxes = 256;
    static constexpr int maxRecords = 1000;

    struct Record {
        bool empty = true;     // the record was an empty object: nothing to show
        bool hasFaces = false; // "FaceDetectionEvents" present
        std::vector<percentbox::Box> boxes;
    };

    static Record bounded(const QJsonObject& record);

    void add(Record record);
    // The queued records go; the record shown stays.
    void clear() { records.clear(); }
    // The first queued record (a non-empty one) becomes the one shown and its
    // boxes are drawn. With `expired` they are drawn this once more and then
    // go until the next record.
    void draw(cv::Mat* frame, bool expired);
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    Record current;
};
