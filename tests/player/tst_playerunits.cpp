// Pieces of the player that need no stream: address redaction, the
// translation id, thread numbering, the packet queue bound and the detector
// tables.

#include <QJsonObject>

#include "avutil.h"
#include "ffmpegthread.h"
#include "ffmpegvideothread.h"
#include "packetqueue.h"
#include "testenv.h"
#include "videoanalyticsdetector.h"

class FakeThread : public FFmpegThread
{
public:
    FakeThread() : FFmpegThread(7, QDateTime(), false, nullptr, false, QJsonObject(), 1.0, false) {}
    void setPath(const QString& p) { path = p; }
};

class TestPlayerUnits : public QObject
{
    Q_OBJECT
private slots:
    void redactUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("query") << "http://cam.example:8080/live/1.flv?token=abc&x=1"
                               << "http://cam.example:8080/live/1.flv";
        QTest::newRow("user info") << "rtsp://admin:secret@10.0.0.5:554/stream1" << "rtsp://10.0.0.5:554/stream1";
        QTest::newRow("both, https") << "https://u:p@h/a/b?s=1#f" << "https://h/a/b";
        QTest::newRow("plain") << "http://h/a.flv" << "http://h/a.flv";
    }

    void redactUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(av::redactUrl(url), logged);
    }

    // FFmpeg's own log lines carry nested URLs; they are cut the same way.
    void redactUrlsInLogText()
    {
        const QString line = "[tls @ 0x55] Opening 'https://u:pw@host:443/live/x.flv?session=SID1' for reading\n";
        QCOMPARE(av::redactUrlsInText(line), QString("[tls @ 0x55] Opening 'https://host:443/live/x.flv' for reading\n"));
        QCOMPARE(av::redactUrlsInText("Connection to tcp://127.0.0.1:80?timeout=0 failed"),
                 QString("Connection to tcp://127.0.0.1:80 failed"));
    }

    void translationId_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("middle part") << "a/123/b" << 123ull;
        QTest::newRow("empty last part") << "123/" << 123ull;
        QTest::newRow("not a number") << "a/b" << 0ull;
        QTest::newRow("empty") << "" << 0ull;
        QTest::newRow("one part") << "123" << 0ull;
    }

    void translationId()
    {
        QFETCH(QString, path);
        QFETCH(qulonglong, id);
        FakeThread t;
        t.setPath(path);
        QCOMPARE(qulonglong(t.getTranslationID()), id);
    }

    void threadIdsCount()
    {
        FakeThread a;
        FakeThread b;
        QCOMPARE(b.getThreadID(), a.getThreadID() + 1);
    }

    void acknowledgementAtZeroStaysZero()
    {
        FakeThread t;
        t.decrementOnFrameEmittedSignalsCount();
        QCOMPARE(t.getFramesInFlight(), quint64(0));
    }

    // The 101st video packet is refused while 100 wait; stop frees the queue.
    void videoQueueBound()
    {
        FFmpegVideoThread video(nullptr, AVRational{1, 1000}, nullptr, nullptr);
        QSignalSpy trace(&video, &FFmpegVideoThread::logDebugMessage);
        for (int i = 0; i < 100; ++i)
            QVERIFY(video.addPacket(av_packet_alloc()));
        AVPacket* extra = av_packet_alloc();
        QVERIFY(!video.addPacket(extra));
        av_packet_free(&extra);
        QCOMPARE(trace.size(), 1);
        QVERIFY(trace.first().first().toString().endsWith("false, packets: 100"));
        video.stop();
        AVPacket* late = av_packet_alloc();
        QVERIFY(!video.addPacket(late));
        av_packet_free(&late);
    }

    // Buffering ends once the start-up count has arrived, and a stopped
    // queue wakes its sleeper at once.
    void packetQueueBuffering()
    {
        PacketQueue q;
        bool buffering = true;
        QVERIFY(!q.take(2, buffering));
        QVERIFY(buffering);
        QVERIFY(q.push(av_packet_alloc(), 0));
        QVERIFY(!q.take(2, buffering));
        QVERIFY(q.push(av_packet_alloc(), 0));
        QVERIFY(!q.take(2, buffering)); // the pass that ends buffering takes nothing
        QVERIFY(!buffering);
        AVPacket* p = q.take(2, buffering);
        QVERIFY(p);
        av_packet_free(&p);
        QElapsedTimer timer;
        timer.start();
        QThread* stopper = QThread::create([&q] {
            QThread::msleep(50);
            q.stop();
        });
        stopper->start();
        QVERIFY(!q.sleepFor(10000, false));
        QVERIFY(timer.elapsed() < 5000);
        stopper->wait();
        delete stopper;
    }

    void detectorKeys()
    {
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(2), QString("QueueDetection"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(9), QString("AbandonedObjectsDetection"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorSettingsName(1, true), QString("Счетчик посетителей"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(17), QString());
        QCOMPARE(VideoAnalyticsDetector::getDrawEventOrder(), (QList<int>{7, 12, 13, 10, 11, 3}));
        for (int type = 0; type <= 17; ++type)
            QVERIFY(!VideoAnalyticsDetector::createDetector(VideoAnalyticsDetector::getDetectorKey(type)));
    }

    void detectorKeyByEvent_data()
    {
        QTest::addColumn<QString>("eventKey");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("In") << "In" << QStringList{"CrossingLine"};
        QTest::newRow("QueueDetectionEvents") << "QueueDetectionEvents" << QStringList{"QueueDetection"};
        QTest::newRow("Smoke") << "SmokeDetectionEvent" << QStringList{"FireAndSmokeDetection"};
        QTest::newRow("Faces") << "FaceDetectionEvents" << QStringList{"FaceDetection"};
        QTest::newRow("unknown") << "Nothing" << QStringList();
    }

    void detectorKeyByEvent()
    {
        QFETCH(QString, eventKey);
        QFETCH(QStringList, keys);
        QJsonObject event;
        event[eventKey] = 1;
        QCOMPARE(VideoAnalyticsDetector::getDetectorKeyByEvent(event), keys);
    }
};

VANTREL_TEST_MAIN(TestPlayerUnits)
#include "tst_playerunits.moc"
