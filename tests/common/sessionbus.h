#pragma once

// A private session D-Bus for tests that talk to desktop services (a file
// manager stand-in): started before the application object exists, since Qt
// connects to the session bus once, and stopped when the process exits. It
// knows no activatable services, so a file manager installed on the machine
// stays out of the test.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstdlib>

namespace testenv {

// Starts `dbus-daemon` with the desktop's session setup, an empty folder of
// services and its socket in the test's home, and points
// DBUS_SESSION_BUS_ADDRESS at it; returns the address, or "" when the daemon
// could not be started. Call after isolate() and before the application
// object exists.
inline QByteArray usePrivateSessionBus()
{
    static QProcess* daemon = nullptr;
    static QByteArray address;
    if (daemon)
        return address;
    const QByteArray home = qgetenv("HOME");
    QFile standard("/usr/share/dbus-1/session.conf");
    if (home.isEmpty() || !standard.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text = standard.readAll();
    QDir(home).mkpath("bus-services");
    QDir(home).mkpath("runtime");
    text.replace("<standard_session_servicedirs />", "<servicedir>" + home + "/bus-services</servicedir>");
    text.replace("<listen>unix:tmpdir=/tmp</listen>", "<listen>unix:dir=" + home + "/runtime</listen>");
    const QString config = QString::fromLocal8Bit(home) + "/test-bus.conf";
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush())
        return QByteArray();
    file.close();
    daemon = new QProcess;
    daemon->setProgram("dbus-daemon");
    daemon->setArguments({"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start();
    if (!daemon->waitForStarted(5000))
        return QByteArray();
    while (!daemon->canReadLine() && daemon->waitForReadyRead(10000)) {
    }
    address = daemon->readLine().trimmed();
    if (address.isEmpty())
        return QByteArray();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    std::atexit([] {
        daemon->terminate();
        daemon->waitForFinished(3000);
    });
    return address;
}

} // namespace testenv
