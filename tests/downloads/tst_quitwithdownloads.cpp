// Quitting the program while archive downloads run. The program is this test
// started again as a child process: it logs in to the fake portal, shows the
// real main window, starts a download in one of the three modes as the
// download dialog does and, when told, closes the main window as the
// operator does; then it ends as the program's main function does. The test
// serves the archive, tells the child when to quit (while the transfer is
// opening, or in the middle of the body), and looks at what the next start
// shows: the records as the download manager window lists them, and the
// files on disk.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

#include "archiveserver.h"
#include "downloadmanagerdialog.h"
#include "downloadslist.h"
#include "fakeportal.h"
#include "mainwindow.h"
#include "mediacheck.h"
#include "portallogin.h"
#include "testenv.h"
#include "testsettings.h"

namespace {

const QDateTime kStart(QDate(2026, 12, 5), QTime(14, 30, 0));
const qint64 kMidBody = 256 * 1024; // bytes received before a mid-body quit

enum class Mode { Raw, Flv, Watermark };
enum class Moment { Opening, MidBody };

const char* modeName(Mode mode)
{
    return mode == Mode::Raw ? "raw" : mode == Mode::Flv ? "flv" : "watermark";
}

// The child: the program with one download, closed on a line from the test.
// It reports its record ("RECORD <state> <bytes> <file>") whenever it changes.
int runChild(int argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    setlocale(LC_NUMERIC, "C");
    APIClient::setServerAddress(qEnvironmentVariable("VANTREL_QUIT_PORTAL"));
    QString error;
    if (!APIClient::login(portallogin::operatorLogin, portallogin::password, error)) {
        fprintf(stderr, "login failed: %s\n", qPrintable(error));
        return 3;
    }
    auto window = std::make_unique<MainWindow>();
    window->show();

    const QString mode = qEnvironmentVariable("VANTREL_QUIT_CHILD");
    const QString file = DownloadManager::createDownload(
        qEnvironmentVariable("VANTREL_QUIT_URL"), QDateTime::currentDateTime(), 7, "Вход", kStart, 1,
        mode == "watermark" ? qEnvironmentVariable("VANTREL_QUIT_MARK") : QString(), mode == "raw");
    if (file.isEmpty())
        return 4;
    const auto report = [file] {
        const QString line = QString("RECORD %1 %2 %3\n")
                                 .arg(downloads.getItemValue(file, "State"),
                                      downloads.getItemValue(file, "Progress").isEmpty()
                                          ? QString("0")
                                          : downloads.getItemValue(file, "Progress"),
                                      file);
        fputs(line.toUtf8().constData(), stdout);
        fflush(stdout);
    };
    QObject::connect(&downloads, &DownloadsList::changed, report);
    report();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, window.get(), [&input, &window] {
        input.setEnabled(false);
        window->close();
    });

    // As the program's main function ends.
    const int exitCode = QApplication::exec();
    window.reset();
    app.reset();
    return exitCode;
}

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(Moment)

class TestQuitWithDownloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void quitDuringDownload_data();
    void quitDuringDownload();

private:
    fakeportal::FakePortal portal;
    ArchiveServer server;
    QTemporaryDir work;
    std::unique_ptr<QTemporaryDir> folder;
    QString markPath;
    QByteArray flv;
    QByteArray mp4;
};

void TestQuitWithDownloads::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY(portallogin::startAndLogIn(portal));
    // A few megabytes, served at about 1.6 MB/s: seconds of transfer.
    flv = mediacheck::noiseVideo(work.filePath("noise.flv"), 2, "flv");
    mp4 = mediacheck::noiseVideo(work.filePath("noise.mp4"), 2, "mp4");
    QVERIFY(flv.size() > 2 * 1024 * 1024 && mp4.size() > 2 * 1024 * 1024);
    server.add("/silent.flv", flv, ArchiveServer::Silent);
    server.add("/silent.mp4", mp4, ArchiveServer::Silent);
    server.add("/slow.flv", flv, ArchiveServer::Throttled);
    server.add("/slow.mp4", mp4, ArchiveServer::Throttled);
    QVERIFY(server.start());

    QImage mark(32, 16, QImage::Format_ARGB32);
    mark.fill(QColor(255, 255, 255, 128));
    markPath = work.filePath("mark.png");
    QVERIFY(mark.save(markPath));
}

void TestQuitWithDownloads::init()
{
    folder = std::make_unique<QTemporaryDir>();
    testsettings::removeApp("Downloads");
    testsettings::setApp("DownloadsPath", folder->path());
}

void TestQuitWithDownloads::quitDuringDownload_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Moment>("moment");
    for (Mode mode : {Mode::Raw, Mode::Flv, Mode::Watermark}) {
        QTest::addRow("%s, opening", modeName(mode)) << mode << Moment::Opening;
        QTest::addRow("%s, mid-body", modeName(mode)) << mode << Moment::MidBody;
    }
}

void TestQuitWithDownloads::quitDuringDownload()
{
    QFETCH(Mode, mode);
    QFETCH(Moment, moment);
    const QString path = QString(moment == Moment::Opening ? "/silent" : "/slow") + (mode == Mode::Raw ? ".mp4" : ".flv");
    const QByteArray body = mode == Mode::Raw ? mp4 : flv;
    const int requestsBefore = server.count(path);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VANTREL_QUIT_CHILD", modeName(mode));
    env.insert("VANTREL_QUIT_PORTAL", portal.address());
    env.insert("VANTREL_QUIT_URL", server.url(path) + "?token=t");
    env.insert("VANTREL_QUIT_MARK", markPath);
    // Under the address sanitizer, Qt's own leaks at exit must not change the exit code.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.contains("ASAN_OPTIONS") ? ":" : "") + "detect_leaks=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString file;
    QString state;
    qint64 received = 0;
    connect(&child, &QProcess::readyReadStandardOutput, this, [&] {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (!line.startsWith("RECORD "))
                continue;
            const QStringList fields = line.split(' ');
            state = fields.value(1);
            received = fields.value(2).toLongLong();
            file = line.section(' ', 3);
        }
    });
    QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(10000));
    const auto stopChild = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
    });

    // The moment to quit: the request is with the silent server, or a part
    // of the body has come.
    if (moment == Moment::Opening)
        QTRY_VERIFY_WITH_TIMEOUT(server.count(path) > requestsBefore && !file.isEmpty(), 30000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(state == "1" && received >= kMidBody, 30000);
    QCOMPARE(child.state(), QProcess::Running);

    QElapsedTimer quitting;
    quitting.start();
    child.write("close\n");
    QVERIFY2(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000),
             "the program did not end after its main window was closed");
    qInfo("the program ended %lld ms after its main window was closed", quitting.elapsed());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY(!file.isEmpty());

    // The next start: the record, as the manager window lists it, and the file.
    downloads.restoreDownloads();
    QCOMPARE(downloads.count(), 1);
    QCOMPARE(downloads.getItemValue(file, "State"), QString("0"));
    QCOMPARE(downloads.getItemValue(file, "Error"), QString("Загрузка прервана: программа была закрыта"));
    DownloadManagerDialog manager;
    auto* table = manager.widget()->findChild<QTableWidget*>();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 5)->text(), QString("Ошибка: Загрузка прервана: программа была закрыта"));
    for (int column : {6, 7, 8})
        QCOMPARE(table->item(0, column)->text(), QString());

    if (moment == Moment::Opening) {
        // Nothing came: no file stays behind.
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(QDir(folder->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        return;
    }
    QVERIFY(QFileInfo::exists(file));
    if (mode == Mode::Raw) {
        // The bytes that came, as they came, and no more.
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.size() > 0 && bytes.size() < body.size());
        QVERIFY(body.startsWith(bytes));
    } else {
        // The remuxer or the transcoder finished the part that came: it plays.
        QCOMPARE(mediacheck::streamField(file, "v", "codec_name"), QString("h264"));
        QVERIFY(mediacheck::streamField(file, "v", "nb_read_frames", true).toInt() > 0);
    }
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("VANTREL_QUIT_CHILD"))
        return runChild(argc, argv);
    testenv::isolate();
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestQuitWithDownloads tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_quitwithdownloads.moc"
