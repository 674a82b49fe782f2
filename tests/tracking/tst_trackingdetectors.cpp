// The line-crossing, queue and zone activity detectors: their side panels and
// drawings from the portal's records, and their local measuring on frames.

#include "testenv.h"
#include "testsettings.h"

#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <clocale>
#include <memory>
#include <thread>

#include "apiclient.h"
#include "crossinglinedetector.h"
#include "helper.h"
#include "queuedetector.h"
#include "trackingdetectors.h"
#include "zoneactivitydetector.h"

namespace {

// Detectors with their clock and their hidden state within reach.
class CrossingProbe : public CrossingLineDetector
{
public:
    // Sets the time of the last record directly, so that a test can make a record look old without
    // sleeping. The value is narrowed to int, the way it is assigned to the member.
    void setLastEventTime(qint64 seconds) { lastEventTime = int(seconds); }
};

// The using-declarations only lift members to public; nothing is overridden, so the tests run the
// detector's own code and read its measuring state afterwards.
class QueueProbe : public QueueDetector
{
public:
    using QueueDetector::addToHistory;
    using QueueDetector::furthestHeight;
    using QueueDetector::historySum;
    using QueueDetector::history;
    using QueueDetector::initialized;
    using QueueDetector::nearestHeight;
    using QueueDetector::personArea;
    using QueueDetector::zonePolygon;
};

// Gives the tests the parsed zones and a way to backdate the last record; the behaviour stays that
// of the base class.
class ZoneProbe : public ZoneActivityDetector
{
public:
    // Seconds since the epoch, to be set after setEvent so that the backdated value is the one the
    // next calls see.
    void setLastEventTime(qint64 seconds) { lastEventTime = int(seconds); }
    using ZoneActivityDetector::relativeZones;
};

// Text that is not a JSON object gives an empty object instead of an error, so a typing slip in a
// literal shows up as missing keys in the detector, not as a failure here.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Takes x before y, while cv::Mat::at wants the row first. The frame must be CV_8UC3 and the point
// inside it; neither is checked here.
cv::Vec3b at(const cv::Mat& frame, int x, int y)
{
    return frame.at<cv::Vec3b>(y, x);
}

// Colours are compared in R, G, B order, the order in which the detectors draw. Read as OpenCV's
// usual B, G, R, the yellow below would be cyan.
const cv::Vec3b black(0, 0, 0);
const cv::Vec3b yellow(255, 255, 0);
// The same colour as the #FA8072 looked for in the label's style sheet: FA is 250, 80 is 128 and
// 72 is 114.
const cv::Vec3b salmon(250, 128, 114);

// Pixels of `colour` in the frame.
int countColour(const cv::Mat& frame, cv::Vec3b colour)
{
    // The comparison of two pixels is a single bool that is true when all three channels agree, so
    // each match adds 1 and a near colour adds nothing.
    int n = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
            n += frame.at<cv::Vec3b>(y, x) == colour;
    return n;
}

// A square of 30 pixels crossing a 320x240 black picture at y = 100, as raw
// B, G, R frames from the ffmpeg tool (10 frames a second, 4 seconds).
std::vector<cv::Mat> squareFrames(const QString& xExpression)
{
    // An empty result stands for a tool that did not start, ran over 60 seconds or ended with an
    // error. Callers must check the number of frames before they index the vector.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                            QString("color=black:s=320x240:r=10:d=4[bg];color=white:s=30x30:r=10[fg];"
                                    "[bg][fg]overlay=x='%1':y=100:shortest=1")
                                .arg(xExpression),
                            "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray data = ffmpeg.readAllStandardOutput();
    // One raw frame is 320 * 240 * 3 = 230400 bytes with no header or row padding, so frames can
    // be cut at fixed offsets.
    const int size = 320 * 240 * 3;
    std::vector<cv::Mat> frames;
    // A Mat built on outside memory does not own it, and the byte array dies when the function
    // returns, hence the clone. The bound leaves out an incomplete frame at the end.
    for (int offset = 0; offset + size <= data.size(); offset += size)
        frames.push_back(cv::Mat(240, 320, CV_8UC3, const_cast<char*>(data.constData()) + offset).clone());
    return frames;
}

// The record is taken by value, so adding the camera's number does not touch the caller's object.
// It is stored as an array with this one record, which is the form the detectors' start() reads.
void storeRecord(const QString& settingsName, QJsonObject record, int cameraId)
{
    record["CameraID"] = cameraId;
    testsettings::setApp(settingsName, testsettings::jsonText(QJsonArray{record}));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data first supplies the rows of
// its namesake. Tests share the settings store, so those that write a record remove it again at
// their end.
class TestTrackingDetectors : public QObject
{
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------- line crossing

    void crossingCounts_data()
    {
        QTest::addColumn<QList<QJsonObject>>("records");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Both records are due at pts 5000, since 1000 / 1000 = 1 and 2000 / 1000 = 2. Their
        // counts add up instead of the later one replacing the earlier: 2 + 1 = 3 in and 0 + 3 = 3
        // out.
        QTest::newRow("two records on one frame")
            << QList<QJsonObject>{parse(R"({"In": 2, "Out": 0, "PTS": 1000})"),
                                  parse(R"({"In": 1, "Out": 3, "PTS": 2000})")}
            << "→ Вход: 3" << "← Выход: 3";
        // Truncation goes towards zero: 2.9 becomes 2 and -1.5 becomes -1, where rounding down
        // would give -2.
        QTest::newRow("fractions truncate")
            << QList<QJsonObject>{parse(R"({"In": 2.9, "Out": -1.5, "PTS": 0})")} << "→ Вход: 2" << "← Выход: -1";
        QTest::newRow("in without out") << QList<QJsonObject>{parse(R"({"In": 4})")} << "→ Вход: 4"
                                        << "← Выход: 0";
        // 9000000 / 1000 = 9000 lies beyond the frame's pts of 5000, so the record is still
        // waiting and both counters stay at 0.
        QTest::newRow("not yet due") << QList<QJsonObject>{parse(R"({"In": 4, "PTS": 9000000})")} << "→ Вход: 0"
                                     << "← Выход: 0";
    }
    void crossingCounts()
    {
        QFETCH(QList<QJsonObject>, records);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QWidget player;
        CrossingLineDetector detector;
        // The panel and its labels are made by this call, so it has to come before getVaFrame() is
        // used.
        detector.setDrawSettings(&player);
        QFrame* panel = qobject_cast<QFrame*>(detector.getVaFrame());
        QVERIFY(panel);
        QVERIFY(!panel->isHidden());
        QCOMPARE(panel->size(), QSize(150, 130));
        for (const QJsonObject& r : records)
            detector.setEvent(r);
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(0));
        // setEvent only hands a record in; drawEvent picks up those that are due at this pts, and
        // updateFrame then writes the result to the labels. Without this call the labels would
        // have nothing new to show.
        QCOMPARE(detector.drawEvent(&frame, 57, 160, 120, 5000), 0);
        detector.updateFrame();
        auto* inLabel = panel->findChild<QLabel*>("in-label");
        auto* outLabel = panel->findChild<QLabel*>("out-label");
        QCOMPARE(inLabel->text(), in);
        QCOMPARE(outLabel->text(), out);
        QCOMPARE(inLabel->size(), QSize(150, 30));
        QVERIFY(inLabel->styleSheet().contains("color: #ffffff"));
        // getCounters reports through its reference arguments. The number is put into the label's
        // format, so one expected text serves for both the label and the counter.
        long inCount = 0;
        long outCount = 0;
        detector.getCounters(inCount, outCount);
        QCOMPARE(QString("→ Вход: %1").arg(inCount), in);
    }

    void crossingReportLink()
    {
        QWidget player;
        CrossingLineDetector detector;
        detector.setDrawSettings(&player);
        auto* report = detector.getVaFrame()->findChild<QLabel*>("browser-label");
        // The labels are found by object name, so renaming one in the detector makes this pointer
        // null. Checking it first keeps the lines below from using a null pointer.
        QVERIFY(report);
        QVERIFY(report->openExternalLinks());
        QCOMPARE(report->text(), QString("<a href=\"%1/account/analytics/index.html?moduleid=1\" "
                                         "style=\"color: #ffffff;\">Отчет</a>")
                                     .arg(APIClient::getServerAddress()));
        // The flag is needed besides openExternalLinks: a label whose text interaction excludes
        // the mouse does not react to a click on its link.
        QVERIFY(report->textInteractionFlags() & Qt::LinksAccessibleByMouse);
    }

    // The arrow tip is computed in single precision: in double, the tiny
    // cos(90°) term would pull 50 below 50 and the truncation to 49.
    void directionPoints_data()
    {
        QTest::addColumn<QPoint>("a");
        QTest::addColumn<QPoint>("b");
        QTest::addColumn<QPoint>("middle");
        QTest::addColumn<QPoint>("tip");
        // The tip lies 10 pixels from the middle, on the left-hand side of someone walking from A
        // to B. With y growing downwards, walking right gives an arrow up, so y is 0 - 10 = -10.
        QTest::newRow("left to right") << QPoint(0, 0) << QPoint(100, 0) << QPoint(50, 0) << QPoint(50, -10);
        // Swapping A and B keeps the middle but turns the arrow round, which is why the order of a
        // line's ends decides what counts as in.
        QTest::newRow("right to left") << QPoint(100, 0) << QPoint(0, 0) << QPoint(50, 0) << QPoint(50, 10);
        QTest::newRow("downwards") << QPoint(40, 0) << QPoint(40, 100) << QPoint(40, 50) << QPoint(50, 50);
        QTest::newRow("upwards") << QPoint(40, 100) << QPoint(40, 0) << QPoint(40, 50) << QPoint(30, 50);
        // The middle of 0 and -7 is -3.5, which truncates towards zero to -3; rounding down would
        // give -4. The tip starts from the truncated middle.
        QTest::newRow("odd length") << QPoint(0, 0) << QPoint(-7, 0) << QPoint(-3, 0) << QPoint(-3, 10);
        // A line without length has no direction and is treated like one going right: the tip is
        // 10 above the point, 5 - 10 = -5.
        QTest::newRow("one point") << QPoint(5, 5) << QPoint(5, 5) << QPoint(5, 5) << QPoint(5, -5);
    }
    void directionPoints()
    {
        QFETCH(QPoint, a);
        QFETCH(QPoint, b);
        QFETCH(QPoint, middle);
        QFETCH(QPoint, tip);
        cv::Point m;
        cv::Point t;
        // The results are turned into QPoint for comparing, because Qt Test can print that type
        // when a row fails.
        CrossingLineDetector::getDirectionPoints({a.x(), a.y()}, {b.x(), b.y()}, m, t);
        QCOMPARE(QPoint(m.x, m.y), middle);
        QCOMPARE(QPoint(t.x, t.y), tip);
    }

    // Module lines in whole percent, drawn yellow with their arrows; a pair
    // with a missing key stays at the corner.
    void crossingModuleLines()
    {
        QWidget player;
        CrossingLineDetector detector;
        // The second line leaves out the y of its A on purpose. The missing key must cost the
        // whole point, not only one coordinate: A falls back to (0, 0) although its x is given.
        detector.setModuleSettings(parse(R"({"DetectionLine1.A.x": 10, "DetectionLine1.A.y": 50,
            "DetectionLine1.B.x": 90, "DetectionLine1.B.y": 50,
            "DetectionLine2.A.x": 50, "DetectionLine2.B.x": 50, "DetectionLine2.B.y": 90})"));
        detector.setDrawSettings(&player);
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        QCOMPARE(detector.drawEvent(&frame, 0, 200, 100, 0), 0);
        // Line 1 from (20, 50) to (180, 50), its arrow up from (100, 50) to (100, 40).
        QCOMPARE(at(frame, 60, 50), yellow);
        // Two pixels short of the tip at (100, 40), so it is on the arrow's shaft. The point
        // checked next lies on the other side of the line and shows that the arrow goes one way
        // only.
        QCOMPARE(at(frame, 100, 42), yellow);
        QCOMPARE(at(frame, 100, 60), black);
        // Line 2: A at (0, 0) (its y is missing), B at (100, 90).
        QCOMPARE(at(frame, 0, 0), yellow);
        // Halfway between (0, 0) and (100, 90). Had only the missing y been replaced, A would be
        // (100, 0) and the line would be upright at x = 100, missing this pixel.
        QCOMPARE(at(frame, 50, 45), yellow);
        // To the right of B, so the line must end at its point and not run on.
        QCOMPARE(at(frame, 150, 90), black);
    }

    // Boxes and tracks of the latest record: drawn up to 300 pts units past
    // its "PTS" / 1000, gone from then on; a record with tracks but no
    // events draws nothing but the lines.
    void crossingBoxesExpire_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<double>("pts");
        QTest::addColumn<bool>("boxes");
        const QByteArray both = R"({"In": 0, "PTS": 5000000,
            "Events": [{"id": 2, "cx": 50, "cy": 50, "bx": 25, "by": 25, "bw": 50, "bh": 50, "e": 0}],
            "Tracks": [{"id": 2, "points": [[10, 90], [50, 50]]}]})";
        // 5000000 / 1000 = 5000 and 5000 + 300 = 5300, so this is the last pts at which the boxes
        // still show; the next row is one unit later.
        QTest::newRow("at 5300") << both << 5300.0 << true;
        QTest::newRow("at 5301") << both << 5301.0 << false;
        // The pts equals the record's own time, so age cannot be the reason that nothing is drawn;
        // the lack of events is.
        QTest::newRow("tracks only") << QByteArray(R"({"Out": 0, "PTS": 5000000,
            "Tracks": [{"id": 2, "points": [[10, 90], [50, 50]]}]})")
                                     << 5000.0 << false;
    }
    void crossingBoxesExpire()
    {
        QFETCH(QByteArray, record);
        QFETCH(double, pts);
        QFETCH(bool, boxes);
        // No panel is made here: drawing on frames works without setDrawSettings.
        CrossingLineDetector detector;
        detector.setEvent(QJsonDocument::fromJson(record).object());
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        detector.drawEvent(&frame, 0, 200, 100, pts);
        // Track 2's colour is blue (0, 0, 255): the box edge at (50, 60) and
        // the track from (20, 90) to (100, 50).
        const cv::Vec3b blue(0, 0, 255);
        // In percent of 200x100 the box starts at x = 50, y = 25 and is 100 wide and 50 high, so
        // its left edge runs down x = 50 from y = 25 to 75 and passes y = 60.
        QCOMPARE(at(frame, 50, 60) == blue, boxes);
        // The track falls 40 rows over 80 columns, half a row per column: 40 columns right of x =
        // 20 it is at y = 90 - 20 = 70.
        QCOMPARE(at(frame, 60, 70) == blue, boxes);
        // Not drawn again on the next frame either way once expired.
        cv::Mat next(100, 200, CV_8UC3, cv::Scalar::all(0));
        // 5301 is past the limit in all three rows, so whatever was drawn before must be gone. A
        // fresh frame is used because the old one still carries its pixels.
        detector.drawEvent(&next, 0, 200, 100, 5301);
        QCOMPARE(at(next, 50, 60), black);
    }

    // More than a second without records: the panel refresh drops the shown
    // record, and its boxes are not drawn again.
    void crossingStaleRecord_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("kept");
        QTest::newRow("now") << 0 << true;
        // The limit itself still counts as fresh; only an age above one second drops the record.
        QTest::newRow("one second") << 1 << true;
        QTest::newRow("two seconds") << 2 << false;
        // The negative age puts the last record five seconds into the future. Such a time cannot
        // be trusted as recent and is handled like a stale one.
        QTest::newRow("clock went back") << -5 << false;
    }
    void crossingStaleRecord()
    {
        QFETCH(int, age);
        QFETCH(bool, kept);
        QWidget player;
        CrossingProbe detector;
        detector.setDrawSettings(&player);
        detector.setEvent(parse(R"({"In": 1, "PTS": 0,
            "Events": [{"id": 2, "cx": 50, "cy": 50, "bx": 25, "by": 25, "bw": 50, "bh": 50}]})"));
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        detector.drawEvent(&frame, 0, 200, 100, 0);
        // Set after setEvent and drawEvent, so that neither can replace it, and right before
        // updateFrame, the call that judges the age.
        detector.setLastEventTime(QDateTime::currentSecsSinceEpoch() - age);
        detector.updateFrame();
        cv::Mat next(100, 200, CV_8UC3, cv::Scalar::all(0));
        // The same pts as before, 0 with a record of PTS 0, rules out expiry by pts: a missing box
        // can only come from the refresh having dropped the record.
        detector.drawEvent(&next, 0, 200, 100, 0);
        QCOMPARE(at(next, 50, 60) == cv::Vec3b(0, 0, 255), kept);
    }

    // Portal coordinates far outside the frame draw nothing and never throw.
    void crossingWildCoordinates()
    {
        QWidget player;
        CrossingLineDetector detector;
        // Numbers far beyond the range of int stand beside a text and a null where numbers belong,
        // so both the conversion and the limiting of coordinates are exercised.
        detector.setModuleSettings(parse(R"({"DetectionLine1.A.x": 1e300, "DetectionLine1.A.y": -1e300,
            "DetectionLine1.B.x": "x", "DetectionLine1.B.y": null})"));
        detector.setDrawSettings(&player);
        // Besides huge values this holds a negative id, a negative height, an event that is a
        // plain number, a point that is a text and a point with one coordinate.
        detector.setEvent(parse(R"({"In": 1e300, "Out": "many",
            "Events": [{"id": -4, "cx": 1e30, "bx": -1e30, "bw": 1e30, "bh": -5}, 7],
            "Tracks": [{"id": -4, "points": [[1e30, -1e30], "x", [5]]}]})"));
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        QCOMPARE(detector.drawEvent(&frame, 0, 200, 100, 0), 0);
        cv::Mat empty;
        // A frame without pixels and with zero sizes must be accepted as well, with the same
        // return value of 0.
        QCOMPARE(detector.drawEvent(&empty, 0, 0, 0, 0), 0);
    }

    // The record the local path runs on, and the counters it continues from.
    void crossingSettingsLoad()
    {
        // The counters are kept per camera: the number at the end of the key is the one passed to
        // start().
        testsettings::setClient("CrossingLine.In.7", "12");
        testsettings::setClient("CrossingLine.Out.7", "many");
        storeRecord("CrossingLineDetectorSettings",
                    parse(R"({"DetectionLine1.A.x": 25, "DetectionLine1.B.y": 100, "DetectionLine2.A.y": 5,
                              "MinObjectSize.width": 5})"),
                    7);
        CrossingLineDetector detector;
        detector.start(7);
        const std::vector<std::vector<double>> lines = detector.getDetectionLines();
        // Percent becomes a fraction in the order A.x, A.y, B.x, B.y: 25 gives 0.25 and 100 gives
        // 1. Here a missing key is a 0 for that coordinate alone, so the 5 of the second line
        // survives as 0.05.
        QCOMPARE(lines, (std::vector<std::vector<double>>{{0.25, 0, 0, 1}, {0, 0.05, 0, 0}}));
        long in = 0;
        // Starting at -1 shows that the 0 compared below was written by getCounters: a stored text
        // that is no number counts as 0.
        long out = -1;
        detector.getCounters(in, out);
        QCOMPARE(in, 12L);
        QCOMPARE(out, 0L);
        testsettings::removeApp("CrossingLineDetectorSettings");
        testsettings::removeClient("CrossingLine.In.7");
        testsettings::removeClient("CrossingLine.Out.7");
    }

    // Local counting on squares from the ffmpeg tool: lines at x = 140 and
    // x = 200 of 320; a square moving right crosses towards the arrows (in).
    void crossingLocalUpdate_data()
    {
        QTest::addColumn<QString>("x");
        QTest::addColumn<long>("in");
        QTest::addColumn<long>("out");
        // The square's left edge goes from 20 to 20 + 3.9 * 70 = 293 in the last frame, so the
        // whole square passes both lines. The row below is the mirror image, ending at 280 - 273 =
        // 7.
        QTest::newRow("moving right") << "20+t*70" << 1L << 0L;
        QTest::newRow("moving left") << "280-t*70" << 0L << 1L;
        // The left edge turns back at 165, where the 30 pixel square ends just short of x = 195.
        // It passes the line at 140 twice and does not reach the one at 200, and a single line
        // does not make a count.
        QTest::newRow("across one line and back") << "if(lt(t,1.5),60+t*70,165-(t-1.5)*70)" << 0L << 0L;
    }
    void crossingLocalUpdate()
    {
        QFETCH(QString, x);
        QFETCH(long, in);
        QFETCH(long, out);
        const std::vector<cv::Mat> frames = squareFrames(x);
        // 10 frames a second for 4 seconds. This also stops the test when the tool is not there,
        // before frames[0] is read from an empty vector.
        QCOMPARE(int(frames.size()), 40);
        // start() continues from stored counters, so leftovers of the previous row would be added
        // to this row's counts.
        testsettings::removeClient("CrossingLine.In.31");
        testsettings::removeClient("CrossingLine.Out.31");
        // 43.75 % of 320 is 140 and 62.5 % is 200. Both lines run from top to bottom, so their
        // arrows point right and a move to the right is an entry.
        storeRecord("CrossingLineDetectorSettings",
                    parse(R"({"DetectionLine1.A.x": 43.75, "DetectionLine1.A.y": 0,
                              "DetectionLine1.B.x": 43.75, "DetectionLine1.B.y": 100,
                              "DetectionLine2.A.x": 62.5, "DetectionLine2.A.y": 0,
                              "DetectionLine2.B.x": 62.5, "DetectionLine2.B.y": 100,
                              "MinObjectSize.width": 2, "MinObjectSize.height": 2})"),
                    31);
        CrossingLineDetector detector;
        cv::Mat notStarted = frames[0].clone();
        detector.update(notStarted);
        // A detector that was not started must leave the frame as it is, without even changing the
        // colour order. A largest channel difference of 0 means that no byte changed.
        QCOMPARE(cv::norm(notStarted, frames[0], cv::NORM_INF), 0.0);

        detector.start(31);
        for (const cv::Mat& source : frames) {
            // update() draws into the frame it gets, and frames[0] is needed again further down,
            // so each call works on a copy.
            cv::Mat frame = source.clone();
            detector.update(frame);
        }
        long inCount = -1;
        long outCount = -1;
        detector.getCounters(inCount, outCount);
        QCOMPARE(inCount, in);
        QCOMPARE(outCount, out);
        // A counter that has changed is stored during update(), with no separate call to save it.
        // One that stayed at 0 leaves no entry, which reads back as an empty text.
        QCOMPARE(testsettings::client("CrossingLine.In.31").toString(), in ? QString::number(in) : QString());
        QCOMPARE(testsettings::client("CrossingLine.Out.31").toString(), out ? QString::number(out) : QString());
        testsettings::removeApp("CrossingLineDetectorSettings");

        // A frame with no object: the frame comes back R, G, B with the
        // lines (red in that order: (0, 0, 255) is blue) and the counts.
        cv::Mat last = frames[0].clone();
        detector.update(last);
        // Row 20 is well above the square, which covers y = 100 to 129, so only the line can have
        // coloured this pixel. The stored record is already gone; the detector draws from what it
        // loaded at start().
        QCOMPARE(at(last, 140, 20), cv::Vec3b(0, 0, 255));
    }

    // ---------------------------------------------------------------- queue

    void queuePanel_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::newRow("queue") << QByteArray(R"({"QueueDetectionEvents": [{"QueueLength": 7, "StatusText": "QUEUE"}]})")
                               << "Очередь: 7" << "#ff0000";
        // The status is compared with regard to case: only QUEUE in capitals turns the text red.
        QTest::newRow("other case") << QByteArray(R"({"QueueDetectionEvents": [{"QueueLength": 7, "StatusText": "queue"}]})")
                                    << "Очередь: 7" << "#ffffff";
        QTest::newRow("no status") << QByteArray(R"({"QueueDetectionEvents": [{"QueueLength": 2}]})") << "Очередь: 2"
                                   << "#ffffff";
        // The entry without a length is passed over, and the status is taken from the same entry
        // as the length. The first entry's QUEUE therefore does not colour the 5 red.
        QTest::newRow("last with a length wins")
            << QByteArray(R"({"QueueDetectionEvents": [{"QueueLength": 2, "StatusText": "QUEUE"}, {"StatusText": "x"},
                                                      {"QueueLength": 5}]})")
            << "Очередь: 5" << "#ffffff";
        // Only the plural key is read, so this record brings no length and the label keeps its
        // question mark.
        QTest::newRow("singular key") << QByteArray(R"({"QueueDetectionEvent": {"QueueLength": 3}})") << "Очередь: ?"
                                      << "#ffffff";
    }
    void queuePanel()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QWidget player;
        QueueDetector detector;
        detector.setDrawSettings(&player);
        QCOMPARE(detector.getVaFrame()->size(), QSize(200, 50));
        QVERIFY(!detector.getVaFrame()->isHidden());
        auto* label = detector.getVaFrame()->findChild<QLabel*>("text-label");
        // Before the first record the length is unknown, which is shown as a question mark and not
        // as 0.
        QCOMPARE(label->text(), QString("Очередь: ?"));
        detector.setEvent(QJsonDocument::fromJson(record).object());
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        // The records have no PTS and are due at once, even at pts 0.
        QCOMPARE(detector.drawEvent(&frame, 12, 200, 100, 0), 0);
        detector.updateFrame();
        QCOMPARE(label->text(), text);
        QCOMPARE(label->styleSheet(), QString("QLabel#text-label {font-size: 20px; color: %1; "
                                              "background-color: rgba(0, 0, 0, 0.0);}")
                                          .arg(colour));
    }

    // Two due records on one frame: the later one reaches the panel, once.
    void queuePendingOnce()
    {
        QWidget player;
        QueueDetector detector;
        detector.setDrawSettings(&player);
        auto* label = detector.getVaFrame()->findChild<QLabel*>("text-label");
        detector.setEvent(parse(R"({"PTS": 1000, "QueueDetectionEvents": [{"QueueLength": 1}]})"));
        detector.setEvent(parse(R"({"PTS": 2000, "QueueDetectionEvents": [{"QueueLength": 2}]})"));
        cv::Mat frame(10, 10, CV_8UC3, cv::Scalar::all(0));
        // With 1000 / 1000 = 1 and 2000 / 1000 = 2 both records are due at pts 2, and the later
        // one replaces the earlier before the panel has seen it.
        detector.drawEvent(&frame, 0, 10, 10, 2);
        detector.drawEvent(&frame, 0, 10, 10, 3); // nothing due: the pending record stays
        detector.updateFrame();
        QCOMPARE(label->text(), QString("Очередь: 2"));
        // A text the detector would not write itself. If the second refresh used the same record
        // again, the mark would be overwritten.
        label->setText("-");
        detector.updateFrame();
        QCOMPARE(label->text(), QString("-"));
    }

    void queueOutline_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("yellowAt50x10");
        QTest::addColumn<int>("yellowAt10x50");
        // On a 100x100 frame percent and pixels are the same. The first side runs along y = 10
        // through (50, 10), and the closing side is at y = 18 when x = 10, so it stays clear of
        // (10, 50).
        QTest::newRow("points only") << QByteArray(R"({"Points2": [[0, 10], [100, 10], [100, 90]]})") << 1 << 0;
        // Both shapes are given and only the one from Zones may be drawn; the two are not
        // combined.
        QTest::newRow("zones win") << QByteArray(R"({"Points2": [[0, 10], [100, 10], [100, 90]],
                                                    "Zones": [{"Coordinates": [[10, 0], [10, 100], [90, 100]]}]})")
                                   << 0 << 1;
        QTest::newRow("neither") << QByteArray("{}") << 0 << 0;
    }
    void queueOutline()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, yellowAt50x10);
        QFETCH(int, yellowAt10x50);
        QWidget player;
        QueueDetector detector;
        detector.setModuleSettings(QJsonDocument::fromJson(settings).object());
        detector.setDrawSettings(&player);
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        detector.drawEvent(&frame, 0, 100, 100, 0);
        QCOMPARE(int(at(frame, 50, 10) == yellow), yellowAt50x10);
        QCOMPARE(int(at(frame, 10, 50) == yellow), yellowAt10x50);
        // With no outline expected, the whole frame is searched, not just the two probed points.
        if (!yellowAt10x50 && !yellowAt50x10)
            QCOMPARE(countColour(frame, yellow), 0);
    }

    void queueSettingsLoad()
    {
        // The mark holds the number of the camera being debugged. It equals the one passed to
        // start() below, and so debugging is on from the start.
        testsettings::setClient("LastQueueDetectorDebugCameraID", "42");
        storeRecord("QueueDetectionDetectorSettings",
                    parse(R"({"BgFilePath": "/x.png", "Points": [{"x": 0.5, "y": 0.25}, {"x": 1}],
                              "NearestHeight": 0.4, "FurthestHeight": 0})"),
                    42);
        QueueProbe detector;
        detector.start(42);
        // The second point has no y and gets 0 for it. Unlike the portal's percentages, these
        // coordinates are fractions already and are kept unscaled.
        QCOMPARE(detector.getRelativeSelectedArea(), (std::vector<std::vector<double>>{{0.5, 0.25}, {1, 0}}));
        // A stored height of 0 is replaced by 1, the full height, while the 0.4 of the nearest
        // height is taken over.
        QCOMPARE(detector.furthestHeight, 1.0);
        QCOMPARE(detector.nearestHeight, 0.4);
        QVERIFY(detector.isDebugEnabled());
        detector.enableDebug(false);
        // Switching debugging off also clears the stored mark, so it stays off for the next
        // detector that starts on this camera.
        QCOMPARE(testsettings::client("LastQueueDetectorDebugCameraID").toString(), QString("0"));

        // Another camera's detector leaves debugging off and the mark alone.
        testsettings::setClient("LastQueueDetectorDebugCameraID", "41");
        QueueProbe other;
        other.start(42);
        QVERIFY(!other.isDebugEnabled());
        QCOMPARE(other.nearestHeight, 0.4);
        QCOMPARE(testsettings::client("LastQueueDetectorDebugCameraID").toString(), QString("41"));
        testsettings::removeApp("QueueDetectionDetectorSettings");
    }

    // One value per second; the sum follows what the map holds (a second
    // measured twice counts its last value), older than 60 s goes.
    void queueHistory()
    {
        QueueProbe detector;
        detector.addToHistory(1000, 4);
        detector.addToHistory(1000, 6);
        // The second value for the same second replaces the first: 4 is taken off again and 6
        // added, which leaves 6 and not 10.
        QCOMPARE(detector.historySum, 6);
        detector.addToHistory(1030, 2);
        detector.addToHistory(1060, 1);
        // At 1060 the entry of 1000 is exactly 60 seconds old and still counts: 6 + 2 + 1 = 9.
        QCOMPARE(int(detector.history.size()), 3);
        QCOMPARE(detector.historySum, 9);
        detector.addToHistory(1061, 0);
        QCOMPARE(int(detector.history.size()), 3);
        // One second later the entry of 1000 is 61 seconds old and goes: 9 - 6 + 0 = 3. A value of
        // 0 still takes a place in the map, so there are three entries again.
        QCOMPARE(detector.historySum, 3);
        detector.addToHistory(1100, 5);
        QCOMPARE(int(detector.history.size()), 3); // 1060, 1061 and 1100
        // The entry of 1030 is now 70 seconds old: 3 - 2 + 5 = 6.
        QCOMPARE(detector.historySum, 6);
        // A sum pulled below zero is held at zero.
        detector.historySum = -50;
        // Replacing 5 by 1 would give -50 - 5 + 1 = -54, which is raised to 0.
        detector.addToHistory(1100, 1);
        QCOMPARE(detector.historySum, 0);
    }

    void readImage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loads");
        QTest::newRow("cyrillic and spaces") << "фон кассы 1.png" << QByteArray("png") << true;
        // The content is a null array here and an empty but not null one in the next row.
        // readImage() tells the two apart with isNull(): the first makes no file, the second an
        // empty one.
        QTest::newRow("missing") << "нет.png" << QByteArray() << false;
        QTest::newRow("empty file") << "empty.png" << QByteArray("") << false;
        QTest::newRow("not a picture") << "text.png" << QByteArray("not a picture") << false;
        QTest::newRow("folder") << "folder" << QByteArray("dir") << false;
    }
    void readImage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (content == "png") {
            cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(0, 0, 200));
            // The picture is written under a plain name and renamed by Qt, so cv::imwrite does not
            // have to cope with the special name; only ReadImage is put to that test.
            QVERIFY(cv::imwrite(dir.filePath("plain.png").toStdString(), picture));
            QVERIFY(QFile::rename(dir.filePath("plain.png"), path));
        } else if (content == "dir") {
            // A folder exists at the path but cannot be read as a picture, so checking for
            // existence alone would not be enough.
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else if (!content.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The temporary wide string lives until the end of this statement, so the pointer is valid
        // during the call but must not be kept.
        const cv::Mat image = ReadImage(path.toStdWString().c_str());
        QCOMPARE(!image.empty(), loads);
        if (loads) {
            // The coloured picture comes back with a single grey channel. Size takes the width
            // first, whereas the Mat above was made with 30 rows and 40 columns.
            QCOMPARE(image.type(), CV_8UC1);
            QCOMPARE(image.size(), cv::Size(40, 30));
        }
    }

    // Local measuring against a picture of the empty scene: nothing but the
    // colour order changes until the picture exists; then the zone and the
    // figures are drawn, and a square in the zone fills it.
    void queueLocalUpdate()
    {
        QTemporaryDir dir;
        // Only the path exists at this point. The picture is put there later, between two calls of
        // update() on the same detector.
        const QString background = dir.filePath("пустая касса.png");
        storeRecord("QueueDetectionDetectorSettings",
                    QJsonObject{{"BgFilePath", background},
                                {"Points", QJsonArray{QJsonObject{{"x", 0}, {"y", 0.25}}, QJsonObject{{"x", 0.5}, {"y", 0.25}},
                                                      QJsonObject{{"x", 0.5}, {"y", 0.75}}, QJsonObject{{"x", 0}, {"y", 0.75}}}},
                                {"FurthestHeight", 0.1},
                                {"NearestHeight", 0.1}},
                    5);
        QueueProbe detector;
        detector.start(5);
        cv::Mat scene(240, 320, CV_8UC3, cv::Scalar(10, 20, 30));
        cv::Mat frame = scene.clone();
        // A value that measuring would not leave behind, so the 99 after the first call proves
        // that the counter was not written.
        unsigned count = 99;
        detector.update(frame, count, true);
        QVERIFY(!detector.initialized);
        QCOMPARE(count, 99u);
        // The scene's B, G, R values 10, 20, 30 come back as R, G, B. The conversion does not
        // depend on the background picture.
        QCOMPARE(at(frame, 5, 5), cv::Vec3b(30, 20, 10));
        QCOMPARE(countColour(frame, cv::Vec3b(0, 0, 255)), 0);

        QVERIFY(cv::imwrite(dir.filePath("plain.png").toStdString(), scene));
        QVERIFY(QFile::rename(dir.filePath("plain.png"), background));
        frame = scene.clone();
        // The detector tries the path again on a later frame, so a picture that turns up after
        // start() is used without a restart.
        detector.update(frame, count, true);
        QVERIFY(detector.initialized);
        // The fractions are scaled by the frame: 0.5 * 320 = 160, 0.25 * 240 = 60 and 0.75 * 240 =
        // 180.
        QCOMPARE(detector.zonePolygon, (std::vector<cv::Point>{{0, 60}, {160, 60}, {160, 180}, {0, 180}}));
        // Both heights are 0.1, a tenth of the 240 rows, so a person is 24 pixels high at either
        // end of the zone and the area is 24 * 24 * 0.32 = 184.32.
        QCOMPARE(detector.personArea, 24.0 * 24.0 * 0.32);
        // The frame equals the background picture, so nothing in the zone differs and the earlier
        // 99 is now overwritten with 0.
        QCOMPARE(count, 0u);
        QCOMPARE(detector.getPercentage(), 0.0);
        QCOMPARE(at(frame, 100, 60), cv::Vec3b(0, 0, 255)); // the zone's upper edge

        frame = scene.clone();
        // The square spans x = 40 to 99 and y = 100 to 159, wholly inside the zone. It has 3600 of
        // the zone's 160 * 120 = 19200 pixels.
        frame(cv::Rect(40, 100, 60, 60)).setTo(cv::Scalar(250, 250, 250));
        detector.update(frame, count, true);
        // Only the sign is checked, since the exact figures depend on how the difference to the
        // background is filtered.
        QVERIFY(count > 0);
        QVERIFY(detector.getPercentage() > 0);
        QVERIFY(detector.getPeopleCounter() > 0);
        // The average is taken over the seconds in the map, not over the calls. The measured
        // frames may fall into one second or into two, so the expected value is worked out from
        // the map itself.
        QCOMPARE(detector.getAvgPeopleCounter(), double(detector.historySum) / double(detector.history.size()));

        // Without measuring the figures stay, the drawing is still made.
        const double before = detector.getPercentage();
        frame = scene.clone();
        // The scene is empty again and would measure as 0, so an unchanged percentage shows that
        // the false really skipped the measuring.
        detector.update(frame, count, false);
        QCOMPARE(detector.getPercentage(), before);
        QCOMPARE(at(frame, 100, 60), cv::Vec3b(0, 0, 255));
        testsettings::removeApp("QueueDetectionDetectorSettings");
    }

    // ---------------------------------------------------------------- zone activity

    void zonePanel()
    {
        QWidget player;
        ZoneActivityDetector detector;
        detector.setModuleSettings(parse(R"({"Zones": [
            {"Name": "<b>Касса</b> 1", "Coordinates": [[10, 10], [40, 10], [10, 40]]},
            {"ID": 7, "Coordinates": [[60, 60], [90, 60], [60, 90]]}]})"));
        detector.setDrawSettings(&player);
        QWidget* panel = detector.getVaFrame();
        QCOMPARE(panel->size(), QSize(200, 160));
        QVERIFY(!panel->isHidden());
        const QList<QWidget*> boxes = panel->findChildren<QWidget*>("zone-item");
        QCOMPARE(boxes.size(), 2);
        // The first zone has no ID and gets 1; the second keeps its own 7. Records are later
        // matched to the boxes by this number.
        QCOMPARE(boxes[0]->property("id").toInt(), 1);
        QCOMPARE(boxes[1]->property("id").toInt(), 7);
        QCOMPARE(boxes[0]->size(), QSize(180, 70));
        auto* title = boxes[0]->findChild<QLabel*>("title-label");
        QCOMPARE(title->text(), QString("<b>Касса</b> 1"));
        // Zone names come from the portal, and plain text keeps tags in them from being taken as
        // formatting: the name appears with its brackets.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->size(), QSize(160, 24));
        // A zone without a name is titled with its number instead.
        QCOMPARE(boxes[1]->findChild<QLabel*>("title-label")->text(), QString("#7"));
        QCOMPARE(boxes[1]->findChild<QLabel*>("count-label")->text(), QString("Активность: нет"));

        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        QCOMPARE(detector.drawEvent(&frame, 33, 100, 100, 0), 0);
        // Halfway along the upper side of the first zone, from (10, 10) to (40, 10). The next
        // check does the same for the second zone, from (60, 60) to (90, 60).
        QCOMPARE(at(frame, 25, 10), yellow);
        QCOMPARE(at(frame, 75, 60), yellow);
    }

    void zoneActivity_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<QString>("zone7");
        QTest::addColumn<bool>("salmonZone");
        // The percentage is rounded for the label: 44.6 becomes 45, where truncation would show
        // 44.
        QTest::newRow("active") << QByteArray(R"([{"id": 7, "activityPercentage": 44.6,
                                                  "Coordinates": [[60, 60], [90, 60], [60, 90]]}])")
                                << "Активность: есть (45%)" << true;
        // Below one percent the label is not touched, yet the zone is still drawn: the label and
        // the drawing follow different conditions.
        QTest::newRow("below one percent") << QByteArray(R"([{"id": 7, "activityPercentage": 0.4,
                                                  "Coordinates": [[60, 60], [90, 60], [60, 90]]}])")
                                           << "previous" << true;
        // Only positive ids are taken into account. With both items ignored, zone 7 counts as not
        // mentioned and its label is reset.
        QTest::newRow("id 0 and -3 ignored")
            << QByteArray(R"([{"id": 0, "activityPercentage": 50}, {"id": -3, "activityPercentage": 50}])")
            << "Активность: нет" << false;
        // A zone that is mentioned without a percentage is neither drawn nor does its label
        // change.
        QTest::newRow("no percentage") << QByteArray(R"([{"id": 7, "Coordinates": [[60, 60], [90, 60], [60, 90]]}])")
                                       << "previous" << false;
    }
    void zoneActivity()
    {
        QFETCH(QByteArray, items);
        QFETCH(QString, zone7);
        QFETCH(bool, salmonZone);
        QWidget player;
        ZoneActivityDetector detector;
        detector.setModuleSettings(parse(R"({"Zones": [{"Name": "A"}, {"ID": 7}]})"));
        detector.setDrawSettings(&player);
        const QList<QWidget*> boxes = detector.getVaFrame()->findChildren<QWidget*>("zone-item");
        auto* count1 = boxes[0]->findChild<QLabel*>("count-label");
        auto* count7 = boxes[1]->findChild<QLabel*>("count-label");
        // A made-up text tells a label that was left alone from one that was rewritten with the
        // same words it had before.
        count1->setText("previous");
        count7->setText("previous");
        QJsonObject record{{"PTS", 1000000}, {"ZoneActivityEvents", QJsonDocument::fromJson(items).array()}};
        detector.setEvent(record);
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        // 1000000 / 1000 = 1000 equals the pts given, so the record is due on exactly this frame.
        detector.drawEvent(&frame, 0, 100, 100, 1000);
        detector.updateFrame();
        QCOMPARE(count7->text(), zone7);
        // Zone 1 is in none of the records, and a zone missing from a record is shown as inactive.
        QCOMPARE(count1->text(), QString("Активность: нет"));
        QCOMPARE(count7->styleSheet().contains("#FA8072"), zone7.startsWith("Активность: есть"));
        QCOMPARE(at(frame, 75, 60) == salmon, salmonZone);
        QCOMPARE(countColour(frame, yellow), 0); // the module zones have no coordinates
    }

    // An active zone is drawn while records keep coming; after more than two
    // seconds without one, or once the frames passed the record by more than
    // 2000 pts units (then also the record is neutralised), it is not.
    void zoneActiveExpires_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<double>("pts");
        QTest::addColumn<bool>("drawn");
        // The record stands at 1000000 / 1000 = 1000, so 1000 + 2000 = 3000 is the last pts at
        // which it is drawn. The last row is one unit past that.
        QTest::newRow("fresh") << 0 << 3000.0 << true;
        QTest::newRow("two seconds") << 2 << 3000.0 << true;
        QTest::newRow("three seconds") << 3 << 3000.0 << false;
        QTest::newRow("frames passed it") << 0 << 3001.0 << false;
    }
    void zoneActiveExpires()
    {
        QFETCH(int, age);
        QFETCH(double, pts);
        QFETCH(bool, drawn);
        QWidget player;
        ZoneProbe detector;
        detector.setModuleSettings(parse(R"({"Zones": [{"ID": 7}]})"));
        detector.setDrawSettings(&player);
        detector.setEvent(parse(R"({"PTS": 1000000, "ZoneActivityEvents": [{"id": 7, "activityPercentage": 80,
            "Coordinates": [[60, 60], [90, 60], [60, 90]]}]})"));
        detector.setLastEventTime(QDateTime::currentSecsSinceEpoch() - age);
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        detector.drawEvent(&frame, 0, 100, 100, pts);
        detector.updateFrame();
        auto* count = detector.getVaFrame()->findChild<QLabel*>("count-label");
        // The label is filled in every row, even when the record is too old to be drawn: age
        // affects the drawing, not this refresh.
        QCOMPARE(count->text(), QString("Активность: есть (80%)"));
        cv::Mat next(100, 100, CV_8UC3, cv::Scalar::all(0));
        // This second pass decides the row. It has no new record to pick up and can only repeat
        // the one already held.
        detector.drawEvent(&next, 0, 100, 100, pts);
        QCOMPARE(at(next, 75, 60) == salmon, drawn);
        // The neutralised record leaves the label as it was.
        detector.updateFrame();
        QCOMPARE(count->text(), QString("Активность: есть (80%)"));
    }

    void zoneWithoutZones()
    {
        QWidget player;
        ZoneActivityDetector detector;
        detector.setDrawSettings(&player);
        // Without zones the panel exists but stays hidden, as there is nothing to list in it.
        QVERIFY(detector.getVaFrame()->isHidden());
        detector.setEvent(parse(R"({"ZoneActivityEvents": [{"id": 1, "activityPercentage": 5,
            "Coordinates": [[60, 60], [90, 60], [60, 90]]}]})"));
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        detector.drawEvent(&frame, 0, 100, 100, 0);
        // An active zone is drawn from the coordinates in its own record, so it does not need to
        // be known from the module settings.
        QCOMPARE(at(frame, 75, 60), salmon);
        detector.updateFrame(); // no boxes: nothing to do, no crash
    }

    void areaColours_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<double>>("colour");
        // The values are in R, G, B order with a fourth channel of 0; index 0 is the yellow that
        // the local measuring test looks for.
        QTest::newRow("0") << 0 << QList<double>{255, 255, 0, 0};
        QTest::newRow("2") << 2 << QList<double>{30, 144, 255, 0};
        QTest::newRow("4") << 4 << QList<double>{0, 255, 0, 0};
    }
    void areaColours()
    {
        QFETCH(int, index);
        QFETCH(QList<double>, colour);
        const cv::Scalar c = ZoneActivityDetector::getAreaColor(index);
        // The scalar is spread into a list so that all four channels are compared and a failing
        // row can be printed.
        QCOMPARE((QList<double>{c[0], c[1], c[2], c[3]}), colour);
    }

    // Local measuring: without zones in the record the whole frame is one
    // zone; its percentage is drawn at (50, 50) in the first area colour.
    void zoneLocalUpdate()
    {
        // A record left in the settings would bring its own zones, and the frame would no longer
        // be one zone.
        testsettings::removeApp("ZoneActivityDetectorSettings");
        ZoneActivityDetector detector;
        detector.start(3);
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar::all(40));
        cv::Mat first = frame.clone();
        detector.update(first, false);
        // The first frame has no predecessor to be compared with, so it yields no percentages at
        // all rather than a 0.
        QVERIFY(detector.getPercentages().empty());
        cv::Mat second = frame.clone();
        second(cv::Rect(100, 100, 32, 24)).setTo(cv::Scalar::all(200));
        detector.update(second, false);
        const std::vector<double> percentages = detector.getPercentages();
        QCOMPARE(int(percentages.size()), 1);
        // The changed block, a little widened by the blur, of the whole frame.
        QVERIFY2(percentages[0] > 32.0 * 24.0 / (320.0 * 240.0) && percentages[0] < 0.03,
                 QByteArray::number(percentages[0]));
        // Its percentage in yellow from x = 50 along the baseline y = 50.
        cv::Mat text = second(cv::Rect(50, 30, 150, 21));
        // A count is used instead of single pixels, since the exact shape of the letters depends
        // on the font drawing. The strip covers x = 50 to 199 and y = 30 to 50.
        QVERIFY(countColour(text, yellow) > 20);
        // The zone reaches to the last column, 319, and not to 320, which would lie outside the
        // picture.
        QCOMPARE(at(second, 319, 120), yellow); // the zone's right edge
    }

    // The local record's zones, and the frame size they follow.
    void zoneLocalZones()
    {
        storeRecord("ZoneActivityDetectorSettings",
                    parse(R"({"Zones": [{"Coordinates": [[10, 10], [50, 10], [50, 50]], "Threshold": 5}]})"), 4);
        ZoneProbe detector;
        detector.start(4);
        // Percent is turned into fractions once, at start(), before any frame size is known; 10
        // becomes 0.1 and 50 becomes 0.5.
        QCOMPARE(detector.relativeZones,
                 (std::vector<std::vector<std::vector<double>>>{{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}}}));
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar::all(0));
        // The outline is drawn on the very first frame, although there is nothing yet to measure
        // against.
        detector.update(frame, true);
        QCOMPARE(at(frame, 60, 10), yellow); // (20, 10) to (100, 10)
        testsettings::removeApp("ZoneActivityDetectorSettings");
    }

    // A stream thread that rebuilds its local detectors builds this one away
    // from the GUI thread: no widget is made there; the dialog comes later,
    // on the GUI thread, with the values of the loaded record, and works.
    void zoneDetectorBuiltOffGuiThread()
    {
        storeRecord("ZoneActivityDetectorSettings",
                    parse(R"({"Zones": [{"Coordinates": [[1, 2]], "Threshold": 20, "InactivityTimeout": 12}]})"), 9);
        std::unique_ptr<ZoneActivityDetector> detector;
        // The count of all widgets of the program is taken before the thread starts, so a widget
        // made by the constructor or by start() would raise it.
        int widgetsBefore = QApplication::allWidgets().size();
        std::thread stream([&detector] {
            detector = std::make_unique<ZoneActivityDetector>();
            detector->start(9);
        });
        // The detector is handed over by reference, so the thread has to be finished before it is
        // used here; the join also makes its writes visible to this thread.
        stream.join();
        QCOMPARE(QApplication::allWidgets().size(), widgetsBefore);
        // The dialog is made on this first request, in the calling thread, which is why the call
        // must come from the GUI thread.
        QDialog* dialog = detector->getAlarmThresholdDialog();
        QCOMPARE(dialog->thread(), qApp->thread());
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
            QCOMPARE(edit->text(), QString(edit->objectName() == "inactivity-timeout-edit" ? "12" : "80"));
        // The spy has to be connected before the click, as it does not record signals that were
        // sent earlier.
        QSignalSpy finished(detector.get(), &VideoAnalyticsDetector::settingsWizardFinished);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            // The button is found by its caption, so a changed text would mean no click and no
            // signal, and the count below would fail.
            if (button->text() == "Отмена")
                button->click();
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toString(), QString(""));
        testsettings::removeApp("ZoneActivityDetectorSettings");
    }

    // ---------------------------------------------------------------- factory

    void registration_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("type");
        QTest::newRow("CrossingLine") << "CrossingLine" << 1;
        QTest::newRow("QueueDetection") << "QueueDetection" << 2;
        QTest::newRow("ZoneActivity") << "ZoneActivity" << 3;
    }
    void registration()
    {
        QFETCH(QString, key);
        QFETCH(int, type);
        // Runs once for each row, thus three times in one process, so registering the same keys
        // again has to be allowed.
        registerTrackingDetectors();
        // The caller owns the detector that the factory returns, hence the unique_ptr. A key that
        // is not registered would be caught by the check on the next line.
        std::unique_ptr<VideoAnalyticsDetector> detector(VideoAnalyticsDetector::createDetector(key));
        QVERIFY(detector);
        QCOMPARE(detector->getDetectorType(), type);

        // A player widget that goes before its stream's detectors takes the
        // panel along; the detector then leaves it alone.
        auto* player = new QWidget;
        detector->setModuleSettings(parse(R"({"Zones": [{"ID": 1}]})"));
        detector->setDrawSettings(player);
        QVERIFY(detector->getVaFrame());
        // Deleting a widget deletes its children, and the panel is among them. The detector must
        // notice this, or its destructor would delete the panel a second time.
        delete player;
        // Destroyed explicitly after the player, to fix the order under test and keep a crash
        // inside the row that caused it.
        detector.reset();
    }
};

// The settings are isolated before the application object exists, so nothing Qt sets up later
// works with the user's own settings.
int main(int argc, char** argv)
{
    testenv::isolate();
    QApplication app(argc, argv);
    // Must follow the QApplication, whose constructor on Unix takes over the user's locale. With a
    // comma as decimal sign, C functions would stop reading 0.5 at the 0.
    setlocale(LC_NUMERIC, "C");
    // Background picture paths are multibyte in the C locale: UTF-8, as the
    // program runs.
    setlocale(LC_CTYPE, "C.UTF-8");
    // Created after the application object, because the tests make widgets and those need a
    // running QApplication.
    TestTrackingDetectors tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_trackingdetectors.moc"
