#include "constants.h"
#include "fakeportal.h"
#include "helper.h"
#include "settingsdamage.h"
#include "testenv.h"
#include "testsettings.h"
#include "xdisplay.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSet>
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

    // Closes the shown window with this title; false when none is shown.
    static bool closeWindowTitled(const QString& title)
    {
        const xdisplay::Window window = windowTitled(title);
        if (window.id == 0)
            return false;
        xdisplay::Connection().closeWindow(window.id);
        return true;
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

    void damagedSettings_data()
    {
        QTest::addColumn<QString>("appDamage");     // garbage, cut: CameraScreens cut and ScreenProfiles no JSON
        QTest::addColumn<QString>("clientDamage");  // garbage, invalid: users no JSON
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("garbage in the middle of both files")
            << "garbage" << "garbage"
            << QStringList{"Файл настроек " + configDir() + "/Vantrel.conf прочитан не полностью.",
                           "Файл настроек " + configDir() + "/Vantrel/Vantrel.conf прочитан не полностью.",
                           "Не прочитаны строки: 4, 5."};
        QTest::newRow("cut JSON text, values that are no JSON")
            << "cut" << "invalid"
            << QStringList{"Оборваны значения: «CameraScreens».",
                           "Значения не разобраны как JSON: «ScreenProfiles».",
                           "Значения не разобраны как JSON: «users»."};
    }

    // The program starts on damaged settings files: the operator is told
    // what could not be read before the login, the saved user still logs in
    // by itself, and after the program has closed every key that could be
    // read is still in the files, byte for byte, unless the program itself
    // wrote it; the originals are kept beside them.
    void damagedSettings()
    {
        QFETCH(QString, appDamage);
        QFETCH(QString, clientDamage);
        QFETCH(QStringList, reported);
        const QString appFile = configDir() + "/Vantrel/Vantrel.conf";
        const QString clientFile = configDir() + "/Vantrel.conf";
        for (const QString& path : {appFile, clientFile}) {
            for (const QString& copy : settingsdamage::copiesOf(path))
                QFile::remove(copy);
        }
        prepareAutomaticLogin();
        const QJsonArray pages{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 2}, {"FirstCameraIndex", 0}}};
        testsettings::setApp("CameraScreens", testsettings::jsonText(pages));
        testsettings::setApp("DownloadMp4Only", 1);
        testsettings::setApp("DownloadsPath", work.filePath("Видео, архив"));
        testsettings::setApp("HideTimer", 5);
        testsettings::setApp("OpenInputTimeout", "60");
        testsettings::setApp("ScreenProfiles", clientDamage == "invalid"
                                                   ? QString("[{\"Name\": \"Смена 1\", \"Screens\": [}]")
                                                   : testsettings::jsonText(QJsonArray{QJsonObject{{"Name", "1"}}}));
        testsettings::setApp("WatermarkImage", "/srv/w.png");
        testsettings::setClient("LogPath", work.filePath("log"));
        testsettings::setClient("TourInterval", "30");
        testsettings::setClient("player-type", "1");
        testsettings::setClient("ratio", true);
        testsettings::setClient("show-fps", true);
        testsettings::setClient("users", clientDamage == "invalid" ? QString("[\n    {\n        \"login\": \"op\",\n")
                                                                   : testsettings::jsonText(QJsonArray{}));

        const QByteArray appOriginal = settingsdamage::readFile(appFile);
        const QByteArray clientOriginal = settingsdamage::readFile(clientFile);
        const QByteArray appDamaged = appDamage == "garbage" ? settingsdamage::withGarbage(appOriginal)
                                                              : settingsdamage::withCutValue(appOriginal, "CameraScreens");
        const QByteArray clientDamaged = clientDamage == "garbage" ? settingsdamage::withGarbage(clientOriginal)
                                                                    : clientOriginal;
        QVERIFY(settingsdamage::writeFile(appFile, appDamaged));
        QVERIFY(settingsdamage::writeFile(clientFile, clientDamaged));

        QProcess vantrel;
        vantrel.setProcessChannelMode(QProcess::MergedChannels);
        vantrel.setWorkingDirectory(work.path());
        vantrel.start(program(), {"7"});
        QVERIFY(vantrel.waitForStarted(5000));
        const auto stopAnyway = qScopeGuard([&] {
            if (vantrel.state() != QProcess::NotRunning)
                stop(vantrel);
        });
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled("Ошибка файла настроек").id != 0, 20000);
        QVERIFY(!QFile::exists(pidPath())); // told before the login
        QTRY_VERIFY(vantrel.bytesAvailable() > 0);
        const QString output = QString::fromUtf8(vantrel.readAll());
        for (const QString& part : reported)
            QVERIFY2(output.contains(part), qPrintable(output.left(3000)));
        for (const QString& path : {appFile, clientFile}) {
            const QStringList copies = settingsdamage::copiesOf(path);
            QCOMPARE(copies.size(), 1);
            QVERIFY2(output.contains("Исходный файл сохранён как " + copies.first() + "."), qPrintable(output));
        }
        QCOMPARE(settingsdamage::readFile(settingsdamage::copiesOf(appFile).first()), appDamaged);
        QCOMPARE(settingsdamage::readFile(settingsdamage::copiesOf(clientFile).first()), clientDamaged);

        // The operator closes the box.
        QVERIFY(closeWindowTitled("Ошибка файла настроек"));
        QTRY_VERIFY_WITH_TIMEOUT(windowTitled("Ошибка файла настроек").id == 0, 10000);
        // The saved user logs in; the main window is through its start once
        // it asks for an update offer.
        QString seen;
        QTRY_VERIFY2_WITH_TIMEOUT((seen += QString::fromUtf8(vantrel.readAll())).contains("update.vantrel.invalid"),
                                  qPrintable(seen.right(3000)), 30000);
        QVERIFY(QFile::exists(pidPath()));
        QVERIFY(closeWindowTitled("7"));
        // The portal lives in this process: it answers the program's last
        // calls only while this side's event loop runs.
        QElapsedTimer closing;
        closing.start();
        QTRY_VERIFY2_WITH_TIMEOUT(vantrel.state() == QProcess::NotRunning,
                                  qPrintable(QString::fromUtf8(vantrel.readAll()).right(3000)), 60000);
        qInfo("the program ended %lld ms after its window was closed", closing.elapsed());
        QCOMPARE(vantrel.exitStatus(), QProcess::NormalExit);

        // The pages and the users list: the program stores its own on the
        // login and when it closes.
        const QSet<QByteArray> written{"CameraScreens", "users"};
        const QList<QPair<QByteArray, QByteArray>> files{{appOriginal, settingsdamage::readFile(appFile)},
                                                          {clientOriginal, settingsdamage::readFile(clientFile)}};
        for (const auto& [original, now] : files) {
            const QMap<QByteArray, QByteArray> before = settingsdamage::keyLines(original);
            const QMap<QByteArray, QByteArray> after = settingsdamage::keyLines(now);
            for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
                if (written.contains(it.key()))
                    continue;
                QVERIFY2(after.value(it.key()) == it.value(), it.key().constData());
            }
        }
        // The value that was no JSON stays as it was until the program
        // stores its own (the original is in the copy).
        if (appDamage == "cut")
            QCOMPARE(testsettings::app("ScreenProfiles").toString(),
                     QString("[{\"Name\": \"Смена 1\", \"Screens\": [}]"));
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
