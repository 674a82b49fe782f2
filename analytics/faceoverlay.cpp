/*
 * Queues face records as they arrive and takes them off when a frame reaches their time. bounded
 * splits a record into cards for recognised faces and boxes for tracked ones; add queues it within
 * limits on count and photo bytes; draw moves the due cards to `pending` and paints boxes;
 * takeCards hands `pending` over and leaves it empty. queuedPhotoBytes must follow each push and
 * pop, so that the limit is checked without walking the queue.
 */
#include "faceoverlay.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

#include <opencv2/core.hpp>

#include "percentbox.h"

namespace {
const cv::Scalar faceColour(0, 200, 0);

FaceOverlay::Card cardOf(const QJsonObject& face)
{
    FaceOverlay::Card card;
    // An empty "Persons" array still makes the face known; it just has no name.
    card.known = face.contains("Persons");
    if (card.known) {
        for (const QJsonValue& person : face.value("Persons").toArray()) {
            const QJsonObject p = person.toObject();
            if (p.contains("Name")) {
                card.hasName = true;
                card.name = p.value("Name").toString();
                break;
            }
        }
    }
    card.hasGender = face.contains("Gender");
    card.male = face.value("Gender").toString() == "M";
    card.hasAge = face.contains("Age");
    card.age = face.value("Age").toInt(0);
    if (face.contains("FaceImage"))
        card.photo = face.value("FaceImage").toString().toLatin1();
    return card;
}
} // namespace

FaceOverlay::Record FaceOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    kept.hasFaces = record.contains("FaceRecognitionEvents");
    const QJsonArray faces = record.value("FaceRecognitionEvents").toArray();
    // Cards: the newest ones, found from the end of the record.
    for (int i = faces.size() - 1; i >= 0 && kept.cards.size() < maxCards; --i) {
        const QJsonObject face = faces.at(i).toObject();
        // A face without "TrackOnly" becomes neither card nor box: this test needs the key, and
        // the box test reads a missing one as 0. Of 30 faces with the value 0, those at 10 to 29
        // stay, and prepend keeps them in record order.
        if (face.contains("TrackOnly") && face.value("TrackOnly").toInt(0) == 0)
            kept.cards.prepend(cardOf(face));
    }
    for (int i = 0; i < faces.size() && int(kept.boxes.size()) < maxBoxes; ++i) {
        const QJsonObject face = faces.at(i).toObject();
        if (face.value("TrackOnly").toInt(0) != 0)
            kept.boxes.push_back(face.value("Face"));
    }
    return kept;
}

qint64 FaceOverlay::photoBytes(const Record& record)
{
    qint64 bytes = 0;
    for (const Card& card : record.cards)
        bytes += card.photo.size();
    return bytes;
}

void FaceOverlay::popFront()
{
    queuedPhotoBytes -= photoBytes(records.front());
    records.pop_front();
}

void FaceOverlay::add(Record record)
{
    queuedPhotoBytes += photoBytes(record);
    records.push_back(std::move(record));
    // The newest record stays even when its photos alone exceed the byte limit.
    while (int(records.size()) > maxRecords || (queuedPhotoBytes > maxQueuedPhotoBytes && records.size() > 1))
        popFront();
}

void FaceOverlay::clear()
{
    records.clear();
    queuedPhotoBytes = 0;
    pending.clear();
}

bool FaceOverlay::draw(cv::Mat* frame, double pts)
{
    bool any = false;
    Record last;
    while (!records.empty() && records.front().pts <= pts) {
        // Counted before the move, because a moved-from record cannot be relied on to still hold
        // its photos.
        queuedPhotoBytes -= photoBytes(records.front());
        last = std::move(records.front());
        records.pop_front();
        any = true;
        // Added to what the panel has not shown yet: the GUI thread may
        // fall a few frames behind, and a recognised face must not be lost.
        pending.append(last.cards);
        if (pending.size() > maxCards)
            pending.erase(pending.begin(), pending.begin() + (pending.size() - maxCards));
    }
    // Only the last due record's boxes are painted. With records at 1.0, 1.1 and 1.3, a frame at
    // 1.2 takes the first two, keeps the cards of both and paints the boxes of 1.1.
    if (!any || !last.hasFaces)
        return false;
    for (const QJsonValue& box : last.boxes)
        percentbox::draw(frame, box, faceColour);
    return true;
}

QList<FaceOverlay::Card> FaceOverlay::takeCards()
{
    QList<Card> cards;
    cards.swap(pending);
    return cards;
}
