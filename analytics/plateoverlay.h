#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

namespace cv {
class Mat;
}

// The number plate module's records as far as the video needs them, without
// widgets: green boxes round the recognised plates of the record shown, and
// the numbers the panel is to show as cards.
//
// What a record keeps is bounded when it arrives: the newest `maxCards`
// numbers (a panel on the tallest screen shows 43 cards) and the first
// `maxBoxes` boxes.
class PlateOverlay
{
public:
    static constexpr int maxCards = 48;
    static constexpr int maxBoxes = 256;
    static constexpr int maxRecords = 1000;

    struct Record {
        bool hasPlates = false; // "PlateDetectionEvents" present
        std::vector<QJsonValue> boxes;
        QStringList numbers;    // in record order, no number twice in a row
    };

    static Record bounded(const QJsonObject& record);

    void add(Record record);
    void clear();
    // The first queued record (whatever its time) becomes the one shown and
    // its numbers wait for the panel; the boxes of the record shown are
    // drawn on `frame`. True when that record has plates.
    bool draw(cv::Mat* frame);
    // The numbers not yet shown, oldest first, and whether anything changed
    // since the last call; the record shown is done with.
    QStringList takeNumbers(bool* changed);
    int queued() const { return int(records.size()); }

private:
    std::deque<Record> records;
    Record current;
    QStringList pending;
};
