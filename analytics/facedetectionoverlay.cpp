/*
 * Turns face records into short lists of boxes and paints them, one queued record per frame. The
 * last non-empty record stays in `current` and is painted again on later frames until another
 * replaces it or the caller reports it expired.
 */
#include "facedetectionoverlay.h"

#include <QJsonArray>

namespace {
const cv::Scalar faceColour(0, 200, 0);
} // namespace

FaceDetectionOverlay::Record FaceDetectionOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.empty = record.isEmpty();
    kept.hasFaces = record.contains("FaceDetectionEvents");
    const QJsonArray faces = record.value("FaceDetectionEvents").toArray();
    percentbox::Box box;
    for (int i = 0; i < faces.size() && int(kept.boxes.size()) < maxBoxes; ++i) {
        if (percentbox::readExact(faces.at(i).toObject().value("Face"), &box))
            kept.boxes.push_back(box);
    }
    return kept;
}

void FaceDetectionOverlay::add(Record record)
{
    records.push_back(std::move(record));
    while (int(records.size()) > maxRecords)
        records.pop_front();
}

void FaceDetectionOverlay::draw(cv::Mat* frame, bool expired)
{
    // An empty record uses up its frame but leaves the earlier boxes on show; a non-empty one
    // without faces replaces them, so nothing is drawn.
    if (!records.empty()) {
        if (!records.front().empty)
            current = std::move(records.front());
        records.pop_front();
    }
    if (!current.hasFaces)
        return;
    for (const percentbox::Box& box : current.boxes)
        percentbox::draw(frame, box, faceColour);
    if (expired)
        current = Record();
}
