// The object class overlay: boxes and class bars from fractions of the
// frame, bars cut at the frame's edges, the people and vehicle counters with
// their panel, the module's zones in yellow and reports that go stale.

#include "testenv.h"

#include "neuroscan.h"

#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QWidget>

#include <opencv2/core.hpp>

namespace {

using Pixel = cv::Vec3b;
// The tests read frames as RGB, not in OpenCV's usual BGR order: red has its 255 in channel 0, and
// yellow is red plus green.
const Pixel black(0, 0, 0);
const Pixel green(0, 255, 0);
const Pixel red(255, 0, 0);
const Pixel yellow(255, 255, 0);

// The detector with a clock that can be moved back.
class Scanner : public Neuroscan
{
public:
    // Moving the stored time back makes the last report look older to the next drawEvent, so the
    // stale case is tested without waiting for real seconds to pass.
    void ageLastEvent(qint64 ms) { lastEventMs -= ms; }
};

QJsonObject detection(const QString& className, const QJsonArray& rect, const QJsonValue& zoneIds = QJsonValue())
{
    QJsonObject object{{"ClassName", className}, {"Rect", rect}};
    if (!zoneIds.isUndefined())
        object["ZoneIDs"] = zoneIds;
    return object;
}

// PTS is in milliseconds, while the last argument of drawEvent is in seconds: a report made with
// 5000 is due on the frame drawn at 5.0. The default of 0 is due on the first frame of the tests.
QJsonObject report(const QJsonArray& detections, double ptsMs = 0)
{
    return QJsonObject{{"PTS", ptsMs}, {"NeuroscanEvents", detections}};
}

// Takes width before height, but cv::Mat wants rows first, hence the swap. CV_8UC3 has to match
// Pixel, or at() would read the wrong bytes.
cv::Mat blackFrame(int width, int height)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
}

// Swaps x and y for cv::Mat, which is addressed by row and then column. Release builds of OpenCV
// do not check the range, so callers keep the point inside the frame.
Pixel at(const cv::Mat& frame, int x, int y)
{
    return frame.at<Pixel>(y, x);
}

// Comparing texts instead of pixels lets a failed QCOMPARE print both colours as numbers.
QString describe(const Pixel& p)
{
    return QString("(%1, %2, %3)").arg(p[0]).arg(p[1]).arg(p[2]);
}

} // namespace

// Qt Test runs a slot that has a _data twin once for each row of its table. Each drawing test
// builds its own Scanner, so queued reports, counters and zones do not carry over from one row to
// the next.
class TestNeuroscan : public QObject
{
    Q_OBJECT
private slots:
    // A name outside the table gives an empty text and the kind Other, so callers of the two
    // static lookups get a usable answer for any class name.
    void classTable_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        // The kinds travel through the table as int, so ClassKind need not be registered with Qt's
        // meta-type system.
        const int person = int(Neuroscan::ClassKind::Person);
        const int vehicle = int(Neuroscan::ClassKind::Vehicle);
        const int other = int(Neuroscan::ClassKind::Other);
        QTest::newRow("person") << "person" << "Человек" << person;
        QTest::newRow("sofa") << "sofa" << "Диван" << other;
        QTest::newRow("chair") << "chair" << "Стул" << other;
        QTest::newRow("car") << "car" << "Автомобиль" << vehicle;
        QTest::newRow("motorbike") << "motorbike" << "Мотоцикл" << vehicle;
        QTest::newRow("bus") << "bus" << "Автобус" << vehicle;
        QTest::newRow("truck") << "truck" << "Грузовик" << vehicle;
        // Names are matched exactly: a capital P is enough to make a person an unknown class.
        QTest::newRow("case matters") << "Person" << "" << other;
        QTest::newRow("unknown") << "dog" << "" << other;
        QTest::newRow("empty") << "" << "" << other;
    }

    void classTable()
    {
        QFETCH(QString, className);
        QFETCH(QString, text);
        QFETCH(int, kind);
        QCOMPARE(Neuroscan::classText(className), text);
        QCOMPARE(int(Neuroscan::classKind(className)), kind);
    }

    // Box corners and the bar's rectangle (as far as it lies in the frame).
    void boxAndBar_data()
    {
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<QJsonArray>("rect");
        // Built from two points, so right() and bottom() give back exactly the corner coordinates,
        // without the one-pixel offset of a QRect made from a width and height.
        QTest::addColumn<QRect>("box");  // corners; empty: no box in the frame
        QTest::addColumn<QRect>("bar");  // the part of the bar in the frame; empty: none
        // On 1000 x 500 the corners are 0.1 * 1000 = 100 and 0.2 * 500 = 100, then 100 + 300 = 400
        // and 100 + 200 = 300. The bar begins one pixel left of the box, takes the 20 rows above
        // it and is 4 pixels wider than its 300.
        QTest::newRow("middle") << QSize(1000, 500) << QJsonArray{0.1, 0.2, 0.3, 0.4}
                                << QRect(QPoint(100, 100), QPoint(400, 300)) << QRect(99, 80, 304, 20);
        // The box is 50 pixels wide, and 50 + 4 is less than the bar's minimum of 100.
        QTest::newRow("narrow box, bar of 100") << QSize(1000, 500) << QJsonArray{0.5, 0.5, 0.05, 0.1}
                                                << QRect(QPoint(500, 250), QPoint(550, 300))
                                                << QRect(499, 230, 100, 20);
        // The box starts at row 5, so a bar above it would begin at row -15. It is moved down to
        // row 0 and covers the top of the box instead.
        QTest::newRow("top: bar over the box") << QSize(1000, 500) << QJsonArray{0.2, 0.01, 0.1, 0.2}
                                               << QRect(QPoint(200, 5), QPoint(300, 105)) << QRect(199, 0, 104, 20);
        // The full bar would be 104 wide, but from column 899 only the 101 columns up to 999
        // exist.
        QTest::newRow("right edge cuts the bar") << QSize(1000, 500) << QJsonArray{0.9, 0.5, 0.1, 0.2}
                                                 << QRect(QPoint(900, 250), QPoint(1000, 350))
                                                 << QRect(899, 230, 101, 20);
        // 0.95 * 640 = 608 and the width of 25.6 ends at 633.6, cut to 633. The minimum bar of 100
        // starts at 607 and keeps 640 - 607 = 33 columns.
        QTest::newRow("narrow box at the right edge") << QSize(640, 480) << QJsonArray{0.95, 0.5, 0.04, 0.1}
                                                      << QRect(QPoint(608, 240), QPoint(633, 288))
                                                      << QRect(607, 220, 33, 20);
        // The bar is 20 high and the frame only 12, so the bar fills the full height. The empty
        // box here means that the box lines are not checked.
        QTest::newRow("frame lower than the bar") << QSize(400, 12) << QJsonArray{0.25, 0.0, 0.5, 0.5}
                                                  << QRect() << QRect(99, 0, 204, 12);
        // The box would span -200 to -120, yet the bar is expected whole: its left end is moved to
        // column 0, where the minimum width of 100 fits.
        QTest::newRow("left of the frame") << QSize(400, 300) << QJsonArray{-0.5, 0.5, 0.2, 0.2}
                                           << QRect() << QRect(0, 130, 100, 20);
        // The box starts at column 600 of 400. The bar is moved in from the left and top edges but
        // not from the right or the bottom, so nothing of it shows.
        QTest::newRow("right of the frame") << QSize(400, 300) << QJsonArray{1.5, 0.5, 0.2, 0.2} << QRect()
                                            << QRect();
        QTest::newRow("below the frame") << QSize(400, 300) << QJsonArray{0.5, 1.5, 0.2, 0.2} << QRect()
                                         << QRect();
    }

    void boxAndBar()
    {
        QFETCH(QSize, frameSize);
        QFETCH(QJsonArray, rect);
        QFETCH(QRect, box);
        QFETCH(QRect, bar);
        Scanner scanner;
        // The report has PTS 0, so it is already due on the frame at 1.0 s.
        scanner.setEvent(report({detection("person", rect)}));
        cv::Mat frame = blackFrame(frameSize.width(), frameSize.height());
        QCOMPARE(scanner.drawEvent(&frame, 7, 1, 1, 1.0), 0);
        // The person counts in every row, also where its box lies entirely outside the frame.
        QCOMPARE(scanner.getPeopleCount(), 1);

        // A row with an empty box leaves out the line checks and tests the bar alone.
        if (!box.isNull()) {
            // Mid-points of the left and right sides, below the bar.
            const int midY = (box.top() + box.bottom()) / 2 + 1;
            QCOMPARE(describe(at(frame, box.left(), midY)), describe(green));
            // A box ending at 1000 on a frame 1000 wide has its right line in column 999, the last
            // one there is.
            QCOMPARE(describe(at(frame, std::min(box.right(), frameSize.width() - 1), midY)), describe(green));
            // The inside stays black: the box is an outline and is not filled.
            QCOMPARE(describe(at(frame, (box.left() + box.right()) / 2, midY)), describe(black));
        }
        // Keeps the neighbour checks below from reading pixels beyond the frame where the bar
        // touches an edge.
        const QRect whole(0, 0, frameSize.width(), frameSize.height());
        if (bar.isNull()) {
            // Nothing of the bar: only box lines, if any, are in the frame.
            int greenCount = 0;
            for (int y = 0; y < frame.rows; ++y)
                for (int x = 0; x < frame.cols; ++x)
                    greenCount += at(frame, x, y) == green;
            QCOMPARE(greenCount, 0);
            return;
        }
        // The bar's corners are its colour, the pixels around it are not.
        for (const QPoint& corner : {bar.topLeft(), bar.topRight(), bar.bottomLeft(), bar.bottomRight()})
            QVERIFY2(at(frame, corner.x(), corner.y()) == green, qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
        // The middle row tells the bar's ends apart from the box, which at most touches it from
        // below unless the bar was moved down over it.
        const int middleRow = bar.top() + bar.height() / 2;
        if (whole.contains(bar.left() - 1, middleRow))
            QCOMPARE(describe(at(frame, bar.left() - 1, middleRow)), describe(black));
        if (whole.contains(bar.right() + 1, middleRow))
            QCOMPARE(describe(at(frame, bar.right() + 1, middleRow)), describe(black));
    }

    // Counting and colours: people count where they are in a zone or where
    // no zones are set; vehicles count but stay red; the rest is red.
    void counting_data()
    {
        QTest::addColumn<QJsonObject>("moduleSettings");
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("vehicles");
        QTest::addColumn<bool>("drawnGreen"); // else red, or nothing with a short Rect
        QTest::addColumn<bool>("drawn");
        // On the 1000 x 500 frame this gives the box (100, 100)-(400, 300) with its bar from (99,
        // 80), the two places that the test probes.
        const QJsonArray rect{0.1, 0.2, 0.3, 0.4};
        // One zone without points is enough to count as zones being set, and it leaves no yellow
        // lines that could disturb the colour checks.
        const QJsonObject zones{{"Zones", QJsonArray{QJsonObject{{"Coordinates", QJsonArray()}}}}};
        // An empty ZoneIDs list means that the person is in none of the zones; it is still drawn,
        // but in red and uncounted.
        QTest::newRow("person outside the zones") << zones << detection("person", rect, QJsonArray()) << 0 << 0
                                                  << false << true;
        QTest::newRow("person in a zone") << zones << detection("person", rect, QJsonArray{3}) << 1 << 0 << true
                                          << true;
        // The same empty list as above, but with no zones set there is nothing to be outside of,
        // so the person counts.
        QTest::newRow("person, no zones set") << QJsonObject() << detection("person", rect, QJsonArray()) << 1 << 0
                                              << true << true;
        QTest::newRow("person without ZoneIDs") << zones << detection("person", rect) << 1 << 0 << true << true;
        QTest::newRow("car") << QJsonObject() << detection("car", rect) << 0 << 1 << false << true;
        // Vehicles count wherever they are: zones are set and this truck is in none of them.
        QTest::newRow("truck") << zones << detection("truck", rect, QJsonArray()) << 0 << 1 << false << true;
        QTest::newRow("unknown class") << QJsonObject() << detection("dog", rect) << 0 << 0 << false << true;
        QTest::newRow("Rect of 3: counted, not drawn") << QJsonObject() << detection("person", QJsonArray{0.1, 0.2, 0.3})
                                                       << 1 << 0 << true << false;
        // A missing key drops the object altogether, unlike the short Rect above, which is present
        // and therefore still counted.
        QTest::newRow("no ClassName") << QJsonObject() << QJsonObject{{"Rect", rect}} << 0 << 0 << false << false;
        QTest::newRow("no Rect") << QJsonObject() << QJsonObject{{"ClassName", "person"}} << 0 << 0 << false << false;
    }

    void counting()
    {
        QFETCH(QJsonObject, moduleSettings);
        QFETCH(QJsonObject, object);
        QFETCH(int, people);
        QFETCH(int, vehicles);
        QFETCH(bool, drawnGreen);
        QFETCH(bool, drawn);
        Scanner scanner;
        scanner.setModuleSettings(moduleSettings);
        scanner.setEvent(report({object}));
        cv::Mat frame = blackFrame(1000, 500);
        // The counters are read after this call because a queued report is only counted once a
        // frame takes it.
        scanner.drawEvent(&frame, 0, 0, 0, 1.0);
        QCOMPARE(scanner.getPeopleCount(), people);
        QCOMPARE(scanner.getTransportCount(), vehicles);
        // An object that is not drawn leaves black, whatever its row says about green.
        const Pixel expected = !drawn ? black : drawnGreen ? green : red;
        QCOMPARE(describe(at(frame, 100, 200)), describe(expected)); // the box's left side
        QCOMPARE(describe(at(frame, 99, 80)), describe(expected));   // the bar's corner
    }

    // The report stays on the frames until a due one replaces it; an empty
    // one keeps the counters; after 2 s without reports the boxes go after
    // one more frame and the counters return to 0.
    void reportsAndStaleness()
    {
        // The three reports are queued before the first frame, so their PTS alone decides which
        // frame takes which.
        Scanner scanner;
        const QJsonArray rect{0.1, 0.2, 0.3, 0.4};
        // The vehicles' box starts at (600, 300), away from the probed point (100, 200), so that
        // point shows only the object at rect.
        const QJsonArray aside{0.6, 0.6, 0.2, 0.2};
        QJsonArray three{detection("person", rect), detection("person", rect), detection("person", rect),
                         detection("car", aside), detection("bus", aside)};
        scanner.setEvent(report(three, 0));
        scanner.setEvent(report(QJsonArray(), 5000)); // due at pts 5
        scanner.setEvent(report({detection("chair", rect)}, 9000));

        cv::Mat frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 1.0);
        QCOMPARE(scanner.getPeopleCount(), 3);
        QCOMPARE(scanner.getTransportCount(), 2);
        // Drawing leaves its marks in the picture, so each check starts from a new black frame;
        // otherwise old boxes would pass for new ones.
        frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 2.0); // nothing new due: drawn again
        QCOMPARE(describe(at(frame, 100, 200)), describe(green));

        frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 5.0); // the empty report
        QCOMPARE(scanner.getPeopleCount(), 3);
        QCOMPARE(scanner.getTransportCount(), 2);
        QCOMPARE(describe(at(frame, 100, 200)), describe(black));

        frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 9.0);
        // Unlike the empty report, one with objects sets the counters anew, and a chair adds to
        // neither.
        QCOMPARE(scanner.getPeopleCount(), 0);
        QCOMPARE(describe(at(frame, 100, 200)), describe(red));

        // One millisecond past the limit, so the report is stale whatever little time the test
        // itself has taken.
        scanner.ageLastEvent(Neuroscan::staleAfterMs + 1);
        frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 10.0); // drawn once more, then dropped
        QCOMPARE(describe(at(frame, 100, 200)), describe(red));
        frame = blackFrame(1000, 500);
        scanner.drawEvent(&frame, 0, 0, 0, 11.0);
        QCOMPARE(describe(at(frame, 100, 200)), describe(black));
        QCOMPARE(scanner.getPeopleCount(), 0);
        QCOMPARE(scanner.getTransportCount(), 0);

        // Stale after a counted report: both counters back to 0.
        scanner.setEvent(report(three, 0));
        // Aged before its first frame: after a single drawEvent both counters must be 0, though
        // the report holds three people and two vehicles.
        scanner.ageLastEvent(Neuroscan::staleAfterMs + 1);
        scanner.drawEvent(&frame, 0, 0, 0, 12.0);
        QCOMPARE(scanner.getPeopleCount(), 0);
        QCOMPARE(scanner.getTransportCount(), 0);
    }

    // The panel works in three steps: setDrawSettings creates it, drawEvent changes the counters,
    // and updateFrame writes them into the label.
    void panel()
    {
        // Declared before the scanner and so destroyed after it, which keeps the widget alive for
        // as long as the scanner may use it.
        QWidget player;
        player.resize(800, 600);
        Scanner scanner;
        scanner.setDrawSettings(&player);
        QWidget* frame = scanner.getVaFrame();
        QVERIFY(frame);
        // The player is never shown, so isVisible() would be false for anything inside it.
        // isHidden() only tells whether the panel itself was left hidden.
        QVERIFY(!frame->isHidden());
        QCOMPARE(frame->size(), QSize(200, 50));
        auto* label = frame->findChild<QLabel*>("text-label");
        QVERIFY(label);
        // The label stays empty until the first updateFrame.
        QCOMPARE(label->text(), QString());

        scanner.updateFrame();
        QCOMPARE(label->text(), QString("Люди: 0"));
        QCOMPARE(label->size(), QSize(200, 30));

        const QJsonArray rect{0.1, 0.2, 0.3, 0.4};
        scanner.setEvent(report({detection("person", rect), detection("person", rect), detection("person", rect),
                                 detection("car", rect), detection("car", rect)},
                                0));
        cv::Mat picture = blackFrame(320, 240);
        scanner.drawEvent(&picture, 0, 0, 0, 1.0);
        scanner.updateFrame();
        // The vehicle part appears only with a count above 0, and the longer text widens the panel
        // from 200 to 250.
        QCOMPARE(label->text(), QString("Люди: 3, транспорт: 2"));
        QCOMPARE(frame->size(), QSize(250, 50));
        QCOMPARE(label->size(), QSize(250, 30));

        scanner.setEvent(report({detection("person", rect)}, 1000));
        scanner.drawEvent(&picture, 0, 0, 0, 2.0);
        scanner.updateFrame();
        // With no vehicles in the new report their part of the text goes again, not just its
        // number.
        QCOMPARE(label->text(), QString("Люди: 1"));
        QCOMPARE(frame->size(), QSize(250, 50)); // not narrowed again
    }

    // The module's zones on every frame, with or without reports.
    void zones_data()
    {
        QTest::addColumn<QJsonObject>("moduleSettings");
        // In the first row (40, 20) and (200, 100) are corners and (120, 20) is the middle of the
        // top side. The centre (120, 60) must stay black, as zones are outlined and not filled.
        QTest::addColumn<QList<QPoint>>("yellowPoints");
        QTest::addColumn<QList<QPoint>>("blackPoints");
        // Zone points are percentages, unlike the fractions of a detection's Rect: 10 of 400
        // columns is 40, and 10 of 200 rows is 20.
        const QJsonArray square{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}, QJsonArray{10, 50}};
        const QJsonArray other{QJsonArray{60, 60}, QJsonArray{90, 60}, QJsonArray{90, 90}};
        // On 400 x 200: (40, 20)-(200, 100); the other from (240, 120).
        QTest::newRow("Zones") << QJsonObject{{"Zones", QJsonArray{QJsonObject{{"Coordinates", square}},
                                                                   QJsonObject{{"Name", "без точек"}}}}}
                               << QList<QPoint>{{40, 20}, {200, 100}, {120, 20}} << QList<QPoint>{{120, 60}};
        // Here the key holds the list of points itself, not a list of objects with Coordinates.
        QTest::newRow("Zone") << QJsonObject{{"Zone", other}} << QList<QPoint>{{240, 120}, {360, 180}}
                              << QList<QPoint>{{40, 20}};
        QTest::newRow("Zones win over Zone")
            << QJsonObject{{"Zones", QJsonArray{QJsonObject{{"Coordinates", square}}}}, {"Zone", other}}
            << QList<QPoint>{{40, 20}} << QList<QPoint>{{240, 120}, {360, 180}};
        // An unknown key sets no zone, so both usual corners stay black.
        QTest::newRow("neither") << QJsonObject{{"Zonez", square}} << QList<QPoint>()
                                 << QList<QPoint>{{40, 20}, {240, 120}};
    }

    void zones()
    {
        QFETCH(QJsonObject, moduleSettings);
        QFETCH(QList<QPoint>, yellowPoints);
        QFETCH(QList<QPoint>, blackPoints);
        Scanner scanner;
        scanner.setModuleSettings(moduleSettings);
        cv::Mat frame = blackFrame(400, 200);
        // No report was ever set, so whatever is yellow comes from the module settings alone.
        QCOMPARE(scanner.drawEvent(&frame, 33, 0, 0, 1.0), 0);
        for (const QPoint& p : yellowPoints)
            QVERIFY2(at(frame, p.x(), p.y()) == yellow, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        for (const QPoint& p : blackPoints)
            QVERIFY2(at(frame, p.x(), p.y()) == black, qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc file has to be included after it for the
// meta-object code to be built.
VANTREL_TEST_MAIN(TestNeuroscan)
#include "tst_neuroscan.moc"
