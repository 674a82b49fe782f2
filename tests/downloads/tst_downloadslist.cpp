// The download list and its transfers against a local archive server: the
// file a download makes, its states and record, its bounded retries, and the
// list on disk.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "archiveserver.h"
#include "downloadslist.h"
#include "downloadthread.h"
#include "logcatcher.h"
#include "mediacheck.h"
#include "mp4boxwalker.h"
#include "testenv.h"
#include "testsettings.h"

// Runs the global `downloads` list through real transfers and checks what comes out: the file's
// bytes, the record's fields, the number of requests the server saw and the entries left in the
// settings. Each test starts its own ArchiveServer, gives a path a behaviour, calls `start` and
// uses the returned file name as the key to the record from then on. The list, the transfer
// timings and the settings outlive a single test, so `init` and `cleanup` have to reset them
// around every one. The program also plays a second part: run with DOWNLOAD_CHILD_URL set, it is
// the child process that one test kills.
Q_DECLARE_METATYPE(ArchiveServer::Behaviour)

namespace {

// Every download asks for this moment. It shows up as "0512-143000" (day and month, then the time)
// in file names and as "05.12.2026 - 14:30" in records, so a change here breaks those expected
// texts.
const QDateTime kStart(QDate(2026, 12, 5), QTime(14, 30, 0));

QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as empty, just like an empty one. Callers that need a fixture
// therefore check for emptiness before they use the bytes.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the eight bytes that open an MP4 box: the size as four big-endian bytes, then the four
// letters of the type. A size of 1008 (0x3F0) gives 00 00 03 F0. The size counts the header
// itself, so a box with 1000 bytes of payload needs 1008.
QByteArray boxHeader(quint32 size, const char* type)
{
    QByteArray header;
    for (int shift = 24; shift >= 0; shift -= 8)
        header += char((size >> shift) & 0xff);
    return header + type;
}

// An MP4 file as its boxes see it ("ftyp", "mdat", "moov"), with payloads
// that look like nothing in particular and hold the portal's error marker
// in their middle (an MP4 may carry any bytes).
QByteArray servedFile(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed makes the bytes the same on every run. The unsigned multiplication wraps at 32
    // bits by definition, and the top byte is taken because the low bits of such a generator
    // repeat quickly.
    quint32 x = 12345;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    const int moovSize = 64;
    // Each replacement has the length of what it replaces, so the total size stays as asked. The
    // three boxes must add up to it exactly: for 100000 bytes, ftyp takes 24, mdat 99912 and moov
    // 64.
    data.replace(0, 8, boxHeader(24, "ftyp"));
    data.replace(24, 8, boxHeader(quint32(size - 24 - moovSize), "mdat"));
    data.replace(size - moovSize, 8, boxHeader(moovSize, "moov"));
    // The middle of the file lies inside the mdat payload. A transfer that took these bytes for an
    // error page wherever they appeared would fail the rows that expect a finished download.
    data.replace(size / 2, 7, "\"Error\"");
    return data;
}

// The folder comes from the environment. Without the variable the path becomes "/name", and the
// fixture then reads as empty.
QString fixture(const QString& name)
{
    return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name;
}

QString stateOf(const QString& file)
{
    return downloads.getItemValue(file, "State");
}

// True for the two final states, "0" (failed) and "2" (done). An unknown file has a null state and
// so never counts as ended, which makes a wait on it run into its timeout.
bool ended(const QString& file)
{
    const QString state = stateOf(file);
    return state == "0" || state == "2";
}


} // namespace

class TestDownloadsList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileNames();
    void outputFolderFallback();
    void progressTexts_data();
    void progressTexts();
    void recordsAndClear();
    void refusedAddresses_data();
    void refusedAddresses();
    void mp4Ends_data();
    void mp4Ends();

    void rawTransfer_data();
    void rawTransfer();
    void flvTransfer_data();
    void flvTransfer();
    void flvStatesAndProgress();
    void watermarkTransfer_data();
    void watermarkTransfer();
    void stopKeepsRecord();
    void errorsLoggedWithoutQuery();
    void listSurvivesKill();

private:
    // Starts a download with a fixed name, start and length, so tests vary only what they are
    // about. The result is the path of the reserved output file, or an empty string when the
    // address is refused.
    QString start(const QString& url, bool isMp4, const QString& watermark = QString(), int cameraID = 7)
    {
        return downloads.startNew(url, QDateTime::currentDateTime(), cameraID, "Вход", kStart, 10, watermark, isMp4);
    }

    // Made in `init` and deleted in `cleanup`, so each test begins with an empty download folder
    // and file names are not shifted by an earlier test's files.
    QTemporaryDir* folder = nullptr;
};

void TestDownloadsList::init()
{
    folder = new QTemporaryDir;
    testsettings::setApp("DownloadsPath", folder->path());
    // The timings are shared by all transfers, so they are first put back to their defaults and
    // then shortened. Tests depend on these values: the stall rows end after 1.5 seconds, and
    // three transcoder attempts is the request limit in the watermark rows.
    DownloadThread::Timings& timings = DownloadThread::timings();
    timings = DownloadThread::Timings();
    timings.stallTimeoutMs = 1500;
    timings.firstRetryPauseMs = 100;
    timings.transcoderAttempts = 3;
    timings.transcoderIntervalMs = 200;
    // Reads the list back from the settings, so the in-memory list starts out equal to what is
    // stored there.
    downloads.restoreDownloads();
}

void TestDownloadsList::cleanup()
{
    // An empty name stops every transfer. That comes before the records and the folder go, so no
    // running transfer is left to write into a deleted folder or report to a removed record.
    downloads.stop(QString());
    while (downloads.count() > 0)
        downloads.removeAt(0);
    delete folder;
    folder = nullptr;
}

// Checks the naming rule by reserving the same recording three times. Each clash adds a suffix to
// the name tried last, so the third file is "(1)(2)" and not "(2)".
void TestDownloadsList::fileNames()
{
    const QString base = folder->path() + "/video-12-0512-143000-10";
    QCOMPARE(DownloadsList::reserveFileName(12, kStart, 10), base + ".mp4");
    QCOMPARE(DownloadsList::reserveFileName(12, kStart, 10), base + "(1).mp4");
    QCOMPARE(DownloadsList::reserveFileName(12, kStart, 10), base + "(1)(2).mp4");
    // Reserved at once: the names exist before anything is written.
    QVERIFY(QFile::exists(base + "(1).mp4"));
    // A file the user keeps in the folder is never touched by the folder check.
    QFile keep(folder->path() + "/temp.tmp");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    DownloadsList::reserveFileName(13, kStart, 10);
    QCOMPARE(fileBytes(folder->path() + "/temp.tmp"), QByteArray("mine"));
    // Five files: three reservations for camera 12, the user's temp.tmp and one reservation for
    // camera 13. Hidden files are listed too, so a leftover from testing whether the folder can be
    // written would raise the count.
    QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

void TestDownloadsList::outputFolderFallback()
{
    // A missing folder is made.
    const QString missing = folder->path() + "/a/b";
    testsettings::setApp("DownloadsPath", missing);
    QCOMPARE(DownloadsList::outputFolder(), missing);
    QVERIFY(QFileInfo(missing).isDir());

    // One that cannot be made (a file stands in its way): the system folder.
    QFile blocker(folder->path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // "file" is a regular file, so no directory can be created beneath it, whatever rights the
    // user running the test has.
    testsettings::setApp("DownloadsPath", folder->path() + "/file/sub");
    const QString system = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(DownloadsList::outputFolder(), system);

    // An unset path leads to the same system folder as an unusable one.
    testsettings::setApp("DownloadsPath", QString());
    QCOMPARE(DownloadsList::outputFolder(), system);
}

void TestDownloadsList::progressTexts_data()
{
    // The time left is the missing bytes divided by the speed: (11000000 - 1000000) / 1000000
    // gives 10 seconds. The units step by 1024, so 1000000 bytes per second read as 976.6 KiB. An
    // unknown total or a zero speed gives "00:00:00", while 100000000 seconds, more than a day,
    // gives an empty text.
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("speed");
    QTest::addColumn<QString>("speedText");
    QTest::addColumn<QString>("timeLeft");
    QTest::newRow("bytes") << qint64(700) << qint64(1400) << 700.0 << "700.0 Байт/с"
                           << "00:00:01";
    QTest::newRow("kibibytes") << qint64(0) << qint64(15360) << 1536.0 << "1.5 КБайт/с"
                               << "00:00:10";
    QTest::newRow("mebibytes") << qint64(0) << qint64(3 * 1048576) << 3.0 * 1048576 << "3.0 МБайт/с"
                               << "00:00:01";
    QTest::newRow("10 MB at 1 MB/s") << qint64(1000000) << qint64(11000000) << 1000000.0 << "976.6 КБайт/с"
                                     << "00:00:10";
    QTest::newRow("unknown total") << qint64(5000) << qint64(-1) << 2048.0 << "2.0 КБайт/с"
                                   << "00:00:00";
    QTest::newRow("no speed yet") << qint64(0) << qint64(100) << 0.0 << ""
                                  << "00:00:00";
    QTest::newRow("a day or more") << qint64(0) << qint64(100000000) << 1.0 << "1.0 Байт/с"
                                   << "";
}

void TestDownloadsList::progressTexts()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(double, speed);
    QFETCH(QString, speedText);
    QFETCH(QString, timeLeft);
    QCOMPARE(DownloadsList::speedText(speed), speedText);
    QCOMPARE(DownloadsList::timeLeftText(received, total, speed), timeLeft);

    // As a record shows them; one in Preparing shows none.
    ArchiveServer server;
    server.add("/s", QByteArray(), ArchiveServer::Stall);
    QVERIFY(server.start());
    const QString file = start(server.url("/s"), true);
    downloads.stop(file); // only the reports below reach the record
    downloads.onProgress(file, received, total, speed);
    QCOMPARE(downloads.getItemValue(file, "Speed"), QString());
    // The state has to be set by hand because the transfer that would have moved it on is stopped.
    // The same report that was ignored a moment ago now fills the record.
    downloads.setState(file, Downloading);
    downloads.onProgress(file, received, total, speed);
    QCOMPARE(downloads.getItemValue(file, "Speed"), speedText);
    QCOMPARE(downloads.getItemValue(file, "ReceiveTime"), timeLeft);
    QCOMPARE(downloads.getItemValue(file, "Progress"), QString::number(received));
    // Whole percents, rounded down: 1000000 of 11000000 is 9%. A total of -1 must not be divided
    // by and reads as 0%.
    QCOMPARE(downloads.getItemValue(file, "Percent"),
             QString::number(total > 0 ? received * 100 / total : 0) + "%");

    // No time passed: no division by zero, no speed.
    QCOMPARE(DownloadThread::averageSpeed(1000, 0), 0.0);
    // The time is in milliseconds: 1000 bytes in 500 ms are 2000 bytes per second.
    QCOMPARE(DownloadThread::averageSpeed(1000, 500), 2000.0);
}

void TestDownloadsList::recordsAndClear()
{
    ArchiveServer server;
    server.add("/s", QByteArray(), ArchiveServer::Stall);
    QVERIFY(server.start());
    // One record for each state, known or not. Clearing drops "0", "2" and the unreadable "abc",
    // and keeps "1", "3" and "4".
    const QStringList states{"0", "1", "2", "3", "4", "abc"};
    QStringList files;
    for (int i = 0; i < states.size(); ++i)
        files << start(server.url("/s"), true, QString(), 20 + i);
    // Transfers are stopped before the states are edited, otherwise a running one could overwrite
    // a state written below.
    downloads.stop(QString());
    for (int i = 0; i < states.size(); ++i)
        downloads.editArchive(files[i], "State", states[i]);
    const QJsonObject first = downloads.record(0);
    QCOMPARE(first.value("CameraID").toInt(), 20);
    QCOMPARE(first.value("CameraName").toString(), QString("Вход"));
    QCOMPARE(first.value("RecordDate").toString(), QString("05.12.2026 - 14:30"));
    QCOMPARE(first.value("Duration").toString(), QString("10"));
    QCOMPARE(first.value("Date").toString(), QDate::currentDate().toString("dd.MM.yyyy"));

    downloads.clear();
    QStringList kept;
    for (int i = 0; i < downloads.count(); ++i)
        kept << downloads.record(i).value("State").toString();
    QCOMPARE(kept, (QStringList{"1", "3", "4"}));
    // What is on disk follows at once.
    QCOMPARE(testsettings::appArray("Downloads").size(), 3);
    // `remove` takes out one record by its file name even though its state is "1", which `clear`
    // left alone. A file without a record then gives a null value, not an empty one.
    downloads.remove(files[1]);
    QCOMPARE(testsettings::appArray("Downloads").size(), 2);
    QVERIFY(stateOf(files[1]).isNull());
}

void TestDownloadsList::refusedAddresses_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("qrc") << "qrc:/images/logo.png";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.mp4";
    QTest::newRow("no scheme") << "127.0.0.1/a.mp4";
}

// A refusal must leave no trace: no name returned, no record and no reserved file. All three ways
// to download are tried, raw MP4, FLV and FLV with a watermark, since each could read the address
// by itself. The watermark image is never written, so the folder must be empty at the end.
void TestDownloadsList::refusedAddresses()
{
    QFETCH(QString, url);
    for (bool isMp4 : {true, false})
        QVERIFY(start(url, isMp4).isEmpty());
    QVERIFY(start(url, false, folder->path() + "/mark.png").isEmpty());
    QCOMPARE(downloads.count(), 0);
    QVERIFY(QDir(folder->path()).entryList(QDir::Files).isEmpty());
}

void TestDownloadsList::mp4Ends_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("complete");
    const QByteArray ftyp = boxHeader(24, "ftyp") + QByteArray(16, 'f');
    const QByteArray mdat = boxHeader(1008, "mdat") + QByteArray(1000, 'm');
    const QByteArray moov = boxHeader(40, "moov") + QByteArray(32, 'o');
    // The 64-bit form: a size field of 1 means that the real size follows the type as eight bytes.
    // Here it is 0x210, or 528, and it counts the 16-byte header, so 512 bytes of payload follow.
    QByteArray largeMdat = QByteArray::fromHex("00000001") + "mdat" + QByteArray::fromHex("0000000000000210");
    largeMdat += QByteArray(0x210 - 16, 'M');
    QTest::newRow("index at the end") << ftyp + mdat + moov << true;
    QTest::newRow("index at the front") << ftyp + moov + mdat << true;
    QTest::newRow("64-bit box size") << ftyp + moov + largeMdat << true;
    // A size of 0 says that the box reaches to the end of the file, so such a file counts as
    // complete once its moov has been seen.
    QTest::newRow("last box runs to the end") << ftyp + moov + boxHeader(0, "mdat") + "data" << true;
    QTest::newRow("cut inside the data") << ftyp + moov + mdat.left(500) << false;
    QTest::newRow("cut inside the index") << ftyp + mdat + moov.left(20) << false;
    QTest::newRow("cut inside a box header") << ftyp + moov + mdat.left(5) << false;
    QTest::newRow("cut inside a 64-bit header") << ftyp + moov + largeMdat.left(12) << false;
    // Both boxes are whole here, yet the file is not complete: it also needs a moov box.
    QTest::newRow("cut before the index") << ftyp + mdat << false;
    QTest::newRow("box smaller than its header") << ftyp + boxHeader(4, "free") + moov << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestDownloadsList::mp4Ends()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, complete);
    // However the bytes come in.
    for (int chunk : {1, 7, 1 << 20}) {
        Mp4BoxWalker boxes;
        for (int pos = 0; pos < file.size(); pos += chunk)
            boxes.feed(file.constData() + pos, qMin(chunk, file.size() - pos));
        QVERIFY2(boxes.isComplete() == complete, qPrintable(QString("chunks of %1 bytes").arg(chunk)));
    }
}

void TestDownloadsList::rawTransfer_data()
{
    // The server shows `behaviour` for the first `times` requests, or for all of them when it is
    // -1, and `afterwards` from then on. `requests` is the exact count expected: two cuts and a
    // good answer make 3, and a transfer cut every time gives up after 5. Stalls, a 404 and an
    // error body are not retried.
    QTest::addColumn<ArchiveServer::Behaviour>("behaviour");
    QTest::addColumn<int>("times");
    QTest::addColumn<ArchiveServer::Behaviour>("afterwards");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("requests");

    using S = ArchiveServer;
    QTest::newRow("whole") << S::Whole << -1 << S::Whole << true << 1;
    QTest::newRow("throttled") << S::Throttled << -1 << S::Whole << true << 1;
    QTest::newRow("no length") << S::NoLength << -1 << S::Whole << true << 1;
    QTest::newRow("no length, cut, then whole") << S::NoLengthCut << 1 << S::NoLength << true << 2;
    QTest::newRow("cut twice, resumed") << S::CutHalfway << 2 << S::Whole << true << 3;
    // The second answer ignores the requested range and sends the file from its first byte.
    // Appending it to the half already saved would double that part, so the file has to be written
    // again from the start.
    QTest::newRow("cut, written afresh") << S::CutHalfway << 1 << S::WholeNoRange << true << 2;
    QTest::newRow("cut every time") << S::CutHalfway << -1 << S::Whole << false << 5;
    QTest::newRow("stall") << S::Stall << -1 << S::Whole << false << 1;
    QTest::newRow("404") << S::NotFound << -1 << S::Whole << false << 1;
    QTest::newRow("error body") << S::ErrorBody << -1 << S::Whole << false << 1;
}

void TestDownloadsList::rawTransfer()
{
    QFETCH(ArchiveServer::Behaviour, behaviour);
    QFETCH(int, times);
    QFETCH(ArchiveServer::Behaviour, afterwards);
    QFETCH(bool, done);
    QFETCH(int, requests);

    // 1572987 bytes, deliberately no multiple of a round block size, so a lost last block would
    // change the checksum.
    const QByteArray served = servedFile(1536 * 1024 + 123);
    ArchiveServer server;
    server.add("/a.mp4", served, behaviour, times, afterwards);
    QVERIFY(server.start());
    const QString file = start(server.url("/a.mp4") + "?token=t", true);
    QVERIFY(!file.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ended(file), 20000);

    QCOMPARE(stateOf(file), QString(done ? "2" : "0"));
    if (done) {
        QCOMPARE(sha256(fileBytes(file)), sha256(served));
        QCOMPARE(downloads.getItemValue(file, "Progress"), QString::number(served.size()));
    } else {
        // Never the error page, never a second copy.
        QVERIFY(fileBytes(file).size() <= served.size());
        QVERIFY(!fileBytes(file).contains("URL expired"));
    }
    // Nothing more is asked once it has ended.
    QTest::qWait(500); // proves nothing more is asked
    // The exact count shows both that the retries took place and that they stopped. The pause
    // before it is longer than the 100 ms first retry pause set in `init`.
    QCOMPARE(server.count("/a.mp4"), requests);
    QCOMPARE(downloads.transfers().size(), 0);
}

void TestDownloadsList::flvTransfer_data()
{
    // No request count here: the test expects one request in every row. Unlike the raw MP4
    // transfer, a cut FLV stream is not resumed and fails at once.
    QTest::addColumn<ArchiveServer::Behaviour>("behaviour");
    QTest::addColumn<bool>("done");

    using S = ArchiveServer;
    QTest::newRow("whole") << S::Whole << true;
    QTest::newRow("no length") << S::NoLength << true;
    QTest::newRow("cut halfway") << S::CutHalfway << false;
    QTest::newRow("stall") << S::Stall << false;
    QTest::newRow("404") << S::NotFound << false;
    QTest::newRow("error body") << S::ErrorBody << false;
}

void TestDownloadsList::flvTransfer()
{
    QFETCH(ArchiveServer::Behaviour, behaviour);
    QFETCH(bool, done);

    const QByteArray flv = fileBytes(fixture("h264_aac.flv"));
    QVERIFY(!flv.isEmpty());
    ArchiveServer server;
    server.add("/a.flv", flv, behaviour);
    QVERIFY(server.start());
    const QString file = start(server.url("/a.flv") + "?token=t", false);
    QVERIFY(!file.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ended(file), 20000);
    QCOMPARE(stateOf(file), QString(done ? "2" : "0"));
    if (done) {
        QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
        // Counting decoded frames shows that the whole recording arrived, which a readable header
        // alone would not.
        QCOMPARE(mediacheck::streamField(file, "v", "nb_read_frames", true), QString("50"));
    }
    QTest::qWait(500); // proves nothing more is asked
    QCOMPARE(server.count("/a.flv"), 1);
}

void TestDownloadsList::flvStatesAndProgress()
{
    // A longer stream, sent slowly: the record shows its progress texts.
    QTemporaryDir work;
    const QString longFlv = work.path() + "/long.flv";
    // Looping nine more times plays the fixture ten times over. The throttled server then takes
    // long enough for progress to be sampled, and the size check below guards that assumption.
    mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-stream_loop", "9", "-i", fixture("h264_aac.flv"), "-c",
                               "copy", "-f", "flv", longFlv});
    const QByteArray flv = fileBytes(longFlv);
    QVERIFY(flv.size() > 64 * 1024 * 4);
    ArchiveServer server;
    server.add("/long.flv", flv, ArchiveServer::Throttled);
    QVERIFY(server.start());
    const QString file = start(server.url("/long.flv"), false);
    DownloadThread* transfer = downloads.transfers().value(0);
    QVERIFY(transfer);
    // The spy is attached after `startNew` has returned, when the record already stands at "3".
    // That first state is therefore missing from the list of changes compared at the end.
    QSignalSpy states(transfer, &DownloadThread::stateChanged);
    // The remuxing keeps off the GUI thread.
    QVERIFY(transfer->remuxer());
    QVERIFY(transfer->remuxer()->thread() != QCoreApplication::instance()->thread());
    QCOMPARE(stateOf(file), QString("3"));

    const QRegularExpression speed("^ ?\\d+\\.\\d (Байт|КБайт|МБайт)/с$");
    const QRegularExpression timeLeft("^\\d\\d:\\d\\d:\\d\\d$");
    QStringList speeds;
    QStringList times;
    QStringList percents;
    while (!ended(file)) {
        QVERIFY(QTest::qWaitFor([&] { return ended(file) || stateOf(file) == "1"; }, 20000));
        // A record can be in "1" before its first speed has been measured, so samples with an
        // empty speed are skipped. The three lists grow together, which is why a check on `speeds`
        // alone is enough before `percents.last()`.
        if (stateOf(file) == "1" && !downloads.getItemValue(file, "Speed").isEmpty()) {
            speeds << downloads.getItemValue(file, "Speed");
            times << downloads.getItemValue(file, "ReceiveTime");
            percents << downloads.getItemValue(file, "Percent");
        }
        QTest::qWait(20); // the pace of the samples, not a wait for anything
    }
    QCOMPARE(stateOf(file), QString("2"));
    QVERIFY(!speeds.isEmpty());
    for (const QString& text : speeds)
        QVERIFY2(speed.match(text).hasMatch(), qPrintable(text));
    for (const QString& text : times)
        QVERIFY2(timeLeft.match(text).hasMatch(), qPrintable(text));
    QVERIFY(percents.last().endsWith('%'));

    QList<int> seen;
    for (const QList<QVariant>& change : states)
        seen << change.at(1).toInt();
    QCOMPARE(seen, (QList<int>{Downloading, Done}));
    QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
}

void TestDownloadsList::watermarkTransfer_data()
{
    QTest::addColumn<ArchiveServer::Behaviour>("behaviour");
    QTest::addColumn<bool>("done");
    // An upper bound and not an exact count. It equals the `transcoderAttempts` of 3 from `init`
    // and has to change along with it.
    QTest::addColumn<int>("maxRequests");

    using S = ArchiveServer;
    QTest::newRow("whole") << S::Whole << true << 3;
    QTest::newRow("cut halfway") << S::CutHalfway << false << 3;
    QTest::newRow("404") << S::NotFound << false << 3;
    QTest::newRow("error body") << S::ErrorBody << false << 3;
}

void TestDownloadsList::watermarkTransfer()
{
    QFETCH(ArchiveServer::Behaviour, behaviour);
    QFETCH(bool, done);
    QFETCH(int, maxRequests);

    QImage mark(64, 32, QImage::Format_ARGB32);
    // Half-transparent white, so the image has a real alpha channel to blend.
    mark.fill(QColor(255, 255, 255, 128));
    const QString markPath = folder->path() + "/mark.png";
    QVERIFY(mark.save(markPath));

    ArchiveServer server;
    server.add("/a.flv", fileBytes(fixture("h264_aac.flv")), behaviour);
    QVERIFY(server.start());
    const QString file = start(server.url("/a.flv") + "?token=t", false, markPath);
    QVERIFY(!file.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ended(file), 60000);
    QCOMPARE(stateOf(file), QString(done ? "2" : "0"));
    if (done)
        QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
    QTest::qWait(500); // proves nothing more is asked
    QVERIFY(server.count("/a.flv") >= 1);
    QVERIFY(server.count("/a.flv") <= maxRequests);
}

void TestDownloadsList::stopKeepsRecord()
{
    ArchiveServer server;
    server.add("/s.mp4", servedFile(100000), ArchiveServer::Stall);
    server.add("/s.flv", fileBytes(fixture("h264_aac.flv")), ArchiveServer::Stall);
    QVERIFY(server.start());
    const QString first = start(server.url("/s.mp4"), true);
    const QString second = start(server.url("/s.flv"), false);
    const QString third = start(server.url("/s.flv"), false);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(first), QString("1"), 10000);
    // All three requests must have reached the server before anything is stopped. Otherwise one
    // still on its way would look like a repeated request in the last comparison.
    QTRY_COMPARE_WITH_TIMEOUT(server.count("/s.mp4") + server.count("/s.flv"), 3, 10000);
    QPointer<DownloadThread> firstTransfer = downloads.transfers().value(0);
    QCOMPARE(firstTransfer->outputFile(), first);

    downloads.stop(first);
    QCOMPARE(downloads.transfers().size(), 2);
    QCOMPARE(downloads.transfers().value(0)->outputFile(), second);
    // The transfer leaves the list at once but is destroyed later, from the event loop. The
    // QPointer turns null when that happens.
    QTRY_VERIFY(firstTransfer.isNull());
    downloads.stop(QString());
    QCOMPARE(downloads.transfers().size(), 0);

    // Past the stall time: a stopped transfer neither fails nor asks again,
    // and its record keeps its state.
    QTest::qWait(DownloadThread::timings().stallTimeoutMs + 500);
    QCOMPARE(stateOf(first), QString("1"));
    // Waiting above was for the first transfer's state only, so the FLV one may have been stopped
    // in either of its unfinished states.
    QVERIFY(stateOf(second) == "1" || stateOf(second) == "3");
    QCOMPARE(server.count("/s.mp4") + server.count("/s.flv"), 3);
}

void TestDownloadsList::errorsLoggedWithoutQuery()
{
    ArchiveServer server;
    server.add("/e.mp4", QByteArray(), ArchiveServer::ErrorBody);
    QVERIFY(server.start());
    // The catcher has to exist before the downloads start, or their messages would be missed.
    LogCatcher log;
    for (bool isMp4 : {true, false}) {
        const QString file = start(server.url("/missing.mp4") + "?SessionID=secret-session", isMp4);
        QTRY_VERIFY_WITH_TIMEOUT(ended(file), 10000);
        QCOMPARE(stateOf(file), QString("0"));
    }
    const QString joined = LogCatcher::lines().join('\n');
    // Finding the path proves that the failure was logged at all. Without this check an empty log
    // would pass the next one.
    QVERIFY2(joined.contains("/missing.mp4"), qPrintable(joined));
    QVERIFY2(!joined.contains("secret-session"), qPrintable(joined));
}

void TestDownloadsList::listSurvivesKill()
{
    // A second copy of this program starts a download that never ends and
    // is killed: the entry is on disk all the same.
    ArchiveServer server;
    server.add("/k.mp4", servedFile(100000), ArchiveServer::Stall);
    QVERIFY(server.start());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DOWNLOAD_CHILD_URL", server.url("/k.mp4"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same executable. The environment variable sends its `main` to `runChild` instead
    // of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(10000));
    QByteArray output;
    // Output may arrive in pieces, so each try adds to what was read before and searches the
    // whole. Only after this word is the child known to be in state "1".
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("downloading"), 20000);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));

    downloads.restoreDownloads();
    QCOMPARE(downloads.count(), 1);
    const QJsonObject record = downloads.record(0);
    QCOMPARE(record.value("CameraID").toInt(), 99);
    QVERIFY(record.value("File").toString().startsWith(folder->path() + "/video-99-"));
    // The run that held it has ended: it reads as failed, and why, and the
    // list can be cleared of it.
    QCOMPARE(record.value("State").toString(), QString("0"));
    QCOMPARE(record.value("Error").toString(), QString("Загрузка прервана: программа была закрыта"));
    downloads.clear();
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(testsettings::appArray("Downloads").size(), 0);
}

// The child of listSurvivesKill: downloads into the parent's settings and
// waits to be killed.
static int runChild()
{
    const QString file = downloads.startNew(qEnvironmentVariable("DOWNLOAD_CHILD_URL"), QDateTime::currentDateTime(),
                                            99, "Child", kStart, 5, QString(), true);
    if (file.isEmpty())
        return 1;
    // Connected after `startNew`, so changes made inside that call go unseen. Output to a pipe is
    // buffered in full, so without the flush the parent would not see the word while this process
    // lives.
    QObject::connect(&downloads, &DownloadsList::changed, [file] {
        if (downloads.getItemValue(file, "State") == "1") {
            fputs("downloading\n", stdout);
            fflush(stdout);
        }
    });
    // Ends the child by itself after a minute in case the parent is gone and nobody kills it.
    QTimer::singleShot(60000, QCoreApplication::instance(), &QCoreApplication::quit);
    return QCoreApplication::exec();
}

int main(int argc, char** argv)
{
    // Checked before `isolate`, because the child has to keep the environment it inherited. With
    // one of its own it would write its record to settings the parent does not read.
    const bool child = qEnvironmentVariableIsSet("DOWNLOAD_CHILD_URL");
    if (!child)
        testenv::isolate();
    QCoreApplication app(argc, argv);
    // Must follow the application object, whose constructor sets the locale from the environment
    // on Unix. The "C" numeric locale keeps the point as the decimal sign.
    setlocale(LC_NUMERIC, "C");
    if (child)
        return runChild();
    TestDownloadsList tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_downloadslist.moc"
