#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <deque>
#include <vector>

namespace cv {
class Mat;
}

// The face recognition module's records as far as the video needs them,
// without widgets: green boxes round the faces the module only tracks, and
// the recognised faces the panel is to show as cards.
//
// What a record keeps is bounded when it arrives, before anything is drawn or
// made of it: the newest `maxCards` cards (a panel on the tallest screen
// shows 18) and the first `maxBoxes` boxes. The photo stays the JPEG it came
// as; the panel decodes it straight to the card's size.
class FaceOverlay
{
public:
    static constexpr int maxCards = 20;
    static constexpr int maxBoxes = 256;
    static constexpr int maxRecords = 1000;
    // The photos of the records waiting for their time take no more than
    // this; the oldest records go first.
    static constexpr qint64 maxQueuedPhotoBytes = 64 * 1024 * 1024;

    struct Card {
        bool known = false;     // "Persons" present
        bool hasName = false;   // a person with "Name" among "Persons"
        QString name;           // the first such person's name
        bool hasGender = false;
        bool male = false;
        bool hasAge = false;
        int age = 0;
        QByteArray photo;       // Base64 of the JPEG; empty when none
    };
    struct Record {
        double pts = 0;         // seconds, the stream's time base
        bool hasFaces = false;  // "FaceRecognitionEvents" present
        std::vector<QJsonValue> boxes;
        QList<Card> cards;      // in record order
    };

    // What is kept of `record`; linear in its size, stops early where it can.
    static Record bounded(const QJsonObject& record);

    void add(Record record);
    void clear();
    // The records due on a frame of `pts` go; their cards wait for the panel,
    // and the boxes of the last of them are drawn on `frame`. True when that
    // record had faces.
    bool draw(cv::Mat* frame, double pts);
    // The cards not yet shown, oldest first (at most maxCards).
    QList<Card> takeCards();
    int queued() const { return int(records.size()); }

private:
    static qint64 photoBytes(const Record& record);
    void popFront();

    std::deque<Record> records;
    qint64 queuedPhotoBytes = 0;
    QList<Card> pending;
};
