#pragma once

#include <QJsonObject>
#include <QtGlobal>

#include <deque>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

// The line-crossing module's records as the video shows them, without
// widgets: the module's two lines with their arrows on every frame, the
// boxes and tracks of the latest due record for a while, and the in and out
// counts the records add up (for the panel). The records due on a frame are
// all counted; the last of them is the one shown.
//
// What a record keeps is bounded when it arrives: its first `maxObjects`
// objects (a frame shows no more boxes apart), the tracks of those objects
// only, each its newest `maxTrackPoints` points (the part of a track near
// its object; older parts add nothing a viewer follows). An object or a
// track that is no JSON object is dropped.
class CrossingLineOverlay
{
public:
    static constexpr int maxObjects = 256;
    static constexpr int maxTrackPoints = 256;
    static constexpr int maxRecords = 1000;
    // Boxes and tracks of a record the frames have passed by more than this
    // (in the frames' time base) are no longer drawn.
    static constexpr double boxesFor = 300;

    // Positions in percent of the frame.
    struct Object {
        double cx = 0, cy = 0;
        double bx = 0, by = 0, bw = 0, bh = 0;
        size_t id = 0;
        int direction = 0;
    };
    struct Track {
        size_t id = 0;
        std::vector<std::pair<double, double>> points;
    };
    struct Record {
        double pts = 0;
        bool counted = false; // "In" or "Out" present
        qint64 in = 0;
        qint64 out = 0;
        bool hasEvents = false; // "Events" present
        std::vector<Object> objects;
        std::vector<Track> tracks;
    };

    static Record bounded(const QJsonObject& record);
    // The arrow of the line a->b: from its middle 10 pixels towards the side
    // a crossing counts as "in" (left of a->b on the screen).
    static void directionPoints(cv::Point a, cv::Point b, cv::Point& middle, cv::Point& tip);

    // The module's lines, [A.x, A.y, B.x, B.y] of line 1 then of line 2, in
    // whole percent.
    void setLines(const int lines[8]);
    void add(Record record);
    // The queued records go; the counts and the record shown stay.
    void clear() { records.clear(); }
    // The records due on a frame of `pts` are counted and the last of them
    // shown; the lines, and the boxes and tracks while they last, are drawn.
    // Without a frame nothing is taken.
    void draw(cv::Mat* frame, double pts);
    // The record shown goes (no records came for a while).
    void dropShown() { shown = Record(); }
    qint64 in() const { return inCount; }
    qint64 out() const { return outCount; }
    void setCounts(qint64 in, qint64 out)
    {
        inCount = in;
        outCount = out;
    }
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    Record shown;
    qint64 inCount = 0;
    qint64 outCount = 0;
    int lines[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
