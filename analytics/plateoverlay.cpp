#include "plateoverlay.h"

#include <QJsonArray>
#include <QJsonObject>

#include <opencv2/core.hpp>

#include "percentbox.h"

namespace {
const cv::Scalar plateColour(0, 200, 0);

// Keeps the newest `limit` entries of `list`.
void keepNewest(QStringList& list, int limit)
{
    if (list.size() > limit)
        list.erase(list.begin(), list.begin() + (list.size() - limit));
}
} // namespace

PlateOverlay::Record PlateOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.hasPlates = record.contains("PlateDetectionEvents");
    const QJsonArray plates = record.value("PlateDetectionEvents").toArray();
    // Numbers: the newest ones, found from the end; a run of the same number
    // counts once.
    QStringList numbers;
    for (int i = plates.size() - 1; i >= 0 && numbers.size() < maxCards; --i) {
        const QString number = plates.at(i).toObject().value("Number").toString();
        if (!number.isEmpty() && (numbers.isEmpty() || numbers.last() != number))
            numbers.append(number);
    }
    for (auto it = numbers.crbegin(); it != numbers.crend(); ++it)
        kept.numbers.append(*it);
    for (int i = 0; i < plates.size() && int(kept.boxes.size()) < maxBoxes; ++i) {
        const QJsonObject plate = plates.at(i).toObject();
        if (plate.contains("Number"))
            kept.boxes.push_back(plate.value("Plate"));
    }
    return kept;
}

void PlateOverlay::add(Record record)
{
    records.push_back(std::move(record));
    while (int(records.size()) > maxRecords)
        records.pop_front();
}

void PlateOverlay::clear()
{
    records.clear();
    current = Record();
    pending.clear();
}

bool PlateOverlay::draw(cv::Mat* frame)
{
    if (!records.empty()) {
        current = std::move(records.front());
        records.pop_front();
        // Kept for the cards until the panel is updated: the GUI thread may
        // fall a few frames behind, and no number may be lost then.
        if (current.hasPlates) {
            for (const QString& number : qAsConst(current.numbers)) {
                if (pending.isEmpty() || pending.last() != number)
                    pending.append(number);
            }
            keepNewest(pending, maxCards);
        }
    }
    if (!current.hasPlates)
        return false;
    for (const QJsonValue& box : current.boxes)
        percentbox::draw(frame, box, plateColour);
    return true;
}

QStringList PlateOverlay::takeNumbers(bool* changed)
{
    *changed = current.hasPlates || !pending.isEmpty();
    current = Record();
    QStringList numbers;
    numbers.swap(pending);
    return numbers;
}
