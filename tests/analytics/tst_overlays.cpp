// The overlays of the analytics and tracking modules alone, without widgets:
// what a record keeps is bounded when it arrives, a frame drawn after it
// shows no more than that, and malformed records are dropped. The log gives
// the time a record of many items takes to arrive and to be drawn.

#include "testenv.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>

#include "abandonedobjectsoverlay.h"
#include "activityoverlay.h"
#include "crossinglineoverlay.h"
#include "facedetectionoverlay.h"
#include "heatmapper.h"
#include "productoverlay.h"
#include "queueoverlay.h"
#include "statusoverlay.h"
#include "zoneactivityoverlay.h"

namespace {

// Item i's place, in percent: a grid of 100 x 100 places 1 % apart, which a
// frame of 2000 x 2000 shows 20 pixels apart, each mark on its own.
double placeX(int i)
{
    // Half a percent puts the place in the middle of its cell: item 250 is at x 50.5 and y 2.5,
    // pixel (1010, 50) of a 2000 x 2000 frame. Places repeat from item 10,000 on, so marks can be
    // told apart only up to that many.
    return (i % 100) * 1.0 + 0.5;
}
double placeY(int i)
{
    // The integer division gives the row, which moves on after every 100 items.
    return (i / 100 % 100) * 1.0 + 0.5;
}

// The sides of 0.1 % are 2 pixels on a frame of 2000, far less than the 20 between places, so
// neighbouring triangles do not run together.
QJsonArray triangleAt(int i)
{
    const double x = placeX(i), y = placeY(i);
    return QJsonArray{QJsonArray{x, y}, QJsonArray{x + 0.1, y}, QJsonArray{x, y + 0.1}};
}

// A single outline or track of the given length, for the bounds on points rather than on items.
QJsonArray points(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonArray{placeX(i), placeY(i)});
    return list;
}

// The callback gets the item's index, from which the kinds below derive places and identities that
// differ between items.
QJsonArray items(int count, const std::function<QJsonValue(int)>& item)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(item(i));
    return list;
}

// The marks on a frame: groups of touching pixels that are not black.
int marks(const cv::Mat& frame)
{
    // Working on all three channels counts a mark of any colour, also one that is zero in two of
    // them.
    std::vector<cv::Mat> channels;
    cv::split(frame, channels);
    cv::Mat any = channels[0] | channels[1] | channels[2];
    cv::Mat labels;
    // The background counts as a component of its own, hence the minus 1: a black frame gives 0.
    // With 8-connectivity pixels that meet only at a corner belong to the same mark.
    return cv::connectedComponents(any > 0, labels, 8) - 1;
}

cv::Mat blackFrame(int side)
{
    return cv::Mat(side, side, CV_8UC3, cv::Scalar::all(0));
}

// One module's overlay as the tests see it: a record of `count` items at
// their own places, how many of them a record keeps, and one frame drawn
// by a fresh overlay after a record.
struct Kind {
    // Needed because kindOf hands out the kinds as unique_ptr<Kind>, which deletes them through
    // this base.
    virtual ~Kind() = default;
    virtual QJsonObject record(int count) const = 0;
    virtual int bound() const = 0;
    // Passes the record through the overlay's own bounded() and counts what is left; 0 means that
    // the record was dropped.
    virtual int kept(const QJsonObject& record) const = 0;
    // Draws a frame after `record`; false for an overlay whose items are not
    // marks on the frame (counted by `kept` only).
    virtual bool show(const QJsonObject& record, cv::Mat& frame) const = 0;
};

// Like the other kinds that draw, it uses a new overlay for each frame, so only the given record
// can leave marks.
struct FireKind : Kind {
    QJsonObject record(int count) const override
    {
        const QJsonArray boxes = items(count, [](int i) {
            // Width and height 0 give the smallest possible box, so that neighbours 20 pixels
            // apart remain separate marks.
            return QJsonObject{{"Rect", QJsonArray{placeX(i), placeY(i), 0, 0}}};
        });
        return {{"FireDetectionEvent", QJsonObject{{"StatusText", "FIRE"}, {"Detections", boxes}}}};
    }
    int bound() const override { return StatusOverlay::maxBoxes; }
    int kept(const QJsonObject& record) const override
    {
        const StatusOverlay::Record kept = FireOverlay::bounded(record, true);
        // A record without a usable fire state leaves this line unset, which counts as nothing
        // kept and must not be dereferenced.
        return kept.lines[0] ? int(kept.lines[0]->boxes.size()) : 0;
    }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        FireOverlay overlay;
        // The overlay is given the bounded record, never the raw JSON, so drawing works on no more
        // than was kept.
        overlay.add(FireOverlay::bounded(record, true));
        overlay.draw(&frame, frame.rows); // the status pictures below the frame
        return true;
    }
};

struct FaceKind : Kind {
    QJsonObject record(int count) const override
    {
        return {{"FaceDetectionEvents", items(count, [](int i) {
                     // Face must be a list of exactly four numbers; the malformed rows below send
                     // three and five.
                     return QJsonObject{{"Face", QJsonArray{placeX(i), placeY(i), 0, 0}}};
                 })}};
    }
    int bound() const override { return FaceDetectionOverlay::maxBoxes; }
    int kept(const QJsonObject& record) const override
    {
        return int(FaceDetectionOverlay::bounded(record).boxes.size());
    }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        FaceDetectionOverlay overlay;
        overlay.add(FaceDetectionOverlay::bounded(record));
        overlay.draw(&frame, false);
        return true;
    }
};

struct AbandonedKind : Kind {
    QJsonObject record(int count) const override
    {
        return {{"AbandonedObjectsDetectionEvents", items(count, [](int i) {
                     // ABANDONED puts an object on the list, while LOST takes it off again, as
                     // abandonedListByIdentity shows.
                     return QJsonObject{{"ID", i}, {"Status", "ABANDONED"}, {"Rect", QJsonArray{placeX(i), placeY(i), 0, 0}}};
                 })}};
    }
    // The bound of one record is also the length of the whole list, so a single full record can
    // fill it.
    int bound() const override { return AbandonedObjectsOverlay::maxListed; }
    int kept(const QJsonObject& record) const override
    {
        return int(AbandonedObjectsOverlay::bounded(record).reports.size());
    }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        AbandonedObjectsOverlay overlay;
        overlay.add(AbandonedObjectsOverlay::bounded(record));
        overlay.draw(&frame);
        return true;
    }
};

struct ShelfKind : Kind {
    QJsonObject record(int count) const override
    {
        // Each zone has its own identity and its own small triangle, so a kept zone shows as one
        // separate mark.
        return {{"ProductDetectionEvents", items(count, [](int i) {
                     return QJsonObject{{"ID", i + 1}, {"Area", 0}, {"FullArea", 100}, {"ProductArea", 10},
                                        {"Coordinates", triangleAt(i)}};
                 })}};
    }
    int bound() const override { return ProductOverlay::maxZones; }
    int kept(const QJsonObject& record) const override { return int(ProductOverlay::bounded(record).zones.size()); }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        ProductOverlay overlay;
        overlay.add(ProductOverlay::bounded(record));
        overlay.draw(&frame);
        return true;
    }
};

// One zone of many points.
struct ShelfPointsKind : Kind {
    QJsonObject record(int count) const override
    {
        // The bound under test is that of the points within one zone, so the count goes into
        // Coordinates and the number of zones stays at 1.
        return {{"ProductDetectionEvents", QJsonArray{QJsonObject{{"ID", 1}, {"Coordinates", points(count)}}}}};
    }
    int bound() const override { return ProductOverlay::maxZonePoints; }
    int kept(const QJsonObject& record) const override
    {
        const ProductOverlay::Record kept = ProductOverlay::bounded(record);
        // front() on an empty vector is undefined, and a dropped record has no zone to look at.
        return kept.zones.empty() ? 0 : int(kept.zones.front().points.size());
    }
    // The points of one outline join into one shape, so counting marks would say nothing; the test
    // then relies on kept() alone.
    bool show(const QJsonObject&, cv::Mat&) const override { return false; }
};

struct CrossingKind : Kind {
    QJsonObject record(int count) const override
    {
        return {{"PTS", 0}, {"In", 1}, {"Events", items(count, [](int i) {
                     // Everything drawn for one object has to touch, since the test expects
                     // exactly one group of pixels for each object kept.
                     return QJsonObject{{"id", i}, {"cx", placeX(i)}, {"cy", placeY(i)}, {"bx", placeX(i)},
                                        {"by", placeY(i)}, {"bw", 0.3}, {"bh", 0.3}};
                 })}};
    }
    int bound() const override { return CrossingLineOverlay::maxObjects; }
    int kept(const QJsonObject& record) const override
    {
        return int(CrossingLineOverlay::bounded(record).objects.size());
    }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        CrossingLineOverlay overlay;
        overlay.add(CrossingLineOverlay::bounded(record));
        overlay.draw(&frame, 0);
        return true;
    }
};

// One object with a track of many points.
struct CrossingTrackKind : Kind {
    QJsonObject record(int count) const override
    {
        // The track needs an object with the same id, here 3, in the record; a track on its own is
        // dropped, as a malformed row below checks.
        return {{"Events", QJsonArray{QJsonObject{{"id", 3}, {"cx", 50}, {"cy", 50}}}},
                {"Tracks", QJsonArray{QJsonObject{{"id", 3}, {"points", points(count)}}}}};
    }
    int bound() const override { return CrossingLineOverlay::maxTrackPoints; }
    int kept(const QJsonObject& record) const override
    {
        const CrossingLineOverlay::Record kept = CrossingLineOverlay::bounded(record);
        // Returns 0 when the track was dropped, which also keeps front() off an empty vector.
        return kept.tracks.empty() ? 0 : int(kept.tracks.front().points.size());
    }
    bool show(const QJsonObject&, cv::Mat&) const override { return false; }
};

struct ZoneKind : Kind {
    QJsonObject record(int count) const override
    {
        return {{"PTS", 0}, {"ZoneActivityEvents", items(count, [](int i) {
                     // As with the shelf zones, a triangle at each item's own place gives one mark
                     // for each zone that was kept.
                     return QJsonObject{{"id", i + 1}, {"activityPercentage", 50}, {"Coordinates", triangleAt(i)}};
                 })}};
    }
    int bound() const override { return ZoneActivityOverlay::maxZones; }
    int kept(const QJsonObject& record) const override
    {
        return int(ZoneActivityOverlay::bounded(record).zones.size());
    }
    bool show(const QJsonObject& record, cv::Mat& frame) const override
    {
        ZoneActivityOverlay overlay;
        overlay.add(ZoneActivityOverlay::bounded(record));
        overlay.draw(&frame, 0, false);
        return true;
    }
};

// One zone of many points.
struct ZonePointsKind : Kind {
    QJsonObject record(int count) const override
    {
        return {{"ZoneActivityEvents", QJsonArray{QJsonObject{{"id", 1}, {"Coordinates", points(count)}}}}};
    }
    int bound() const override { return ZoneActivityOverlay::maxZonePoints; }
    int kept(const QJsonObject& record) const override
    {
        const ZoneActivityOverlay::Record kept = ZoneActivityOverlay::bounded(record);
        // Counts the points of the only zone, or 0 if the zone itself was dropped.
        return kept.zones.empty() ? 0 : int(kept.zones.front().points.size());
    }
    bool show(const QJsonObject&, cv::Mat&) const override { return false; }
};

// The panel shows one length: the record keeps that of its last item.
struct QueueKind : Kind {
    QJsonObject record(int count) const override
    {
        // Item i reports the length i, so the length that was kept tells which item it came from.
        return {{"QueueDetectionEvents", items(count, [](int i) { return QJsonObject{{"QueueLength", i}}; })}};
    }
    // However many items arrive, one length remains, so three items and 100,000 both expect 1.
    int bound() const override { return 1; }
    int kept(const QJsonObject& record) const override
    {
        const QueueOverlay::Record kept = QueueOverlay::bounded(record);
        const int items = record.value("QueueDetectionEvents").toArray().size();
        // Three items carry the lengths 0, 1 and 2, and only the last equals 3 - 1. Keeping any
        // other item's length gives 0 and fails the test, as does keeping none.
        return kept.hasLength && kept.length == items - 1 ? 1 : 0;
    }
    bool show(const QJsonObject&, cv::Mat&) const override { return false; }
};

// Items are the bytes of the activity grid.
struct ActivityKind : Kind {
    QJsonObject record(int count) const override
    {
        const QByteArray grid(count, char(40));
        // JSON has no type for raw bytes, so the grid travels as Base64 text and has to be decoded
        // before its size can be compared with the bound.
        return {{"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(grid.toBase64())}}}};
    }
    int bound() const override { return ActivityOverlay::maxGridBytes; }
    int kept(const QJsonObject& record) const override { return ActivityOverlay::bounded(record).grid.size(); }
    bool show(const QJsonObject&, cv::Mat&) const override { return false; }
};

// The names are those of the list below. An unknown one gives null, which both tests check before
// they use the result.
std::unique_ptr<Kind> kindOf(const QString& name)
{
    if (name == "fire")
        return std::make_unique<FireKind>();
    if (name == "face boxes")
        return std::make_unique<FaceKind>();
    if (name == "abandoned objects")
        return std::make_unique<AbandonedKind>();
    if (name == "shelf zones")
        return std::make_unique<ShelfKind>();
    if (name == "shelf zone points")
        return std::make_unique<ShelfPointsKind>();
    if (name == "crossing objects")
        return std::make_unique<CrossingKind>();
    if (name == "crossing track points")
        return std::make_unique<CrossingTrackKind>();
    if (name == "active zones")
        return std::make_unique<ZoneKind>();
    if (name == "active zone points")
        return std::make_unique<ZonePointsKind>();
    if (name == "queue items")
        return std::make_unique<QueueKind>();
    if (name == "activity grid bytes")
        return std::make_unique<ActivityKind>();
    return nullptr;
}

// A name added here gets its rows in boundedOnArrival by itself, but needs a branch in kindOf as
// well, or those rows fail at once.
const QStringList kinds{"fire",         "face boxes",           "abandoned objects", "shelf zones",
                        "shelf zone points", "crossing objects", "crossing track points", "active zones",
                        "active zone points", "queue items",     "activity grid bytes"};

} // namespace

// The tests use only what the overlays offer from outside: bounded() for the arrival, then add()
// and draw() for the frame.
class TestOverlays : public QObject
{
    Q_OBJECT
private slots:
    // A record of a few items keeps them all; one of 100,000 (or, for the
    // activity grid, 1,000,000 bytes) keeps the bound, and a frame drawn
    // after it shows exactly as many marks.
    void boundedOnArrival_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        for (const QString& kind : kinds) {
            // Three items lie below the bounds of every kind but the queue's single length, so
            // they show that a small record is not cut; 100,000 shows the cut.
            for (int count : {3, 100000})
                QTest::newRow(qPrintable(QString("%1, %2").arg(kind).arg(count))) << kind << count;
        }
        QTest::newRow("activity grid bytes, 1000000") << "activity grid bytes" << 1000000;
    }
    void boundedOnArrival()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        const std::unique_ptr<Kind> overlay = kindOf(kind);
        QVERIFY(overlay);
        // Built before the clock starts, so the time logged for the arrival leaves out making the
        // test's own JSON.
        const QJsonObject record = overlay->record(count);
        // The bound comes from the overlay's own constant, so changing that constant does not
        // break the test.
        const int expected = std::min(count, overlay->bound());

        QElapsedTimer clock;
        clock.start();
        const int kept = overlay->kept(record);
        const qint64 arrivalNs = clock.nsecsElapsed();
        QCOMPARE(kept, expected);

        cv::Mat before = blackFrame(2000);
        // An overlay may draw something even without items, such as the fire overlay's status
        // pictures. This frame shows what an empty record leaves, to be taken off the count below.
        overlay->show(QJsonObject(), before);
        cv::Mat frame = blackFrame(2000);
        clock.restart();
        // This bounds the record once more, adds it and draws it, so the second time in the log
        // includes the arrival and is not that of drawing alone.
        const bool drawn = overlay->show(record, frame);
        const qint64 frameNs = clock.nsecsElapsed();
        if (drawn)
            QCOMPARE(marks(frame) - marks(before), expected);
        qInfo().noquote() << QString("%1: kept %2, arrival %3 ms, record and frame %4 ms")
                                 .arg(QTest::currentDataTag())
                                 .arg(kept)
                                 .arg(arrivalNs / 1e6, 0, 'f', 2)
                                 .arg(frameNs / 1e6, 0, 'f', 2);
    }

    // Records that are not what the module sends keep nothing and draw
    // nothing; nothing throws.
    void malformedDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("record");
        // The kind goes into the row's name because texts such as "not a list" occur for several
        // kinds.
        const auto row = [](const char* kind, const char* name, const char* text) {
            QTest::newRow(qPrintable(QString("%1: %2").arg(kind, name))) << QString(kind) << QByteArray(text);
        };
        row("fire", "state not an object", R"({"FireDetectionEvent": 5})");
        // The state itself is well formed here, and only its list has the wrong type; nothing may
        // be kept from it.
        row("fire", "detections not a list", R"({"FireDetectionEvent": {"StatusText": "FIRE", "Detections": "x"}})");
        row("fire", "detections without a rectangle",
            R"({"FireDetectionEvent": {"StatusText": "FIRE", "Detections": [5, "x", null, {"Box": [1, 2, 3, 4]}]}})");
        row("face boxes", "not a list", R"({"FaceDetectionEvents": "x"})");
        row("face boxes", "faces that are no boxes",
            R"({"FaceDetectionEvents": [1, "a", null, {"Face": [1, 2, 3]}, {"Face": "x"}, {"Face": [1, 2, 3, 4, 5]}]})");
        // A single report that is not wrapped in a list is dropped, not taken as a list of one.
        row("abandoned objects", "not a list", R"({"AbandonedObjectsDetectionEvents": {"ID": 1}})");
        row("abandoned objects", "reports without identity or status",
            R"({"AbandonedObjectsDetectionEvents": [{"ID": 1}, {"Status": "ABANDONED", "Rect": [1, 1, 1, 1]}, 5,
                                                   {"ID": {}, "Status": 5, "Rect": [1, 1, 1, 1]}]})");
        row("shelf zones", "not a list", R"({"ProductDetectionEvents": 5})");
        // The triangle is a good one, so the missing ID alone must be the reason for dropping the
        // state.
        row("shelf zones", "states without ID",
            R"({"ProductDetectionEvents": [{"Coordinates": [[1, 2], [30, 4], [5, 30]]}, 7, null]})");
        row("crossing objects", "objects and tracks not lists", R"({"Events": 5, "Tracks": "x"})");
        row("crossing objects", "objects that are no objects", R"({"Events": [7, "x", null, []]})");
        row("crossing track points", "a track without its object",
            R"({"Tracks": [{"id": 0, "points": [[1, 1], [50, 50]]}]})");
        row("active zones", "not a list", R"({"ZoneActivityEvents": "x"})");
        row("active zones", "zones that show nothing",
            R"({"ZoneActivityEvents": [5, {"id": 0, "activityPercentage": "x", "Coordinates": [[1, 1], [50, 1], [1, 50]]},
                                       {"id": -3, "activityPercentage": 50}]})");
        row("queue items", "not a list", R"({"QueueDetectionEvents": {"QueueLength": 3}})");
        // An item that is an object but has no QueueLength must not be read as a length of 0,
        // since kept() asks whether there is a length at all.
        row("queue items", "items without a length", R"({"QueueDetectionEvents": [5, {"StatusText": "QUEUE"}]})");
        row("activity grid bytes", "report not an object", R"({"ActivityIndexerEvent": "x"})");
        row("activity grid bytes", "grid not a text", R"({"ActivityIndexerEvent": {"Activity": 5}})");
        // None of these characters belongs to Base64, so nothing is left whether the decoder skips
        // bad characters or stops at the first.
        row("activity grid bytes", "grid not Base64", R"({"ActivityIndexerEvent": {"Activity": "!!!***"}})");
    }
    void malformedDropped()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, record);
        const std::unique_ptr<Kind> overlay = kindOf(kind);
        QVERIFY(overlay);
        const QJsonObject parsed = QJsonDocument::fromJson(record).object();
        // The texts are malformed as records but must be valid JSON. A slip in one would parse to
        // an empty object, which keeps nothing and would let the row pass without testing
        // anything.
        QVERIFY(!parsed.isEmpty());
        QCOMPARE(overlay->kept(parsed), 0);
        cv::Mat before = blackFrame(200);
        overlay->show(QJsonObject(), before);
        cv::Mat frame = blackFrame(200);
        // Turns an OpenCV error into a failure of this row with the error's own text.
        try {
            overlay->show(parsed, frame);
        } catch (const cv::Exception& e) {
            QFAIL(e.what());
        }
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means that the
        // frame equals that of an empty record exactly.
        QCOMPARE(cv::norm(frame, before, cv::NORM_INF), 0.0);
    }

    // The list follows identities through records of a thousand reports: an
    // identity listed many times loses its oldest listing first, also when
    // the full list drops its oldest objects.
    void abandonedListByIdentity()
    {
        // The identity and the place are separate arguments, so one object can be listed at many
        // places, as the second half needs.
        const auto report = [](int id, const char* status, int place) {
            return QJsonObject{{"ID", id}, {"Status", status}, {"Rect", QJsonArray{placeX(place), placeY(place), 0, 0}}};
        };
        const auto record = [](const QJsonArray& reports) {
            return AbandonedObjectsOverlay::bounded({{"AbandonedObjectsDetectionEvents", reports}});
        };
        AbandonedObjectsOverlay overlay;
        overlay.add(record(items(1000, [&](int i) { return report(i, "ABANDONED", i); })));
        // Takes off the even identities 0 to 998, which leaves the 500 odd ones, still at the
        // places where they were reported. The place in a LOST report plays no part.
        overlay.add(record(items(500, [&](int i) { return report(2 * i, "LOST", 0); })));
        QCOMPARE(overlay.listed(), 500);
        cv::Mat frame = blackFrame(2000);
        overlay.draw(&frame);
        // No empty frame is subtracted here, so the overlay may draw nothing besides its objects.
        QCOMPARE(marks(frame), 500);

        // Identity 7 listed a thousand times: the list is full of it, and a
        // new object pushes out its oldest listing.
        AbandonedObjectsOverlay same;
        // A repeated identity does not replace its earlier listing: each of the 1000 reports takes
        // an entry of its own.
        same.add(record(items(1000, [&](int i) { return report(7, "ABANDONED", i); })));
        // The list is full, so this entry costs identity 7 its oldest listing and leaves 999 of
        // them.
        same.add(record({report(8, "ABANDONED", 5000)}));
        QCOMPARE(same.listed(), 1000);
        // Each LOST takes off one listing. After 999 of them identity 7 is gone, and the last one
        // finds nothing to remove and must not touch identity 8.
        same.add(record(items(1000, [&](int) { return report(7, "LOST", 0); })));
        QCOMPARE(same.listed(), 1);
        frame = blackFrame(2000);
        same.draw(&frame);
        QCOMPARE(marks(frame), 1);
        // Place 5000 is x 0.5 and y 50.5 percent, so column 10 and row 1010; at<> takes the row
        // first. The red pixel proves that the mark left is that of identity 8.
        QCOMPARE(frame.at<cv::Vec3b>(int(placeY(5000) / 100 * 2000), int(placeX(5000) / 100 * 2000)),
                 cv::Vec3b(255, 0, 0));
    }

    // The heat map reads no more of a grid than it keeps, whatever the
    // video's size claims; the log gives the time it takes.
    void activityMapBounded()
    {
        // Four times the bound, so three quarters of the bytes must be gone after bounded().
        const QByteArray grid(4 * ActivityOverlay::maxGridBytes, char(60));
        ActivityOverlay overlay;
        overlay.add(ActivityOverlay::bounded(
            {{"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(grid.toBase64())}}}}));
        cv::Mat frame = blackFrame(400);
        // The claimed video is far larger than the 400 x 400 frame. At 6250 cells across, each
        // cell stands for 100000 / 6250 = 16 pixels of it, and the grid would need many more bytes
        // than arrived.
        overlay.draw(&frame, 0, 100000, 100000);
        // Taken after draw(), as the result is to hold both the record and what the frame call
        // passed in; render() then works from this value without the overlay.
        const ActivityOverlay::Shown shown = overlay.take();
        QVERIFY(shown.hasRecord);
        QCOMPARE(shown.record.grid.size(), ActivityOverlay::maxGridBytes);
        GradientPalette palette(255);
        palette.setColorAt(1.0, Qt::red);
        QElapsedTimer clock;
        clock.start();
        const QImage map = ActivityOverlay::render(shown, &palette);
        qInfo().noquote() << QString("map of a %1-byte grid: %2 ms").arg(grid.size()).arg(clock.nsecsElapsed() / 1e6, 0, 'f', 1);
        // The picture follows the size of the frame, not the size that the video claims, so a
        // false claim cannot make it huge.
        QCOMPARE(map.size(), QSize(400, 400));
        // The kept bytes fill the first rows of a 6250-cell-wide grid only.
        QVERIFY(qAlpha(map.pixel(0, 0)) > 0);
        // The bottom row lies beyond the kept bytes: cells without data stay fully transparent and
        // are not read from past the end of the grid.
        QCOMPARE(qAlpha(map.pixel(200, 399)), 0);
    }
};

// Needs the moc file after it, as the Q_OBJECT class above is defined in this .cpp and not in a
// header.
VANTREL_TEST_CORE_MAIN(TestOverlays)
#include "tst_overlays.moc"
