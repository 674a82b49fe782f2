// The detector base and the local detectors without widgets: the event
// queue's bound, the picture size limit and the queue detector's debug mark.

#include "testenv.h"

#include "helper.h"
#include "localdetectors.h"
#include "videoanalyticsdetector.h"

namespace {
class PlainDetector : public VideoAnalyticsDetector
{
public:
    int getDetectorType() override { return 4; }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    void setImageSize(int width, int height)
    {
        imageWidth = width;
        imageHeight = height;
    }
};
} // namespace

class TestAnalytics : public QObject
{
    Q_OBJECT
private slots:
    // A flood of events keeps the newest maxQueuedEvents, oldest dropped.
    void eventQueueIsBounded()
    {
        PlainDetector detector;
        const int total = VideoAnalyticsDetector::maxQueuedEvents + 250;
        for (int i = 0; i < total; ++i)
            detector.setEvent(QJsonObject{{"n", i}});
        const QList<QJsonObject> events = detector.getEvents();
        QCOMPARE(events.size(), VideoAnalyticsDetector::maxQueuedEvents);
        QCOMPARE(events.first().value("n").toInt(), 250);
        QCOMPARE(events.last().value("n").toInt(), total - 1);
    }

    // The base makes no side panel: that takes the widgets of analytics_ui.
    void noPanelWithoutWidgets()
    {
        PlainDetector detector;
        detector.setDrawSettings(nullptr);
        QVERIFY(!detector.getVaFrame());
    }

    void imageSize_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("none stored") << QSize(0, 0) << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("smaller stored") << QSize(640, 360) << QSize(1920, 1080) << QSize(640, 360);
        QTest::newRow("larger stored") << QSize(3840, 2160) << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("width only stored") << QSize(640, 0) << QSize(1920, 1080) << QSize(1920, 1080);
    }
    void imageSize()
    {
        QFETCH(QSize, stored);
        QFETCH(QSize, frame);
        QFETCH(QSize, expected);
        PlainDetector detector;
        detector.setImageSize(stored.width(), stored.height());
        const QPair<int, int> size = detector.getImageSize(frame.width(), frame.height());
        QCOMPARE(QSize(size.first, size.second), expected);
    }

    // The queue detector marks its camera as the one being debugged, and
    // clears the mark when debugging stops.
    void queueDebugMark()
    {
        QueueDetector detector;
        detector.start(42);
        detector.enableDebug(true);
        QVERIFY(detector.isDebugEnabled());
        QCOMPARE(Helper::getSettings("LastQueueDetectorDebugCameraID", QString()), QString("42"));
        detector.enableDebug(false);
        QCOMPARE(Helper::getSettings("LastQueueDetectorDebugCameraID", QString()), QString("0"));
    }
};

VANTREL_TEST_CORE_MAIN(TestAnalytics)
#include "tst_analytics.moc"
