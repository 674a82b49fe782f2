#include "testenv.h"

#include "dewarper.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

// Synthetic fisheye pictures: the lens circle sits where the panorama crops
// the frame, its 90-degree ring touching the crop's left and right edges.
// Inside the circle four coloured sectors tell the directions apart (right
// blue, down green, left red, up yellow, in image coordinates), white rings
// mark 30 and 60 degrees from the lens axis and a magenta disc of 20 pixels
// marks the axis itself.
namespace {

const cv::Scalar Red(255, 0, 0), Green(0, 255, 0), Blue(0, 0, 255), Yellow(255, 255, 0);
const cv::Scalar Magenta(255, 0, 255), White(255, 255, 255), Grey(40, 40, 40);
constexpr int DiscRadius = 20;
constexpr double Pi = 3.14159265358979323846;

struct Lens
{
    cv::Point centre;
    int radius;  // pixels of the 90-degree ring
};

Lens lensOf(int cols, int rows)
{
    const cv::Rect crop = Dewarper::fishEyeCrop(cols, rows);
    return {cv::Point(crop.x + crop.width / 2, crop.y + crop.height / 2), crop.width / 2};
}

cv::Mat fisheyeFrame(int cols = 800, int rows = 450)
{
    cv::Mat frame(rows, cols, CV_8UC3, Grey);
    const Lens lens = lensOf(cols, rows);
    if (lens.radius < 1)
        return frame;
    const cv::Size axes(lens.radius, lens.radius);
    cv::ellipse(frame, lens.centre, axes, 0, -45, 45, Blue, cv::FILLED);
    cv::ellipse(frame, lens.centre, axes, 0, 45, 135, Green, cv::FILLED);
    cv::ellipse(frame, lens.centre, axes, 0, 135, 225, Red, cv::FILLED);
    cv::ellipse(frame, lens.centre, axes, 0, 225, 315, Yellow, cv::FILLED);
    cv::circle(frame, lens.centre, lens.radius / 3, White, 3);
    cv::circle(frame, lens.centre, 2 * lens.radius / 3, White, 3);
    cv::circle(frame, lens.centre, std::min(DiscRadius, lens.radius / 4), Magenta, cv::FILLED);
    return frame;
}

QByteArray colourName(const cv::Vec3b& p)
{
    const bool r = p[0] > 128, g = p[1] > 128, b = p[2] > 128;
    if (r && g && b)
        return "white";
    if (r && g)
        return "yellow";
    if (r && b)
        return "magenta";
    if (r)
        return "red";
    if (g)
        return "green";
    if (b)
        return "blue";
    return p[0] > 20 ? "grey" : "black";
}

cv::Mat magentaMask(const cv::Mat& picture)
{
    cv::Mat mask;
    cv::inRange(picture, cv::Scalar(129, 0, 129), cv::Scalar(255, 127, 255), mask);
    return mask;
}

// Owns the two dewarpers the way the stream thread does.
struct Pair
{
    Dewarper* first = nullptr;
    Dewarper* second = nullptr;
    ~Pair() { reset(); }
    void reset()
    {
        delete first;
        delete second;
        first = second = nullptr;
    }
    cv::Mat panorama(const cv::Mat& frame, double viewAngle, double tilt, double direction)
    {
        return Dewarper::dewarpFishEye(frame, first, second, viewAngle, tilt, direction);
    }
};

float radians(double degrees)
{
    return float(degrees) / 180.0f * 3.1415927f;
}

} // namespace

class TestDewarper : public QObject
{
    Q_OBJECT

private slots:
    void startValues()
    {
        const Dewarper d;
        QVERIFY(d.mapDirty);
        QCOMPARE(d.outWidth, 800);
        QCOMPARE(d.outHeight, 400);
        QCOMPARE(d.planeAspect, 2.0f);
        QVERIFY(!d.keepOrientation);
        QCOMPARE(d.sourceWidth, 0);
        QCOMPARE(d.sourceHeight, 0);
        QVERIFY(d.output.empty() && d.floatSource.empty() && d.mapX.empty() && d.mapY.empty());
    }

    void panoramaGeometry_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QRect>("crop");
        QTest::addColumn<QSize>("panorama");
        QTest::newRow("800x450") << 800 << 450 << QRect(186, 16, 444, 427) << QSize(800, 400);
        QTest::newRow("640x480") << 640 << 480 << QRect(149, 17, 355, 456) << QSize(640, 320);
        QTest::newRow("portrait 450x800") << 450 << 800 << QRect(104, 28, 249, 760) << QSize(450, 225);
        QTest::newRow("odd 801x451") << 801 << 451 << QRect(186, 16, 444, 428) << QSize(800, 400);
        QTest::newRow("wide 1920x300") << 1920 << 300 << QRect(447, 10, 1065, 285) << QSize(1920, 300);
        QTest::newRow("tiny 2x2") << 2 << 2 << QRect(0, 0, 1, 1) << QSize(2, 1);
        QTest::newRow("1x1 gives nothing") << 1 << 1 << QRect(0, 0, 0, 0) << QSize(0, 0);
        QTest::newRow("4x1 crop empty") << 4 << 1 << QRect(0, 0, 2, 0) << QSize(0, 0);
        QTest::newRow("empty frame") << 0 << 0 << QRect(0, 0, 0, 0) << QSize(0, 0);
    }

    // The panorama is 2 x (cols / 2) by min(rows, cols / 2), each half one
    // dewarper's output; frames too small for it give nothing, not a crash.
    void panoramaGeometry()
    {
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QRect, crop);
        QFETCH(QSize, panorama);

        const cv::Rect c = Dewarper::fishEyeCrop(cols, rows);
        QCOMPARE(QRect(c.x, c.y, c.width, c.height), crop);
        const cv::Size half = Dewarper::fishEyeHalfSize(cols, rows);
        if (!panorama.isEmpty())
            QCOMPARE(QSize(2 * half.width, half.height), panorama);

        Pair pair;
        const cv::Mat frame = cols > 0 ? fisheyeFrame(cols, rows) : cv::Mat();
        const cv::Mat picture = pair.panorama(frame, 90, 30, 0);
        QCOMPARE(QSize(picture.cols, picture.rows), panorama);
        if (panorama.isEmpty())
            return;
        QCOMPARE(picture.type(), CV_8UC3);
        QVERIFY(picture.isContinuous());
        QVERIFY(pair.first && pair.second);
        QCOMPARE(pair.first->output.cols, half.width);
        QCOMPARE(pair.first->output.rows, half.height);
        QCOMPARE(pair.second->output.cols, half.width);
    }

    void tableEntries_data()
    {
        QTest::addColumn<float>("viewAngle");
        QTest::addColumn<float>("tilt");
        QTest::addColumn<float>("direction");
        QTest::addColumn<QSize>("out");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<bool>("keepOrientation");
        QTest::addColumn<QPoint>("entry");  // view plane column j, row i
        QTest::addColumn<QPointF>("expected");

        // The plane has the aspect of the table, so 5 x 3 entries sample it
        // in square steps. View angle 90: the plane's half-diagonal is
        // tan 45 = 1, so w = 2 * 5 / sqrt 34 = 1.714986, h = 1.028992.
        // A 400-wide source: 400 / pi pixels per radian, centre (200, 100)
        // or (200, 150).
        // Corner (0, 0), no tilt or turn: (X, Y) = (-w/2, -h/2) lies 45
        // degrees off the axis (radius 100) along the diagonal (-5, -3):
        // (200 - 300 / sqrt 34, 100 + 500 / sqrt 34).
        QTest::newRow("corner") << 90.f << 0.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                << QPoint(0, 0) << QPointF(148.550424, 185.749293);
        QTest::newRow("corner, kept orientation") << 90.f << 0.f << 0.f << QSize(5, 3) << QSize(400, 200) << true
                                                  << QPoint(0, 0) << QPointF(148.550424, 185.749293);
        // Turned by 90 degrees: (X, Y) = (-h/2, w/2), the same point turned
        // about the centre: (200 + 500 / sqrt 34, 100 + 300 / sqrt 34).
        QTest::newRow("corner turned 90") << 90.f << 0.f << 90.f << QSize(5, 3) << QSize(400, 200) << false
                                          << QPoint(0, 0) << QPointF(285.749293, 151.449576);
        QTest::newRow("centre on the axis") << 90.f << 0.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                            << QPoint(2, 1) << QPointF(200, 100);
        // Tilt 45, centre of the plane: X = 0, Y = -sin 45, z = cos 45: 45
        // degrees off the axis straight along -Y: (200 - 100, 100).
        QTest::newRow("tilted centre, X = 0") << 90.f << 45.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                              << QPoint(2, 1) << QPointF(100, 100);
        // Tilt 90, bottom centre: z = h/2, X = 0, Y = -1: atan(2 / h) =
        // 1.095619 off the axis along -Y: (200 - 400 / pi * 1.095619, 100).
        QTest::newRow("tilt 90, X = 0") << 90.f << 90.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                        << QPoint(2, 2) << QPointF(60.501396, 100);
        // Tilt 45, top right corner: X = w/2 = 0.857493,
        // Y = (-h/2 - 1) cos 45 = -1.070910, z = (1 - h/2) cos 45 = 0.343303:
        // atan(1.371915 / 0.343303) = 1.325594 off the axis, direction
        // atan2(X, Y) = 2.466416; the entry lies above the source.
        QTest::newRow("tilted corner") << 90.f << 45.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                       << QPoint(4, 0) << QPointF(68.250921, -5.493347);
        // Tilt 30, turned 180, entry (1, 2): x = -w/4, y = h/2: X = 0.428746,
        // Y = 0.054434, z = 1.123273, 0.367298 off the axis, direction 1.444512.
        QTest::newRow("tilted, turned 180") << 90.f << 30.f << 180.f << QSize(5, 3) << QSize(400, 300) << false
                                            << QPoint(1, 2) << QPointF(205.890102, 103.606595);
        // View angle 60 on 640 x 480, 9 x 5 entries: w = 1.009390,
        // h = 0.560772; entry (7, 3): X = 0.210282, Y = 0.378521,
        // z = 0.987641, 0.413188 off the axis, direction 0.507083.
        QTest::newRow("tilted, turned 270") << 60.f << 20.f << 270.f << QSize(9, 5) << QSize(640, 480) << false
                                            << QPoint(7, 3) << QPointF(393.582009, 199.122618);
        // Tilt 135: the centre ray points behind the lens and reads nothing.
        QTest::newRow("behind the lens") << 90.f << 135.f << 0.f << QSize(5, 3) << QSize(400, 200) << false
                                         << QPoint(2, 1) << QPointF(-1, -1);
        // One entry wide and high: the plane's centre.
        QTest::newRow("single entry") << 90.f << 0.f << 0.f << QSize(1, 1) << QSize(400, 200) << false
                                      << QPoint(0, 0) << QPointF(200, 100);
    }

    void tableEntries()
    {
        QFETCH(float, viewAngle);
        QFETCH(float, tilt);
        QFETCH(float, direction);
        QFETCH(QSize, out);
        QFETCH(QSize, source);
        QFETCH(bool, keepOrientation);
        QFETCH(QPoint, entry);
        QFETCH(QPointF, expected);

        Dewarper d;
        d.outWidth = out.width();
        d.outHeight = out.height();
        d.keepOrientation = keepOrientation;
        d.SetAlpha(viewAngle);
        d.SetTheta(tilt);
        d.SetFi(direction);
        cv::Mat picture(source.height(), source.width(), CV_8UC3, Grey);
        const cv::Mat result = d.Dewarp(picture);
        QCOMPARE(QSize(result.cols, result.rows), out);
        QCOMPARE(d.mapX.type(), CV_32FC1);
        QCOMPARE(QSize(d.mapX.cols, d.mapX.rows), out);

        // Without keepOrientation the entry is written turned by 180 degrees.
        const int row = keepOrientation ? entry.y() : out.height() - 1 - entry.y();
        const int column = keepOrientation ? entry.x() : out.width() - 1 - entry.x();
        const QPointF actual(d.mapX.at<float>(row, column), d.mapY.at<float>(row, column));
        QVERIFY2(std::abs(actual.x() - expected.x()) < 0.01 && std::abs(actual.y() - expected.y()) < 0.01,
                 qPrintable(QString("got (%1, %2)").arg(actual.x(), 0, 'f', 6).arg(actual.y(), 0, 'f', 6)));
    }

    void axesJoinTheirNeighbours_data()
    {
        QTest::addColumn<float>("tilt");
        QTest::newRow("tilt 0") << 0.f;
        QTest::newRow("tilt 30") << 30.f;
        QTest::newRow("tilt 80") << 80.f;
    }

    // With 2^n + 1 entries the middle column (and, without tilt, the middle
    // row) lies exactly on an axis of the plane. Its entries must continue
    // those of their neighbours instead of jumping to another direction.
    void axesJoinTheirNeighbours()
    {
        QFETCH(float, tilt);
        Dewarper d;
        d.outWidth = 257;
        d.outHeight = 129;
        d.SetAlpha(90);
        d.SetTheta(tilt);
        d.SetFi(0);
        cv::Mat picture(444, 444, CV_8UC3, Grey);
        QVERIFY(!d.Dewarp(picture).empty());

        auto check = [&](int r, int c, int dr, int dc) {
            if (d.mapX.at<float>(r, c) < 0)  // behind the lens, like its neighbours
                return d.mapX.at<float>(r - dr, c - dc) < 0 && d.mapX.at<float>(r + dr, c + dc) < 0;
            for (const cv::Mat* m : {&d.mapX, &d.mapY}) {
                const float mid = (m->at<float>(r - dr, c - dc) + m->at<float>(r + dr, c + dc)) / 2;
                if (std::abs(m->at<float>(r, c) - mid) > 1.0f)
                    return false;
            }
            return true;
        };
        for (int r = 1; r < d.outHeight - 1; ++r)
            QVERIFY2(check(r, 128, 0, 1), qPrintable(QString("middle column, row %1").arg(r)));
        for (int c = 1; c < d.outWidth - 1; ++c)
            QVERIFY2(check(64, c, 1, 0), qPrintable(QString("middle row, column %1").arg(c)));
    }

    void settersMarkTablesDirty_data()
    {
        QTest::addColumn<int>("which");  // 0 alpha, 1 theta, 2 fi
        QTest::newRow("view angle") << 0;
        QTest::newRow("tilt") << 1;
        QTest::newRow("direction") << 2;
    }

    // Setting an angle converts degrees to radians; only a new value marks
    // the tables dirty, and the next Dewarp recomputes and clears the mark.
    void settersMarkTablesDirty()
    {
        QFETCH(int, which);
        std::unique_ptr<Dewarper> d(Dewarper::createDewarper(60, 20, 45, cv::Size(64, 32)));
        auto set = [&](float degrees) {
            if (which == 0)
                d->SetAlpha(degrees);
            else if (which == 1)
                d->SetTheta(degrees);
            else
                d->SetFi(degrees);
        };
        auto value = [&] { return which == 0 ? d->alpha : which == 1 ? d->theta : d->fi; };
        const float start[] = {60, 20, 45};

        QCOMPARE(value(), radians(start[which]));
        cv::Mat picture = fisheyeFrame(200, 120);
        d->Dewarp(picture);
        QVERIFY(!d->mapDirty);
        const cv::Mat before = d->mapX.clone();

        set(start[which]);
        QVERIFY(!d->mapDirty);

        set(start[which] + 10);
        QVERIFY(d->mapDirty);
        QCOMPARE(value(), radians(start[which] + 10));
        d->Dewarp(picture);
        QVERIFY(!d->mapDirty);
        QVERIFY(cv::norm(before, d->mapX, cv::NORM_INF) > 1.0);
    }

    void viewAngleRaisedToThree_data()
    {
        QTest::addColumn<double>("viewAngle");
        QTest::addColumn<double>("stored");
        QTest::newRow("0") << 0.0 << 3.0;
        QTest::newRow("2.5") << 2.5 << 3.0;
        QTest::newRow("3") << 3.0 << 3.0;
        QTest::newRow("45") << 45.0 << 45.0;
        QTest::newRow("180") << 180.0 << 180.0;
    }

    void viewAngleRaisedToThree()
    {
        QFETCH(double, viewAngle);
        QFETCH(double, stored);
        std::unique_ptr<Dewarper> d(Dewarper::createDewarper(viewAngle, 25, 300, cv::Size(320, 240)));
        QCOMPARE(d->alpha, radians(stored));
        QCOMPARE(d->theta, radians(25));
        QCOMPARE(d->fi, radians(300));
        QCOMPARE(d->outWidth, 320);
        QCOMPARE(d->outHeight, 240);
        QVERIFY(d->mapDirty);
    }

    // Tables are computed at the first Dewarp and reused for sources of the
    // same size; another source size or output size recomputes them.
    void tablesFollowSourceAndOutputSize()
    {
        std::unique_ptr<Dewarper> d(Dewarper::createDewarper(90, 30, 0, cv::Size(400, 400)));
        cv::Mat frame = fisheyeFrame();
        cv::Mat crop = frame(Dewarper::fishEyeCrop(800, 450));
        QCOMPARE(d->Dewarp(crop).size(), cv::Size(400, 400));
        QVERIFY(!d->mapDirty);
        QCOMPARE(d->sourceWidth, 444);
        QCOMPARE(d->sourceHeight, 427);
        QCOMPARE(d->centerX, 222.0f);
        QCOMPARE(d->centerY, 213.5f);
        QVERIFY(std::abs(d->radiusScale - 444 / Pi) < 1e-3);

        // A marker in the tables survives a picture of the same size ...
        d->mapX.at<float>(0, 0) = 12345.f;
        cv::Mat next = fisheyeFrame();
        cv::Mat nextCrop = next(Dewarper::fishEyeCrop(800, 450));
        d->Dewarp(nextCrop);
        QCOMPARE(d->mapX.at<float>(0, 0), 12345.f);

        // ... but not one of another size.
        cv::Mat other = fisheyeFrame(640, 480);
        cv::Mat otherCrop = other(Dewarper::fishEyeCrop(640, 480));
        QCOMPARE(d->Dewarp(otherCrop).size(), cv::Size(400, 400));
        QVERIFY(d->mapX.at<float>(0, 0) != 12345.f);
        QCOMPARE(d->sourceWidth, 355);
        QCOMPARE(d->centerX, 177.5f);
        QCOMPARE(d->centerY, 228.0f);

        // A new output size takes effect at the next Dewarp.
        d->mapX.at<float>(0, 0) = 12345.f;
        d->outWidth = 200;
        d->outHeight = 100;
        const cv::Mat small = d->Dewarp(otherCrop);
        QCOMPARE(small.size(), cv::Size(200, 100));
        QCOMPARE(d->mapX.size(), cv::Size(200, 100));
        QVERIFY(d->mapX.at<float>(0, 0) != 12345.f);
    }

    void directionTurnsTheView_data()
    {
        QTest::addColumn<double>("direction");
        QTest::addColumn<QByteArray>("firstHalf");
        QTest::addColumn<QByteArray>("secondHalf");
        // Tilted by 45 degrees, the first view looks at the left of the
        // circle for direction 0 and turns with the direction; the second
        // always looks the opposite way.
        QTest::newRow("0") << 0.0 << QByteArray("red") << QByteArray("blue");
        QTest::newRow("90") << 90.0 << QByteArray("green") << QByteArray("yellow");
        QTest::newRow("180") << 180.0 << QByteArray("blue") << QByteArray("red");
        QTest::newRow("270") << 270.0 << QByteArray("yellow") << QByteArray("green");
    }

    void directionTurnsTheView()
    {
        QFETCH(double, direction);
        QFETCH(QByteArray, firstHalf);
        QFETCH(QByteArray, secondHalf);
        Pair pair;
        const cv::Mat picture = pair.panorama(fisheyeFrame(), 60, 45, direction);
        QCOMPARE(picture.size(), cv::Size(800, 400));
        QCOMPARE(colourName(picture.at<cv::Vec3b>(200, 200)), firstHalf);
        QCOMPARE(colourName(picture.at<cv::Vec3b>(200, 600)), secondHalf);
        QCOMPARE(pair.first->fi, radians(direction));
        QCOMPARE(pair.second->fi, radians(direction + 180));
    }

    // Tilting moves the lens axis (the magenta disc) down from the middle of
    // each half; it stays centred horizontally.
    void tiltMovesTheViewVertically()
    {
        const cv::Mat frame = fisheyeFrame();
        double lastRow[2] = {0, 0};
        for (const double tilt : {0.0, 10.0, 20.0, 30.0}) {
            Pair pair;
            const cv::Mat picture = pair.panorama(frame, 120, tilt, 0);
            for (int k = 0; k < 2; ++k) {
                const cv::Mat half = picture(cv::Rect(k * 400, 0, 400, 400));
                const cv::Moments m = cv::moments(magentaMask(half), true);
                QVERIFY2(m.m00 > 50, qPrintable(QString("tilt %1: disc not seen").arg(tilt)));
                const double column = m.m10 / m.m00, row = m.m01 / m.m00;
                QVERIFY2(std::abs(column - 199.5) < 2, qPrintable(QString("tilt %1: column %2").arg(tilt).arg(column)));
                if (tilt == 0)
                    QVERIFY2(std::abs(row - 199.5) < 2, qPrintable(QString("row %1").arg(row)));
                else
                    QVERIFY2(row > lastRow[k] + 20, qPrintable(QString("tilt %1: row %2 after %3").arg(tilt).arg(row).arg(lastRow[k])));
                lastRow[k] = row;
            }
        }
    }

    void viewAngleZooms_data()
    {
        QTest::addColumn<double>("viewAngle");
        QTest::newRow("40") << 40.0;
        QTest::newRow("80") << 80.0;
        QTest::newRow("120") << 120.0;
        QTest::newRow("170") << 170.0;
    }

    // The disc of 20 source pixels around the lens axis is seen under
    // 20 / (444 / pi) radians; on the view plane that is a circle of radius
    // tan of it. Each half is square, so its plane is sqrt 2 tan(viewAngle / 2)
    // wide over 400 pixels: a wider view angle shows the disc smaller, and
    // round.
    void viewAngleZooms()
    {
        QFETCH(double, viewAngle);
        Pair pair;
        const cv::Mat picture = pair.panorama(fisheyeFrame(), viewAngle, 0, 0);
        const double planeWidth = std::sqrt(2.0) * std::tan(viewAngle / 360 * Pi);
        const double expected = std::tan(DiscRadius * Pi / 444) * 399 / planeWidth;
        for (int k = 0; k < 2; ++k) {
            const cv::Mat mask = magentaMask(picture(cv::Rect(k * 400, 0, 400, 400)));
            const double radius = std::sqrt(cv::countNonZero(mask) / Pi);
            QVERIFY2(std::abs(radius - expected) < 0.05 * expected + 1.5,
                     qPrintable(QString("radius %1, expected %2").arg(radius).arg(expected)));
            const cv::Rect box = cv::boundingRect(mask);
            QVERIFY2(std::abs(box.width - box.height) <= 0.05 * box.width + 2,
                     qPrintable(QString("disc %1 x %2").arg(box.width).arg(box.height)));
        }
    }

    // Rays behind the lens read black, not the source's top-left pixel.
    void behindTheLensIsBlack_data()
    {
        QTest::addColumn<double>("tilt");
        QTest::newRow("135") << 135.0;
        QTest::newRow("180") << 180.0;
    }

    void behindTheLensIsBlack()
    {
        QFETCH(double, tilt);
        const cv::Mat white(450, 800, CV_8UC3, White);
        Pair pair;
        const cv::Mat picture = pair.panorama(white, 90, tilt, 0);
        QCOMPARE(picture.size(), cv::Size(800, 400));
        cv::Mat gray;
        cv::cvtColor(picture, gray, cv::COLOR_RGB2GRAY);
        QCOMPARE(cv::countNonZero(gray), 0);
    }

    // A view well inside the circle of a white frame is white everywhere:
    // turning the halves back loses no row or column to the border.
    void halvesHaveNoBorder()
    {
        const cv::Mat white(450, 800, CV_8UC3, White);
        Pair pair;
        const cv::Mat picture = pair.panorama(white, 60, 0, 0);
        cv::Mat gray;
        cv::cvtColor(picture, gray, cv::COLOR_RGB2GRAY);
        double minimum = 0;
        cv::Point where;
        cv::minMaxLoc(gray, &minimum, nullptr, &where);
        QVERIFY2(minimum >= 254, qPrintable(QString("%1 at (%2, %3)").arg(minimum).arg(where.x).arg(where.y)));
    }

    void extremeAngles_data()
    {
        QTest::addColumn<float>("viewAngle");
        QTest::addColumn<float>("tilt");
        QTest::addColumn<float>("direction");
        QTest::addColumn<QSize>("out");
        for (const float a : {0.f, 3.f, 180.f})
            for (const float t : {0.f, 90.f, 180.f})
                for (const float f : {0.f, 180.f, 360.f})
                    QTest::addRow("view %g tilt %g direction %g", a, t, f) << a << t << f << QSize(400, 400);
        QTest::newRow("one column") << 90.f << 30.f << 0.f << QSize(1, 50);
        QTest::newRow("one row") << 90.f << 30.f << 0.f << QSize(50, 1);
    }

    // Every angle the sliders reach (and the unraised view angle 0) gives
    // finite table entries and a finite picture.
    void extremeAngles()
    {
        QFETCH(float, viewAngle);
        QFETCH(float, tilt);
        QFETCH(float, direction);
        QFETCH(QSize, out);
        Dewarper d;
        d.outWidth = out.width();
        d.outHeight = out.height();
        d.SetAlpha(viewAngle);
        d.SetTheta(tilt);
        d.SetFi(direction);
        cv::Mat frame = fisheyeFrame();
        cv::Mat crop = frame(Dewarper::fishEyeCrop(800, 450));
        const cv::Mat result = d.Dewarp(crop);
        QCOMPARE(result.size(), cv::Size(out.width(), out.height()));
        QVERIFY(cv::checkRange(d.mapX));
        QVERIFY(cv::checkRange(d.mapY));
        QVERIFY(cv::checkRange(result, true, nullptr, 0.0, 1.0 + 1e-6));
    }

    // The dewarpers are created once, with the angles of that moment, and
    // reused until the owner deletes them; then the next frame builds them
    // with the angles of then.
    void dewarpersCreatedWhenMissing()
    {
        const cv::Mat frame = fisheyeFrame();
        Pair pair;
        pair.panorama(frame, 70, 20, 30);
        Dewarper* const first = pair.first;
        Dewarper* const second = pair.second;
        QVERIFY(first && second && first != second);
        QCOMPARE(second->alpha, radians(70));
        QCOMPARE(second->theta, radians(20));
        QCOMPARE(second->fi, radians(210));

        pair.panorama(frame, 100, 50, 60);
        QCOMPARE(pair.first, first);
        QCOMPARE(pair.second, second);
        QCOMPARE(first->alpha, radians(70));
        QVERIFY(!first->mapDirty && !second->mapDirty);

        // A slider moved: both dewarpers go, the others angles stay.
        pair.reset();
        const cv::Mat picture = pair.panorama(frame, 100, 20, 30);
        QCOMPARE(picture.size(), cv::Size(800, 400));
        QCOMPARE(pair.first->alpha, radians(100));
        QCOMPARE(pair.first->theta, radians(20));
        QCOMPARE(pair.first->fi, radians(30));
        QCOMPARE(pair.second->alpha, radians(100));
        QCOMPARE(pair.second->fi, radians(210));

        // Only a missing one is built.
        delete pair.second;
        pair.second = nullptr;
        Dewarper* const kept = pair.first;
        pair.panorama(frame, 10, 10, 10);
        QCOMPARE(pair.first, kept);
        QCOMPARE(pair.second->alpha, radians(10));
        QCOMPARE(pair.second->fi, radians(190));
    }

    void frameKinds_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("supported");
        QTest::newRow("gray") << 1 << true;
        QTest::newRow("two channels") << 2 << false;
        QTest::newRow("three channels") << 3 << true;
        QTest::newRow("four channels") << 4 << true;
    }

    // Grey pictures come out grey, a fourth channel is dropped and the order
    // of the first three kept; other kinds give nothing.
    void frameKinds()
    {
        QFETCH(int, channels);
        QFETCH(bool, supported);
        const cv::Mat colour = fisheyeFrame();
        cv::Mat frame;
        if (channels == 1)
            cv::cvtColor(colour, frame, cv::COLOR_RGB2GRAY);
        else if (channels == 2)
            frame = cv::Mat(450, 800, CV_8UC2, cv::Scalar(100, 100));
        else if (channels == 3)
            frame = colour;
        else
            cv::cvtColor(colour, frame, cv::COLOR_RGB2RGBA);

        Pair pair;
        const cv::Mat picture = pair.panorama(frame, 60, 45, 0);
        if (!supported) {
            QVERIFY(picture.empty());
            return;
        }
        QCOMPARE(picture.size(), cv::Size(800, 400));
        QCOMPARE(picture.type(), CV_8UC3);
        const cv::Vec3b p = picture.at<cv::Vec3b>(200, 200);
        if (channels == 1)
            QVERIFY(p[0] == p[1] && p[1] == p[2] && p[0] > 40);
        else
            QCOMPARE(colourName(p), QByteArray("red"));
    }

    void rotatedCrop_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<bool>("left");
        QTest::addColumn<double>("angle");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QSize>("size");
        // m = min(800 / 2, 450) = 400, h = 400 * 450 / 800 = 225, y = 112.
        QTest::newRow("left, 0") << QSize(800, 450) << true << 0.0 << QRect(0, 112, 400, 225) << QSize(400, 225);
        QTest::newRow("right, 0") << QSize(800, 450) << false << 0.0 << QRect(400, 112, 400, 225) << QSize(400, 225);
        QTest::newRow("left, 90") << QSize(800, 450) << true << 90.0 << QRect(0, 112, 400, 225) << QSize(225, 400);
        QTest::newRow("left, 45") << QSize(800, 450) << true << 45.0 << QRect(0, 112, 400, 225) << QSize(442, 442);
        // m = min(150, 100) = 100, h = 100 * 100 / 300 = 33, y = 33.
        QTest::newRow("wide, right, 180") << QSize(300, 100) << false << 180.0 << QRect(200, 33, 100, 33) << QSize(100, 33);
        QTest::newRow("too small") << QSize(1, 1) << true << 0.0 << QRect() << QSize(0, 0);
    }

    void rotatedCrop()
    {
        QFETCH(QSize, source);
        QFETCH(bool, left);
        QFETCH(double, angle);
        QFETCH(QRect, region);
        QFETCH(QSize, size);
        // A smooth picture, so that interpolation changes little.
        cv::Mat picture(source.height(), source.width(), CV_8UC3);
        for (int y = 0; y < picture.rows; ++y)
            for (int x = 0; x < picture.cols; ++x)
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 255 / picture.cols, y * 255 / picture.rows, 128);
        const cv::Mat result = Dewarper::getRotatedCrop(picture, left, angle);
        QCOMPARE(QSize(result.cols, result.rows), size);
        if (size.isEmpty())
            return;
        const cv::Mat part = picture(cv::Rect(region.x(), region.y(), region.width(), region.height()));
        if (angle == 0.0)
            QCOMPARE(cv::norm(result, part, cv::NORM_INF), 0.0);
        // The region's centre stays in the middle of the box.
        const cv::Vec3b centre = part.at<cv::Vec3b>(part.rows / 2, part.cols / 2);
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = cv::norm(result.at<cv::Vec3b>(result.rows / 2 + dy, result.cols / 2 + dx), centre, cv::NORM_INF) <= 4;
        QVERIFY(found);
    }
};

VANTREL_TEST_CORE_MAIN(TestDewarper)
#include "tst_dewarper.moc"
