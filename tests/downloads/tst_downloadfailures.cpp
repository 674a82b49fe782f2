// Downloads from the fake portal's archive addresses in all three modes when
// things go wrong: a disk that fills up, a body without a length that is cut,
// a server that stops sending (early or after megabytes), a download folder
// removed while the file arrives, G.711 audio, a missing archive. A download is
// "Загружено" only with every byte in its file, and a failure says why.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "archiveserver.h"
#include "downloadslist.h"
#include "downloadthread.h"
#include "fakeportal.h"
#include "logcatcher.h"
#include "mediacheck.h"
#include "testenv.h"
#include "testsettings.h"

using fakeportal::DownloadMode;
Q_DECLARE_METATYPE(fakeportal::DownloadMode)

namespace {

const QDateTime kStart(QDate(2026, 12, 5), QTime(14, 30, 0));

enum class Mode { Raw, Flv, Watermark };

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// A tmpfs of 1 MiB mounted on a folder of its own while it lives, so that
// the disk fills up for real; unmounted (and its folder removed) whatever
// the test's outcome.
struct SmallDisk
{
    QTemporaryDir folder;
    bool mounted = false;
    QString error;
    SmallDisk()
    {
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=1M", "tmpfs", folder.path()});
        mounted = mount.waitForFinished(10000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
        if (!mounted)
            error = QString::fromLocal8Bit(mount.readAllStandardError());
    }
    ~SmallDisk()
    {
        if (!mounted)
            return;
        QProcess umount;
        umount.start("umount", {folder.path()});
        if (!umount.waitForFinished(10000) || umount.exitCode() != 0) {
            // Something still holds a file there: detach it all the same.
            QProcess lazy;
            lazy.start("umount", {"-l", folder.path()});
            lazy.waitForFinished(10000);
        }
    }
};

} // namespace

Q_DECLARE_METATYPE(Mode)

class TestDownloadFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void diskFull_data();
    void diskFull();
    void bodyWithoutLength_data();
    void bodyWithoutLength();
    void stall_data();
    void stall();
    void folderRemoved_data();
    void folderRemoved();
    void g711Audio_data();
    void g711Audio();
    void notFound_data();
    void notFound();

private:
    // Starts a download of `path` on the portal in `mode`; the output file.
    QString start(const QString& path, Mode mode)
    {
        const QString url = portal.baseUrl() + path + "?token=t";
        return downloads.startNew(url, QDateTime::currentDateTime(), 7, "Вход", kStart, 1,
                                  mode == Mode::Watermark ? markPath : QString(), mode == Mode::Raw);
    }
    // Waits for the end of `file`; the states its record went through.
    // `quietMs`: how long the record showed no new bytes before the end.
    QStringList waitForEnd(const QString& file, int timeoutMs, qint64* quietMs = nullptr);
    static QString pathFor(Mode mode) { return mode == Mode::Raw ? "/download/7.mp4" : "/download/7.flv"; }
    QByteArray bodyFor(Mode mode) const { return mode == Mode::Raw ? mp4 : flv; }

    fakeportal::FakePortal portal;
    QTemporaryDir work;
    QTemporaryDir* folder = nullptr;
    QString markPath;
    QByteArray flv;     // 12 s of H.264 and AAC, with its duration in the metadata
    QByteArray mp4;     // the same as an MP4 file
    QByteArray bigFlv;  // about 3 MB: more than the small disk holds
    QByteArray bigMp4;
};

void TestDownloadFailures::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(portal.start());
    const auto make = [this](const QString& name, const QStringList& args) {
        const QString path = work.filePath(name);
        mediacheck::run("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + args + QStringList{path}, nullptr,
                        120000);
        return fileBytes(path);
    };
    const QStringList small{"-f", "lavfi", "-i", "testsrc2=s=128x96:r=10", "-f", "lavfi", "-i",
                            "sine=f=440:r=44100", "-t", "12", "-c:v", "libx264", "-g", "10",
                            "-pix_fmt", "yuv420p", "-c:a", "aac"};
    flv = make("long.flv", small + QStringList{"-f", "flv"});
    mp4 = make("long.mp4", small + QStringList{"-movflags", "+faststart", "-f", "mp4"});
    // Noise does not compress: a few seconds fill more than the small disk.
    bigFlv = mediacheck::noiseVideo(work.filePath("big.flv"), 3, "flv");
    bigMp4 = mediacheck::noiseVideo(work.filePath("big.mp4"), 3, "mp4");
    QVERIFY(!flv.isEmpty() && !mp4.isEmpty());
    QVERIFY2(bigFlv.size() > 2 * 1024 * 1024 && bigMp4.size() > 2 * 1024 * 1024, "the noise streams came out small");

    QImage mark(32, 16, QImage::Format_ARGB32);
    mark.fill(QColor(255, 255, 255, 128));
    markPath = work.filePath("mark.png");
    QVERIFY(mark.save(markPath));
}

void TestDownloadFailures::init()
{
    folder = new QTemporaryDir;
    testsettings::setApp("DownloadsPath", folder->path());
    DownloadThread::Timings& timings = DownloadThread::timings();
    timings = DownloadThread::Timings();
    // One stall time for every mode, shortened alike.
    timings.stallTimeoutMs = 1500;
    timings.firstRetryPauseMs = 50;
    timings.transcoderAttempts = 3;
    timings.transcoderIntervalMs = 200;
    downloads.restoreDownloads();
}

void TestDownloadFailures::cleanup()
{
    downloads.stop(QString());
    while (downloads.count() > 0)
        downloads.removeAt(0);
    // Stopped transfers go with the next turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete folder;
    folder = nullptr;
}

QStringList TestDownloadFailures::waitForEnd(const QString& file, int timeoutMs, qint64* quietMs)
{
    QStringList seen;
    QDeadlineTimer deadline(timeoutMs);
    QString bytes;
    QElapsedTimer quiet;
    quiet.start();
    while (!deadline.hasExpired()) {
        const QString state = downloads.getItemValue(file, "State");
        if (seen.isEmpty() || seen.last() != state)
            seen << state;
        if (state == "0" || state == "2")
            break;
        if (downloads.getItemValue(file, "Progress") != bytes) {
            bytes = downloads.getItemValue(file, "Progress");
            quiet.restart();
        }
        QTest::qWait(10);
    }
    if (quietMs)
        *quietMs = quiet.elapsed();
    return seen;
}

void TestDownloadFailures::diskFull_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("raw MP4") << Mode::Raw;
    QTest::newRow("FLV remux") << Mode::Flv;
    QTest::newRow("watermark") << Mode::Watermark;
}

void TestDownloadFailures::diskFull()
{
    QFETCH(Mode, mode);
    if (geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root");
    SmallDisk disk;
    QVERIFY2(disk.mounted, qPrintable(disk.error));
    testsettings::setApp("DownloadsPath", disk.folder.path());
    const QByteArray body = mode == Mode::Raw ? bigMp4 : bigFlv;
    portal.setDownload(pathFor(mode), body, DownloadMode::Whole);
    LogCatcher log;
    const QString file = start(pathFor(mode), mode);
    QVERIFY(file.startsWith(disk.folder.path()));
    QSignalSpy reasons(downloads.transfers().value(0), &DownloadThread::failedWith);

    const QStringList states = waitForEnd(file, 30000);
    QVERIFY2(!states.contains("2"), qPrintable(states.join(',')));
    QCOMPARE(states.last(), QString("0"));
    QCOMPARE(downloads.getItemValue(file, "Error"), QString("Недостаточно места на диске"));
    QCOMPARE(reasons.size(), 1);
    // The first refused write ends it: no stream of failed writes.
    QVERIFY2(log.count("FlvParser:") <= 1, qPrintable(LogCatcher::lines().join('\n')));
    QVERIFY(QFileInfo(file).size() < body.size());
    QTRY_COMPARE(downloads.transfers().size(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestDownloadFailures::bodyWithoutLength_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<DownloadMode>("served");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    const QString cut = "Сервер прервал передачу";
    for (Mode mode : {Mode::Raw, Mode::Flv, Mode::Watermark}) {
        const char* name = mode == Mode::Raw ? "raw MP4" : mode == Mode::Flv ? "FLV remux" : "watermark";
        QTest::addRow("%s, whole", name) << mode << DownloadMode::NoLength << "2" << "";
        QTest::addRow("%s, cut halfway", name) << mode << DownloadMode::NoLengthCut << "0" << cut;
        QTest::addRow("%s, cut with a length", name) << mode << DownloadMode::Cut << "0" << cut;
    }
}

void TestDownloadFailures::bodyWithoutLength()
{
    QFETCH(Mode, mode);
    QFETCH(DownloadMode, served);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    portal.setDownload(pathFor(mode), bodyFor(mode), served);
    const QString file = start(pathFor(mode), mode);
    QVERIFY(!file.isEmpty());
    const QStringList states = waitForEnd(file, 60000);
    QCOMPARE(states.last(), state);
    QVERIFY2(!(state == "0" && states.contains("2")), qPrintable(states.join(',')));
    QCOMPARE(downloads.getItemValue(file, "Error"), reason);
    if (state == "2") {
        QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
        QCOMPARE(mediacheck::streamField(file, "v", "nb_read_frames", true), QString("120"));
        if (mode == Mode::Raw)
            QCOMPARE(fileBytes(file), mp4);
    }
}

// One row per download mode.
static void addModeRows()
{
    QTest::addColumn<Mode>("mode");
    QTest::newRow("raw MP4") << Mode::Raw;
    QTest::newRow("FLV remux") << Mode::Flv;
    QTest::newRow("watermark") << Mode::Watermark;
}

void TestDownloadFailures::stall_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("big");
    for (Mode mode : {Mode::Raw, Mode::Flv, Mode::Watermark}) {
        const char* name = mode == Mode::Raw ? "raw MP4" : mode == Mode::Flv ? "FLV remux" : "watermark";
        QTest::addRow("%s, small body", name) << mode << false;
        QTest::addRow("%s, after 2 MiB", name) << mode << true;
    }
}

void TestDownloadFailures::stall()
{
    // Half of the body, then the server keeps the connection and says
    // nothing more: each mode gives up by itself after the stall time,
    // while opening (a small body) as in the middle of a big one.
    QFETCH(Mode, mode);
    QFETCH(bool, big);
    const QByteArray body = big ? (mode == Mode::Raw ? bigMp4 : bigFlv) : bodyFor(mode);
    if (big)
        QVERIFY(body.size() / 2 > 2 * 1024 * 1024);
    portal.setDownload(pathFor(mode), body, DownloadMode::Stall);
    const QString file = start(pathFor(mode), mode);
    qint64 quietMs = 0;
    const QStringList states = waitForEnd(file, 60000, &quietMs);
    QCOMPARE(states.last(), QString("0"));
    qInfo("failed %lld ms after the last bytes", quietMs);
    if (big) {
        QVERIFY2(states.contains("1"), qPrintable(states.join(','))); // it failed mid-body
        // Within the stall time (and the work of ending), not once more
        // for every read the demuxer tries after the first one timed out.
        const int stallMs = DownloadThread::timings().stallTimeoutMs;
        QVERIFY2(quietMs < stallMs + stallMs / 2, qPrintable(QString::number(quietMs)));
    }
    QCOMPARE(downloads.getItemValue(file, "Error"), QString("Нет ответа сервера"));
    QCOMPARE(portal.count(pathFor(mode)) > 0, true);
    // A failed row shows no figures that stopped being true.
    for (const char* key : {"Percent", "Speed", "ReceiveTime"})
        QCOMPARE(downloads.getItemValue(file, key), QString());
}

void TestDownloadFailures::folderRemoved_data()
{
    addModeRows();
}

void TestDownloadFailures::folderRemoved()
{
    // The download folder is removed while the file is being written: the
    // bytes still go to the open file, which no longer stands anywhere.
    QFETCH(Mode, mode);
    ArchiveServer server;
    server.add("/slow", mode == Mode::Raw ? bigMp4 : bigFlv, ArchiveServer::Throttled);
    QVERIFY(server.start());
    const QString file = downloads.startNew(server.url("/slow") + "?token=t", QDateTime::currentDateTime(), 7,
                                            "Вход", kStart, 1, mode == Mode::Watermark ? markPath : QString(),
                                            mode == Mode::Raw);
    QVERIFY(file.startsWith(folder->path()));
    QTRY_VERIFY_WITH_TIMEOUT(downloads.getItemValue(file, "State") == "1" && QFileInfo(file).size() > 0, 20000);
    QVERIFY(QDir(folder->path()).removeRecursively());

    const QStringList states = waitForEnd(file, 60000);
    QVERIFY2(!states.contains("2"), qPrintable(states.join(',')));
    QCOMPARE(states.last(), QString("0"));
    QCOMPARE(downloads.getItemValue(file, "Error"), QString("Файл загрузки удалён или недоступен"));
    QVERIFY(!QFileInfo::exists(file));
}

void TestDownloadFailures::g711Audio_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("codec");
    QTest::newRow("FLV remux, A-law") << Mode::Flv << "pcm_alaw";
    QTest::newRow("FLV remux, mu-law") << Mode::Flv << "pcm_mulaw";
    QTest::newRow("watermark, A-law") << Mode::Watermark << "pcm_alaw";
    QTest::newRow("watermark, mu-law") << Mode::Watermark << "pcm_mulaw";
}

void TestDownloadFailures::g711Audio()
{
    // Cameras send G.711, which an MP4 file cannot hold: the video is saved
    // without it, and the download is done.
    QFETCH(Mode, mode);
    QFETCH(QString, codec);
    const QString source = work.filePath(codec + ".flv");
    if (!QFile::exists(source))
        mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=128x96:r=10",
                                   "-f", "lavfi", "-i", "sine=f=440:r=8000", "-t", "4", "-c:v", "libx264", "-g", "10",
                                   "-pix_fmt", "yuv420p", "-c:a", codec, "-ar", "8000", "-ac", "1", "-f", "flv",
                                   source});
    QCOMPARE(mediacheck::streamField(source, "a", "codec_name"), codec);
    portal.setDownload("/download/7.flv", fileBytes(source), DownloadMode::NoLength);
    LogCatcher log;
    const QString file = start("/download/7.flv", mode);
    const QStringList states = waitForEnd(file, 60000);
    QCOMPARE(states.last(), QString("2"));
    QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
    QCOMPARE(mediacheck::streamField(file, "v", "nb_read_frames", true), QString("40"));
    QCOMPARE(mediacheck::streamField(file, "a", "codec_name"), QString());
    QVERIFY2(log.count("left out") == 1, qPrintable(LogCatcher::lines().join('\n')));
}

void TestDownloadFailures::notFound_data()
{
    addModeRows();
}

void TestDownloadFailures::notFound()
{
    QFETCH(Mode, mode);
    portal.setDownload(pathFor(mode), QByteArray(), DownloadMode::NotFound);
    const QString file = start(pathFor(mode), mode);
    QVERIFY(QFile::exists(file)); // reserved at once
    const QStringList states = waitForEnd(file, 30000);
    QCOMPARE(states.last(), QString("0"));
    QCOMPARE(downloads.getItemValue(file, "Error"), QString("Запись не найдена на сервере"));
    // No empty file stays behind.
    QVERIFY(!QFile::exists(file));
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

int main(int argc, char** argv)
{
    testenv::isolate();
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestDownloadFailures tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_downloadfailures.moc"
