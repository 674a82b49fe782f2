#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include <deque>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// The queue module's records as the video shows them, without widgets: the
// module's queue zone in yellow on every frame, and the queue length of the
// latest due record for the panel.
//
// What a record keeps is bounded when it arrives: the one length the panel
// shows, that of its last item with a length.
class QueueOverlay
{
public:
    static constexpr int maxRecords = 1000;

    struct Record {
        double pts = 0;
        bool empty = true;      // the record was an empty object: nothing to show
        bool hasQueue = false;  // "QueueDetectionEvents" present
        bool hasLength = false; // an item with "QueueLength"
        int length = 0;
        bool queue = false;     // that item's "StatusText" is "QUEUE"
    };

    static Record bounded(const QJsonObject& record);

    // The zone outline: [x, y] pairs in percent.
    void setOutline(const QJsonArray& outline);
    void add(Record record);
    // The queued records go; the record waiting for the panel stays.
    void clear() { records.clear(); }
    // The latest record due on a frame of `pts` waits for the panel; the
    // zone is drawn.
    void draw(cv::Mat* frame, double pts);
    // The record waiting for the panel when it has the queue's items; it is
    // moved out then.
    bool takePending(Record* record);
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    Record pending;
    std::vector<std::pair<double, double>> outline;
};
