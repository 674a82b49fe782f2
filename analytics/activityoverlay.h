#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>

#include <deque>

#include <opencv2/core.hpp>

class GradientPalette;

// The activity indexer's reports as the panel over the video shows them,
// without widgets: the latest report due on a frame waits for the panel with
// the sizes of that frame and its video, and becomes a heat map there.
// Nothing is drawn into the frames.
//
// What a report keeps is bounded when it arrives: its grid (one byte of
// activity per 16 x 16 block of the decoded picture) is decoded once, no
// further than the grid of the largest picture the decoders take (8192 x
// 4320); the map reads no more of it.
class ActivityOverlay
{
public:
    static constexpr int blockSize = 16;
    static constexpr int maxGridBytes = (8192 / blockSize) * (4320 / blockSize);
    static constexpr int maxRecords = 1000;
    // The map's blobs.
    static constexpr int blobRadius = 30;
    static constexpr int mapOpacity = 128;

    struct Record {
        double pts = 0;
        bool hasReport = false;   // "ActivityIndexerEvent" present
        bool hasActivity = false; // its "Activity" present
        QByteArray grid;          // decoded, at most maxGridBytes
    };
    // What the panel is to show.
    struct Shown {
        bool hasRecord = false; // a record was due since the last take
        Record record;
        int videoWidth = 0;
        int videoHeight = 0;
        int frameWidth = 0;
        int frameHeight = 0;
    };

    static Record bounded(const QJsonObject& record);

    void add(Record record);
    // The queued records go; the sizes stay.
    void clear() { records.clear(); }
    // The latest record due on a frame of `pts` waits for the panel; the
    // sizes of `frame` and of its video are noted.
    void draw(const cv::Mat* frame, double pts, int videoWidth, int videoHeight);
    // What the panel is to show; the record is moved out.
    Shown take();
    int queued() const { return int(records.size()); }

    // The heat map of `shown`'s record on a picture of the frame's size:
    // each active cell (a byte of 1 to 127) a blob at the top-left corner of
    // its place, through `palette`. Any thread.
    static QImage render(const Shown& shown, GradientPalette* palette);

private:
    std::deque<Record> records;
    Shown shown;
};
