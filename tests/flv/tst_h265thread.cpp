// The own HTTP-FLV reader's stream thread against the paced stream server on
// 127.0.0.1: live H.264 + AAC and H.265 (codec id 10) through player type 1,
// the inactivity report of a stalled server, TLS verification, bodies that
// are no FLV, and stopping.

#include "testenv.h"
#include "testsettings.h"

#include "apiclient.h"
#include "fakeportal.h"
#include "fixtures.h"
#include "h265thread.h"
#include "helper.h"
#include "portallogin.h"
#include "streamserver.h"
#include "streamthreadtest.h"
#include "testcameras.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// The expected start signals and addressChoice's portal callback both use this id; that callback
// gives an address for this id alone, so a thread asking with another one would get an empty
// string and play nothing.
constexpr int cameraId = Stream::cameraId;


} // namespace

// Three servers are started once and shared by the tests, while init puts the settings and the
// plain server back to a known state before each test or data row. A test picks a server address,
// builds a Stream around a reader thread, starts it and waits on the counters and lists the Stream
// collects. The portal address callback is static and init does not touch it, so a test that
// installs one also has to remove it, or later tests would get its answers.
class TestH265Thread : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The tests change the pause state and behaviour of this server alone, which is why init
    // resets no other.
    std::unique_ptr<StreamServer> server;
    // Uses the certificate that is expected to pass once ca.pem is set as TlsCaFile.
    std::unique_ptr<StreamServer> tlsServer;
    // Uses a certificate that must be refused even when the test CA is trusted.
    std::unique_ptr<StreamServer> selfSigned;

    QString fixture(const QString& name) const { return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name; }

private slots:
    // Qt Test runs this once before the tests, and a failure here keeps them from running. The
    // certificates have to be made first, because both listenTls calls read their files from dir.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QString log;
        QVERIFY2(fixtures::makeCertificates(dir.path(), &log), qPrintable(log));
        server = std::make_unique<StreamServer>();
        // The first argument is the name that tests pass to url(), and it can differ from the
        // fixture's file name. The name nothing.flv must stay unregistered, as noFlvIsAnError asks
        // for it.
        QVERIFY(server->addFile("h264_aac.flv", fixture("h264_aac.flv")));
        QVERIFY(server->addFile("h265.flv", fixture("h265_320x240.flv")));
        QVERIFY(server->addFile("h265_odd.flv", fixture("h265_322x242.flv")));
        QVERIFY(server->addFile("mp3.flv", fixture("h264_mp3.flv")));
        QVERIFY(server->listen());
        tlsServer = std::make_unique<StreamServer>();
        QVERIFY(tlsServer->addFile("h265.flv", fixture("h265_320x240.flv")));
        QVERIFY(tlsServer->listenTls(dir.filePath("server.pem"), dir.filePath("server.key")));
        selfSigned = std::make_unique<StreamServer>();
        QVERIFY(selfSigned->addFile("h265.flv", fixture("h265_320x240.flv")));
        QVERIFY(selfSigned->listenTls(dir.filePath("self.pem"), dir.filePath("self.key")));
    }

    // Qt Test calls this before every test function and again before every data row, so a row can
    // change settings without undoing them.
    void init()
    {
        Helper::setSettings("player-type", "1");
        Helper::setSettings("show-fps", true);
        Helper::setSettings("CameraInactivityReconnectTimeout", QString());
        // The second row of certificates sets the test CA and the third expects a refusal without
        // it; if the value stayed, the third row would play.
        testsettings::setApp("TlsCaFile", QString());
        // stalledServerIsReported leaves the server paused, and noFlvIsAnError and stopsPromptly
        // leave it refusing or stalling. Without these two resets the next test that needs
        // pictures would time out.
        server->setPaused(false);
        server->setBehaviour(StreamServer::Behaviour::Serve);
    }

    // The reader class is fixed when createStreamThread is called, so the setting has to be
    // written before each call; changing it later does not affect the first thread. Neither thread
    // is started.
    void playerTypeChoosesTheReader()
    {
        QLabel label;
        Helper::setSettings("player-type", "0");
        std::unique_ptr<FFmpegThread> plain(createStreamThread(testStream(1, false), {}, 1.0, false));
        QVERIFY(!qobject_cast<H265Thread*>(plain.get()));
        Helper::setSettings("player-type", "1");
        std::unique_ptr<FFmpegThread> own(createStreamThread(testStream(1, false), {}, 1.0, false));
        QVERIFY(qobject_cast<H265Thread*>(own.get()));
    }

    void playsLive_data()
    {
        QTest::addColumn<QString>("name");
        // Camera id, width, height, sample rate and channel count, in the order of the start
        // signal. The H.265 rows expect 0 and 0 for the sound.
        QTest::addColumn<QVariantList>("started");
        QTest::addColumn<QString>("infoEnd");
        QTest::newRow("H.264 + AAC") << "h264_aac.flv" << QVariantList{cameraId, 320, 240, 44100, 2} << "010";
        QTest::newRow("H.264 + MP3") << "mp3.flv" << QVariantList{cameraId, 176, 144, 44100, 2} << "010";
        QTest::newRow("H.265") << "h265.flv" << QVariantList{cameraId, 320, 240, 0, 0} << "110";
        // H.265 codes whole blocks of at least 8 pixels, so 322x242 needs a larger coded picture,
        // at least 328x248, that is cropped for display. The cropped size is the one that must be
        // reported.
        QTest::newRow("H.265 322x242") << "h265_odd.flv" << QVariantList{cameraId, 322, 242, 0, 0} << "110";
    }
    void playsLive()
    {
        QFETCH(QString, name);
        QFETCH(QVariantList, started);
        QFETCH(QString, infoEnd);
        // The query string must survive: the address in the connected signal is compared with it
        // included.
        Stream s(server->url(name) + "?session=abc");
        QVERIFY(qobject_cast<H265Thread*>(s.thread.get()));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 10, 10000);
        // The same size is expected from 320x240, 176x144 and 322x242 sources, so pictures arrive
        // neither in the stream's own size nor fitted to its aspect ratio.
        QCOMPARE(s.frameSize, QSize(160, 120));
        // Compared after at least ten frames with a list of one entry, so a start signal repeated
        // during playback would fail.
        QCOMPARE(s.started, QList<QVariantList>{started});
        QCOMPARE(s.connected, QStringList{server->url(name) + "?session=abc"});
        QVERIFY2(s.errors.isEmpty(), qPrintable(s.errors.join(",")));
        QVERIFY(s.thread->reading);
        QTRY_VERIFY_WITH_TIMEOUT(!s.info.isEmpty(), 3000);
        QVERIFY2(s.info.last().endsWith(infoEnd), qPrintable(s.info.last()));
        s.close();
        // Checked again after closing, because a deliberate stop must not be reported as an error.
        QVERIFY(s.errors.isEmpty());
    }

    // With the inactivity setting, a server that stops sending is reported
    // as "not_connected" after the period, and again every period.
    void stalledServerIsReported()
    {
        Helper::setSettings("CameraInactivityReconnectTimeout", QString("1"));
        Stream s(server->url("h264_aac.flv"));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 5, 10000);
        // Nothing may be reported while data flows, so the errors counted below come from the
        // pause.
        QVERIFY(s.errors.isEmpty());
        server->setPaused(true);
        // With a period of 1 second, two reports are due roughly 2 seconds after the pause; 6
        // seconds leaves room for a slow machine. Waiting for two shows that the report repeats.
        QTRY_VERIFY_WITH_TIMEOUT(s.errors.size() >= 2, 6000);
        // The number of reports depends on timing, so the set drops duplicates and checks just
        // that no other code appeared.
        QCOMPARE(QSet<QString>(s.errors.begin(), s.errors.end()), QSet<QString>{"not_connected"});
    }

    void certificates_data()
    {
        QTest::addColumn<bool>("selfSignedServer");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<bool>("plays");
        QTest::newRow("self-signed refused") << true << false << false;
        QTest::newRow("self-signed refused, test CA trusted") << true << true << false;
        // Same server as the next row; the two differ only in the trusted CA, so together they
        // show that TlsCaFile decides.
        QTest::newRow("unknown CA refused") << false << false << false;
        QTest::newRow("test CA trusted") << false << true << true;
    }
    void certificates()
    {
        QFETCH(bool, selfSignedServer);
        QFETCH(bool, trustTestCa);
        QFETCH(bool, plays);
        if (trustTestCa)
            testsettings::setApp("TlsCaFile", dir.filePath("ca.pem"));
        // The CA setting above is written before the Stream exists, so the thread has it from its
        // start.
        StreamServer* tls = selfSignedServer ? selfSigned.get() : tlsServer.get();
        Stream s(tls->url("h265.flv"));
        s.start();
        if (plays) {
            QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 5, 10000);
            QVERIFY(s.errors.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(s.errors.size(), 1, 10000);
            QCOMPARE(s.errors.first(), QString("untrusted_certificate"));
            QTest::qWait(300); // time for pictures that should not come
            QCOMPARE(s.frames, 0);
            // The refusal has to come before the stream is opened, so no start signal may precede
            // it.
            QVERIFY(s.started.isEmpty());
        }
    }

    // A server that answers with something else than FLV.
    void noFlvIsAnError()
    {
        server->setBehaviour(StreamServer::Behaviour::Refuse);
        Stream live(server->url("h264_aac.flv"));
        live.start();
        QTRY_COMPARE_WITH_TIMEOUT(live.errors.size(), 1, 10000);
        QCOMPARE(live.errors.first(), QString("not_connected"));
        QVERIFY(live.started.isEmpty());
        // A live stream has no end to report, unlike the archive open below, which must finish
        // once after its error.
        QCOMPARE(live.finished, 0);

        // The valid time in the second argument makes this an archive open. Its address comes from
        // the callback below and not from the link, so the callback must be installed before
        // start().
        Stream unknown(server->url("nothing.flv"), QDateTime::currentDateTime().addSecs(-60));
        FFmpegThread::setTranslationUrlFunction([&](int, const QDateTime&, const QString&, bool, double, QString&) {
            return server->url("nothing.flv");
        });
        unknown.start();
        QTRY_COMPARE_WITH_TIMEOUT(unknown.errors.size(), 1, 10000);
        QCOMPARE(unknown.errors.first(), QString("not_connected"));
        QTRY_COMPARE_WITH_TIMEOUT(unknown.finished, 1, 3000); // archive: the end follows the error
        FFmpegThread::setTranslationUrlFunction({});
    }

    // What a stream that cannot be opened reports: the same codes as the
    // FFmpeg reader, except that the portal's own text (a nearest-archive
    // time, say) is passed on when it gave no address.
    void openFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing listens") << "closed-port" << "not_connected";
        QTest::newRow("no link, portal gives none") << "no-link" << "not_find";
        QTest::newRow("no link, portal's text") << "portal-text" << "Камера отключена";
    }
    void openFailures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, error);
        // Stays empty in the two no-link rows, which makes the thread ask the portal callback. The
        // closed-port row fills it and fails on connecting instead.
        QString link;
        if (situation == "closed-port") {
            link = fixtures::refusingUrl("x.flv");
            QVERIFY(!link.isEmpty());
        }
        // In the portal-text row the expected error is itself the text the portal gives. In the
        // no-link row the text is empty and the thread must supply not_find on its own.
        const QString portalText = situation == "portal-text" ? error : QString();
        FFmpegThread::setTranslationUrlFunction(
            [portalText](int, const QDateTime&, const QString&, bool, double, QString& e) {
                // The last parameter carries the portal's text back to the thread, while the empty
                // return value says there is no address.
                e = portalText;
                return QString();
            });
        Stream s(link);
        s.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.errors.size(), 1, 10000);
        FFmpegThread::setTranslationUrlFunction({});
        QCOMPARE(s.errors.first(), error);
        QVERIFY(s.started.isEmpty());
    }

    // Where the address comes from: the camera's own record for live, the
    // portal for the archive and whenever the record has no link.
    // Where the stream comes from, on both readers: a live open plays the
    // link it was given; without one, and for every archive open, the portal
    // is asked. (Which link a camera record gives is CameraStream's choice.)
    void addressChoice_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<bool>("withLink");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<int>("portalCalls");
        for (const QString type : {"0", "1"}) {
            const QByteArray name = "type " + type.toLatin1() + ": ";
            QTest::newRow(name + "live link, no portal call") << type << true << false << 0;
            QTest::newRow(name + "no link: portal") << type << false << false << 1;
            // The link is given here too, so a reader that preferred it would show up twice: 0
            // calls instead of 1, and the link's address in connected.
            QTest::newRow(name + "archive: portal, never the link") << type << true << true << 1;
        }
    }
    void addressChoice()
    {
        QFETCH(QString, playerType);
        QFETCH(bool, withLink);
        QFETCH(bool, archive);
        QFETCH(int, portalCalls);
        Helper::setSettings("player-type", playerType);
        // H.264 on both sides: the FFmpeg reader knows no H.265 in FLV.
        const QString linkUrl = server->url("mp3.flv"), portalUrl = server->url("h264_aac.flv");
        // Atomic because the callback may run on the reader's thread while the test reads the
        // count.
        std::atomic<int> calls{0};
        FFmpegThread::setTranslationUrlFunction([&](int id, const QDateTime&, const QString& format, bool, double,
                                                    QString&) {
            ++calls;
            // A wrong camera id or format gets no address, so the wait for a first frame also
            // checks the arguments of the request.
            return id == cameraId && format == "H264" ? portalUrl : QString();
        });
        // Removes the callback on every way out, including the early return of a failed check.
        // Locals are destroyed in reverse order, so s goes first, then the callback, and last the
        // count and address it holds by reference.
        struct RestorePortal {
            ~RestorePortal() { FFmpegThread::setTranslationUrlFunction({}); }
        } restore;
        Stream s(withLink ? linkUrl : QString(), archive ? QDateTime::currentDateTime().addSecs(-600) : QDateTime());
        QCOMPARE(qobject_cast<H265Thread*>(s.thread.get()) != nullptr, playerType == "1");
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 1, 10000);
        QCOMPARE(int(calls), portalCalls);
        QCOMPARE(s.connected, QStringList{portalCalls ? portalUrl : linkUrl});
    }

    // An archive open asks the portal with the player's direction; a time
    // without recording gets the portal's text in onError, then onFinished.
    void archiveFromPortal_data()
    {
        QTest::addColumn<bool>("reverse");
        QTest::newRow("forward") << false;
        QTest::newRow("reverse") << true;
    }
    void archiveFromPortal()
    {
        QFETCH(bool, reverse);
        // No callback is installed in this test, so the address request goes to the fake portal,
        // where it can be inspected.
        fakeportal::FakePortal portal;
        QVERIFY(portallogin::startAndLogIn(portal, QJsonArray{portalCamera(cameraId, server->url("h265.flv"))}));

        Stream s(QString(), QDateTime::currentDateTime().addSecs(-3600), reverse);
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 1, 10000);
        const QList<fakeportal::Request> requests = portal.requests("/api/getTranslationURL");
        QCOMPARE(requests.size(), 1);
        // The presence of the key is compared, not its value: a forward open must leave Reverse
        // out altogether.
        QCOMPARE(requests.first().has("Reverse"), reverse);
        s.close();

        // Replaced after the first stream is closed, so just the second open meets the error
        // reply, which carries a text and no address.
        portal.setRoute("/api/getTranslationURL", [](const fakeportal::Request&) {
            return fakeportal::Reply::json(QJsonObject{{"ErrorCode", 5}, {"Error", "2026-12-16 10:00:00"}});
        });
        Stream missing(QString(), QDateTime::currentDateTime().addSecs(-7200));
        missing.start();
        // The end follows the error, so once it is seen the error list can be compared without
        // another wait.
        QTRY_COMPARE_WITH_TIMEOUT(missing.finished, 1, 10000);
        QCOMPARE(missing.errors.size(), 1);
        QVERIFY2(!missing.errors.first().isEmpty(), "the portal's text reaches the player");
        QVERIFY(missing.started.isEmpty());
    }

    // Only http and https addresses are requested.
    void otherSchemesFail()
    {
        // playsLive plays this same fixture over HTTP, so the failure expected here is due to the
        // scheme and not to the content.
        Stream s("file://" + fixture("h264_aac.flv"));
        s.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.errors.size(), 1, 5000);
        QCOMPARE(s.errors.first(), QString("not_connected"));
        QCOMPARE(s.frames, 0);
        QVERIFY(s.started.isEmpty());
    }

    // Covers two moments of stopping: in the middle of playback, where close() must return within
    // 3 seconds, and straight after start() against a stalling server, where no error may be
    // reported.
    void stopsPromptly()
    {
        Stream s(server->url("h265.flv"));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 3, 10000);
        QElapsedTimer timer;
        timer.start();
        s.close();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));

        // Stopped before the address is known: no signal at all.
        server->setBehaviour(StreamServer::Behaviour::Stall);
        Stream early(server->url("h265.flv"));
        early.start();
        early.close();
        QTest::qWait(200); // time for queued signals that should not exist
        QVERIFY(early.errors.isEmpty());
    }
};

VANTREL_TEST_MAIN(TestH265Thread)
#include "tst_h265thread.moc"
