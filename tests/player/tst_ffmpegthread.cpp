// The stream thread against the paced stream server on 127.0.0.1: playback of
// H.264/H.265 in FLV and MPEG-TS, archive opens, the error codes, TLS
// verification, digital zoom and pan on real pictures, frames in flight, and
// closing in every state.

#include <QImage>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include "apiclient.h"
#include "fakeportal.h"
#include "fixtures.h"
#include "helper.h"
#include "playertestutil.h"
#include "streamserver.h"
#include "testenv.h"

namespace {
constexpr int cameraId = 42;
}

class TestFFmpegThread : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<StreamServer> server;

    QString path(const QString& name) const { return dir.filePath(name); }

    void make(const QString& name, const fixtures::Media& media)
    {
        QString log;
        QVERIFY2(fixtures::makeMedia(path(name), media, &log), qPrintable(log));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        fixtures::Media h264;
        make("h264.flv", h264);
        fixtures::Media odd;
        odd.width = 321;
        odd.height = 241;
        odd.audio = false;
        make("odd.flv", odd);
        fixtures::Media h265;
        h265.video = fixtures::Media::Video::H265;
        h265.seconds = 10; // not looped: long enough for the pace check
        make("h265.ts", h265);
        fixtures::Media wide;
        wide.width = 192;
        wide.height = 108;
        wide.audio = false;
        make("wide.flv", wide);
        fixtures::Media shortClip;
        shortClip.seconds = 2;
        make("short.flv", shortClip);
        // A still picture (colour bars) for checking the zoom window.
        QString log;
        QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=4", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", "-qp", "0",
                                      "-pix_fmt", "yuv444p", "-f", "flv", path("bars.flv")},
                                     &log),
                 qPrintable(log));

        server = std::make_unique<StreamServer>();
        QVERIFY(server->addFile("h264.flv", path("h264.flv")));
        QVERIFY(server->addFile("odd.flv", path("odd.flv")));
        QVERIFY(server->addFile("wide.flv", path("wide.flv")));
        QVERIFY(server->addFile("bars.flv", path("bars.flv")));
        QVERIFY(server->addFile("short.flv", path("short.flv"), StreamServer::Mode::PacedFlv, false));
        QVERIFY(server->addFile("h265.ts", path("h265.ts"), StreamServer::Mode::PacedTs));
        QVERIFY(server->listen());
    }

    void cleanup()
    {
        FFmpegThread::setTranslationUrlFunction({});
        removeAppSetting("OpenInputTimeout");
        removeAppSetting("TlsCaFile");
        Helper::setSettings("show-fps", false);
        Helper::bufferedVideoFrameCount = 0;
        if (server) {
            server->setBehaviour(StreamServer::Behaviour::Serve);
            server->setPaused(false);
            server->setCutAfterMs(0);
        }
    }

    void playback_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("output");
        QTest::addColumn<int>("sampleRate");
        QTest::newRow("h264+aac flv, scaled down") << "h264.flv" << QSize(320, 240) << QSize(200, 150) << 44100;
        QTest::newRow("odd size h264, odd output") << "odd.flv" << QSize(321, 241) << QSize(161, 121) << 0;
        QTest::newRow("h265+aac ts, paced") << "h265.ts" << QSize(320, 240) << QSize(320, 240) << 44100;
    }

    // Live playback from the camera record's link: pictures of the label's
    // size at the source's 25 pictures a second.
    void playback()
    {
        QFETCH(QString, name);
        QFETCH(QSize, source);
        QFETCH(QSize, output);
        QFETCH(int, sampleRate);
        StreamUnderTest s(cameraId, server->url(name));
        s.thread->resize(output.width(), output.height(), false);
        s.thread->start();
        QElapsedTimer opening;
        opening.start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        qInfo() << "first picture after" << opening.elapsed() << "ms";
        QVERIFY2(s.errors.isEmpty(), qPrintable(s.errors.join(",")));
        QCOMPARE(s.started.size(), 1);
        QCOMPARE(s.started.first(),
                 (QList<QVariant>{cameraId, source.width(), source.height(), sampleRate, sampleRate ? 1 : 0}));

        // Pace: count the pictures of two seconds, one second after the first.
        QTest::qWait(1000);
        const int before = s.frameSizes.size();
        QTest::qWait(2000);
        const int count = s.frameSizes.size() - before;
        QVERIFY2(count >= 35 && count <= 65, qPrintable(QString("%1 pictures in 2 s").arg(count)));
        for (const QSize& size : qAsConst(s.frameSizes))
            QCOMPARE(size, output);
        QVERIFY2(s.errors.isEmpty(), qPrintable(s.errors.join(",")));
    }

    // The stream URL is never logged with its query or user information.
    void logsKeepNoSecrets()
    {
        QString url = server->url("h264.flv");
        url.replace("http://", "http://viewer:PASSWORD7@");
        StreamUnderTest s(cameraId, url + "?token=SECRET123&x=1");
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        const QString log = Helper::logSnapshot().join("\n");
        QVERIFY(log.contains(QString("openInput: begin %1").arg(server->url("h264.flv"))));
        QVERIFY(!log.contains("SECRET123"));
        QVERIFY(!log.contains("PASSWORD7"));
        QVERIFY(s.thread->getPath().contains("SECRET123")); // the full URL stays in use
    }

    // An archive open asks the portal (getTranslationURL) for the address
    // with the time and the speed; its end is "lost_connection" followed by
    // onFinished.
    void archiveFromPortal()
    {
        fakeportal::FakePortal portal;
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", cameraId},
                                                                {"StreamURL", server->url("short.flv") + "?t=1"}}});
        APIClient::setServerAddress(portal.address());
        QString error;
        QVERIFY2(APIClient::login("operator", "secret", error), qPrintable(error));

        const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        StreamUnderTest s(cameraId, QString(), at, false, 2.0);
        s.thread->resize(160, 120, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        QVERIFY(Helper::isArchive);
        QTRY_COMPARE_WITH_TIMEOUT(s.finished, 1, 10000);
        QCOMPARE(s.errors, QStringList{"lost_connection"});
        const QList<fakeportal::Request> requests = portal.requests("/api/getTranslationURL");
        QCOMPARE(requests.size(), 1);
        const fakeportal::Request& r = requests.first();
        QCOMPARE(r.field("CameraID"), QString::number(cameraId));
        QCOMPARE(r.field("Speed"), QString("2"));
        QCOMPARE(r.field("Format"), QString("H264"));
        QVERIFY(r.has("TS"));
        QVERIFY(!r.has("Reverse"));
    }

    // A live camera without a link gets its address from the portal; a
    // close while that request is under way ends the thread at once and
    // silently.
    void liveFromPortalAndCloseWhileResolving()
    {
        fakeportal::FakePortal portal;
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.state().insert("cameras",
                              QJsonArray{QJsonObject{{"CameraID", cameraId}, {"StreamURL", server->url("h264.flv")}}});
        APIClient::setServerAddress(portal.address());
        QString error;
        QVERIFY2(APIClient::login("operator", "secret", error), qPrintable(error));
        {
            StreamUnderTest s(cameraId, "");
            s.thread->resize(64, 48, false);
            s.thread->start();
            QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
            QCOMPARE(portal.requests("/api/getTranslationURL").first().field("Speed"), QString("0"));
            QVERIFY(!portal.requests("/api/getTranslationURL").first().has("TS"));
        }
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        portal.setBehaviour("/api/getTranslationURL", silent);
        StreamUnderTest s(cameraId, "");
        s.thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/getTranslationURL"), 2, 5000);
        const qint64 ms = s.close();
        QVERIFY2(ms < 1500, qPrintable(QString("close took %1 ms").arg(ms)));
        QTest::qWait(200);
        QVERIFY(s.errors.isEmpty());
    }

    // The same through a replaced address source.
    void archiveOpensAtTimeAndSpeed()
    {
        const QDateTime at = QDateTime::fromString("2026-12-01T10:20:30", Qt::ISODate);
        struct Call {
            int cameraId;
            QDateTime dateTime;
            QString format;
            double speed;
        };
        QList<Call> calls;
        QMutex callsMutex;
        const QString url = server->url("short.flv");
        FFmpegThread::setTranslationUrlFunction(
            [&](int id, const QDateTime& dt, const QString& format, bool, double speed, QString&) {
                QMutexLocker lock(&callsMutex);
                calls.append({id, dt, format, speed});
                return url;
            });
        StreamUnderTest s(cameraId, QString(), at, false, 2.0);
        s.thread->resize(160, 120, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        QVERIFY(Helper::isArchive);
        QTRY_COMPARE_WITH_TIMEOUT(s.finished, 1, 10000);
        QCOMPARE(s.errors, QStringList{"lost_connection"});
        QMutexLocker lock(&callsMutex);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().cameraId, cameraId);
        QCOMPARE(calls.first().dateTime, at);
        QCOMPARE(calls.first().format, QString("H264"));
        QCOMPARE(calls.first().speed, 2.0);
    }

    void errors_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::newRow("no link, portal gives none") << "not-found" << "not_find";
        QTest::newRow("server never answers") << "stall" << "not_connected";
        QTest::newRow("server refuses (503)") << "refuse" << "not_connected";
        QTest::newRow("nothing listens") << "closed-port" << "not_connected";
        QTest::newRow("local file address") << "file" << "not_connected";
        QTest::newRow("concat list address") << "concat" << "not_connected";
        QTest::newRow("cut mid-stream") << "cut" << "lost_connection";
    }

    void errors()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        QString link = server->url("h264.flv");
        setAppSetting("OpenInputTimeout", 1);
        if (situation == "not-found") {
            link = "";
            FFmpegThread::setTranslationUrlFunction(
                [](int, const QDateTime&, const QString&, bool, double, QString& e) {
                    e = "Camera is offline";
                    return QString();
                });
        } else if (situation == "stall") {
            server->setBehaviour(StreamServer::Behaviour::Stall);
        } else if (situation == "refuse") {
            server->setBehaviour(StreamServer::Behaviour::Refuse);
        } else if (situation == "closed-port") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            link = QString("http://127.0.0.1:%1/x.flv").arg(probe.serverPort());
            probe.close(); // nothing listens there now
        } else if (situation == "file") {
            link = QUrl::fromLocalFile(path("h264.flv")).toString();
        } else if (situation == "concat") {
            link = "concat:" + path("h264.flv") + "|" + path("h264.flv");
        } else if (situation == "cut") {
            server->setCutAfterMs(4000);
        }
        StreamUnderTest s(cameraId, link);
        s.thread->resize(64, 48, false);
        QElapsedTimer timer;
        timer.start();
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.errors.isEmpty(), 15000);
        QCOMPARE(s.errors, QStringList{error});
        if (situation == "stall") // the open time-out of 1 s, counted in whole seconds
            QVERIFY2(timer.elapsed() >= 1000, qPrintable(QString::number(timer.elapsed())));
        if (situation == "cut")
            QVERIFY(!s.frameSizes.isEmpty());
        QTest::qWait(100);
        QCOMPARE(s.finished, 0); // a live stream only reports the error
    }

    void tls_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<bool>("plays");
        QTest::newRow("self-signed is refused") << "self" << true << false;
        QTest::newRow("test CA not trusted") << "server" << false << false;
        QTest::newRow("trusted test CA plays") << "server" << true << true;
    }

    void tls()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, trustTestCa);
        QFETCH(bool, plays);
        const QString certs = dir.filePath("certs");
        if (!QFile::exists(certs + "/ca.pem")) {
            QString log;
            QVERIFY2(fixtures::makeCertificates(certs, &log), qPrintable(log));
        }
        StreamServer tlsServer;
        QVERIFY(tlsServer.addFile("h264.flv", path("h264.flv")));
        QVERIFY(tlsServer.listenTls(certs + "/" + certificate + ".pem", certs + "/" + certificate + ".key"));
        if (trustTestCa)
            setAppSetting("TlsCaFile", certs + "/ca.pem");
        setAppSetting("OpenInputTimeout", 5);
        StreamUnderTest s(cameraId, tlsServer.url("h264.flv"));
        QVERIFY(tlsServer.url("h264.flv").startsWith("https://"));
        s.thread->resize(64, 48, false);
        s.thread->start();
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 5, 10000);
            QVERIFY(s.errors.isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!s.errors.isEmpty(), 15000);
            QCOMPARE(s.errors, QStringList{"not_connected"});
            QVERIFY(s.frameSizes.isEmpty());
        }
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
        FFmpegThread thread(cameraId, QDateTime(), false, nullptr, false, QJsonObject(), 1.0, false);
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
        const int seen = s.frameSizes.size();
        QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= seen + 3, 10000);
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
        QSignalSpy connected(s.thread.get(), &FFmpegThread::onConnected);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), 10000);
        QTest::qWait(600);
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
        QTest::qWait(500);
        QCOMPARE(s.frameSizes.size(), 6);
        QCOMPARE(s.thread->getFramesInFlight(), quint64(6));
        s.thread->decrementOnFrameEmittedSignalsCount();
        QTRY_COMPARE_WITH_TIMEOUT(s.frameSizes.size(), 7, 5000);
        QTest::qWait(300);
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
        QTRY_VERIFY_WITH_TIMEOUT(!info.isEmpty(), 10000);
        QTest::qWait(2000);
        const QString line = info.last().first().toString();
        const QRegularExpression re(R"(^320x240 @ [ \d]\d\.\d fps @ +\d+ Kbps 000$)");
        QVERIFY2(re.match(line).hasMatch(), qPrintable(line));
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
        QSignalSpy connected(s.thread.get(), &FFmpegThread::onConnected);
        if (state == "waiting")
            s.thread->setRunTimeout(60000);
        if (state == "opening")
            server->setBehaviour(StreamServer::Behaviour::Stall);
        if (state == "buffering")
            Helper::bufferedVideoFrameCount = 1000;
        if (state == "failed")
            s.thread->cameras = cameraRecords(cameraId, "http://127.0.0.1:1/none.flv");
        s.thread->start();
        if (state == "waiting" || state == "opening") {
            QTest::qWait(500);
        } else if (state == "buffering") {
            QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty(), 10000);
            QTest::qWait(500);
            QVERIFY(s.frameSizes.isEmpty());
        } else if (state == "failed") {
            QTRY_VERIFY_WITH_TIMEOUT(!s.errors.isEmpty(), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 5, 10000);
            if (state == "stalled") {
                server->setPaused(true);
                QTest::qWait(1000);
            }
        }
        const QStringList errorsBefore = s.errors;
        const qint64 ms = s.close();
        // Bounded: the threads end through their stop flags and interrupt
        // callback, not through the last-resort terminate.
        QVERIFY2(ms < 1500, qPrintable(QString("close took %1 ms").arg(ms)));
        QTest::qWait(200);
        QCOMPARE(s.errors, errorsBefore);
        QCOMPARE(s.finished, 0);
    }

    void cleanupTestCase() { server.reset(); }
};

VANTREL_TEST_MAIN(TestFFmpegThread)
#include "tst_ffmpegthread.moc"
