// A saved download is shown by the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1.ShowItems) on a private session bus of the
// test's own; without a file manager there, its folder is opened through
// QDesktopServices. The file itself is never opened.

#include "testenv.h"

#include "desktopstandins.h"
#include "sessionbus.h"

#include "webtestsupport.h"
#include "webbrowserdialog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QScopeGuard>
#include <QTemporaryDir>


// Runs the same call with and without a file manager on the bus and checks that exactly one of the
// two ways of showing the file was used.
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
        // The space and the Cyrillic letters make the test notice a path that is not properly
        // turned into a URL.
        const QString path = folder.filePath("отчёт 1.txt");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // A second connection plays the desktop, so the request really crosses the bus between two
        // clients.
        QDBusConnection desktop = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                                "desktop");
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus("desktop"); });
        FileManagerStandIn stub;
        if (fileManager) {
            // The object is registered before the service name, so whoever sees the name finds the
            // object ready.
            QVERIFY(desktop.registerObject("/org/freedesktop/FileManager1", &stub, QDBusConnection::ExportAllSlots));
            QVERIFY(desktop.registerService("org.freedesktop.FileManager1"));
        }
        auto unregister = qScopeGuard([&] { desktop.unregisterService("org.freedesktop.FileManager1"); });
        FileUrlCatcher opened;
        // Catches file URLs passed to QDesktopServices, so no real application starts. The guard
        // below is destroyed before the catcher, so the handler does not outlive it.
        QDesktopServices::setUrlHandler("file", &opened, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        WebBrowserDialog::showInFileManager(path);
        // Either way of showing ends the wait; the checks below decide which one was right.
        QTRY_VERIFY_WITH_TIMEOUT(!stub.shown.isEmpty() || !opened.urls.isEmpty(), 10000);
        QTest::qWait(200); // proves no second way of showing follows
        if (fileManager) {
            QCOMPARE(stub.shown, QStringList{QUrl::fromLocalFile(path).toString()});
            QVERIFY(opened.urls.isEmpty());
        } else {
            QVERIFY(stub.shown.isEmpty());
            QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())});
        }
    }
};

int main(int argc, char** argv)
{
    testenv::isolate();
    // The bus must be in place before QApplication exists, because Qt's shared session connection
    // stays with the address it was first opened with.
    if (testenv::usePrivateSessionBus().isEmpty()) {
        fprintf(stderr, "cannot start dbus-daemon\n");
        return 1;
    }
    QApplication app(argc, argv);
    // On Unix QApplication adopts the user's locale, so the numeric format is set back only after
    // it is constructed.
    setlocale(LC_NUMERIC, "C");
    TestFileManager tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_filemanager.moc"
