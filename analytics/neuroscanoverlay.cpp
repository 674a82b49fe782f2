/*
 * Queues scanner reports and paints the due one onto video frames in place. bounded cuts a JSON
 * report to counts and boxes, add appends the result, and draw picks a report by time, paints it
 * over the zones and updates the numbers that people and vehicles return. Zones come in percent of
 * the frame, boxes in fractions of it. Nothing here locks, so calls on one overlay must not
 * overlap.
 */
#include "neuroscanoverlay.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QPainter>
#include <QPair>

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A pixel coordinate from a computed double: truncated toward zero, kept in a
// range where int conversion is defined (OpenCV clips the rest anyway).
int toPixel(double value)
{
    // The clamp would let NaN through, since comparisons with it are false, and converting it to
    // int is undefined.
    if (std::isnan(value))
        return 0;
    return int(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

// The polygon of percent points [x, y] on a frame of `width` x `height`.
std::vector<cv::Point> polygonOf(const QJsonArray& points, int width, int height)
{
    std::vector<cv::Point> polygon;
    for (const QJsonValue& value : points) {
        const QJsonArray point = value.toArray();
        // 50 percent of a 1920-wide frame is x 960. A missing or non-numeric coordinate reads 0,
        // so the point lands on the left or top edge.
        polygon.emplace_back(toPixel(point.at(0).toDouble() / 100.0 * width),
                             toPixel(point.at(1).toDouble() / 100.0 * height));
    }
    return polygon;
}

void drawClosed(cv::Mat& frame, const std::vector<cv::Point>& polygon, const cv::Scalar& colour, int thickness)
{
    if (polygon.empty())
        return;
    std::vector<std::vector<cv::Point>> polygons{polygon};
    cv::polylines(frame, polygons, true, colour, thickness, cv::LINE_8, 0);
}

} // namespace

QString NeuroscanOverlay::classText(const QString& className)
{
    static const QList<QPair<QString, QString>> table = {
        {"person", "Человек"},    {"sofa", "Диван"},       {"chair", "Стул"},       {"car", "Автомобиль"},
        {"motorbike", "Мотоцикл"}, {"bus", "Автобус"},      {"truck", "Грузовик"},
    };
    for (const auto& entry : table) {
        if (entry.first == className)
            return entry.second;
    }
    return QString();
}

NeuroscanOverlay::ClassKind NeuroscanOverlay::classKind(const QString& className)
{
    if (className == "person")
        return ClassKind::Person;
    if (className == "car" || className == "motorbike" || className == "bus" || className == "truck")
        return ClassKind::Vehicle;
    return ClassKind::Other;
}

NeuroscanOverlay::Record NeuroscanOverlay::bounded(const QJsonObject& record, bool zonesSet)
{
    Record kept;
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    const QJsonArray detections = record.value("NeuroscanEvents").toArray();
    // True even when no entry passes the checks below: draw then takes over zero counts, whereas
    // an empty list leaves the earlier counts standing.
    kept.hasDetections = !detections.isEmpty();
    for (const QJsonValue& value : detections) {
        const QJsonObject detection = value.toObject();
        if (!detection.contains("Rect") || !detection.contains("ClassName"))
            continue;
        const QString className = detection.value("ClassName").toString();
        const ClassKind kind = classKind(className);
        // A person outside every zone does not count where zones are set.
        const bool outsideZones =
            zonesSet && detection.value("ZoneIDs").isArray() && detection.value("ZoneIDs").toArray().isEmpty();
        // A missing "ZoneIDs" does not exclude a person, only an empty array does. Vehicles are
        // counted whatever their zones.
        const bool counted = kind == ClassKind::Person && !outsideZones;
        if (counted)
            ++kept.people;
        else if (kind == ClassKind::Vehicle)
            ++kept.vehicles;
        // Comes after the counting: 600 people in a report give a count of 600 but at most 512
        // boxes. An object whose Rect has the wrong size also counts without a box.
        if (int(kept.boxes.size()) >= maxDrawn)
            continue;
        const QJsonArray rect = detection.value("Rect").toArray();
        if (rect.size() != 4)
            continue;
        Box box;
        box.x = rect.at(0).toDouble();
        box.y = rect.at(1).toDouble();
        box.width = rect.at(2).toDouble();
        box.height = rect.at(3).toDouble();
        box.counted = counted;
        box.text = classText(className);
        kept.boxes.push_back(std::move(box));
    }
    return kept;
}

void NeuroscanOverlay::add(Record record)
{
    records.push_back(std::move(record));
    while (int(records.size()) > maxRecords)
        records.pop_front();
}

void NeuroscanOverlay::clear()
{
    // The settings stay, so the zones are still drawn afterwards.
    records.clear();
    current = Record();
    shownPeople = shownVehicles = 0;
}

void NeuroscanOverlay::drawZones(cv::Mat& frame) const
{
    const cv::Scalar yellow(255, 255, 0);
    if (settings.contains("Zones")) {
        for (const QJsonValue& value : settings.value("Zones").toArray()) {
            const QJsonObject zone = value.toObject();
            if (zone.contains("Coordinates"))
                drawClosed(frame, polygonOf(zone.value("Coordinates").toArray(), frame.cols, frame.rows), yellow, 2);
        }
    } else if (settings.contains("Zone")) {
        // This form holds the points directly and is read only when "Zones" is absent.
        drawClosed(frame, polygonOf(settings.value("Zone").toArray(), frame.cols, frame.rows), yellow, 2);
    }
}

void NeuroscanOverlay::draw(cv::Mat& frame, double pts, bool stale)
{
    if (frame.empty())
        return;
    drawZones(frame);
    // The latest due report; those before it go too.
    int due = 0;
    // Stops at the first record later than the frame, so it relies on records being queued in time
    // order. With records at 1.0, 1.2 and 1.6 and a frame at 1.3, due is 2: 1.2 is shown, 1.0 is
    // dropped and 1.6 waits.
    while (due < int(records.size()) && records[size_t(due)].pts <= pts)
        ++due;
    if (due > 0) {
        current = std::move(records[size_t(due - 1)]);
        records.erase(records.begin(), records.begin() + due);
    }
    if (current.hasDetections) {
        shownPeople = current.people;
        shownVehicles = current.vehicles;
    }

    const int width = frame.cols;
    const int height = frame.rows;
    // The QImage below wraps the frame's memory as RGB888, which fits only three 8-bit channels; a
    // frame of another type gets no boxes.
    if (!current.boxes.empty() && frame.type() == CV_8UC3) {
        // The frame's own pixels, painted on in place by one painter.
        QImage canvas(frame.data, width, height, int(frame.step), QImage::Format_RGB888);
        QPainter painter(&canvas);
        painter.setFont(QFont("Arial", 12, QFont::Bold));
        for (const Box& box : current.boxes) {
            const double x1 = box.x * width;
            const double y1 = box.y * height;
            const double x2 = (box.x + box.width) * width;
            const double y2 = (box.y + box.height) * height;
            const cv::Scalar colour = box.counted ? cv::Scalar(0, 255, 0) : cv::Scalar(255, 0, 0);
            cv::rectangle(frame, cv::Point(toPixel(x1), toPixel(y1)), cv::Point(toPixel(x2), toPixel(y2)), colour, 2,
                          cv::LINE_8);
            // A box far wider than the frame (fractions beyond 1) gets no
            // larger bar than this; the painter clips it to the frame.
            const int barWidth = std::min(std::max(toPixel(x2 - x1 + 4), 100), 2 * width + 100);
            // A box from x 960 to 1200 gets a bar 244 wide starting at 959. Near the top edge the
            // bar is held at y 0 and overlaps the box.
            const QRect bar(std::max(toPixel(x1 - 1), 0), std::max(toPixel(y1 - 20), 0), barWidth, 20);
            painter.fillRect(bar, box.counted ? QColor(0, 255, 0) : QColor(255, 0, 0));
            painter.setPen(Qt::white);
            painter.drawText(bar, Qt::AlignCenter, box.text);
        }
    }

    // Runs after the painting, so this frame still carries the boxes, while the counts read after
    // this call are already 0. Records still queued are kept.
    if (stale) {
        current = Record();
        shownPeople = 0;
        shownVehicles = 0;
    }
}
