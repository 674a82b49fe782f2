// The fire, smoke and sabotage status detectors: the label pictures, where
// the labels land on a frame and what each detector hands on to the next,
// the reported boxes, frames too small for the labels, and the settings
// dialogs.

#include "testenv.h"

#include "audiodetector.h"
#include "firedetector.h"
#include "modalwindows.h"
#include "sabotagedetector.h"
#include "statuslabel.h"

#include <QCheckBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <opencv2/core.hpp>

#include <vector>

namespace {

// These are Qt resource paths. A path that cannot be loaded gives a null image, which holdsLabel()
// answers with false.
const QString fireNormal = ":/images/fire-normal.png";
const QString fireWarning = ":/images/fire-warning.png";
const QString fireFire = ":/images/fire-fire.png";
const QString smokeNormal = ":/images/smoke-normal.png";
const QString smokeSmoke = ":/images/smoke-smoke.png";
const QString sabotageNormal = ":/images/sabotage-normal.png";
const QString sabotageWarning = ":/images/sabotage-warning.png";
const QString sabotageSabotage = ":/images/sabotage-sabotage.png";

// Text that does not parse gives an empty object, so a typo in a literal shows up as a detector
// without a state, not as a parse error.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Keeps the array's order, so the last element is the newest record. An element that is no object
// becomes an empty one.
QList<QJsonObject> records(const char* text)
{
    QList<QJsonObject> list;
    for (const QJsonValue& value : QJsonDocument::fromJson(text).array())
        list << value.toObject();
    return list;
}

// Takes the width first, while cv::Mat takes the rows first; the swap happens here once.
cv::Mat blackFrame(int width, int height)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
}

// Takes x before y, while Mat::at wants the row first. The three bytes of the result are R, G, B,
// as in the label pictures.
cv::Vec3b at(const cv::Mat& frame, int x, int y)
{
    return frame.at<cv::Vec3b>(y, x);
}

// Whether the frame holds the picture of `resource` (R, G, B bytes) with its
// top-left corner at (x, y), whole.
bool holdsLabel(const cv::Mat& frame, const QString& resource, int x, int y)
{
    // RGB888 has three bytes per pixel like the CV_8UC3 frame, so rows can be compared byte for
    // byte.
    const QImage label = QImage(resource).convertToFormat(QImage::Format_RGB888);
    // These bounds keep the memcmp below inside the frame: a label that hangs over any edge is
    // answered with false before a byte is read.
    if (label.isNull() || x < 0 || y < 0 || x + label.width() > frame.cols || y + label.height() > frame.rows)
        return false;
    for (int row = 0; row < label.height(); ++row) {
        // The comparison goes row by row because QImage pads its lines to a multiple of four
        // bytes: 129 pixels are 387 bytes, stored as 388. The factor 3 turns the column x into a
        // byte offset.
        if (memcmp(label.constScanLine(row), frame.ptr(y + row) + 3 * x, size_t(3 * label.width())) != 0)
            return false;
    }
    return true;
}

// Blacks out a label's place, so that a later check can see that nothing
// else was drawn.
void clearLabel(cv::Mat& frame, const QString& resource, int x, int y)
{
    const QImage label(resource);
    // For cv::Rect the & operator gives the intersection, needed because OpenCV throws on a region
    // that leaves the frame. The region shares the frame's memory, so setTo() changes the frame
    // itself.
    frame(cv::Rect(x, y, label.width(), label.height()) & cv::Rect(0, 0, frame.cols, frame.rows)).setTo(cv::Scalar(0, 0, 0));
}

bool allBlack(const cv::Mat& frame)
{
    // countNonZero() accepts a single channel, so reshape(1) views the three colour bytes of a
    // pixel as three columns, without a copy.
    return cv::countNonZero(frame.reshape(1)) == 0;
}

// A label expected on the frame, given by its picture and its top row. The left edge is not
// stored, as fireLabels() looks for every label at x = 50.
struct Placed
{
    QString resource;
    int top;
};

} // namespace

// Qt Test keeps the columns of a data table as meta types, so the types used with addColumn() and
// QFETCH below have to be declared to Qt.
Q_DECLARE_METATYPE(QList<QJsonObject>)
Q_DECLARE_METATYPE(Placed)
Q_DECLARE_METATYPE(QList<Placed>)
Q_DECLARE_METATYPE(std::vector<cv::Point>)

class TestStatusDetectors : public QObject
{
    Q_OBJECT
private slots:
    // ---- the pictures ---------------------------------------------------------------
    void labelPictures_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("text");
        const QColor white(255, 255, 255), yellow(255, 242, 0), red(237, 28, 36);
        // The height of 42 shared by these pictures is what the position tests build on: a label
        // takes 50 pixels of gap plus 42 of picture, so y moves on by 92.
        QTest::newRow("fire normal") << fireNormal << QSize(129, 42) << white;
        QTest::newRow("fire warning") << fireWarning << QSize(222, 42) << yellow;
        QTest::newRow("fire") << fireFire << QSize(244, 42) << red;
        QTest::newRow("smoke normal") << smokeNormal << QSize(121, 42) << white;
        QTest::newRow("smoke warning") << ":/images/smoke-warning.png" << QSize(206, 42) << yellow;
        QTest::newRow("smoke") << smokeSmoke << QSize(234, 42) << red;
        QTest::newRow("sabotage normal") << sabotageNormal << QSize(156, 42) << white;
        QTest::newRow("sabotage warning") << sabotageWarning << QSize(242, 42) << yellow;
        QTest::newRow("sabotage") << sabotageSabotage << QSize(273, 42) << red;
        QTest::newRow("sound normal") << ":/images/loudsound-normal.png" << QSize(213, 42) << white;
        QTest::newRow("sound loud") << ":/images/loudsound-loudsound.png" << QSize(168, 42) << red;
    }
    void labelPictures()
    {
        QFETCH(QString, resource);
        QFETCH(QSize, size);
        QFETCH(QColor, text);
        const StatusLabel label(resource);
        const QImage& image = label.image();
        QCOMPARE(image.size(), size);
        QCOMPARE(QSize(label.width(), label.height()), size);
        // The label must already hold RGB888, the layout of the frame's three byte channels.
        QCOMPARE(image.format(), QImage::Format_RGB888);
        // The resource is loaded afresh for this check, because an RGB888 image has no alpha
        // channel whatever the picture file had.
        QVERIFY(!QImage(resource).hasAlphaChannel());
        const QColor grey(150, 150, 150);
        // With a height of 42 the last row is 41, so these are the four corner pixels of the grey
        // background.
        for (const QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, 41),
                                    QPoint(size.width() - 1, 41)})
            QCOMPARE(image.pixelColor(corner), grey);
        // One pixel of the exact colour is enough, and both loops stop as soon as it is found.
        bool textColour = false;
        for (int y = 0; y < image.height() && !textColour; ++y)
            for (int x = 0; x < image.width() && !textColour; ++x)
                textColour = image.pixelColor(x, y) == text;
        QVERIFY2(textColour, "no pixel of the text colour");
    }

    // A label copies into the frame whole, clipped, or not at all.
    void labelFit_data()
    {
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("clipped");
        // The label is the 244 x 42 fire picture, so at (50, 50) it ends at x = 294 and y = 92,
        // inside 400 x 200.
        QTest::newRow("inside") << QSize(400, 200) << QPoint(50, 50) << true << true;
        // The end at 294 lies beyond the width of 200: Whole refuses, Clip draws the left 150
        // columns.
        QTest::newRow("right edge") << QSize(200, 200) << QPoint(50, 50) << false << true;
        QTest::newRow("bottom edge") << QSize(400, 80) << QPoint(50, 50) << false << true;
        // Row 80 is the first one past a frame 80 high, so not a single label row is left to draw
        // and Clip returns false as well.
        QTest::newRow("below the frame") << QSize(400, 80) << QPoint(50, 80) << false << false;
        // At -42 the label covers rows -42 to -1 and ends just above the frame.
        QTest::newRow("above the frame") << QSize(400, 80) << QPoint(50, -42) << false << false;
        QTest::newRow("one pixel frame") << QSize(1, 1) << QPoint(50, 50) << false << false;
    }
    void labelFit()
    {
        QFETCH(QSize, frameSize);
        QFETCH(QPoint, corner);
        QFETCH(bool, whole);
        QFETCH(bool, clipped);
        const StatusLabel label(fireFire);
        cv::Mat frame = blackFrame(frameSize.width(), frameSize.height());
        QCOMPARE(label.drawAt(&frame, corner.x(), corner.y(), StatusLabel::Fit::Whole), whole);
        // A refused Whole must leave the frame untouched, not half drawn.
        QCOMPARE(allBlack(frame), !whole);
        // A fresh frame keeps the pixels of the Whole attempt from passing for those of the
        // clipped one.
        frame = blackFrame(frameSize.width(), frameSize.height());
        QCOMPARE(label.drawAt(&frame, corner.x(), corner.y(), StatusLabel::Fit::Clip), clipped);
        if (clipped) {
            // The label's own pixel lands on the frame's last column and row.
            const int x = qMin(frame.cols, corner.x() + label.width()) - 1;
            // For the "right edge" row the checked pixel is x = min(200, 294) - 1 = 199 and y =
            // min(200, 92) - 1 = 91, which is the label's own pixel (149, 41).
            const int y = qMin(frame.rows, corner.y() + label.height()) - 1;
            const QColor pixel = label.image().pixelColor(x - corner.x(), y - corner.y());
            QCOMPARE(at(frame, x, y), cv::Vec3b(uchar(pixel.red()), uchar(pixel.green()), uchar(pixel.blue())));
        }
        // A null or empty frame is answered with false, so a caller gets a result and not a crash
        // or an exception.
        QVERIFY(!label.drawAt(nullptr, 0, 0, StatusLabel::Fit::Clip));
        cv::Mat empty;
        QVERIFY(!label.drawAt(&empty, 0, 0, StatusLabel::Fit::Clip));
    }

    // ---- fire and smoke labels --------------------------------------------------------
    void fireLabels_data()
    {
        QTest::addColumn<QJsonObject>("module");
        QTest::addColumn<QList<QJsonObject>>("events");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<Placed>>("labels");
        const QJsonObject smokeOn{{"SmokeDetection", 1}};
        // The result is the y at which the next detector goes on, or 0 if no place was taken.
        QTest::newRow("no event") << smokeOn << QList<QJsonObject>() << 0 << 0 << QList<Placed>();
        // The label starts at 0 + 50 and ends at 50 + 42 = 92, which is the result.
        QTest::newRow("fire only") << QJsonObject() << records(R"([{"FireDetectionEvent":{"StatusText":"FIRE"}}])")
                                   << 0 << 92 << QList<Placed>{{fireFire, 50}};
        // Fire covers 150 to 192; smoke starts 50 below that, at 242, and ends at 284.
        QTest::newRow("fire and smoke below y 100")
            << smokeOn
            << records(R"([{"FireDetectionEvent":{"StatusText":"WARNING"},"SmokeDetectionEvent":{"StatusText":"SMOKE"}}])")
            << 100 << 284 << QList<Placed>{{fireWarning, 150}, {smokeSmoke, 242}};
        // The texts match no picture, but a status text is there, so both places count: 0 + 92 +
        // 92 = 184.
        QTest::newRow("lower-case text: no label, the place still taken")
            << smokeOn
            << records(R"([{"FireDetectionEvent":{"StatusText":"warning"},"SmokeDetectionEvent":{"StatusText":"fire"}}])")
            << 0 << 184 << QList<Placed>();
        // Without a status text the fire part draws neither label nor box and takes no place, so
        // smoke stands at 10 + 50 = 60 and ends at 102.
        QTest::newRow("fire without status: no boxes, smoke moves up")
            << smokeOn
            << records(R"([{"FireDetectionEvent":{"Detections":[{"Rect":[10,10,20,20]}]},
                             "SmokeDetectionEvent":{"StatusText":"NORMAL"}}])")
            << 10 << 102 << QList<Placed>{{smokeNormal, 60}};
        // With nothing shown the result is 0, not the 10 that was passed in.
        QTest::newRow("fire without status alone") << smokeOn
                                                   << records(R"([{"FireDetectionEvent":{"Text":"FIRE"}}])") << 10
                                                   << 0 << QList<Placed>();
        QTest::newRow("both objects empty") << smokeOn
                                            << records(R"([{"FireDetectionEvent":{},"SmokeDetectionEvent":{}}])")
                                            << 10 << 0 << QList<Placed>();
        // Smoke is shown only with the module's "SmokeDetection" 1.
        const QList<QJsonObject> smoke = records(R"([{"SmokeDetectionEvent":{"StatusText":"SMOKE"}}])");
        QTest::newRow("smoke, setting missing") << QJsonObject() << smoke << 0 << 0 << QList<Placed>();
        QTest::newRow("smoke, setting 0") << QJsonObject{{"SmokeDetection", 0}} << smoke << 0 << 0 << QList<Placed>();
        // The switch has to be the number 1; the boolean true leaves smoke off, and so does the 2
        // in the row below.
        QTest::newRow("smoke, setting true") << QJsonObject{{"SmokeDetection", true}} << smoke << 0 << 0
                                             << QList<Placed>();
        QTest::newRow("smoke, setting 2") << QJsonObject{{"SmokeDetection", 2}} << smoke << 0 << 0 << QList<Placed>();
        QTest::newRow("smoke, setting 1") << smokeOn << smoke << 0 << 92 << QList<Placed>{{smokeSmoke, 50}};
        // The last state of each stays until its own key comes again.
        QTest::newRow("fire alone after both: smoke keeps its state")
            << smokeOn
            << records(R"([{"FireDetectionEvent":{"StatusText":"FIRE"},"SmokeDetectionEvent":{"StatusText":"SMOKE"}},
                           {"FireDetectionEvent":{"StatusText":"NORMAL"},"PTS":5}])")
            << 0 << 184 << QList<Placed>{{fireNormal, 50}, {smokeSmoke, 142}};
        QTest::newRow("records of other keys change nothing")
            << smokeOn << records(R"([{"FireDetectionEvent":{"StatusText":"FIRE"}},{"Other":1}])") << 0 << 92
            << QList<Placed>{{fireFire, 50}};
        // The key is there, so its value replaces the old state even though 5 is no object; the
        // empty state then shows no label.
        QTest::newRow("fire that is no object empties the fire state")
            << QJsonObject() << records(R"([{"FireDetectionEvent":{"StatusText":"FIRE"}},{"FireDetectionEvent":5}])")
            << 0 << 0 << QList<Placed>();
        // The switch affects the smoke part alone; the fire state of the same record still gets
        // its label and its 92 pixels.
        QTest::newRow("smoke while off is dropped, fire in the record taken")
            << QJsonObject()
            << records(R"([{"FireDetectionEvent":{"StatusText":"NORMAL"},"SmokeDetectionEvent":{"StatusText":"SMOKE"}}])")
            << 0 << 92 << QList<Placed>{{fireNormal, 50}};
    }
    void fireLabels()
    {
        QFETCH(QJsonObject, module);
        QFETCH(QList<QJsonObject>, events);
        QFETCH(int, y);
        QFETCH(int, result);
        QFETCH(QList<Placed>, labels);
        FireDetector detector;
        // The settings go in before the events, so the records arrive with the smoke switch
        // already in its final position.
        detector.setModuleSettings(module);
        QCOMPARE(detector.getModuleSettings(), module);
        for (const QJsonObject& event : events)
            detector.setEvent(event);
        // Only the states are kept, not the records as they came.
        QVERIFY(detector.getEvents().isEmpty());
        cv::Mat frame = blackFrame(640, 480);
        // The size passed in differs from the frame's 640 x 480, and the labels must still land on
        // the same pixels: their offsets are not scaled.
        QCOMPARE(detector.drawEvent(&frame, y, 1920, 1080, 0), result);
        for (const Placed& label : labels) {
            QVERIFY2(holdsLabel(frame, label.resource, 50, label.top), qPrintable(label.resource));
            // Once a label has been matched it is blacked out, so whatever remains for the check
            // after the loop was drawn without being expected.
            clearLabel(frame, label.resource, 50, label.top);
        }
        QVERIFY2(allBlack(frame), "something besides the labels was drawn");
        // Nothing is consumed: the next frame shows the same.
        cv::Mat again = blackFrame(640, 480);
        // The last argument jumps from 0 to 1e9 and the labels must not change, so a state does
        // not run out with it.
        QCOMPARE(detector.drawEvent(&again, y, 1920, 1080, 1e9), result);
        for (const Placed& label : labels)
            QVERIFY2(holdsLabel(again, label.resource, 50, label.top), qPrintable(label.resource));
    }

    // ---- the boxes ----------------------------------------------------------------------
    void boxes_data()
    {
        QTest::addColumn<QString>("state"); // "FireDetectionEvent" or "SmokeDetectionEvent"
        QTest::addColumn<QString>("detections");
        QTest::addColumn<std::vector<cv::Point>>("drawn");
        QTest::addColumn<std::vector<cv::Point>>("blank");
        // [10, 20, 30, 40] on 1000 x 500: (100, 100)-(400, 300), lines 3 wide.
        const std::vector<cv::Point> edges{{100, 200}, {98, 200}, {102, 200}, {400, 200}, {250, 100}, {250, 300}, {100, 100}, {400, 300}};
        // The box values are percentages of the frame as left, top, width and height: 10 % of 1000
        // is x 100, and 30 % more ends at 400. These points must stay black: the centre, because
        // the box is not filled, and points 4 pixels off the edges, because the lines are thin.
        const std::vector<cv::Point> around{{250, 200}, {96, 200}, {104, 200}, {404, 200}, {250, 96}, {250, 304}};
        QTest::newRow("fire box") << "FireDetectionEvent" << R"([{"Rect":[10,20,30,40]}])" << edges << around;
        QTest::newRow("smoke box") << "SmokeDetectionEvent" << R"([{"Rect":[10,20,30,40]}])" << edges << around;
        // The missing width and height count as 0, so the box shrinks to (100, 100) and the line's
        // thickness leaves a small blot that does not reach 4 pixels away.
        QTest::newRow("two elements: a point") << "FireDetectionEvent" << R"([{"Rect":[10,20]}])"
                                               << std::vector<cv::Point>{{100, 100}, {101, 101}}
                                               << std::vector<cv::Point>{{104, 100}, {100, 104}};
        // The quoted 10 becomes 0, so the left edge moves to x = 0 and the right one to 300, and x
        // = 100 stays blank.
        QTest::newRow("texts count as 0") << "FireDetectionEvent" << R"([{"Rect":["10",20,30,40]}])"
                                          << std::vector<cv::Point>{{0, 200}, {300, 300}}
                                          << std::vector<cv::Point>{{100, 200}};
        // 10.19 % of 1000 is 101.9 and becomes 101; 20.19 % of 500 is 100.95 and becomes 100.
        QTest::newRow("fractions truncate") << "FireDetectionEvent" << R"([{"Rect":[10.19,20.19,30,40]}])"
                                            << std::vector<cv::Point>{{101, 200}, {250, 100}}
                                            << std::vector<cv::Point>{{97, 200}, {250, 96}};
        // The first element lacks "Rect" and the second is a bare number. The third must still be
        // drawn, with its left edge at x = 500 from y = 250 to 300.
        QTest::newRow("elements without a rectangle skipped")
            << "FireDetectionEvent" << R"([{"Box":[10,20,30,40]}, 7, {"Rect":[50,50,10,10]}])"
            << std::vector<cv::Point>{{500, 260}} << std::vector<cv::Point>{{100, 200}};
        // The first box runs from (900, -50) to (1400, 200), so its left edge shows at x = 900.
        // The second works out at 1e13 and more, far beyond a 32-bit int, and must neither fail
        // nor mark the checked points.
        QTest::newRow("reaching outside is clipped")
            << "FireDetectionEvent" << R"([{"Rect":[90,-10,50,50]}, {"Rect":[1e12,-1e12,1e15,1e15]}])"
            << std::vector<cv::Point>{{900, 100}} << std::vector<cv::Point>{{950, 100}};
    }
    void boxes()
    {
        QFETCH(QString, state);
        QFETCH(QString, detections);
        QFETCH(std::vector<cv::Point>, drawn);
        QFETCH(std::vector<cv::Point>, blank);
        const bool fire = state == "FireDetectionEvent";
        FireDetector detector;
        // With the switch on, one test body serves both fire and smoke boxes.
        detector.setModuleSettings(QJsonObject{{"SmokeDetection", 1}});
        // A status text is needed here, since a state without one gets no boxes, as the
        // fireLabels() rows show. It also accounts for the result of 92.
        QJsonObject object{{"StatusText", "NORMAL"},
                           {"Detections", QJsonDocument::fromJson(detections.toUtf8()).array()}};
        detector.setEvent(QJsonObject{{state, object}});
        cv::Mat frame = blackFrame(1000, 500);
        // The sizes passed are 0, so the percentages have to be taken from the frame itself.
        QCOMPARE(detector.drawEvent(&frame, 0, 0, 0, 0), 92);
        clearLabel(frame, fire ? fireNormal : smokeNormal, 50, 50);
        // The colours are in R, G, B order: pure red for fire boxes, a mid grey for smoke boxes.
        const cv::Vec3b colour = fire ? cv::Vec3b(255, 0, 0) : cv::Vec3b(150, 150, 150);
        for (const cv::Point& p : drawn)
            QVERIFY2(at(frame, p.x, p.y) == colour, qPrintable(QString("(%1, %2)").arg(p.x).arg(p.y)));
        for (const cv::Point& p : blank)
            QVERIFY2(at(frame, p.x, p.y) == cv::Vec3b(0, 0, 0), qPrintable(QString("(%1, %2)").arg(p.x).arg(p.y)));
    }

    // ---- sabotage ---------------------------------------------------------------------
    void sabotageLabels_data()
    {
        QTest::addColumn<QList<QJsonObject>>("events");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("label");
        // An empty label name means that the frame must stay black; the result is checked on its
        // own, as a place can be taken without a picture.
        QTest::newRow("no record") << QList<QJsonObject>() << 10 << 0 << QString();
        QTest::newRow("normal") << records(R"([{"SabotageDetectionEvent":{"StatusText":"NORMAL"}}])") << 0 << 92
                                << sabotageNormal;
        // The y of 184 is where two labels above would end; this one starts at 234 and ends at
        // 276.
        QTest::newRow("warning") << records(R"([{"SabotageDetectionEvent":{"StatusText":"WARNING"}}])") << 184 << 276
                                 << sabotageWarning;
        QTest::newRow("sabotage") << records(R"([{"SabotageDetectionEvent":{"StatusText":"SABOTAGE"}}])") << 92 << 184
                                  << sabotageSabotage;
        // An unknown status text draws nothing but still takes its 92 pixels, as with fire and
        // smoke.
        QTest::newRow("lower case") << records(R"([{"SabotageDetectionEvent":{"StatusText":"sabotage"}}])") << 0 << 92
                                    << QString();
        QTest::newRow("no status") << records(R"([{"SabotageDetectionEvent":{"Status":"SABOTAGE"}}])") << 0 << 0
                                   << QString();
        QTest::newRow("not an object") << records(R"([{"SabotageDetectionEvent":"SABOTAGE"}])") << 0 << 0 << QString();
        // Unlike the fire detector, this one does not hold on to its last state: a newer record
        // without the key ends the label.
        QTest::newRow("the newest record counts")
            << records(R"([{"SabotageDetectionEvent":{"StatusText":"SABOTAGE"}},{"Other":1}])") << 0 << 0 << QString();
    }
    void sabotageLabels()
    {
        QFETCH(QList<QJsonObject>, events);
        QFETCH(int, y);
        QFETCH(int, result);
        QFETCH(QString, label);
        SabotageDetector detector;
        for (const QJsonObject& event : events)
            detector.setEvent(event);
        cv::Mat frame = blackFrame(640, 480);
        QCOMPARE(detector.drawEvent(&frame, y, 0, 0, 0), result);
        if (!label.isEmpty()) {
            // The label's top is 50 below the y passed in, the same gap the fire and smoke labels
            // keep.
            QVERIFY(holdsLabel(frame, label, 50, y + 50));
            clearLabel(frame, label, 50, y + 50);
        }
        QVERIFY(allBlack(frame));
    }

    // Every detector of a stream with every state on, in the stream's order
    // (ascending keys), on frames down to a pixel: parts that do not fit are
    // cut or left out, the positions run on as on a large frame.
    void smallFrames_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("300 x 200") << QSize(300, 200);
        QTest::newRow("small grid cell") << QSize(160, 90);
        // The labels start at x = 50, past the last column of a frame 40 wide, so no part of them
        // can show.
        QTest::newRow("narrower than the offset") << QSize(40, 300);
        QTest::newRow("one pixel") << QSize(1, 1);
        QTest::newRow("one row") << QSize(1000, 1);
    }
    void smallFrames()
    {
        QFETCH(QSize, size);
        FireDetector fire;
        fire.setModuleSettings(QJsonObject{{"SmokeDetection", 1}});
        // The boxes cover the awkward cases: one exactly as large as the frame, one that starts
        // inside and ends outside, and one with a negative corner.
        fire.setEvent(json(R"({"FireDetectionEvent":{"StatusText":"FIRE","Detections":[{"Rect":[0,0,100,100]},{"Rect":[95,95,50,50]}]},
                               "SmokeDetectionEvent":{"StatusText":"SMOKE","Detections":[{"Rect":[-5,-5,10,10]}]}})"));
        AudioDetector sound;
        sound.setEvent(json(R"({"LoudSoundDetectionEvent":{"StatusText":"LOUDSOUND"}})"));
        SabotageDetector sabotage;
        sabotage.setEvent(json(R"({"SabotageDetectionEvent":{"StatusText":"SABOTAGE"}})"));
        cv::Mat frame = blackFrame(size.width(), size.height());
        // The y is handed from detector to detector: two labels give 184, the sound label 276, the
        // sabotage label 368. The sums are the same for a frame one pixel high, where nearly
        // everything is left out.
        int y = 0;
        // OpenCV reports a region outside the picture by throwing; catching it here fails the one
        // row with OpenCV's message.
        try {
            y = fire.drawEvent(&frame, y, 1920, 1080, 0);
            QCOMPARE(y, 184);
            y = sound.drawEvent(&frame, y, 1920, 1080, 0);
            QCOMPARE(y, 276);
            y = sabotage.drawEvent(&frame, y, 1920, 1080, 0);
            QCOMPARE(y, 368);
        } catch (const cv::Exception& e) {
            QFAIL(e.what());
        }
        if (size == QSize(300, 200)) {
            // Fire and smoke fit whole; the sound label would end below the frame.
            QVERIFY(holdsLabel(frame, fireFire, 50, 50));
            QVERIFY(holdsLabel(frame, smokeSmoke, 50, 142));
            // The smoke label ends with row 183. Black just below it shows that the sound label,
            // due at 184 + 50 = 234 and so below the 200 rows, was not moved up to fit.
            QCOMPARE(at(frame, 51, 185), cv::Vec3b(0, 0, 0));
        }
        if (size == QSize(160, 90)) {
            // The fire label's part up to the frame's edge (the box covers
            // the last three columns).
            const QImage label = QImage(fireFire).convertToFormat(QImage::Format_RGB888);
            // Frame pixel (157, 70) minus the label's corner (50, 50) gives the label's pixel
            // (107, 20).
            const QColor last = label.pixelColor(107, 20);
            QCOMPARE(at(frame, 157, 70), cv::Vec3b(uchar(last.red()), uchar(last.green()), uchar(last.blue())));
            // Column 159 lies within the label's place too, yet shows the box colour: the box has
            // to be drawn over the label.
            QCOMPARE(at(frame, 159, 70), cv::Vec3b(255, 0, 0));
        }
    }

    // ---- settings ---------------------------------------------------------------------
    void fireSettings_data()
    {
        QTest::addColumn<QJsonObject>("loaded");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("1") << QJsonObject{{"SmokeDetection", 1}} << true;
        // JSON has one number type, so 1.0 is the same value as 1.
        QTest::newRow("1.0") << QJsonObject{{"SmokeDetection", 1.0}} << true;
        QTest::newRow("0") << QJsonObject{{"SmokeDetection", 0}} << false;
        // Loading is as strict as drawing: a boolean, another number or a text does not tick the
        // box.
        QTest::newRow("true") << QJsonObject{{"SmokeDetection", true}} << false;
        QTest::newRow("2") << QJsonObject{{"SmokeDetection", 2}} << false;
        QTest::newRow("\"1\"") << QJsonObject{{"SmokeDetection", "1"}} << false;
    }
    void fireSettings()
    {
        QFETCH(QJsonObject, loaded);
        QFETCH(bool, ticked);
        FireDetector detector;
        // The dialog and its box are available without being shown, so loading and saving can be
        // tested with no window open.
        auto* box = detector.getSettingsDialog()->findChild<QCheckBox*>("smoke-checkbox");
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Выполнять детекцию дыма"));
        QVERIFY(!box->isChecked());
        QCOMPARE(detector.getSettingsForSave(), (QJsonObject{{"SmokeDetection", 0}}));
        // Ticked first, so that a load that unticks shows.
        box->setChecked(true);
        detector.setSettingsAfterLoad(loaded);
        QCOMPARE(box->isChecked(), ticked);
        // The state is saved as the number 0 or 1, not as a boolean, because the smoke switch does
        // not accept true.
        QCOMPARE(detector.getSettingsForSave(), (QJsonObject{{"SmokeDetection", ticked ? 1 : 0}}));
        // A record without the key leaves the box as it is.
        detector.setSettingsAfterLoad(QJsonObject{{"CameraID", 7}});
        QCOMPARE(box->isChecked(), ticked);
    }

    void detectorTraits()
    {
        FireDetector fire;
        SabotageDetector sabotage;
        // settingsWizard() picks the detector class by these same two numbers.
        QCOMPARE(fire.getDetectorType(), 5);
        QCOMPARE(sabotage.getDetectorType(), 4);
        QVERIFY(fire.hasSettings());
        // Having no settings does not mean having no dialog: the dialog below exists with its
        // notification box, while the object to save is empty.
        QVERIFY(!sabotage.hasSettings());
        QCOMPARE(sabotage.getSettingsForSave(), QJsonObject());
        auto* notify = sabotage.getSettingsDialog()->findChild<QCheckBox*>("start-notification-checkbox");
        QVERIFY(notify);
        QCOMPARE(notify->text(), QString("Оповещать по e-mail о саботаже"));
        // Neither has a panel of its own.
        QWidget player;
        // Being given a player must not create a panel here, whereas the same call is where the
        // sinter panel gets its frame.
        fire.setDrawSettings(&player);
        sabotage.setDrawSettings(&player);
        QVERIFY(!fire.getVaFrame());
        QVERIFY(!sabotage.getVaFrame());
        cv::Mat picture;
        // Neither detector takes up the mouse wheel, and both must answer so even for a null first
        // argument and an empty picture.
        QVERIFY(!fire.beforeResizeOnVideoMouseWheel(nullptr, picture));
        QVERIFY(!sabotage.beforeResizeOnVideoMouseWheel(nullptr, picture));
    }

    // The settings wizard: the dialog, modal, answered by its buttons.
    void settingsWizard_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("settings");
        // For a cancelled or closed dialog this column stays empty and is not compared, as the
        // test returns before reaching it.
        QTest::addColumn<QJsonObject>("reported"); // besides the picture size
        QTest::newRow("fire, saved") << 5 << "Сохранить" << R"({"SmokeDetection":1})"
                                     << QJsonObject{{"SmokeDetection", 1}};
        QTest::newRow("fire, saved unticked") << 5 << "Сохранить" << "" << QJsonObject{{"SmokeDetection", 0}};
        QTest::newRow("fire, cancelled") << 5 << "Отмена" << R"({"SmokeDetection":1})" << QJsonObject();
        // An empty button text stands for closing the window without pressing anything.
        QTest::newRow("fire, closed") << 5 << "" << "" << QJsonObject();
        QTest::newRow("sabotage, saved") << 4 << "Сохранить" << "" << QJsonObject();
        QTest::newRow("sabotage, cancelled") << 4 << "Отмена" << "" << QJsonObject();
    }
    void settingsWizard()
    {
        QFETCH(int, type);
        QFETCH(QString, button);
        QFETCH(QString, settings);
        QFETCH(QJsonObject, reported);
        std::unique_ptr<WizardDetector> detector;
        if (type == 5)
            detector = std::make_unique<FireDetector>();
        else
            detector = std::make_unique<SabotageDetector>();
        QLabel video;
        // The picture size that is reported on saving comes from this pixmap.
        video.setPixmap(QPixmap(320, 180));
        QSignalSpy finished(detector.get(), &VideoAnalyticsDetector::settingsWizardFinished);
        bool wasTicked = false;
        // The answer has to be arranged before the wizard starts, because the start call returns
        // only after the modal dialog is finished. The callback therefore runs inside that call,
        // while the locals it refers to still exist.
        whenModal([&](QWidget* window) {
            // The box is read before any button is pressed, which shows whether the settings text
            // was loaded into the dialog. The sabotage dialog has no such box, so wasTicked stays
            // false there.
            if (auto* box = window->findChild<QCheckBox*>("smoke-checkbox"))
                wasTicked = box->isChecked();
            if (button.isEmpty()) {
                window->close();
                return;
            }
            for (QPushButton* push : window->findChildren<QPushButton*>())
                if (push->text() == button)
                    push->click();
        });
        detector->startSettingsWizard(7, &video, settings);
        // Saving, cancelling and closing must each report the end exactly once, and the wizard
        // must no longer count as started.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!detector->isSettingsWizardStarted());
        const QString text = finished[0][0].toString();
        // An empty text is the sign of a dialog that was not saved. A saved one differs even for
        // sabotage, since the picture size is in it.
        if (button != "Сохранить") {
            QCOMPARE(text, QString());
            return;
        }
        QCOMPARE(wasTicked, reported.value("SmokeDetection").toInt() == 1);
        QJsonObject expected = reported;
        // The dot is part of the key; there is no nested "Image" object.
        expected.insert("Image.width", 320);
        expected.insert("Image.height", 180);
        QCOMPARE(QJsonDocument::fromJson(text.toUtf8()).object(), expected);
    }

    // Without a camera or a label there is no wizard to show.
    void noDialogWithoutCamera()
    {
        FireDetector fire;
        SabotageDetector sabotage;
        QLabel video;
        video.setPixmap(QPixmap(32, 18));
        bool shown = false;
        // Should a dialog open after all, the callback notes it and closes it, so the test fails
        // and does not hang in a modal window.
        QTimer* watch = whenModal([&](QWidget* window) {
            shown = true;
            window->close();
        });
        // The four calls cover both missing parts for both detectors: a camera number of 0 and a
        // null label.
        fire.startSettingsWizard(0, &video, "");
        fire.startSettingsWizard(7, nullptr, "");
        sabotage.startSettingsWizard(0, &video, "");
        sabotage.startSettingsWizard(7, nullptr, "");
        QTest::qWait(50); // proves no wizard shows
        // The callback refers to the local variable shown, so the timer is deleted before the
        // function can return.
        delete watch;
        QVERIFY(!shown);
    }
};

VANTREL_TEST_MAIN(TestStatusDetectors)
#include "tst_statusdetectors.moc"
