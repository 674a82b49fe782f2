// The stream thread's output side on real streams: picture size changes and
// the key-frame fallback of a lagging archive, digital zoom and pan, aspect
// fitting, frames in flight, the stream information line, and closing in
// every state.

#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include "frameview.h"
#include "streamtestbase.h"
#include "testenv.h"

namespace {
constexpr int cameraId = 42;
}

class TestFrameDelivery : public StreamTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareFixtures(); }
    void cleanup() { resetAfterTest(); }

    void pictureSizeChangeAndLag_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<bool>("disableKeyFramesOnly");
        QTest::addColumn<bool>("keyFramesOnly");
        QTest::newRow("live shows every picture") << false << false << false;
        QTest::newRow("archive falls back to key frames") << true << false << true;
        QTest::newRow("archive with key-frame mode disabled") << true << true << false;
    }

    // Mid-stream the pictures shrink to 160 x 120 and fall 3 s behind: the
    // scaler is rebuilt for the new size (the output stays the label's size),
    // and only a lagging archive stream drops to key frames (one a second
    // here).
    void pictureSizeChangeAndLag()
    {
        QFETCH(bool, archive);
        QFETCH(bool, disableKeyFramesOnly);
        QFETCH(bool, keyFramesOnly);
        if (disableKeyFramesOnly)
            testsettings::setApp("DisableKeyFramesOnly", 1);
        const QString url = server->url("joined.ts");
        FFmpegThread::setTranslationUrlFunction(
            [url](int, const QDateTime&, const QString&, bool, double, QString&) { return url; });
        StreamUnderTest s(cameraId, archive ? QString() : url,
                          archive ? QDateTime::currentDateTime().addDays(-1) : QDateTime(), false);
        s.thread->resize(200, 150, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        // Into the second clip: the shown timestamps go back by a second or more.
        double latest = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const double pts = s.thread->getLastShownFramePts();
                latest = qMax(latest, pts);
                return pts < latest - 1000;
            }(),
            10000);
        const int before = s.frameSizes.size();
        QTest::qWait(1500); // the span the pictures are counted in
        const int count = s.frameSizes.size() - before;
        testsettings::removeApp("DisableKeyFramesOnly");
        if (keyFramesOnly)
            QVERIFY2(count <= 4, qPrintable(QString("%1 pictures in 1.5 s").arg(count)));
        else
            QVERIFY2(count >= 20, qPrintable(QString("%1 pictures in 1.5 s").arg(count)));
        for (const QSize& size : qAsConst(s.frameSizes))
            QCOMPARE(size, QSize(200, 150));
        QVERIFY2(s.errors.isEmpty(), qPrintable(s.errors.join(",")));
    }

    void zoomAndPan_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QRect>("window"); // shown window in scaled-picture pixels
        QTest::newRow("zoom 1.5 about the centre") << "resize 800 450; zoom 1.5 400 225" << 1.5
                                                   << QRect(200, 112, 800, 450);
        QTest::newRow("zoom 2, pan past right and top") << "resize 800 450; zoom 2 400 225; pan 1000 -5" << 2.0
                                                        << QRect(800, 0, 800, 450);
        QTest::newRow("zoom 2, pan past left and bottom") << "resize 800 450; zoom 2 400 225; pan -1 500" << 2.0
                                                          << QRect(0, 450, 800, 450);
        QTest::newRow("zoom 1 keeps the pan at 0") << "resize 800 450; pan 50 60" << 1.0 << QRect(0, 0, 800, 450);
        QTest::newRow("resize resets zoom and pan") << "resize 800 450; zoom 2 400 225; pan 300 200; resize 798 448"
                                                    << 1.0 << QRect(0, 0, 798, 448);
        QTest::newRow("zoom back to 1 about the centre") << "resize 800 450; zoom 2 400 225; zoom 1 400 225" << 1.0
                                                         << QRect(0, 0, 800, 450);
        QTest::newRow("zoom 5, pan inside") << "resize 800 450; zoom 5 400 225; pan 1234 567" << 5.0
                                            << QRect(1234, 567, 800, 450);
    }

    // The output geometry (no stream needed).
    void zoomAndPan()
    {
        QFETCH(QString, steps);
        QFETCH(double, zoom);
        QFETCH(QRect, window);
        FFmpegThread thread(testStream(cameraId, false), QDateTime(), 1.0, false);
        QSignalSpy zoomSpy(&thread, &FFmpegThread::zoomChanged);
        int count = 0;
        for (const QString& step : steps.split(';')) {
            const QStringList w = step.simplified().split(' ');
            if (w[0] == "resize")
                thread.resize(w[1].toInt(), w[2].toInt(), false);
            else if (w[0] == "zoom")
                thread.setZoom(w[1].toDouble(), w[2].toInt(), w[3].toInt());
            else
                thread.setXY(w[1].toInt(), w[2].toInt());
            ++count;
        }
        QCOMPARE(thread.getZoom(), zoom);
        QCOMPARE(QRect(thread.getXY(), QSize(thread.getWidth(), thread.getHeight())), window);
        QCOMPARE(zoomSpy.size(), count);
        QCOMPARE(zoomSpy.last().first().toDouble(), zoom);
    }

    // The zoomed picture shows exactly the chosen window of the scene: at
    // zoom 2 with pan (160, 120) on a 160 x 120 output... compared with the
    // unzoomed picture of the same still scene.
    void zoomWindowShowsTheScene()
    {
        StreamUnderTest s(cameraId, server->url("bars.flv"), QDateTime(), false);
        s.thread->resize(320, 240, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 3, 10000);
        const QImage whole = s.lastFrames.first().toImage().convertToFormat(QImage::Format_RGB888);
        s.thread->setZoom(2.0, 160, 120); // pan (160, 120): the window is the scene's centre
        QCOMPARE(s.thread->getXY(), QPoint(160, 120));
        // Past the pictures that were already on their way (at most 6).
        const int seen = s.frameSizes.size();
        QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= seen + 8, 10000);
        const QImage zoomed = s.lastFrames.first().toImage().convertToFormat(QImage::Format_RGB888);
        QCOMPARE(zoomed.size(), QSize(320, 240));
        // zoomed (x, y) shows scene point ((160 + x) / 2, (120 + y) / 2).
        int compared = 0;
        for (int y = 10; y < 240; y += 23) {
            for (int x = 10; x < 320; x += 29) {
                const int sx = (160 + x) / 2;
                const int sy = (120 + y) / 2;
                // Only inside flat colour areas (the scaler blurs edges).
                const QColor c = whole.pixelColor(sx, sy);
                bool flat = true;
                for (int d = -3; d <= 3 && flat; ++d)
                    flat = whole.pixelColor(qBound(0, sx + d, 319), sy) == c &&
                           whole.pixelColor(sx, qBound(0, sy + d, 239)) == c;
                if (!flat)
                    continue;
                const QColor z = zoomed.pixelColor(x, y);
                QVERIFY2(qAbs(z.red() - c.red()) <= 12 && qAbs(z.green() - c.green()) <= 12 &&
                             qAbs(z.blue() - c.blue()) <= 12,
                         qPrintable(QString("at %1,%2").arg(x).arg(y)));
                ++compared;
            }
        }
        QVERIFY(compared > 40);
    }

    // With keepAspect the 16:9 stream is fitted into the label once; zoom
    // steps and pans keep that size.
    void keepAspectFitsOnce()
    {
        StreamUnderTest s(cameraId, server->url("wide.flv"), QDateTime(), false);
        s.thread->resize(801, 500, true);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        QCOMPARE(s.frameSizes.last(), QSize(801, 450));
        s.thread->setZoom(1.5, 400, 225);
        s.thread->setXY(100, 50);
        const int seen = s.frameSizes.size();
        QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= seen + 3, 10000);
        QCOMPARE(s.frameSizes.last(), QSize(801, 450));
        QCOMPARE(s.thread->getXY(), QPoint(100, 50));
    }

    // Before the first resize nothing is delivered.
    void noPicturesBeforeResize()
    {
        StreamUnderTest s(cameraId, server->url("h264.flv"), QDateTime(), false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(s.connected > 0, 10000);
        QTest::qWait(600); // time for pictures that must not come
        QVERIFY(s.frameSizes.isEmpty());
        s.thread->resize(50, 40, false);
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 5000);
        QCOMPARE(s.frameSizes.first(), QSize(50, 40));
    }

    // Six unacknowledged pictures stop the delivery; one acknowledgement
    // lets exactly one more through.
    void sixFramesInFlight()
    {
        StreamUnderTest s(cameraId, server->url("h264.flv"), QDateTime(), false);
        s.acknowledge = false;
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(s.frameSizes.size(), 6, 10000);
        QTest::qWait(500); // time for a seventh picture that must not come
        QCOMPARE(s.frameSizes.size(), 6);
        QCOMPARE(s.thread->getFramesInFlight(), quint64(6));
        s.thread->decrementOnFrameEmittedSignalsCount();
        QTRY_COMPARE_WITH_TIMEOUT(s.frameSizes.size(), 7, 5000);
        QTest::qWait(300); // time for an eighth picture that must not come
        QCOMPARE(s.frameSizes.size(), 7);
    }

    // "show-fps": the information line of a 320 x 240 H.264 stream.
    void streamInformationLine()
    {
        Helper::setSettings("show-fps", true);
        StreamUnderTest s(cameraId, server->url("h264.flv"), QDateTime(), true);
        QSignalSpy info(s.thread.get(), &FFmpegThread::onStreamInfo);
        s.thread->resize(64, 48, false);
        s.thread->start();
        const QRegularExpression re(R"(^320x240 @ [ \d]\d\.\d fps @ +\d+ Kbps 000$)");
        QTRY_VERIFY2_WITH_TIMEOUT(!info.isEmpty() && re.match(info.last().first().toString()).hasMatch(),
                                  qPrintable(info.isEmpty() ? QString("no line") : info.last().first().toString()),
                                  10000);
    }

    void closeInEveryState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("waiting to run") << "waiting";
        QTest::newRow("opening, server never answers") << "opening";
        QTest::newRow("buffering") << "buffering";
        QTest::newRow("playing") << "playing";
        QTest::newRow("playing with sound") << "sound";
        QTest::newRow("server stalled mid-stream") << "stalled";
        QTest::newRow("after a failure") << "failed";
    }

    // A close returns within the player's bounds (300 ms for the stream
    // thread, which in turn waits at most 300 ms per decoding thread), with
    // no error reported for a stopped stream.
    void closeInEveryState()
    {
        QFETCH(QString, state);
        StreamUnderTest s(cameraId, server->url("h264.flv"), QDateTime(), state == "sound");
        s.thread->resize(64, 48, false);
        s.thread->setAudio(true);
        if (state == "waiting")
            s.thread->setRunTimeout(60000);
        if (state == "opening")
            server->setBehaviour(StreamServer::Behaviour::Stall);
        if (state == "buffering")
            Helper::bufferedVideoFrameCount = 1000;
        if (state == "failed")
            s.thread->setLiveLink("http://127.0.0.1:1/none.flv");
        const int connections = server->totalConnections();
        s.thread->start();
        if (state == "waiting") {
            QTest::qWait(500); // nothing to see from outside: the thread sleeps out its run time-out
        } else if (state == "opening") {
            QTRY_VERIFY_WITH_TIMEOUT(server->totalConnections() > connections, 10000);
        } else if (state == "buffering") {
            QTRY_VERIFY_WITH_TIMEOUT(s.connected > 0, 10000);
            QTest::qWait(500); // time for pictures that must not come while buffering
            QVERIFY(s.frameSizes.isEmpty());
        } else if (state == "failed") {
            QTRY_VERIFY_WITH_TIMEOUT(!s.errors.isEmpty(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 5, 10000);
            if (state == "stalled") {
                server->setPaused(true);
                QTest::qWait(1000); // a stall is time without data
            }
        }
        const QStringList errorsBefore = s.errors;
        const qint64 ms = s.close();
        // Bounded: the threads end through their stop flags and interrupt
        // callback, not through the last-resort terminate.
        QVERIFY2(ms < 1500, qPrintable(QString("close took %1 ms").arg(ms)));
        QTest::qWait(200); // time for queued signals that must not exist
        QCOMPARE(s.errors, errorsBefore);
        QCOMPARE(s.finished, 0);
        QVERIFY(!Helper::logSnapshot().join('\n').contains("terminated"));
    }

    // "FrameIndexFreq" 3: every third picture of the 25 a second is shown.
    void everyNthPicture()
    {
        testsettings::setApp("FrameIndexFreq", 3);
        StreamUnderTest s(cameraId, server->url("h264.flv"), QDateTime(), false);
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        testsettings::removeApp("FrameIndexFreq");
        QTest::qWait(500); // past the start
        const int before = s.frameSizes.size();
        QTest::qWait(3000); // the span the pictures are counted in
        const int count = s.frameSizes.size() - before;
        QVERIFY2(count >= 15 && count <= 35, qPrintable(QString("%1 pictures in 3 s").arg(count)));
    }

    // The bare video surface shows and acknowledges every picture (so more
    // than six arrive) and keeps the output at its own size.
    void frameViewShowsPictures()
    {
        FrameView view;
        view.resize(240, 180);
        view.show();
        FFmpegThread thread(testStream(cameraId, false), QDateTime(), 1.0, false);
        thread.setLiveLink(server->url("h264.flv"));
        view.attach(&thread);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(view.framesShown() > 12, 10000);
        QCOMPARE(view.pixmap(Qt::ReturnByValue).size(), QSize(240, 180));
        view.resize(100, 80);
        const int seen = view.framesShown();
        QTRY_VERIFY_WITH_TIMEOUT(view.framesShown() > seen + 8, 10000);
        QCOMPARE(view.pixmap(Qt::ReturnByValue).size(), QSize(100, 80));
        thread.stop();
        QVERIFY(thread.wait(5000));
    }

    // The view paints every pixel itself: a picture of its size alone, a
    // smaller one centred on the background, and nothing but the background
    // once cleared.
    void frameViewPaintsEveryPixel()
    {
        FrameView view;
        view.resize(80, 60);
        QPalette palette = view.palette();
        palette.setColor(QPalette::Window, QColor(0, 0, 255));
        view.setPalette(palette);
        QPixmap full(80, 60);
        full.fill(QColor(255, 0, 0));
        view.setPixmap(full);
        QImage shot = view.grab().toImage();
        QCOMPARE(shot.pixelColor(0, 0), QColor(255, 0, 0));
        QCOMPARE(shot.pixelColor(79, 59), QColor(255, 0, 0));

        QPixmap small(40, 30);
        small.fill(QColor(0, 255, 0));
        view.setPixmap(small);
        shot = view.grab().toImage();
        QCOMPARE(shot.pixelColor(40, 30), QColor(0, 255, 0));
        QCOMPARE(shot.pixelColor(2, 2), QColor(0, 0, 255));
        QCOMPARE(shot.pixelColor(77, 57), QColor(0, 0, 255));

        view.clear();
        shot = view.grab().toImage();
        QCOMPARE(shot.pixelColor(40, 30), QColor(0, 0, 255));
    }

    // Inside a window styled as the players area is (a background for every
    // widget in it), the margin around the player's picture shows that
    // background, the picture keeps its own pixels, and a red style sheet
    // border (an alarm) is still drawn.
    void frameViewPaintsStyleSheetMargin_data()
    {
        QTest::addColumn<QString>("labelStyle");
        QTest::addColumn<QColor>("edge");
        QTest::newRow("players area") << "QLabel {color: #cccccc; font-size: 16pt;}" << QColor("#111926");
        QTest::newRow("alarm border") << "border-width: 3px; border-style: solid; border-color: red;"
                                      << QColor(255, 0, 0);
    }

    void frameViewPaintsStyleSheetMargin()
    {
        QFETCH(QString, labelStyle);
        QFETCH(QColor, edge);
        QWidget area;
        area.setStyleSheet("QWidget {background-color: #111926;}");
        area.resize(100, 80);
        auto* view = new FrameView(&area);
        view->setStyleSheet(labelStyle);
        view->setGeometry(0, 0, 100, 80);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QPixmap picture(98, 78); // the player's picture: 1 px inside the label
        picture.fill(QColor(0, 200, 0));
        view->setPixmap(picture);
        const QImage shot = view->grab().toImage();
        QCOMPARE(shot.pixelColor(0, 0), edge);
        QCOMPARE(shot.pixelColor(0, 40), edge);
        QCOMPARE(shot.pixelColor(50, 79), edge);
        QCOMPARE(shot.pixelColor(50, 40), QColor(0, 200, 0));
        QCOMPARE(shot.pixelColor(96, 76), QColor(0, 200, 0));
    }

    void cleanupTestCase() { server.reset(); }
};

VANTREL_TEST_MAIN(TestFrameDelivery)
#include "tst_framedelivery.moc"
