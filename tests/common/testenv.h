#pragma once

// Every test runs in a home of its own: settings, runtime files and caches go
// to a temporary folder, never to the user's.

#include <QCoreApplication>
#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif
#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <unistd.h>
#include <cstdlib>

namespace testenv {

// Creates the temporary home (removed when the process ends) and points the
// XDG and HOME variables at it. Call before any Qt object exists.
inline QString isolate()
{
    static QTemporaryDir* home = nullptr;
    if (!home) {
        home = new QTemporaryDir(QDir::tempPath() + "/vantrel-test-XXXXXX");
        // Removed when the process ends (after main's application object).
        std::atexit([] {
            delete home;
            home = nullptr;
        });
        const QByteArray root = home->path().toLocal8Bit();
        for (const char* sub : {"config", "data", "cache", "runtime"})
            QDir(home->path()).mkpath(sub);
        setenv("HOME", root.constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
        QDir(home->path()).mkpath("runtime");
        QFile::setPermissions(home->path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return home->path();
}

// Starts a private Xvfb (one 1920x1080 screen) for tests that need a real X
// window system, e.g. screenshots, and points DISPLAY at it; the server stops
// with the process. Returns false when Xvfb cannot be started. Call after
// isolate() and before the application object exists.
inline bool useXvfb()
{
    static QProcess* server = nullptr;
    if (server)
        return true;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    server = new QProcess;
    server->setProgram("Xvfb");
    server->setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
    server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->setStandardOutputFile(QProcess::nullDevice());
    server->start();
    if (!server->waitForStarted(5000)) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    close(fds[1]);
    QByteArray number;
    char c;
    // Xvfb writes the display number and a newline once it accepts clients.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    close(fds[0]);
    if (number.isEmpty())
        return false;
    setenv("DISPLAY", (":" + number).constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::atexit([] {
        server->terminate();
        server->waitForFinished(3000);
    });
    return true;
}

} // namespace testenv

#ifdef QT_WIDGETS_LIB
// Like QTEST_MAIN, but in an isolated home and with C number formatting.
#define VANTREL_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        testenv::isolate();                                             \
        QApplication app(argc, argv);                                   \
        setlocale(LC_NUMERIC, "C");                                     \
        app.setAttribute(Qt::AA_Use96Dpi, true);                        \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }

// Like VANTREL_TEST_MAIN, on a private X server (for screenshots and real windows).
#define VANTREL_TEST_XVFB_MAIN(TestObject)                              \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        testenv::isolate();                                             \
        if (!testenv::useXvfb()) {                                      \
            qWarning("Xvfb could not be started");                      \
            return 1;                                                   \
        }                                                               \
        QApplication app(argc, argv);                                   \
        setlocale(LC_NUMERIC, "C");                                     \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
#endif

// For tests of code that needs no widgets.
#define VANTREL_TEST_CORE_MAIN(TestObject)                              \
    int main(int argc, char** argv)                                     \
    {                                                                   \
        testenv::isolate();                                             \
        QCoreApplication app(argc, argv);                               \
        setlocale(LC_NUMERIC, "C");                                     \
        TestObject tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                      \
        return QTest::qExec(&tc, argc, argv);                           \
    }
