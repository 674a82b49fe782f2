#include "testenv.h"

#include "mediacheck.h"
#include "overlaythread.h"
#include "queuedspy.h"
#include "fixtures.h"
#include "streamserver.h"
#include "testsettings.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>

namespace {

QString fixture(const QString& name)
{
    return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name;
}

// The watermark path as the download prepares it: two backslashes after the
// first character, for the graph parser and the movie filter's options.
QString preparedPath(const QString& path)
{
    return path.left(1) + "\\\\" + path.mid(1);
}

// Structural similarity of two videos, frame by frame ("All" of the ssim filter).
double ssim(const QString& a, const QString& b)
{
    QByteArray log;
    mediacheck::run("ffmpeg", {"-nostdin", "-hide_banner", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]ssim", "-f", "null", "-"},
                    &log);
    const int at = log.lastIndexOf("All:");
    return at < 0 ? 0 : log.mid(at + 4).split(' ').first().toDouble();
}

// Serves the H.264 + AAC fixture as "archive.flv".
bool serveArchive(StreamServer& server, StreamServer::Mode mode, bool loop)
{
    return server.addFile("archive.flv", fixture("h264_aac.flv"), mode, loop) && server.listen();
}

// A port on 127.0.0.1 with nothing listening.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TestOverlayThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void watermarkedLikeTheFfmpegTool();
    void unreachableInput_data();
    void unreachableInput();
    void outputRefused_data();
    void outputRefused();
    void archiveOverTls_data();
    void archiveOverTls();
    void stopWhileOpening();
    void stopMidRunLeavesPlayableFile();
    void pathTooLongRefused();

private:
    // Runs a transcoder to its end (bounded); false when it did not end.
    bool runToEnd(OverlayThread& thread, int timeoutMs = 60000)
    {
        thread.start();
        return ended(thread, timeoutMs);
    }
    // Waits, with the event loop running, for the thread to end. Its
    // finished() is emitted on the thread itself, so a spy on it would be
    // written from there while this thread reads it.
    static bool ended(QThread& thread, int timeoutMs)
    {
        return QTest::qWaitFor([&] { return thread.isFinished(); }, timeoutMs);
    }
    std::unique_ptr<OverlayThread> makeThread(const QString& url, const QString& output)
    {
        auto thread = std::make_unique<OverlayThread>();
        thread->url = url;
        thread->fileName = output;
        thread->watermarkPath = preparedPath(watermark);
        return thread;
    }

    QTemporaryDir dir;
    QString watermark;
};

void TestOverlayThread::initTestCase()
{
    QVERIFY(dir.isValid());

    watermark = dir.filePath("watermark.png");
    mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=48x24,format=rgba",
                               "-frames:v", "1", watermark});
    QVERIFY(QFile::exists(watermark));
}

void TestOverlayThread::watermarkedLikeTheFfmpegTool()
{
    const QString source = fixture("h264_aac.flv");
    StreamServer server;
    QVERIFY(serveArchive(server, StreamServer::Mode::Plain, false));
    const QString output = dir.filePath("watermarked.mp4");
    auto thread = makeThread(server.url("archive.flv"), output);
    QSignalSpy progress(thread.get(), &OverlayThread::downloadProgress);
    QSignalSpy states(thread.get(), &OverlayThread::stateChanged);
    QVERIFY(runToEnd(*thread));
    QCOMPARE(thread->resultCode.load(), 0);
    QVERIFY(!progress.isEmpty());
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.last().at(1).toInt(), 1);

    // The input's codec, size and frame count; the audio copied as it was.
    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("h264"));
    QCOMPARE(mediacheck::streamField(output, "v", "width"), mediacheck::streamField(source, "v", "width"));
    QCOMPARE(mediacheck::streamField(output, "v", "height"), mediacheck::streamField(source, "v", "height"));
    QCOMPARE(mediacheck::streamField(output, "v", "nb_read_frames", true),
             mediacheck::streamField(source, "v", "nb_read_frames", true));
    QCOMPARE(mediacheck::frameHashes(output, "a"), mediacheck::frameHashes(source, "a"));

    // The picture: as the ffmpeg tool draws the same graph.
    const QString description = QString::asprintf(OverlayThread::filterDescription,
                                                  preparedPath(watermark).toUtf8().constData());
    const QString reference = dir.filePath("reference.mp4");
    mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", source, "-vf", description, "-an",
                               "-c:v", "libx264", reference});
    QVERIFY(QFile::exists(reference));
    const double similarity = ssim(output, reference);
    QVERIFY2(similarity >= 0.95, qPrintable(QString::number(similarity)));
    // And it is no copy of the input: the watermark is there.
    QVERIFY(ssim(output, source) < similarity);
}

void TestOverlayThread::unreachableInput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("result");
    QTest::newRow("closed port") << QString("http://127.0.0.1:%1/archive.flv").arg(closedPort()) << 1;
    QTest::newRow("local file") << "file://" + fixture("h264_aac.flv") << 1;
    QTest::newRow("another protocol") << "rtmp://127.0.0.1:1/live" << 1;
}

void TestOverlayThread::unreachableInput()
{
    QFETCH(QString, url);
    QFETCH(int, result);
    const QString output = dir.filePath(QString("unreachable-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    auto thread = makeThread(url, output);
    thread->setOpenAttempts(3, 100);
    QVERIFY(runToEnd(*thread));
    QCOMPARE(thread->resultCode.load(), result);
    QVERIFY(!QFile::exists(output));
}

// An output the muxer cannot make or the disk cannot open fails the work
// with FFmpeg's code, after the input has opened; nothing is left behind.
void TestOverlayThread::outputRefused_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("result");
    QTest::newRow("folder missing") << "no-such-folder/out.mp4" << AVERROR(ENOENT);
    QTest::newRow("unknown container") << "out.unknownext" << AVERROR_UNKNOWN;
}

void TestOverlayThread::outputRefused()
{
    QFETCH(QString, output);
    QFETCH(int, result);
    StreamServer server;
    QVERIFY(serveArchive(server, StreamServer::Mode::Plain, false));
    const QString path = dir.filePath(output);
    auto thread = makeThread(server.url("archive.flv"), path);
    QVERIFY(runToEnd(*thread));
    QCOMPARE(thread->resultCode.load(), result);
    QVERIFY(!QFile::exists(path));
}

// An archive server over HTTPS is trusted through the authorities of
// "TlsCaFile", as the player's streams are; one that none vouches for is
// refused and nothing is written.
void TestOverlayThread::archiveOverTls_data()
{
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<int>("result");
    QTest::newRow("authority in TlsCaFile") << true << 0;
    QTest::newRow("unknown authority") << false << 1;
}

void TestOverlayThread::archiveOverTls()
{
    QFETCH(bool, withCa);
    QFETCH(int, result);
    const QString certs = dir.filePath("certs");
    if (!QFile::exists(certs + "/ca.pem")) {
        QString log;
        QVERIFY2(fixtures::makeCertificates(certs, &log), qPrintable(log));
    }
    testsettings::clearAll();
    if (withCa)
        testsettings::setApp("TlsCaFile", certs + "/ca.pem");
    StreamServer server;
    QVERIFY(server.addFile("archive.flv", fixture("h264_aac.flv"), StreamServer::Mode::Plain, false));
    QVERIFY(server.listenTls(certs + "/server.pem", certs + "/server.key"));
    const QString output = dir.filePath(QString("tls-%1.mp4").arg(withCa));
    auto thread = makeThread(server.url("archive.flv"), output);
    thread->setOpenAttempts(2, 100);
    QVERIFY(runToEnd(*thread));
    testsettings::clearAll();
    QCOMPARE(thread->resultCode.load(), result);
    QCOMPARE(QFile::exists(output), withCa);
}

void TestOverlayThread::stopWhileOpening()
{
    // A server that never answers, 60 attempts a second apart: a stop ends it.
    StreamServer server;
    QVERIFY(server.addFile("archive.flv", fixture("h264_aac.flv")));
    server.setBehaviour(StreamServer::Behaviour::Stall);
    QVERIFY(server.listen());
    const QString output = dir.filePath("stalled.mp4");
    auto thread = makeThread(server.url("archive.flv"), output);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(server.totalConnections() > 0, 10000);
    thread->stopFlag = true;
    QVERIFY(ended(*thread, 10000));
    QCOMPARE(thread->resultCode.load(), 1);
    QVERIFY(!QFile::exists(output));
}

void TestOverlayThread::stopMidRunLeavesPlayableFile()
{
    // An endless paced stream, stopped after a while.
    StreamServer server;
    QVERIFY(serveArchive(server, StreamServer::Mode::PacedFlv, true));
    const QString output = dir.filePath("stopped.mp4");
    auto thread = makeThread(server.url("archive.flv"), output);
    QueuedSpy progress(thread.get(), &OverlayThread::downloadProgress);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() > 60, 30000);
    thread->stopFlag = true;
    QVERIFY(ended(*thread, 30000));
    QCOMPARE(thread->resultCode.load(), 0);
    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("h264"));
    QVERIFY(mediacheck::streamField(output, "v", "nb_read_frames", true).toInt() > 0);
    QCOMPARE(mediacheck::streamField(output, "a", "codec_name"), QString("aac"));
}

void TestOverlayThread::pathTooLongRefused()
{
    // A path that does not fit the description is neither cut short nor used.
    StreamServer server;
    QVERIFY(serveArchive(server, StreamServer::Mode::Plain, false));
    const QString output = dir.filePath("longpath.mp4");
    auto thread = makeThread(server.url("archive.flv"), output);
    thread->watermarkPath = preparedPath(dir.path() + "/" + QString(400, 'w') + ".png");
    QVERIFY(runToEnd(*thread));
    QCOMPARE(thread->resultCode.load(), AVERROR(ENAMETOOLONG));
    QVERIFY(!QFile::exists(output));
}

VANTREL_TEST_CORE_MAIN(TestOverlayThread)
#include "tst_overlaythread.moc"
