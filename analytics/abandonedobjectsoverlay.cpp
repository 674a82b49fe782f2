/*
 * Turns JSON reports into a bounded list of objects and outlines those that have a rectangle.
 * bounded() filters a record, add() applies it to the list, and draw() reads the list. The list
 * and the byId index describe the same objects, so add() and dropOldest() change both together.
 */
#include "abandonedobjectsoverlay.h"

#include <QJsonArray>

#include <algorithm>

namespace {
const cv::Scalar outlineColour(255, 0, 0);
} // namespace

quint64 AbandonedObjectsOverlay::objectId(const QJsonValue& id)
{
    if (id.isString()) {
        bool ok = false;
        const quint64 value = id.toString().toULongLong(&ok, 10);
        // Text that is not a decimal number yields 0, so objects with such identities all count as
        // identity 0.
        return ok ? value : 0;
    }
    const double value = id.toDouble(0);
    // Outside the 64-bit range (or not a number) there is no identity to keep.
    if (!(value > -9.2e18 && value < 1.8e19))
        return 0;
    // A negative number wraps around: -1 becomes 18446744073709551615.
    return value >= 0 ? quint64(value) : quint64(qint64(value));
}

AbandonedObjectsOverlay::Record AbandonedObjectsOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    const QJsonArray reports = record.value("AbandonedObjectsDetectionEvents").toArray();
    // The last reports, found from the end of the record.
    for (int i = reports.size() - 1; i >= 0 && int(kept.reports.size()) < maxReports; --i) {
        const QJsonObject report = reports.at(i).toObject();
        if (!report.contains("ID") || !report.contains("Status"))
            continue;
        const QString status = report.value("Status").toString();
        if (status != "ABANDONED" && status != "LOST")
            continue;
        Report r;
        r.id = objectId(report.value("ID"));
        r.abandoned = status == "ABANDONED";
        r.hasRect = report.contains("Rect");
        if (r.abandoned && r.hasRect)
            r.rect = percentbox::readLoose(report.value("Rect"));
        kept.reports.push_back(r);
    }
    // add() depends on record order: an ABANDONED followed by a LOST of the same identity must
    // list the object first and remove it second.
    std::reverse(kept.reports.begin(), kept.reports.end());
    return kept;
}

void AbandonedObjectsOverlay::dropOldest()
{
    // The list's front is also the front of its identity's queue, since both run oldest first. The
    // index is updated while the front node still exists to give its id.
    const auto same = byId.find(objects.front().id);
    if (same != byId.end()) {
        same->second.pop_front();
        if (same->second.empty())
            byId.erase(same);
    }
    objects.pop_front();
}

void AbandonedObjectsOverlay::add(Record record)
{
    for (const Report& report : record.reports) {
        if (report.abandoned) {
            objects.push_back(Listed{report.id, report.hasRect, report.rect});
            byId[report.id].push_back(std::prev(objects.end()));
            while (int(objects.size()) > maxListed)
                dropOldest();
            continue;
        }
        const auto same = byId.find(report.id);
        // A LOST for an object that was never listed, or that the bound has already dropped,
        // changes nothing.
        if (same == byId.end())
            continue;
        // The queue cannot be empty here, because emptied queues leave byId. The node is erased
        // before the queue gives up the iterator to it.
        objects.erase(same->second.front());
        same->second.pop_front();
        if (same->second.empty())
            byId.erase(same);
    }
}

void AbandonedObjectsOverlay::draw(cv::Mat* frame) const
{
    for (const Listed& object : objects) {
        if (object.hasRect)
            percentbox::draw(frame, object.rect, outlineColour);
    }
}
