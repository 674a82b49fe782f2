// The real program on a private X server against the fake portal: login from
// the command line up to the main window, the saved user, automatic login
// after a restart (and its skipping after a log-out), closing the login
// window while the login hangs, a window on screen at every moment while the
// camera list hangs, and a look at the dialog's layout.

#include "fakeportal.h"
#include "constants.h"
#include "testenv.h"
#include "testsettings.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>

#include <dlfcn.h>
#include <memory>
#include <utility>

using fakeportal::FakePortal;
using testsettings::client;
using testsettings::setClient;

namespace {

const QString kProbe = QString::fromUtf8("a+b c&d=e%41f ü");
const QByteArray kProbeWire = "a%2Bb%20c%26d%3De%2541f%20%C3%BC";
const QByteArray kClientFields = "UserAgent=Windows&UserAgentVersion=2&bits=x64";

QString binDir() { return qEnvironmentVariable("VANTREL_BIN_DIR"); }

// The installation key of the build tree, which the program reads beside itself.
QString buildKey()
{
    QFile file(binDir() + "/scramble.key");
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// The stored form of a password, written out here independently of the program:
// the XOR text when it round-trips, else the marked Base64 of the scrambled bytes.
QString expectedStored(const QString& password, const QString& key)
{
    QByteArray bytes = password.toUtf8();
    const QByteArray k = key.toUtf8();
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ k[i % k.size()]);
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;
    return QString::fromUtf8("\xc2\xa7" "b64:") + QString::fromLatin1(bytes.toBase64());
}

// Bounding box of what differs from the background (the top-left pixel).
QRect paintedArea(const QImage& image)
{
    const QRgb background = image.pixel(0, 0);
    QRect box;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if (image.pixel(x, y) != background)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

// Clicks the left mouse button at a point of the X screen, as a user would,
// through the XTEST extension (loaded at run time: no build dependency).
bool clickAt(const QPoint& point)
{
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using Flush = int (*)(void*);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst)
        return false;
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    auto motion = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
    auto button = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
    if (!open || !close || !flush || !motion || !button)
        return false;
    void* display = open(nullptr);
    if (!display)
        return false;
    motion(display, -1, point.x(), point.y(), 0);
    button(display, 1, 1, 50);
    button(display, 1, 0, 50);
    flush(display);
    close(display);
    return true;
}

// The dark login button (#1b2935) in a screenshot; empty when absent.
QRect loginButtonBox(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            if ((image.pixel(x, y) & 0xffffff) == 0x1b2935)
                box = box.united(QRect(x, y, 2, 2));
    return box.width() > 40 ? box : QRect();
}

// Centre of the login button; null when absent.
QPoint loginButtonCentre(const QImage& image)
{
    const QRect box = loginButtonBox(image);
    return box.isEmpty() ? QPoint() : box.center();
}

// Centre of the "Закрыть" button: the second line of dark text below the
// login button (the first is "Забыли пароль?"); null when absent.
QPoint closeButtonCentre(const QImage& image)
{
    const QRect button = loginButtonBox(image);
    if (button.isEmpty())
        return QPoint();
    int lines = 0;
    bool inLine = false;
    QRect line;
    for (int y = button.bottom() + 2; y < image.height(); ++y) {
        QRect dark;
        for (int x = button.left(); x <= button.right() && x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) < 128)
                dark = dark.united(QRect(x, y, 1, 1));
        if (!dark.isEmpty()) {
            if (!inLine) {
                ++lines;
                line = QRect();
            }
            inLine = true;
            line = line.united(dark);
        } else if (inLine) {
            inLine = false;
            if (lines == 2)
                return line.center();
        }
    }
    return QPoint();
}

} // namespace

class TestLoginApp : public QObject
{
    Q_OBJECT

    FakePortal portal;
    QTemporaryDir work;
    QString pidPath;

    std::unique_ptr<QProcess> start(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setWorkingDirectory(work.path());
        process->start(binDir() + "/vantrel", arguments);
        return process;
    }

    static void stop(QProcess& process)
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    QImage grabScreen() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

    // Settings for an automatic login of "op" to the fake portal.
    void prepareAutomaticLogin()
    {
        testsettings::clearClient();
        setClient("PidFilePath", pidPath);
        setClient("server", portal.address());
        setClient("login", "op");
        setClient("password", expectedStored(kProbe, buildKey()));
        setClient("AutoLoginIsEnabled", "1");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QVERIFY(QFile::exists(binDir() + "/vantrel"));
        QVERIFY2(buildKey().size() == 8, "the build tree has no scrambling key");
        QVERIFY(portal.start());
        portal.addUser("op", kProbe, QJsonObject{{"IsSensorMode", 0}});
        pidPath = work.filePath("vantrel.pid");
    }

    void init()
    {
        QFile::remove(pidPath);
        portal.clearRequests();
    }

    // Log in from the command line, then start again and log in by itself with
    // the saved password; after a log-out the automatic login waits once.
    void loginTextThenAutomaticLogin()
    {
        testsettings::clearClient();
        setClient("PidFilePath", pidPath);

        auto first = start({"0", "op:" + kProbe + "@" + portal.address()});
        QVERIFY(first->waitForStarted(5000));
        // The login text fills the fields; the operator presses "ВОЙТИ".
        QPoint loginButton;
        QTRY_VERIFY_WITH_TIMEOUT(!(loginButton = loginButtonCentre(grabScreen())).isNull(), 15000);
        QTest::qWait(300); // time for a login that must wait for the press
        QCOMPARE(portal.requests("/api/login").size(), 0);
        QVERIFY(clickAt(loginButton));
        // main writes the pid file only once the main window is being shown.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidPath), 20000);
        const auto pidText = [this] {
            QFile pid(pidPath);
            return pid.open(QIODevice::ReadOnly) ? pid.readAll() : QByteArray();
        };
        QTRY_COMPARE(pidText(), QByteArray::number(first->processId()) + "\n");
        QTRY_VERIFY_WITH_TIMEOUT(paintedArea(grabScreen()).width() > 900, 10000);   // the main window

        QCOMPARE(portal.requests("/api/settings").size(), 1);
        QCOMPARE(portal.requests("/api/settings")[0].body, kClientFields);
        QCOMPARE(portal.requests("/api/login").size(), 1);
        QCOMPARE(portal.requests("/api/login")[0].body, "Login=op&Password=" + kProbeWire + "&" + kClientFields);
        QCOMPARE(portal.requests("/api/GetUserSettings").size(), 1);
        QCOMPARE(portal.requests("/api/GetUserSettings")[0].body,
                 "SessionID=" + portal.sessions().last().toLatin1() + "&" + kClientFields);
        stop(*first);

        // The saved user, exactly as the users list holds it.
        const QString stored = expectedStored(kProbe, buildKey());
        QVERIFY(stored.startsWith(QString::fromUtf8("\xc2\xa7")) || !stored.contains(QString::fromUtf8("ü")));
        const QString users = QString::fromUtf8(QJsonDocument(QJsonArray{QJsonObject{{"login", "op"},
                                                                                      {"password", stored}}}).toJson());
        QCOMPARE(client("users").toString(), users);
        QVERIFY(client("users").toString().startsWith("[\n    {\n        \"login\": \"op\",\n        \"password\": \""));
        QCOMPARE(client("login").toString(), QString("op"));
        QCOMPARE(client("password").toString(), stored);
        QCOMPARE(client("server").toString(), portal.address());

        // Restart with automatic login: the same bytes reach the portal.
        QFile::remove(pidPath);
        portal.clearRequests();
        setClient("AutoLoginIsEnabled", "1");
        auto second = start({"0"});
        QVERIFY(second->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidPath), 20000);
        QCOMPARE(portal.requests("/api/login").size(), 1);
        QCOMPARE(portal.requests("/api/login")[0].body, "Login=op&Password=" + kProbeWire + "&" + kClientFields);
        stop(*second);

        // After a log-out the dialog waits for the operator, once.
        QFile::remove(pidPath);
        portal.clearRequests();
        setClient("onexit", true);
        auto third = start({"0"});
        QVERIFY(third->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(paintedArea(grabScreen()).width() > 100, 15000);   // the login dialog
        QTRY_VERIFY_WITH_TIMEOUT(!client("onexit").toBool(), 10000);
        QTest::qWait(1500); // time for an automatic login that must not happen
        QCOMPARE(portal.requests("/api/login").size(), 0);
        QVERIFY(!QFile::exists(pidPath));
        QCOMPARE(third->state(), QProcess::Running);
        stop(*third);

        // ... and the start after that logs in by itself again.
        auto fourth = start({"0"});
        QVERIFY(fourth->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidPath), 20000);
        QCOMPARE(portal.requests("/api/login").size(), 1);
        stop(*fourth);
    }

    // The user marked "autologin" logs in even right after a log-out.
    void controlledAutomaticLogin()
    {
        testsettings::clearClient();
        setClient("PidFilePath", pidPath);
        setClient("server", portal.address());
        setClient("AutoLoginIsControlled", 1);
        setClient("onexit", true);
        const QString key = buildKey();
        setClient("users", QString::fromUtf8(QJsonDocument(QJsonArray{
            QJsonObject{{"login", "other"}, {"password", expectedStored("nope", key)}},
            QJsonObject{{"login", "op"}, {"password", expectedStored(kProbe, key)}, {"autologin", true}},
        }).toJson()));

        auto program = start({"0"});
        QVERIFY(program->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidPath), 20000);
        QCOMPARE(portal.requests("/api/login").size(), 1);
        QCOMPARE(portal.requests("/api/login")[0].body, "Login=op&Password=" + kProbeWire + "&" + kClientFields);
        stop(*program);
    }

    // Closing the login window while the login waits for a portal that does
    // not answer ends the program at once, with no warning left behind.
    void closingWhileLoginHangsEndsProgram()
    {
        prepareAutomaticLogin();
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        portal.setBehaviour("/api/login", silent);
        auto program = start({"0"});
        QVERIFY(program->waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(portal.requests("/api/login").size(), 1, 15000);
        QPoint close;
        QTRY_VERIFY_WITH_TIMEOUT(!(close = closeButtonCentre(grabScreen())).isNull(), 5000);
        QTest::qWait(200); // proves the program keeps running
        QCOMPARE(program->state(), QProcess::Running);
        QVERIFY(clickAt(close));
        // At once: not when the login's 30 s time-out gives up on the portal
        // (10 s leaves room for a loaded machine or a sanitizer's exit).
        const bool ended = program->waitForFinished(10000);
        portal.clearBehaviours();
        if (!ended)
            stop(*program);
        QVERIFY2(ended, "the program still ran 10 s after its login window was closed");
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QTRY_VERIFY(paintedArea(grabScreen()).isEmpty());
        QVERIFY(!QFile::exists(pidPath));
    }

    // From the login window to a main window whose camera list call hangs,
    // something is on screen at every moment: the main window shows itself
    // before the login window goes, and fills itself afterwards.
    void windowVisibleWhileCameraListHangs()
    {
        prepareAutomaticLogin();
        fakeportal::Behaviour slow;
        slow.kind = fakeportal::Behaviour::Delay;
        slow.delay_ms = 1500;
        portal.setBehaviour("/api/login", slow);
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        silent.times = 1;
        portal.setBehaviour("/api/getCameras", silent);

        auto program = start({"0"});
        QVERIFY(program->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!paintedArea(grabScreen()).isEmpty(), 15000);   // the login window
        int blankGrabs = 0;
        int grabs = 0;
        QElapsedTimer sinceMainWindow;
        while (!sinceMainWindow.isValid() || sinceMainWindow.elapsed() < 3000) {
            if (paintedArea(grabScreen()).isEmpty())
                ++blankGrabs;
            ++grabs;
            if (!sinceMainWindow.isValid() && QFile::exists(pidPath))
                sinceMainWindow.start();
            QVERIFY2(grabs < 2000, "the main window never came");
            QTest::qWait(10);
        }
        QCOMPARE(blankGrabs, 0);
        QCOMPARE(portal.requests("/api/getCameras").size(), 1);   // still waiting for its answer
        QVERIFY(paintedArea(grabScreen()).width() > 900);           // the main window
        QCOMPARE(program->state(), QProcess::Running);
        stop(*program);
        portal.clearBehaviours();
    }

    // The settings that hide the server field and buttons make the dialog
    // shorter; the screenshots stay in the build folder for a look by eye.
    void layoutScreenshots()
    {
        testsettings::clearClient();
        QRect full, reduced;
        for (const bool hidden : {false, true}) {
            testsettings::clearClient();
            setClient("server", "portal.example:8080");
            setClient("login", "operator");
            if (hidden) {
                setClient("IsLoginServerHidden", "1");
                setClient("IsLoginCloseHidden", "1");
                setClient("IsLoginPasswordResetHidden", "1");
            }
            auto program = start({"0"});
            QVERIFY(program->waitForStarted(5000));
            QImage shot;
            QRect area;
            // Wait until two grabs in a row agree: the dialog has settled.
            QRect previous;
            QTRY_VERIFY_WITH_TIMEOUT((shot = grabScreen(), area = paintedArea(shot),
                                      area.height() > 100 && area == std::exchange(previous, area)),
                                     15000);
            shot.save(QDir::currentPath() + (hidden ? "/login-dialog-hidden.png" : "/login-dialog.png"));
            (hidden ? reduced : full) = area;
            stop(*program);
            QTRY_VERIFY_WITH_TIMEOUT(paintedArea(grabScreen()).isEmpty(), 5000);
        }
        // Centred on the screen, same width, shorter without the server field
        // and the two buttons.
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QVERIFY(qAbs(full.center().x() - screen.width() / 2) <= 2);
        QVERIFY(qAbs(full.center().y() - screen.height() / 2) <= 2);
        QCOMPARE(reduced.width(), full.width());
        QVERIFY2(reduced.height() < full.height() - 60,
                 qPrintable(QString("%1 vs %2").arg(reduced.height()).arg(full.height())));
    }
};

VANTREL_TEST_XVFB_MAIN(TestLoginApp)
#include "tst_loginapp.moc"
