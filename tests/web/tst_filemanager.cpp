// A saved download is shown by the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) on a private session bus of the
// test's own; without a file manager there, its folder is opened through
// QDesktopServices. The file itself is never opened.

#include "testenv.h"

#include "webtestsupport.h"
#include "webbrowserdialog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdlib>

// The file manager's D-Bus object, as a desktop would offer it.
class FileManagerStub : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

class TestFileManager : public QObject
{
    Q_OBJECT

private slots:
    void showSavedFile_data()
    {
        QTest::addColumn<bool>("fileManager");
        QTest::newRow("file manager on the bus") << true;
        QTest::newRow("no file manager") << false;
    }

    void showSavedFile()
    {
        QFETCH(bool, fileManager);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("отчёт 1.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QDBusConnection desktop = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                                "desktop");
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus("desktop"); });
        FileManagerStub stub;
        if (fileManager) {
            QVERIFY(desktop.registerObject("/org/freedesktop/FileManager1", &stub, QDBusConnection::ExportAllSlots));
            QVERIFY(desktop.registerService("org.freedesktop.FileManager1"));
        }
        auto unregister = qScopeGuard([&] { desktop.unregisterService("org.freedesktop.FileManager1"); });
        webtest::FileUrlCatcher opened;
        QDesktopServices::setUrlHandler("file", &opened, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        WebBrowserDialog::showInFileManager(path);
        QTRY_VERIFY_WITH_TIMEOUT(!stub.shown.isEmpty() || !opened.urls.isEmpty(), 10000);
        QTest::qWait(200);
        if (fileManager) {
            QCOMPARE(stub.shown, QStringList{QUrl::fromLocalFile(path).toString()});
            QVERIFY(opened.urls.isEmpty());
        } else {
            QVERIFY(stub.shown.isEmpty());
            QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
        }
    }
};

// A session bus of the test's own, before anything connects to one; it knows
// no activatable services, so a file manager installed on the machine stays
// out of the test.
static bool startPrivateBus(const QString& home)
{
    // The desktop's session bus setup, with an empty folder of services.
    QFile standard("/usr/share/dbus-1/session.conf");
    if (!standard.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = standard.readAll();
    QDir(home).mkpath("bus-services");
    text.replace("<standard_session_servicedirs />", "<servicedir>" + home.toUtf8() + "/bus-services</servicedir>");
    text.replace("<listen>unix:tmpdir=/tmp</listen>", "<listen>unix:dir=" + home.toUtf8() + "/runtime</listen>");
    const QString config = home + "/test-bus.conf";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    static QProcess* daemon = nullptr;
    daemon = new QProcess;
    daemon->start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon->waitForStarted(5000) || !daemon->waitForReadyRead(10000))
        return false;
    const QByteArray address = daemon->readLine().trimmed();
    if (address.isEmpty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    std::atexit([] {
        daemon->terminate();
        daemon->waitForFinished(3000);
    });
    return true;
}

int main(int argc, char** argv)
{
    const QString home = testenv::isolate();
    if (!startPrivateBus(home)) {
        fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestFileManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_filemanager.moc"
