#pragma once

// A private session D-Bus for tests that talk to desktop services (a file
// manager stand-in): started before the application object exists, since Qt
// connects to the session bus once, and stopped when the process exits.

#include <QByteArray>
#include <QProcess>

#include <cstdlib>

namespace testenv {

// Starts `dbus-daemon --session` and points DBUS_SESSION_BUS_ADDRESS at it;
// returns the address, or "" when the daemon could not be started. Call
// after isolate() and before the application object exists.
inline QByteArray usePrivateSessionBus()
{
    static QProcess* daemon = nullptr;
    static QByteArray address;
    if (daemon)
        return address;
    daemon = new QProcess;
    daemon->setProgram("dbus-daemon");
    daemon->setArguments({"--session", "--nofork", "--nopidfile", "--print-address"});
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
