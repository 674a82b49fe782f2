#pragma once

#include <QJsonObject>
#include <QString>

#include <deque>
#include <vector>

namespace cv {
class Mat;
}

// The neural-network scanner's reports as the video shows them, without
// widgets: the module's zones in yellow, and a box with a bar naming its
// class over each object found, drawn with one painter per frame.
//
// What a report keeps is bounded when it arrives: its people and vehicles are
// counted over all of it, but only the first `maxDrawn` objects are drawn (a
// full-HD frame holds about 1000 bars side by side; 512 already cover it).
class NeuroscanOverlay
{
public:
    static constexpr int maxDrawn = 512;
    static constexpr int maxRecords = 1000;

    enum class ClassKind { Person, Vehicle, Other };

    struct Box {
        double x = 0, y = 0, width = 0, height = 0; // fractions of the frame
        bool counted = false; // a person inside the zones: drawn green
        QString text;         // the class in Russian
    };
    struct Record {
        double pts = 0;
        bool hasDetections = false; // a non-empty "NeuroscanEvents"
        int people = 0;
        int vehicles = 0;
        std::vector<Box> boxes;
    };

    // The text written on the bar of an object of `className` (exact,
    // case-sensitive names); empty for a class the scanner table lacks.
    static QString classText(const QString& className);
    static ClassKind classKind(const QString& className);

    // `zonesSet`: the module has "Zones", and a person outside all of them is
    // not counted.
    static Record bounded(const QJsonObject& record, bool zonesSet);

    void setZones(const QJsonObject& moduleSettings) { settings = moduleSettings; }
    void add(Record record);
    void clear();
    // The latest report due on a frame of `pts` becomes the one shown; the
    // zones and its objects are drawn. `stale`: the last report came too
    // long ago, and nothing is shown of it any more.
    void draw(cv::Mat& frame, double pts, bool stale);
    int people() const { return shownPeople; }
    int vehicles() const { return shownVehicles; }
    int queued() const { return int(records.size()); }

private:
    void drawZones(cv::Mat& frame) const;

    QJsonObject settings;
    std::deque<Record> records;
    Record current;
    int shownPeople = 0;
    int shownVehicles = 0;
};
