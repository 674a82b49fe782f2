#include "constants.h"
#include "fakeportal.h"
#include "helper.h"
#include "testenv.h"
#include "testsettings.h"
#include "xdisplay.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QScopeGuard>
#include <QSettings>

// Starts the real program on a private X server and looks at what it shows.
class TestStartup : public QObject
{
    Q_OBJECT

    fakeportal::FakePortal portal;
    QTemporaryDir work;   // the program's working directory

    static QString program() { return qEnvironmentVariable("VANTREL_BIN_DIR") + "/vantrel"; }
    static QString configDir() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
    QString pidPath() const { return work.filePath("vantrel.pid"); }

    // The saved user of the client settings logs in by itself; the pid file
    // appears once the main window is being shown.
    void prepareAutomaticLogin()
    {
        QFile keyFile(qEnvironmentVariable("VANTREL_BIN_DIR") + "/scramble.key");
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QString key = QString::fromLatin1(keyFile.readAll()).trimmed();
        testsettings::clearApp();
        QSettings settings(APP_NAME, "");
        settings.clear();
        settings.setValue("server", portal.address());
        settings.setValue("login", "op");
        settings.setValue("password", Helper::scramblePassword("secret", key));
        settings.setValue("AutoLoginIsEnabled", "1");
        settings.setValue("PidFilePath", pidPath());
        QFile::remove(pidPath());
    }

    // Starts the program in the working directory and waits for its main
    // window; its output (debug lines included) is kept in the process.
    std::unique_ptr<QProcess> startToMainWindow(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setWorkingDirectory(work.path());
        process->start(program(), arguments);
        if (!process->waitForStarted(5000))
            return nullptr;
        QTest::qWaitFor([&] { return QFile::exists(pidPath()) || process->state() != QProcess::Running; }, 30000);
        return QFile::exists(pidPath()) ? std::move(process) : nullptr;
    }

    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // The shown window with this title (empty when none).
    static xdisplay::Window windowTitled(const QString& title)
    {
        xdisplay::Connection display;
        for (const xdisplay::Window& window : display.shownWindows()) {
            if (window.title == title)
                return window;
        }
        return xdisplay::Window();
    }

    static int paintedPixels(const QImage& image)
    {
        const QRgb background = image.pixel(0, 0);
        int painted = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                painted += image.pixel(x, y) != background;
        return painted;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QVERIFY(portal.start());
        portal.addUser("op", "secret", QJsonObject{{"IsSensorMode", 0}});
    }

    void startsToLoginWindow()
    {
        QVERIFY(QFile::exists(program()));
        QProcess vantrel;
        vantrel.setProcessChannelMode(QProcess::ForwardedChannels);
        vantrel.start(program(), {"0"});
        QVERIFY(vantrel.waitForStarted(5000));

        QScreen* screen = QGuiApplication::primaryScreen();
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage(), paintedPixels(shot) > 100), 15000);
        QCOMPARE(vantrel.state(), QProcess::Running);
        shot.save(QDir::currentPath() + "/startup-login.png");

        vantrel.terminate();
        QVERIFY(vantrel.waitForFinished(5000));
    }

    void noArgumentsAndBadFrameCountStillStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("not a number") << QStringList{"abc"};
    }
    void noArgumentsAndBadFrameCountStillStart()
    {
        QFETCH(QStringList, arguments);
        QProcess vantrel;
        vantrel.start(program(), arguments);
        QVERIFY(vantrel.waitForStarted(5000));
        // It shows its login window and keeps running.
        QScreen* screen = QGuiApplication::primaryScreen();
        QTRY_VERIFY_WITH_TIMEOUT(paintedPixels(screen->grabWindow(0).toImage()) > 100, 15000);
        QCOMPARE(vantrel.state(), QProcess::Running);
        vantrel.terminate();
        QVERIFY(vantrel.waitForFinished(5000));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("frameCount");
        QTest::newRow("not a number") << QStringList{"abc"} << 0;
        QTest::newRow("a number") << QStringList{"25"} << 25;
    }

    // The first argument is the number of packets each decoding thread
    // buffers (0 when it is not a number) and, as given, the main window's
    // title.
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, frameCount);
        prepareAutomaticLogin();
        auto vantrel = startToMainWindow(arguments);
        QVERIFY(vantrel);
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled(arguments.first()).id != 0, 10000);
        const QString output = QString::fromLocal8Bit(vantrel->readAll());
        QVERIFY2(output.contains(QString("bufferedVideoFrameCount %1\n").arg(frameCount)), qPrintable(output.left(2000)));
        stop(*vantrel);
    }

    void appNameRenamesTheApplicationOnly_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("className");
        QTest::newRow("no machine settings") << QString() << APP_NAME;
        QTest::newRow("AppName set") << "VantrelKiosk" << "VantrelKiosk";
    }

    // "AppName" of the machine settings file in the working directory
    // renames the application (the window class the desktop sees), while the
    // client and application settings stay where they are: the saved user
    // still logs in by itself, and the main window writes its pages to the
    // usual application settings.
    void appNameRenamesTheApplicationOnly()
    {
        QFETCH(QString, appName);
        QFETCH(QString, className);
        const QString machineFile = work.filePath(MACHINE_SETTINGS_FILE);
        QFile::remove(machineFile);
        if (!appName.isEmpty()) {
            QFile file(machineFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nAppName=" + appName.toUtf8() + "\n");
        }
        const auto removeMachineFile = qScopeGuard([&] { QFile::remove(machineFile); });
        prepareAutomaticLogin();
        const auto pagesSaved = [] {
            QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
            settings.sync();   // written by the program meanwhile
            return settings.contains("CameraScreens");
        };
        QVERIFY(!pagesSaved());

        auto vantrel = startToMainWindow({"7"});
        QVERIFY(vantrel);
        xdisplay::Window window;
        QTRY_VERIFY_WITH_TIMEOUT((window = windowTitled("7")).id != 0, 10000);
        QCOMPARE(window.className, className);
        QTRY_VERIFY_WITH_TIMEOUT(pagesSaved(), 10000);
        stop(*vantrel);
        if (!appName.isEmpty()) {
            QVERIFY(!QFileInfo::exists(configDir() + "/" + appName + ".conf"));
            QVERIFY(!QFileInfo::exists(configDir() + "/" + appName));
        }
    }
};

VANTREL_TEST_XVFB_MAIN(TestStartup)
#include "tst_startup.moc"
