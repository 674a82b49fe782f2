// The tracking measurers on small synthetic pictures: the assignment solver's
// pinned cases, the background model's thresholds and random numbers, the
// detector's boxes and centres, the tracker's gating, deaths and line
// crossings, the drawing palette, the queue's row weights and the zone
// activity memory. Bit-exact masks, solver optimality and Kalman positions
// are checked against the Python reference (reference.py).

#include "testenv.h"

#include "CrossingLineDetectorInterface.h"
#include "HungarianAlg/HungarianAlg.h"
#include "QueueDetection/QueueDetectorInterface.h"
#include "WorkplaceInterface/WorkplaceActivityDetectorInterface.h"
#include "vibe/VIBE.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cstdlib>

Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<cv::Point>)
Q_DECLARE_METATYPE(cv::Rect)
Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(cv::Point2f)

namespace {

ObjectTrackerParams facadeParams()
{
    return ObjectTrackerParams{0.2f, 0.5f, 110.0f, 10, 50};
}

cv::Rect boxAround(cv::Point2f c)
{
    return cv::Rect(int(c.x) - 5, int(c.y) - 5, 10, 10);
}

void feed(ObjectTracker& tracker, const std::vector<cv::Point2f>& centers)
{
    std::vector<cv::Rect> rects;
    for (const auto& c : centers)
        rects.push_back(boxAround(c));
    tracker.Update(centers, rects, ObjectTracker::DistCenters);
}

cv::Mat grey3(cv::Size size, int value)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(value));
}

} // namespace

class TestTracking : public QObject
{
    Q_OBJECT
private slots:
    // Costs column by column; the assignment and total of each method.
    void solverCases_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::addColumn<std::vector<float>>("costs");
        QTest::addColumn<std::vector<int>>("assignment");
        QTest::addColumn<float>("total");

        const int opt = AssignmentProblemSolver::Optimal;
        const int greedy1 = AssignmentProblemSolver::Suboptimal1;
        const int greedy2 = AssignmentProblemSolver::Suboptimal2;
        QTest::newRow("no rows") << opt << 0 << 3 << std::vector<float>{} << std::vector<int>{} << 0.0f;
        QTest::newRow("no columns") << opt << 2 << 0 << std::vector<float>{} << std::vector<int>{-1, -1}
                                    << 0.0f;
        QTest::newRow("1x1") << opt << 1 << 1 << std::vector<float>{7} << std::vector<int>{0} << 7.0f;
        // Row 0: 5, 1, 9; row 1: 1, 2, 9.
        QTest::newRow("2x3") << opt << 2 << 3 << std::vector<float>{5, 1, 1, 2, 9, 9}
                             << std::vector<int>{1, 0} << 2.0f;
        // Row 0: 1, 9; row 1: 9, 1; row 2: 5, 5.
        QTest::newRow("3x2 leaves one row") << opt << 3 << 2 << std::vector<float>{1, 9, 5, 9, 1, 5}
                                            << std::vector<int>{0, 1, -1} << 2.0f;
        QTest::newRow("all equal") << opt << 3 << 3 << std::vector<float>(9, 2.0f)
                                   << std::vector<int>{0, 1, 2} << 6.0f;
        // Row 0: 1, 2; row 1: 2, 100.
        QTest::newRow("greedy") << greedy2 << 2 << 2 << std::vector<float>{1, 2, 2, 100}
                                << std::vector<int>{0, 1} << 101.0f;
        QTest::newRow("greedy with pre-pass") << greedy1 << 2 << 2 << std::vector<float>{1, 2, 2, 100}
                                              << std::vector<int>{0, 1} << 101.0f;
        QTest::newRow("exact on the greedy case") << opt << 2 << 2 << std::vector<float>{1, 2, 2, 100}
                                                  << std::vector<int>{1, 0} << 4.0f;
        // Row 0 forbidden everywhere, row 1: 4, forbidden.
        QTest::newRow("greedy never takes the forbidden mark")
            << greedy2 << 2 << 2 << std::vector<float>{FLT_MAX, 4, FLT_MAX, FLT_MAX}
            << std::vector<int>{-1, 0} << 4.0f;
        QTest::newRow("pre-pass never takes the forbidden mark")
            << greedy1 << 2 << 2 << std::vector<float>{FLT_MAX, 4, FLT_MAX, FLT_MAX}
            << std::vector<int>{-1, 0} << 4.0f;
        // Row 0: 3, 1, 9 (column 2 forbidden for row 1), row 1: 1, forbidden, 2.
        QTest::newRow("pre-pass, each row its only column")
            << greedy1 << 2 << 3 << std::vector<float>{3, 1, 1, FLT_MAX, 9, 2}
            << std::vector<int>{1, 0} << 2.0f;
        // 3 is the one value outside the named methods that the enumeration
        // can hold (a wider one would be undefined behaviour).
        QTest::newRow("unknown method") << 3 << 2 << 2 << std::vector<float>{1, 2, 3, 4}
                                        << std::vector<int>{-1, -1} << 0.0f;
    }
    void solverCases()
    {
        QFETCH(int, method);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QFETCH(std::vector<float>, costs);
        QFETCH(std::vector<int>, assignment);
        QFETCH(float, total);
        std::vector<int> got;
        AssignmentProblemSolver solver;
        const float cost = solver.Solve(costs, size_t(rows), size_t(columns), got,
                                        AssignmentProblemSolver::TMethod(method));
        QCOMPARE(got, assignment);
        QCOMPARE(cost, total);
    }

    // The table is the C library's sequence after srand(0), and the first
    // number a model uses is element 1.
    void randomTable()
    {
        vibe::VIBE first(1, 1, 1, 37, 2, 10);
        std::srand(12345);
        vibe::VIBE second(1, 1, 1, 37, 2, 10);
        QCOMPARE(first.randomTable(), second.randomTable());
        std::srand(0);
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(first.randomTable()[size_t(i)], std::rand());
        QCOMPARE(int(first.randomTable().size()), 65535);

        // A 3 x 3 picture with one sample: the neighbour pick of the centre
        // is v = element 1 mod 9 (row v / 3 - 1, column v % 3 - 1).
        first.init(cv::Mat(3, 3, CV_8UC1, cv::Scalar(0)));
        QCOMPARE(first.randomIndex(), 0);
        const unsigned v = unsigned(first.randomTable()[1]) % 9;
        QCOMPARE(first.getRndNeighbor(1, 1), std::make_pair(int(v / 3), int(v % 3)));
        QCOMPARE(first.randomIndex(), 1);
    }

    // A channel difference of 36 still matches every sample; 37 matches none.
    void distanceThreshold_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("mask");
        QTest::newRow("same") << 100 << 0;
        QTest::newRow("36 above") << 136 << 0;
        QTest::newRow("37 above") << 137 << 255;
        QTest::newRow("36 below") << 64 << 0;
        QTest::newRow("37 below") << 63 << 255;
    }
    void distanceThreshold()
    {
        QFETCH(int, value);
        QFETCH(int, mask);
        vibe::VIBE model(3, 10, 1, 37, 2, 10);
        model.init(cv::Mat(4, 5, CV_8UC3, cv::Scalar(100, 100, 100)));
        // Only the green channel differs: one channel decides.
        model.update(cv::Mat(4, 5, CV_8UC3, cv::Scalar(100, value, 100)));
        QCOMPARE(cv::countNonZero(model.getMask() != mask), 0);
    }

    void sizeMismatch()
    {
        vibe::VIBE model(1, 10, 1, 37, 2, 10);
        model.init(cv::Mat(4, 5, CV_8UC1, cv::Scalar(0)));
        QVERIFY_EXCEPTION_THROWN(model.init(cv::Mat(4, 5, CV_8UC3)), cv::Exception);
        try {
            model.update(cv::Mat(5, 5, CV_8UC1, cv::Scalar(0)));
            QFAIL("a picture of another size was taken");
        } catch (const cv::Exception& e) {
            QVERIFY(QByteArray(e.what()).contains("channels_ == img.channels() && size_ == img.size()"));
        }
    }

    // The subtracter converts grey and colour pictures to the model's channel
    // count; a picture of another count leaves the model alone and returns
    // the previous mask again.
    void channelAdapter_data()
    {
        QTest::addColumn<int>("modelChannels");
        QTest::addColumn<int>("initChannels");
        QTest::addColumn<int>("frameChannels");
        QTest::addColumn<int>("frameValue");
        QTest::addColumn<int>("mask");
        QTest::newRow("grey model, colour pictures, still") << 1 << 3 << 3 << 100 << 0;
        QTest::newRow("grey model, colour pictures, change") << 1 << 3 << 3 << 200 << 255;
        QTest::newRow("colour model, grey pictures, change") << 3 << 1 << 1 << 200 << 255;
        QTest::newRow("colour model, mixed, still") << 3 << 1 << 3 << 100 << 0;
        QTest::newRow("two channels: previous mask") << 1 << 1 << 2 << 100 << 255;
    }
    void channelAdapter()
    {
        QFETCH(int, modelChannels);
        QFETCH(int, initChannels);
        QFETCH(int, frameChannels);
        QFETCH(int, frameValue);
        QFETCH(int, mask);
        BackgroundSubtract subtracter(modelChannels, 10, 1, 37, 2, 10);
        const cv::Size size(12, 10);
        subtracter.init(cv::Mat(size, CV_MAKETYPE(CV_8U, initChannels), cv::Scalar::all(100)));
        cv::Mat foreground;
        // A changed first picture leaves a full mask behind.
        subtracter.subtract(cv::Mat(size, CV_MAKETYPE(CV_8U, initChannels), cv::Scalar::all(250)),
                            foreground);
        QCOMPARE(cv::countNonZero(foreground), size.area());
        subtracter.subtract(cv::Mat(size, CV_MAKETYPE(CV_8U, frameChannels), cv::Scalar::all(frameValue)),
                            foreground);
        QCOMPARE(cv::countNonZero(foreground != mask), 0);
    }

    // New lines forget the sides seen so far but keep a half-made crossing.
    void newLinesForgetSides()
    {
        ObjectTracker tracker(facadeParams());
        tracker.SetDetectionLine({140, 0}, {140, 239}, {200, 0}, {200, 239});
        feed(tracker, {{100, 50}});
        for (int i = 0; i < 30; ++i)
            feed(tracker, {{170, 50}});
        const Track& track = *tracker.Tracks()[0];
        QCOMPARE(track.sign1, 1);
        QCOMPARE(track.crossCounter, 1);
        tracker.SetDetectionLine({140, 0}, {140, 239}, {200, 0}, {200, 239});
        QCOMPARE(track.sign1, 0);
        QCOMPARE(track.sign2, 0);
        QCOMPARE(track.crossCounter, 1);
    }

    // Boxes as small as the minimum are kept; centres round half to even.
    void detectorBoxes_data()
    {
        QTest::addColumn<cv::Rect>("block");
        QTest::addColumn<cv::Size>("minimum");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<cv::Point2f>("center");
        QTest::newRow("exact minimum") << cv::Rect(20, 10, 10, 8) << cv::Size(10, 8) << 1
                                       << cv::Point2f(25, 14);
        QTest::newRow("one narrower") << cv::Rect(20, 10, 10, 8) << cv::Size(11, 8) << 0 << cv::Point2f();
        QTest::newRow("one lower") << cv::Rect(20, 10, 10, 8) << cv::Size(10, 9) << 0 << cv::Point2f();
        QTest::newRow("1.5 rounds to 2") << cv::Rect(0, 10, 3, 3) << cv::Size() << 1 << cv::Point2f(2, 12);
        QTest::newRow("2.5 rounds to 2") << cv::Rect(1, 20, 3, 3) << cv::Size() << 1 << cv::Point2f(2, 22);
        QTest::newRow("two pixels vanish") << cv::Rect(30, 30, 2, 1) << cv::Size() << 0 << cv::Point2f();
    }
    void detectorBoxes()
    {
        QFETCH(cv::Rect, block);
        QFETCH(cv::Size, minimum);
        QFETCH(int, boxes);
        QFETCH(cv::Point2f, center);
        ObjectDetector detector;
        detector.SetMinObjectSize(minimum);
        cv::Mat frame(48, 64, CV_8UC1, cv::Scalar(40));
        QVERIFY(detector.Detect(frame).empty()); // a uniform first frame
        frame(block).setTo(200);
        detector.Detect(frame);
        QCOMPARE(int(detector.GetDetects().size()), boxes);
        QCOMPARE(int(detector.GetCenters().size()), boxes);
        if (boxes) {
            QCOMPARE(detector.GetDetects()[0], block);
            QCOMPARE(detector.GetCenters()[0], center);
        }
    }

    // 110 pixels from the track is the same object, 110.5 a new one (and the
    // old track has missed one frame).
    void gating_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("skipped");
        QTest::newRow("110") << 110.0f << 1 << 0;
        QTest::newRow("110.5") << 110.5f << 2 << 1;
    }
    void gating()
    {
        QFETCH(float, distance);
        QFETCH(int, tracks);
        QFETCH(int, skipped);
        ObjectTracker tracker(facadeParams());
        feed(tracker, {{100, 100}});
        QCOMPARE(tracker.Tracks()[0]->center, cv::Point2f(100, 100));
        feed(tracker, {{100 + distance, 100}});
        QCOMPARE(int(tracker.Tracks().size()), tracks);
        QCOMPARE(int(tracker.Tracks()[0]->skippedFrames), skipped);
        QCOMPARE(tracker.Tracks().back()->trackID, size_t(tracks - 1));
    }

    // Tracks are numbered in detection order; without detections a track
    // lives through 10 frames and is removed in the 11th.
    void birthsAndDeaths()
    {
        ObjectTracker tracker(facadeParams());
        feed(tracker, {{10, 10}, {200, 10}, {10, 200}});
        QCOMPARE(int(tracker.Tracks().size()), 3);
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(tracker.Tracks()[i]->trackID, i);
        for (int frame = 1; frame <= 10; ++frame) {
            feed(tracker, {});
            QCOMPARE(int(tracker.Tracks().size()), 3);
        }
        feed(tracker, {});
        QVERIFY(tracker.Tracks().empty());
        feed(tracker, {{50, 50}});
        QCOMPARE(tracker.Tracks()[0]->trackID, size_t(3));
    }

    // Line 1 vertical at x = 140 (positive to the right), line 2 horizontal
    // at y = 100 (positive below). A path of detections, held still at the
    // end, and the events it yields.
    void crossings_data()
    {
        QTest::addColumn<std::vector<cv::Point>>("path");
        QTest::addColumn<int>("in");
        QTest::addColumn<int>("out");
        QTest::newRow("right, then down") << std::vector<cv::Point>{{100, 60}, {180, 60}, {180, 140}} << 1 << 0;
        QTest::newRow("up, then left") << std::vector<cv::Point>{{180, 140}, {180, 60}, {100, 60}} << 0 << 1;
        QTest::newRow("line 1 forth and back, then line 2")
            << std::vector<cv::Point>{{100, 60}, {180, 60}, {100, 60}, {100, 140}} << 0 << 0;
        QTest::newRow("right only") << std::vector<cv::Point>{{100, 60}, {180, 60}} << 0 << 0;
    }
    void crossings()
    {
        QFETCH(std::vector<cv::Point>, path);
        QFETCH(int, in);
        QFETCH(int, out);
        ObjectTracker tracker(facadeParams());
        tracker.SetDetectionLine({140, 0}, {140, 239}, {319, 100}, {0, 100});
        int ins = 0, outs = 0;
        auto step = [&](cv::Point2f p) {
            feed(tracker, {p});
            QCOMPARE(int(tracker.Tracks().size()), 1);
            ins += tracker.Tracks()[0]->direction == 1;
            outs += tracker.Tracks()[0]->direction == 2;
        };
        for (size_t leg = 1; leg < path.size(); ++leg) {
            const cv::Point2f a(path[leg - 1]), b(path[leg]);
            for (int i = 0; i < 16; ++i)
                step(a + (b - a) * (i / 16.0f));
        }
        for (int i = 0; i < 30; ++i)
            step(cv::Point2f(path.back()));
        QCOMPARE(ins, in);
        QCOMPARE(outs, out);
    }

    void sidesAndDrawing()
    {
        cv::Point a(140, 0), b(140, 239), on(140, 50), right(141, 50), left(139, 50);
        QCOMPARE(getSign(a, b, on), -1);
        QCOMPARE(getSign(a, b, right), 1);
        QCOMPARE(getSign(a, b, left), -1);

        QCOMPARE(Colors[13 % 10], cv::Scalar(255, 255, 0));
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar::all(0));
        CrossingLineEvent event;
        event.trackID = 13;
        event.center = cv::Point(50, 50);
        event.rect = cv::Rect(10, 10, 20, 20);
        std::map<size_t, std::vector<cv::Point>> trajectories;
        drawObjectsAndTrack(frame, {event}, trajectories);
        QCOMPARE(frame.at<cv::Vec3b>(10, 15), cv::Vec3b(255, 255, 0));
        QCOMPARE(trajectories.count(13), size_t(1));
        QVERIFY(trajectories[13].empty());

        // The arrow of a vertical line drawn downwards points right: x + 30.
        DetectionLine line{{50, 10}, {50, 90}, true, true};
        cv::Mat lines(100, 100, CV_8UC3, cv::Scalar::all(0));
        line.draw(lines);
        QCOMPARE(lines.at<cv::Vec3b>(50, 78), cv::Vec3b(0, 0, 255));
        QCOMPARE(lines.at<cv::Vec3b>(50, 22), cv::Vec3b(0, 0, 0));
        DetectionLine point{{50, 50}, {50, 50}, true, true};
        point.draw(lines); // no normal, no crash
    }

    // A zone over rows 100 to 299 of 480, heights 500 and 1000 (ratio 0.5).
    void queueWeights_data()
    {
        QTest::addColumn<std::vector<cv::Point>>("zone");
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("weight");
        const std::vector<cv::Point> middle{{100, 100}, {300, 100}, {300, 299}, {100, 299}};
        const std::vector<cv::Point> lower{{100, 400}, {300, 400}, {300, 479}, {100, 479}};
        QTest::newRow("above") << middle << 99 << 0.0;
        QTest::newRow("top") << middle << 100 << 1.0;
        QTest::newRow("middle") << middle << 200 << 0.75;
        QTest::newRow("empty row below") << middle << 300 << 0.5;
        QTest::newRow("further below") << middle << 301 << 0.0;
        QTest::newRow("to the last row: top") << lower << 400 << 1.0;
        QTest::newRow("to the last row: last") << lower << 479 << 0.5;
    }
    void queueWeights()
    {
        QFETCH(std::vector<cv::Point>, zone);
        QFETCH(int, row);
        QFETCH(double, weight);
        QueueDetectorInterface queue;
        queue.SetDetectorParams(grey3({640, 480}, 100), zone, 500, 1000);
        QVERIFY(qAbs(queue.RowWeights()[size_t(row)] - weight) < 1e-9);
    }

    // Equal heights weigh every row 1; a change of exactly the threshold does
    // not count, one more counts the whole zone; undefined weights give 0.
    void queueCounts_data()
    {
        QTest::addColumn<std::vector<cv::Point>>("zone");
        QTest::addColumn<int>("maxHeight");
        QTest::addColumn<int>("frameValue");
        QTest::addColumn<unsigned>("area");
        QTest::addColumn<unsigned>("count");
        const std::vector<cv::Point> zone{{10, 10}, {49, 10}, {49, 29}, {10, 29}};
        QTest::newRow("no change") << zone << 500 << 100 << 800u << 0u;
        QTest::newRow("exactly the threshold") << zone << 500 << 150 << 800u << 0u;
        QTest::newRow("one above") << zone << 500 << 151 << 800u << 800u;
        QTest::newRow("one below") << zone << 500 << 49 << 800u << 800u;
        QTest::newRow("no near height") << zone << 0 << 151 << 0u << 0u;
        const std::vector<cv::Point> lastRow{{10, 59}, {49, 59}, {49, 59}};
        QTest::newRow("only the last row") << lastRow << 500 << 151 << 0u << 0u;
    }
    void queueCounts()
    {
        QFETCH(std::vector<cv::Point>, zone);
        QFETCH(int, maxHeight);
        QFETCH(int, frameValue);
        QFETCH(unsigned, area);
        QFETCH(unsigned, count);
        QueueDetectorInterface queue;
        queue.SetAlgorithmParams(50, 15, BG_GRAY);
        QCOMPARE(queue.SetDetectorParams(grey3({64, 60}, 100), zone, 500, unsigned(maxHeight)), area);
        unsigned got = 12345;
        queue.Update(grey3({64, 60}, frameValue), got);
        QCOMPARE(got, count);
    }

    // A 10 x 10 square appears in frame 3 and stays: the zone's fraction shows
    // it for 15 frames (3 to 17) with N = 15. The first frame gives nothing.
    void activityMemory_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("fraction");
        QTest::newRow("frame 0") << 1 << -1.0;
        QTest::newRow("frame 1") << 2 << 0.0;
        QTest::newRow("frame 2") << 3 << 0.0;
        QTest::newRow("frame 3") << 4 << 0.25;
        QTest::newRow("frame 10") << 11 << 0.25;
        QTest::newRow("frame 17") << 18 << 0.25;
        QTest::newRow("frame 18") << 19 << 0.0;
        QTest::newRow("frame 30") << 31 << 0.0;
    }
    void activityMemory()
    {
        QFETCH(int, frames);
        QFETCH(double, fraction);
        WorkplaceActivityDetectorInterface activity;
        activity.SetAlgorithmParams(15, 1, WA_GRAY);
        const std::vector<cv::Point> outside{{-10, -10}, {-5, -10}, {-5, -5}};
        activity.SetDetectorParams({{{0, 0}, {19, 0}, {19, 19}, {0, 19}}, outside}, 15);
        std::vector<double> fractions{-1.0, -1.0};
        for (int i = 0; i < frames; ++i) {
            cv::Mat frame = grey3({40, 40}, 100);
            if (i >= 3)
                frame(cv::Rect(5, 5, 10, 10)).setTo(cv::Scalar::all(200));
            activity.Update(frame, fractions);
        }
        QCOMPARE(int(fractions.size()), 2);
        QCOMPARE(fractions[0], fraction);
        // A zone without pixels reports 0 rather than a division by zero.
        QCOMPARE(fractions[1], fraction < 0 ? -1.0 : 0.0);
    }

    // The facade boxes the track around its rounded position.
    void facadeEvents()
    {
        CrossingLineDetectorInterface facade;
        facade.Init(cv::Size(5, 5));
        facade.SetDetectionLines({140, 0}, {140, 239}, {200, 0}, {200, 239});
        std::vector<CrossingLineEvent> events;
        cv::Mat frame(120, 160, CV_8UC1, cv::Scalar(30));
        facade.Update(frame, events);
        QVERIFY(events.empty());
        frame(cv::Rect(40, 50, 11, 20)).setTo(220);
        facade.Update(frame, events);
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].trackID, size_t(0));
        QCOMPARE(events[0].center, cv::Point(46, 60)); // 45.5 rounds to 46, 60
        QCOMPARE(events[0].rect, cv::Rect(41, 50, 11, 20));
        QCOMPARE(events[0].direction, 0);
        QCOMPARE(facade.GetDetects()[0], cv::Rect(40, 50, 11, 20));
    }
};

VANTREL_TEST_CORE_MAIN(TestTracking)
#include "tst_tracking.moc"
