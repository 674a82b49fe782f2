// Streams from muxers other than the ffmpeg tool (GStreamer's flvmux) and the
// situations live cameras bring, through both player types against the paced
// stream server on 127.0.0.1: B-frames that share timestamp 0, sound whose
// rate and channels onMetaData does not name, a picture size that changes
// with a new sequence header, H.265 whose parameter sets travel only in the
// configuration record, a live stream joined between key frames whose first
// onMetaData names no video, the server going away and coming back, and an
// HTTP error page. Decoder errors are counted through FFmpeg's log.

#include "testenv.h"

#include "avutil.h"
#include "decodererrors.h"
#include "helper.h"
#include "streamerror.h"
#include "streamserver.h"
#include "streamthreadtest.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

QString fixture(const QString& name)
{
    return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name;
}

void usePlayerType(int type)
{
    Helper::setSettings("player-type", QString::number(type));
}

// What the stream reported that a clean play does not: its errors and the
// decoders' ("" for none).
QString faults(const Stream& s)
{
    QString text = s.errors.isEmpty() ? QString() : "stream errors: " + s.errors.join(",") + "\n";
    if (decodererrors::count() > 0)
        text += QString("%1 decoder errors: ").arg(decodererrors::count()) + decodererrors::lines();
    return text;
}

// Rows "type 0" and "type 1" of a column "type".
void playerTypeRows()
{
    QTest::addColumn<int>("type");
    QTest::newRow("type 0") << 0;
    QTest::newRow("type 1") << 1;
}

// Mean brightness of a picture, 0..255.
int brightness(const QImage& image)
{
    if (image.isNull())
        return -1;
    const QImage small = image.scaled(16, 12).convertToFormat(QImage::Format_Grayscale8);
    qint64 sum = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x)
            sum += small.constScanLine(y)[x];
    return int(sum / (small.width() * small.height()));
}

// Opens a stream again `stepMs` after each failure, as the player's back-off
// does, and keeps what every open went through.
struct Reopener
{
    struct Attempt
    {
        qint64 startedMs = 0;
        QStringList errors;
    };

    QObject context; // goes last: pending reopens go with it
    QString url;
    int stepMs;
    QElapsedTimer clock;
    QList<Attempt> attempts;
    std::unique_ptr<Stream> current;

    Reopener(const QString& url, int stepMs) : url(url), stepMs(stepMs) { clock.start(); }
    ~Reopener() { current.reset(); }

    void open()
    {
        current.reset();
        current = std::make_unique<Stream>(url);
        attempts << Attempt{clock.elapsed(), {}};
        const int index = attempts.size() - 1;
        current->errorHook = [this, index](const QString& error) {
            attempts[index].errors << error;
            if (attempts[index].errors.size() == 1)
                QTimer::singleShot(stepMs, &context, [this] { open(); });
        };
        current->start();
    }
};

} // namespace

class TestFlvStreams : public QObject
{
    Q_OBJECT

    std::unique_ptr<StreamServer> server;

private slots:
    void initTestCase()
    {
        // The stream threads' own log filter first: the counter replaces it.
        av::installLogFilter();
        decodererrors::install();
        server = std::make_unique<StreamServer>();
        QVERIFY(server->addFile("gst_aac.flv", fixture("gst_h264_aac.flv")));
        QVERIFY(server->addFile("gst_mp3.flv", fixture("gst_h264_mp3.flv")));
        QVERIFY(server->addFile("ffmpeg_aac.flv", fixture("h264_aac.flv")));
        QVERIFY(server->addFile("record_only.flv", fixture("h265_record_only.flv")));
        QVERIFY(server->addFile("in_band.flv", fixture("h265_320x240.flv")));
        QVERIFY(server->addFile("size.flv", fixture("gst_size_change.flv")));
        QVERIFY(server->addFile("joined.flv", fixture("gst_joined_late.flv")));
        QVERIFY(server->addData("page.html", "<html><body>Camera offline</body></html>", StreamServer::Mode::Plain));
        QVERIFY(server->listen());
    }

    void init()
    {
        Helper::setSettings("CameraInactivityReconnectTimeout", QString());
        decodererrors::reset();
    }

    void cleanupTestCase() { usePlayerType(0); }

    // The stream plays past its first loop without a decoder error, and the
    // start carries the rate and channels the sound really has.
    void plays_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariantList>("started");
        const int id = Stream::cameraId;
        for (int type : {0, 1}) {
            const QString t = QString("type %1, ").arg(type);
            QTest::newRow(qPrintable(t + "flvmux: B-frames at timestamp 0, AAC 48 kHz stereo, no rate keys"))
                << type << "gst_aac.flv" << QVariantList{id, 320, 240, 48000, 2};
            QTest::newRow(qPrintable(t + "flvmux: MP3 22050 Hz mono, no rate keys"))
                << type << "gst_mp3.flv" << QVariantList{id, 320, 240, 22050, 1};
            QTest::newRow(qPrintable(t + "ffmpeg: B-frames, AAC 44100 Hz stereo"))
                << type << "ffmpeg_aac.flv" << QVariantList{id, 320, 240, 44100, 2};
        }
        QTest::newRow("type 1, H.265, parameter sets in the configuration record only")
            << 1 << "record_only.flv" << QVariantList{id, 320, 240, 0, 0};
        QTest::newRow("type 1, H.265, parameter sets in-band too")
            << 1 << "in_band.flv" << QVariantList{id, 320, 240, 0, 0};
    }
    void plays()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(QVariantList, started);
        usePlayerType(type);
        Stream s(server->url(name));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 60, 15000);
        QCOMPARE(s.started.size(), 1);
        QCOMPARE(s.started.first(), started);
        QVERIFY2(faults(s).isEmpty(), qPrintable(faults(s)));
    }

    // 854x480 colour bars, then 1280x720 (a ball on black) with a new
    // sequence header, looping: each part shows its own picture, and no
    // frame is decoded with the other part's parameter sets.
    void sizeChange_data() { playerTypeRows(); }
    void sizeChange()
    {
        QFETCH(int, type);
        usePlayerType(type);
        Stream s(server->url("size.flv"));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 5 && brightness(s.lastFrame) > 80, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 30 && brightness(s.lastFrame) < 30, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 55 && brightness(s.lastFrame) > 80, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 80 && brightness(s.lastFrame) < 30, 10000);
        QVERIFY2(faults(s).isEmpty(), qPrintable(faults(s)));
    }

    // Joined 400 ms into a live stream: onMetaData names the audio codec
    // only, video begins between key frames. The picture comes with the next
    // key frame (600 ms in), with nothing decoded before it.
    void joinedLate()
    {
        usePlayerType(1);
        Stream s(server->url("joined.flv"));
        s.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 1, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 20, 5000);
        QCOMPARE(s.started, (QList<QVariantList>{{Stream::cameraId, 0, 0, 48000, 2}}));
        QVERIFY2(faults(s).isEmpty(), qPrintable(faults(s)));
    }

    // The server goes away mid-stream and comes back on its port after five
    // failed opens: the stream reports the loss once, and the first open
    // after the server is back (one back-off step) shows the picture again.
    void serverLostAndBack_data() { playerTypeRows(); }
    void serverLostAndBack()
    {
        QFETCH(int, type);
        usePlayerType(type);
        StreamServer local;
        QVERIFY(local.addFile("cam.flv", fixture("gst_h264_aac.flv")));
        QVERIFY(local.listen());
        const quint16 port = local.port();

        Reopener reopener(local.url("cam.flv"), 1000);
        reopener.open();
        QTRY_VERIFY_WITH_TIMEOUT(reopener.current->frames >= 5, 10000);
        QCOMPARE(reopener.attempts.size(), 1);

        local.close();
        QTRY_VERIFY_WITH_TIMEOUT(reopener.attempts.size() >= 2, 10000);
        QCOMPARE(reopener.attempts.first().errors, QStringList{"lost_connection"});

        // Failed opens while the server is away.
        const auto failedOpens = [&reopener] {
            return std::count_if(reopener.attempts.cbegin(), reopener.attempts.cend(),
                                 [](const Reopener::Attempt& attempt) { return !attempt.errors.isEmpty(); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(failedOpens() >= 5, 30000);
        QVERIFY(local.listen(port));
        const qint64 backMs = reopener.clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(reopener.current->frames >= 5, 1000 + 10000);
        // No open after the server is back failed: the picture came with the
        // first one (or with one that began just before and connected after).
        int opensSinceBack = 0;
        int failedSinceBack = 0;
        for (const Reopener::Attempt& attempt : reopener.attempts) {
            if (attempt.startedMs >= backMs) {
                ++opensSinceBack;
                failedSinceBack += !attempt.errors.isEmpty();
            }
        }
        QVERIFY(opensSinceBack <= 1);
        QCOMPARE(failedSinceBack, 0);
        QVERIFY(reopener.attempts.last().errors.isEmpty());
    }

    // A camera that hangs: 5 s into each connection its server sends
    // nothing more and keeps the connection open. By default the live stream
    // is reported lost within the stall time-out of its last data, and the
    // reopen (one back-off step later) plays again; an archive stream of the
    // same server, silent as at a slow speed, is left waiting. With the
    // inactivity setting, its period rules instead, for both streams.
    void stalledStream_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("settingS");
        for (int type : {0, 1}) {
            const QString t = QString("type %1, ").arg(type);
            QTest::newRow(qPrintable(t + "ffmpeg muxer, default")) << type << "h264_aac.flv" << 0;
            QTest::newRow(qPrintable(t + "flvmux, default")) << type << "gst_h264_aac.flv" << 0;
            QTest::newRow(qPrintable(t + "ffmpeg muxer, inactivity setting 2 s")) << type << "h264_aac.flv" << 2;
        }
    }
    void stalledStream()
    {
        QFETCH(int, type);
        QFETCH(QString, file);
        QFETCH(int, settingS);
        usePlayerType(type);
        if (settingS > 0)
            Helper::setSettings("CameraInactivityReconnectTimeout", QString::number(settingS));
        const int boundMs = settingS > 0 ? settingS * 1000 : streamerror::liveStallTimeoutMs;
        const QString expected = settingS > 0 ? "not_connected" : "lost_connection";
        StreamServer local;
        QVERIFY(local.addFile("cam.flv", fixture(file)));
        local.setStallAfterMs(5000);
        QVERIFY(local.listen());
        FFmpegThread::setTranslationUrlFunction(
            [url = local.url("cam.flv")](int, const QDateTime&, const QString&, bool, double, QString&) {
                return url;
            });

        // When the first open last showed a picture and reported its error.
        qint64 lastFrameMs = 0;
        qint64 errorMs = 0;
        Reopener live(local.url("cam.flv"), 1000);
        live.open();
        QObject::connect(live.current->thread.get(), qOverload<int, QPixmap>(&FFmpegThread::onFrame), &live.context,
                         [&] { lastFrameMs = live.clock.elapsed(); });
        QObject::connect(live.current->thread.get(), &FFmpegThread::onError, &live.context, [&] {
            if (errorMs == 0)
                errorMs = live.clock.elapsed();
        });
        Stream archive("", QDateTime::currentDateTime().addSecs(-600));
        archive.start();
        QTRY_VERIFY_WITH_TIMEOUT(live.current->frames >= 5 && archive.frames >= 5, 10000);

        // Lost once, within the bound after the server went silent (5 s
        // after the open), never before it.
        QTRY_VERIFY_WITH_TIMEOUT(live.attempts.size() >= 2, 5000 + boundMs + 3000);
        QCOMPARE(live.attempts.first().errors.first(), expected);
        const qint64 silentMs = errorMs - live.attempts.first().startedMs - 5000;
        qInfo("type %d: last picture at %lld ms, error %lld ms after the server went silent", type, lastFrameMs,
              silentMs);
        QVERIFY2(lastFrameMs >= 4000, qPrintable(QString::number(lastFrameMs)));
        QVERIFY2(silentMs >= boundMs - 1000 && silentMs <= boundMs + 1500, qPrintable(QString::number(silentMs)));

        // The reopen plays: pictures of the new connection.
        QTRY_VERIFY_WITH_TIMEOUT(live.current->frames >= 5, 10000);
        QVERIFY(live.current->errors.isEmpty());
        QVERIFY(local.totalConnections() >= 3); // the archive's, the live stream's first and its reopen

        if (settingS > 0) {
            // The setting rules the archive stream too.
            QTRY_VERIFY_WITH_TIMEOUT(!archive.errors.isEmpty(), 5000);
            QCOMPARE(archive.errors.first(), QString("not_connected"));
        } else {
            // The archive stream waits on: nothing reported until well past
            // the bound of its silence.
            const bool reported = QTest::qWaitFor([&] { return !archive.errors.isEmpty(); },
                                                  int(qMax<qint64>(0, 5000 + boundMs + 2000 - live.clock.elapsed())));
            QVERIFY2(!reported, qPrintable(archive.errors.join(",")));
            QCOMPARE(archive.finished, 0);
            QVERIFY(archive.thread->reading);
        }
        FFmpegThread::setTranslationUrlFunction({});
    }

    // An HTTP error page is an address error (the player says the camera
    // does not answer); a page that comes as a stream is no FLV.
    void errorPage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("404 with an HTML body") << "missing.flv" << "";
        QTest::newRow("200 with an HTML body") << "page.html" << "not_connected";
    }
    void errorPage()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        usePlayerType(1);
        Stream s(server->url(name));
        s.start();
        QTRY_COMPARE_WITH_TIMEOUT(s.errors.size(), 1, 10000);
        QCOMPARE(s.errors.first(), error);
        QTest::qWait(300); // proves no second error or start follows
        QCOMPARE(s.errors.size(), 1);
        QVERIFY(s.started.isEmpty());
        QCOMPARE(s.finished, 0);
    }
};

VANTREL_TEST_MAIN(TestFlvStreams)
#include "tst_flvstreams.moc"
