// The stream thread against the paced stream server on 127.0.0.1: playback of
// H.264/H.265 in FLV and MPEG-TS, stream addresses from the camera record and
// the portal, archive opens, the error codes and TLS verification.

#include <QImage>
#include <QMutex>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QThread>

#include "portallogin.h"
#include "streamtestbase.h"
#include "testcameras.h"
#include "testenv.h"

namespace {
constexpr int cameraId = 42;
}

class TestFFmpegThread : public StreamTestBase
{
    Q_OBJECT

private slots:
    void initTestCase() { prepareFixtures(); }
    void cleanup() { resetAfterTest(); }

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
        QTest::qWait(1000); // past the start
        const int before = s.frameSizes.size();
        QTest::qWait(2000); // the span the pictures are counted in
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
        const QJsonArray cameras{portalCamera(cameraId, server->url("short.flv") + "?t=1")};
        QVERIFY(portallogin::startAndLogIn(portal, cameras));

        const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        StreamUnderTest s(cameraId, QString(), at, false, 2.0);
        s.thread->resize(160, 120, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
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
        QVERIFY(portallogin::startAndLogIn(portal, QJsonArray{portalCamera(cameraId, server->url("h264.flv"))}));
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
        QTest::qWait(200); // time for queued signals that must not exist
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
        std::mutex callsMutex;
        const QString url = server->url("short.flv");
        FFmpegThread::setTranslationUrlFunction(
            [&](int id, const QDateTime& dt, const QString& format, bool, double speed, QString&) {
                std::lock_guard<std::mutex> lock(callsMutex);
                calls.append({id, dt, format, speed});
                return url;
            });
        StreamUnderTest s(cameraId, QString(), at, false, 2.0);
        s.thread->resize(160, 120, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(s.finished, 1, 10000);
        QCOMPARE(s.errors, QStringList{"lost_connection"});
        std::lock_guard<std::mutex> lock(callsMutex);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().cameraId, cameraId);
        QCOMPARE(calls.first().dateTime, at);
        QCOMPARE(calls.first().format, QString("H264"));
        QCOMPARE(calls.first().speed, 2.0);
    }

    // With "HttpProxy" set, the stream is requested through the proxy.
    void throughHttpProxy()
    {
        StreamServer proxy;
        QVERIFY(proxy.addFile("h264.flv", path("h264.flv")));
        QVERIFY(proxy.listen());
        Helper::setSettings("HttpProxy", QString("http://127.0.0.1:%1").arg(proxy.port()));
        StreamUnderTest s(cameraId, "http://camera.invalid/h264.flv?token=1", QDateTime(), false);
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 5, 10000);
        Helper::setSettings("HttpProxy", "");
        QVERIFY(s.errors.isEmpty());
        QCOMPARE(proxy.totalConnections(), 1);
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
        testsettings::setApp("OpenInputTimeout", 1);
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
            link = fixtures::refusingUrl("x.flv");
            QVERIFY(!link.isEmpty());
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
        QTest::qWait(100); // time for a finish signal that must not come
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
            testsettings::setApp("TlsCaFile", certs + "/ca.pem");
        testsettings::setApp("OpenInputTimeout", 5);
        StreamUnderTest s(cameraId, tlsServer.url("h264.flv"));
        QVERIFY(tlsServer.url("h264.flv").startsWith("https://"));
        s.thread->resize(64, 48, false);
        s.thread->start();
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(s.frameSizes.size() >= 5, 10000);
            QVERIFY(s.errors.isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!s.errors.isEmpty(), 15000);
            QCOMPARE(s.errors, QStringList{"untrusted_certificate"});
            QVERIFY(s.frameSizes.isEmpty());
        }
    }

    // A stream whose audio sample rate stays unknown (its program lists an
    // AAC stream that never sends a packet) is opened again with fresh
    // portal links, at most five times, with the probe sizes FFmpeg's
    // default, 102400, 204800, 307200 and 409600 after the first 512000,
    // and then plays. (FFmpeg's reader only: the own HTTP-FLV reader takes
    // the rate from the FLV tags.)
    void unknownSampleRateReopens()
    {
        QString log;
        const QString full = path("silent-aac-full.ts");
        // Lossless noise, about 3 MB a second: the probes fill quickly at
        // the paced rate, and the last open still has video left to play.
        QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i",
                                      "nullsrc=s=320x240:r=25:d=3,geq=lum='random(1)*255':cb=128:cr=128", "-f",
                                      "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25", "-bf", "0",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-streamid", "0:256", "-streamid",
                                      "1:257", "-f", "mpegts", full},
                                     &log),
                 qPrintable(log));
        // Every transport packet of the audio PID (257) left out.
        QFile in(full);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QByteArray silent;
        int dropped = 0;
        for (int at = 0; at + 188 <= bytes.size(); at += 188) {
            const int pid = ((uchar(bytes[at + 1]) & 0x1f) << 8) | uchar(bytes[at + 2]);
            if (pid == 257)
                ++dropped;
            else
                silent.append(bytes.mid(at, 188));
        }
        QVERIFY(dropped > 0);
        in.close();
        QFile::remove(full);
        StreamServer local;
        QVERIFY(local.addData("silent-aac.ts", silent, StreamServer::Mode::PacedTs, false));
        QVERIFY(local.listen());

        fakeportal::FakePortal portal;
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", cameraId},
                                                                {"StreamURL", local.url("silent-aac.ts")}}});
        QVERIFY(portallogin::logIn(portal));

        // The stream thread writes each probe size it sets as a debug line,
        // before and after setting it.
        static QMutex linesMutex;
        static QList<int> probeLines;
        probeLines.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                static const QRegularExpression line("^max_analyze_duration= .*, probesize= (\\d+)$");
                const QRegularExpressionMatch match = line.match(text);
                if (match.hasMatch()) {
                    QMutexLocker lock(&linesMutex);
                    probeLines << match.captured(1).toInt();
                }
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        StreamUnderTest s(cameraId, local.url("silent-aac.ts"));
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!s.frameSizes.isEmpty(), 20000);
        QCOMPARE(portal.count("/api/getTranslationURL"), 5);
        for (const fakeportal::Request& r : portal.requests("/api/getTranslationURL")) {
            QCOMPARE(r.field("CameraID"), QString::number(cameraId));
            QVERIFY(!r.has("TS"));
        }
        QCOMPARE(local.totalConnections(), 6);
        QList<int> probeSizes;   // the sizes set: the first open's, then those of the reopens
        {
            QMutexLocker lock(&linesMutex);
            for (int i = 1; i < probeLines.size(); i += 2)
                probeSizes << probeLines.at(i);
        }
        QCOMPARE(probeSizes, (QList<int>{512000, 102400, 204800, 307200, 409600}));
        QCOMPARE(s.started.size(), 1);
        QCOMPARE(s.started.first().at(3).toInt(), 0);   // the rate never became known
    }

    void cleanupTestCase() { server.reset(); }
};

VANTREL_TEST_MAIN(TestFFmpegThread)
#include "tst_ffmpegthread.moc"
