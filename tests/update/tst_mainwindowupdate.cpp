/*
 * Drives a real main window against a fake update service in the same process and checks what a
 * check leaves behind: a re-armed hourly timer, a visible dialog or an installed program. The
 * executable has two roles. Run plainly, it runs the tests; started as a copy with
 * VANTREL_UPDATE_CHILD set, it updates itself once and reports the outcome as its exit code.
 * updateOfRunningProgram connects the two, serving the download while the child replaces its own
 * file.
 */
#include "testenv.h"

#include "apiclient.h"
#include "fakeupdate.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "signing.h"
#include "startup.h"
#include "updatedialog.h"
#include "updatesignature.h"

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using fakeportal::FakeUpdateService;
using fakeportal::File;

namespace {

// Looks the timer up by object name. The result is null until a check has armed it for the first
// time, so tests ask for it again after checkUpdate().
QTimer* updateTimer(MainWindow& window)
{
    return window.findChild<QTimer*>("update-check-timer");
}

// Exit codes of the child program of updateOfRunningProgram.
enum ChildResult { ChildInstalled = 0, ChildRefused = 20, ChildBroken = 30 };

QString closedPortUrl()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. Once the server is closed nothing listens there, so
    // a connection is refused instead of running into a timeout.
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QString("http://127.0.0.1:%1").arg(port);
}

} // namespace

class TestMainWindowUpdate : public QObject
{
    Q_OBJECT

    FakeUpdateService service;

    QJsonObject offer(const QString& path = "/files/vantrel") const
    {
        return QJsonObject{{"DownloadUrl", service.baseUrl() + path}, {"FileSize", 10}, {"History", "<p>1.1</p>"}};
    }

    // A failing QVERIFY returns from this helper alone: the test is marked failed, but its caller
    // carries on. 3600000 ms is 60 * 60 * 1000, one hour. The count of 1 catches a check that adds
    // a second timer instead of reusing the first.
    static void verifyRearmed(MainWindow& window)
    {
        QTimer* timer = updateTimer(window);
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 3600000);
        QVERIFY(!timer->isSingleShot());
        QCOMPARE(window.findChildren<QTimer*>("update-check-timer").size(), 1);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QProcess::ExitStatus>();
        QVERIFY(service.start());
    }

    // Runs before each test and each data row. The static fields of APIClient outlive a test: the
    // row service-down leaves a dead address and checkSendsVersionAndFsid leaves an fsid, which
    // could otherwise go out with the next test's first request.
    void init()
    {
        APIClient::updateServerHost = service.baseUrl();
        APIClient::fsid.clear();
        service.offer = QJsonObject();
        service.rawCheckReply.clear();
        service.clearRequests();
    }

    void noOfferRearmsCheck_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("empty-offer") << QJsonObject() << QByteArray() << true;
        QTest::newRow("no-download-url") << QJsonObject{{"History", "x"}, {"FileSize", 5}} << QByteArray() << true;
        QTest::newRow("not-json") << QJsonObject() << QByteArray("<html>busy</html>") << true;
        QTest::newRow("service-down") << QJsonObject() << QByteArray() << false;
    }

    void noOfferRearmsCheck()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QByteArray, raw);
        QFETCH(bool, reachable);
        service.offer = reply;
        service.rawCheckReply = raw;
        if (!reachable)
            APIClient::updateServerHost = closedPortUrl();

        MainWindow window;
        QVERIFY(!updateTimer(window));
        // The result is examined without waiting, so checkUpdate() must have dealt with the reply,
        // or the failed connection, before it returns.
        window.checkUpdate();
        verifyRearmed(window);
        QVERIFY(!window.findChild<UpdateDialog*>());
        // A second check restarts the same timer.
        window.checkUpdate();
        verifyRearmed(window);
        QCOMPARE(service.count("/api/checkWinClientUpdate"), reachable ? 2 : 0);
        QVERIFY(!window.isRestartEnabled());
    }

    void checkSendsVersionAndFsid()
    {
        // This reply has an fsid and no DownloadUrl. The first request goes out before the reply
        // and so lacks the field; the second sends the stored value back.
        service.offer = QJsonObject{{"fsid", "f-17"}};
        MainWindow window;
        window.checkUpdate();
        QCOMPARE(APIClient::fsid, QString("f-17"));
        window.checkUpdate();
        const auto requests = service.requests("/api/checkWinClientUpdate");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].field("v"), QString("1.0.9"));
        QVERIFY(!requests[0].has("fsid"));
        QVERIFY(!requests[0].has("SessionID"));
        QCOMPARE(requests[1].field("fsid"), QString("f-17"));
    }

    // The hourly timer really asks again.
    void timerAsksAgain()
    {
        MainWindow window;
        window.checkUpdate();
        // The hour is cut to 20 ms on the live timer. Three requests are the direct check plus at
        // least two ticks, so the timer has to go on after a tick's own check.
        updateTimer(window)->setInterval(20);
        updateTimer(window)->start();
        QTRY_VERIFY_WITH_TIMEOUT(service.count("/api/checkWinClientUpdate") >= 3, 10000);
    }

    void offerOpensDialogOnce()
    {
        service.offer = offer();
        MainWindow window;
        window.show();
        window.checkUpdate();
        auto* dialog = window.findChild<UpdateDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // While the dialog waits for the user no further check is pending. The timer may not exist
        // yet, because the very first check already brought an offer.
        QVERIFY(!updateTimer(window) || !updateTimer(window)->isActive());

        // Still open at the next check: not reopened, the check re-armed.
        window.checkUpdate();
        QCOMPARE(window.findChildren<UpdateDialog*>().size(), 1);
        QVERIFY(dialog->isVisible());
        verifyRearmed(window);

        // Hidden again (a download attempt ended): the same dialog comes back.
        dialog->hide();
        window.checkUpdate();
        QCOMPARE(window.findChildren<UpdateDialog*>(), QList<UpdateDialog*>{dialog});
        QVERIFY(dialog->isVisible());
        QVERIFY(!updateTimer(window)->isActive());
    }

    // A failed download is not installed; the hourly check starts again.
    void failedDownloadRearms()
    {
        service.offer = offer("/files/missing");
        MainWindow window;
        window.show();
        window.checkUpdate();
        auto* dialog = window.findChild<UpdateDialog*>();
        QVERIFY(dialog);
        // The catcher must exist before the click: the error box blocks in exec(), and the
        // catcher's timer, running in the box's own event loop, is what closes it.
        MessageBoxCatcher catcher;
        dialog->updateButton()->click();
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY(!dialog->isUpdateReady());
        QVERIFY(!window.isRestartEnabled());
        QVERIFY(window.isVisible());
        verifyRearmed(window);
    }

    // The real swap of a running program: a copy of this test program runs
    // the update from its main window in a temporary folder. A good download
    // replaces it with the new program, which is then started without
    // arguments; a refused one leaves the installation as it was.
    void updateOfRunningProgram_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("signed") << false;
        QTest::newRow("tampered") << true;
    }

    void updateOfRunningProgram()
    {
        QFETCH(bool, tampered);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(signing::makeKeyPair(dir.path(), "publisher"));
        const QByteArray newProgram = signing::readFile(UPDATE_PROBE_NEW);
        QByteArray signedProgram = signing::signedFile(dir.path(), newProgram, dir.path() + "/publisher.pem");
        QVERIFY(!signedProgram.isEmpty());
        // One flipped bit at offset 100 keeps the length, so the offered FileSize still matches
        // and the refusal has to come from the signature check.
        if (tampered)
            signedProgram[100] = char(signedProgram[100] ^ 0x01);
        File file;
        file.body = signedProgram;
        service.setFile("/files/vantrel", file);
        service.offer = QJsonObject{{"DownloadUrl", service.baseUrl() + "/files/vantrel"},
                                    {"FileSize", signedProgram.size()}};

        const QString installation = dir.path() + "/app";
        QVERIFY(QDir().mkpath(installation));
        const QString program = installation + "/vantrel";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        const QByteArray thisProgram = signing::readFile(program);
        // The child calls no setPublicKeyPath(), so the publisher's key is laid beside the copied
        // program for it.
        QVERIFY(QFile::copy(dir.path() + "/publisher.pub.pem", installation + "/update-key.pem"));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_UPDATE_CHILD", service.baseUrl());
        env.insert("VANTREL_PROBE_OUT", dir.path() + "/probe.out");
        // Under the address sanitizer, Qt's own leaks at exit must not change the child's exit code.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Created before start(), so that the end of a child that exits quickly is not missed.
        QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        child.start(program, QStringList{"7", "user:pw@portal"});
        QVERIFY(child.waitForStarted(10000));
        // The service runs in this process: wait with the event loop running.
        QVERIFY(finished.wait(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);

        if (tampered) {
            QCOMPARE(child.exitCode(), int(ChildRefused));
            QCOMPARE(signing::readFile(program), thisProgram);
            QVERIFY(!QFile::exists(program + ".old"));
            QVERIFY(QFileInfo(program).isExecutable());
            QVERIFY(!QFile::exists(dir.path() + "/probe.out"));
            return;
        }
        QCOMPARE(child.exitCode(), int(ChildInstalled));
        QCOMPARE(signing::readFile(program), newProgram);
        QCOMPARE(signing::readFile(program + ".old"), thisProgram);
        QVERIFY(!QFile::exists(program + ".download"));
        // The new program may still be starting when the child has exited, so its report is polled
        // for up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(signing::readFile(dir.path() + "/probe.out")),
                                  QString("new\n0\n"), 10000);
    }
};

// The child side of updateOfRunningProgram: main's steps from the update
// check to the restart, with this copy as the running program.
static int runUpdateChild(const QString& programPath, const QString& serviceUrl)
{
    APIClient::updateServerHost = serviceUrl;
    MainWindow window;
    window.show();
    window.checkUpdate();
    auto* dialog = window.findChild<UpdateDialog*>();
    if (!dialog) {
        std::fprintf(stderr, "child: no update dialog\n");
        return ChildBroken;
    }
    MessageBoxCatcher catcher;
    dialog->updateButton()->click();
    // A message box means the update was refused. The child then exits with 20 if the window is
    // still visible and restart is not enabled, and with 30 otherwise, so a half-done update
    // cannot pass for a refusal.
    if (!catcher.texts.isEmpty()) {
        std::fprintf(stderr, "child: %s\n", qPrintable(catcher.texts.join("; ")));
        if (window.isRestartEnabled() || !window.isVisible())
            return ChildBroken;
        return ChildRefused;
    }
    if (!window.isRestartEnabled() || window.isVisible()) {
        std::fprintf(stderr, "child: update not installed\n");
        return ChildBroken;
    }
    // programPath is the path the child was started from; after the installation it names the new
    // program.
    return startup::restartProgram(programPath) ? ChildInstalled : ChildBroken;
}

int main(int argc, char** argv)
{
    testenv::isolate();
    QApplication app(argc, argv);
    // QApplication sets the C locale from the environment on Unix, so the numeric part is put back
    // after it is constructed; an earlier call would be overwritten.
    setlocale(LC_NUMERIC, "C");
    // Decided before qExec(): a child that ran the tests would start children of its own.
    const QString childService = qEnvironmentVariable("VANTREL_UPDATE_CHILD");
    if (!childService.isEmpty())
        return runUpdateChild(QString::fromLocal8Bit(argv[0]), childService);
    TestMainWindowUpdate tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mainwindowupdate.moc"
