#pragma once

// A private X server with several monitors for tests: Xorg with the dummy
// video driver, its own configuration in a temporary folder, and xrandr to
// lay the monitors side by side. Xvfb has only one screen, so tests of
// several monitors need this. The server runs under `timeout`, so it cannot
// outlive a hung test, and stops with the process.
//
//   int main(...) { testenv::isolate(); if (!dummyxorg::start(2)) return 1; QApplication app(...); ... }

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace dummyxorg {

namespace detail {

inline QProcess*& server()
{
    static QProcess* process = nullptr;
    return process;
}

inline QProcess*& windowManager()
{
    static QProcess* process = nullptr;
    return process;
}

// The monitors as start() laid them out: their count, mode, and which are
// switched on.
struct Layout {
    int monitors = 0;
    QString mode;
    int width = 0;
    QList<bool> on;
};

inline Layout& layout()
{
    static Layout value;
    return value;
}

inline QString& lastError()
{
    static QString text;
    return text;
}

inline const char* config()
{
    return "Section \"ServerFlags\"\n"
           "  Option \"AutoAddDevices\" \"false\"\n"
           "  Option \"AutoAddGPU\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n"
           "  Identifier \"dummy\"\n"
           "  Driver \"dummy\"\n"
           "  VideoRam 256000\n"
           "EndSection\n"
           "Section \"Monitor\"\n"
           "  Identifier \"monitor\"\n"
           "  HorizSync 5.0-1000.0\n"
           "  VertRefresh 5.0-200.0\n"
           "EndSection\n"
           "Section \"Screen\"\n"
           "  Identifier \"screen\"\n"
           "  Device \"dummy\"\n"
           "  Monitor \"monitor\"\n"
           "  DefaultDepth 24\n"
           "  SubSection \"Display\"\n"
           "    Depth 24\n"
           "    Virtual 4096 2048\n"
           "  EndSubSection\n"
           "EndSection\n";
}

inline bool fail(const QString& text)
{
    lastError() = text;
    std::fprintf(stderr, "dummyxorg: %s\n", qPrintable(text));
    return false;
}

} // namespace detail

// Why the last start failed.
inline QString error()
{
    return detail::lastError();
}

namespace detail {

inline bool run(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start("xrandr", arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace detail

// Runs xrandr on the private server; true when it exits with 0 within 10 s.
// The dummy driver reports an output as connected only once it has been
// probed again after a mode change, and clients (Qt among them) read the
// unprobed state: so every change is followed by a probe.
inline bool xrandr(const QStringList& arguments)
{
    return detail::run(arguments) && detail::run({"-q"});
}

// Starts the server with `monitors` monitors of width x height, side by side
// (DUMMY0 primary, at the left), points DISPLAY at it and selects Qt's xcb
// platform. With `withWindowManager` openbox runs too, so that maximised and
// full-screen states take effect. Call after testenv::isolate() and before
// the application object exists. Returns false (and says why on stderr)
// when the server does not come up.
inline bool start(int monitors, int width = 1280, int height = 1024, bool withWindowManager = false,
                  int lifetime_s = 300)
{
    if (detail::server())
        return true;
    // Removed at exit, after the server: its exit handler is registered later.
    static QTemporaryDir folder(QDir::tempPath() + "/vantrel-xorg-XXXXXX");
    QTemporaryDir* dir = &folder;
    if (!dir->isValid())
        return detail::fail("no temporary folder");
    QDir(dir->path()).mkpath("conf.d");
    QFile conf(dir->path() + "/xorg.conf");
    if (!conf.open(QIODevice::WriteOnly) || conf.write(detail::config()) < 0)
        return detail::fail("cannot write " + conf.fileName());
    conf.close();

    int fds[2];
    if (pipe(fds) != 0)
        return detail::fail("pipe failed");
    auto* process = new QProcess;
    process->setProgram("timeout");
    process->setArguments({"-s", "TERM", "-k", "5", QString::number(lifetime_s), "Xorg", "-displayfd",
                           QString::number(fds[1]), "-config", conf.fileName(), "-configdir",
                           dir->path() + "/conf.d", "-logfile", dir->path() + "/Xorg.log", "-noreset", "-nolisten",
                           "tcp", "-novtswitch", "-sharevts"});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(dir->path() + "/Xorg.stderr");
    process->start();
    if (!process->waitForStarted(5000)) {
        close(fds[0]);
        close(fds[1]);
        delete process;
        return detail::fail("Xorg could not be run");
    }
    close(fds[1]);
    detail::server() = process;
    std::atexit([] {
        if (QProcess* wm = detail::windowManager()) {
            wm->terminate();
            wm->waitForFinished(2000);
        }
        detail::server()->terminate();
        detail::server()->waitForFinished(5000);
    });

    // Xorg writes its display number and a newline once it accepts clients.
    QByteArray number;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    close(fds[0]);
    if (number.isEmpty()) {
        QFile log(dir->path() + "/Xorg.stderr");
        log.open(QIODevice::ReadOnly);
        return detail::fail("Xorg did not start: " + QString::fromLocal8Bit(log.readAll().right(2000)));
    }
    setenv("DISPLAY", (":" + number).constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    const QString mode = QString("%1x%2").arg(width).arg(height);
    if (!xrandr({"--output", "DUMMY0", "--mode", mode, "--primary"}))
        return detail::fail("xrandr could not set DUMMY0 to " + mode);
    for (int i = 1; i < monitors; ++i) {
        const QString output = QString("DUMMY%1").arg(i);
        if (!xrandr({"--addmode", output, mode})
            || !xrandr({"--output", output, "--mode", mode, "--right-of", QString("DUMMY%1").arg(i - 1)}))
            return detail::fail("xrandr could not enable " + output);
    }

    detail::layout() = detail::Layout{monitors, mode, width, QList<bool>()};
    for (int i = 0; i < monitors; ++i)
        detail::layout().on << true;

    if (withWindowManager) {
        auto* wm = new QProcess;
        wm->setProgram("openbox");
        wm->setStandardOutputFile(QProcess::nullDevice());
        wm->setStandardErrorFile(QProcess::nullDevice());
        wm->start();
        if (!wm->waitForStarted(5000)) {
            delete wm;
            return detail::fail("openbox could not be run");
        }
        detail::windowManager() = wm;
        // Give it a moment to take over the root window; it must still run.
        if (wm->waitForFinished(500))
            return detail::fail("openbox exited at once");
    }
    return true;
}

// Switches monitor `index` (output DUMMY<index>) off or on, as a monitor
// is unplugged or plugged in. Off, the others stay where they are, save
// that xrandr moves the desktop's top left corner to 0,0 (the monitors move
// left when the leftmost goes). On, the monitors that are on are laid side
// by side in the order of their numbers from the left edge, as display
// settings lay a desktop out again.
inline bool setMonitor(int index, bool on)
{
    detail::Layout& layout = detail::layout();
    if (index < 0 || index >= layout.monitors)
        return false;
    layout.on[index] = on;
    if (!on)
        return xrandr({"--output", QString("DUMMY%1").arg(index), "--off"});
    QStringList arguments;
    int x = 0;
    for (int i = 0; i < layout.monitors; ++i) {
        arguments << "--output" << QString("DUMMY%1").arg(i);
        if (!layout.on.at(i)) {
            arguments << "--off";
            continue;
        }
        arguments << "--mode" << layout.mode << "--pos" << QString("%1x0").arg(x);
        x += layout.width;
    }
    return xrandr(arguments);
}

} // namespace dummyxorg
