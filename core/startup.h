#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QStringList>

namespace startup {

// The application proxy for an `HttpProxy` setting: only an "http" URL (any
// case) with a host and a port gives an HTTP proxy; anything else gives none.
QNetworkProxy proxyFromSetting(const QString& setting);

// Installs the proxy of the `HttpProxy` client setting, if it names one.
void applyProxySetting();

// Starts the program at `programPath` again as a detached process without
// arguments (after an installed update). Returns whether it started.
bool restartProgram(const QString& programPath, const QStringList& arguments = QStringList());

// The arguments a restarted program gets from this one's command line
// (`commandLine` with the program path first): the same ones, less the
// login text ("login:password@server", the second argument), so that no
// password stays on a command line and a log-out is never followed by a
// login as the same user.
QStringList restartArguments(const QStringList& commandLine);

// Logs the operator out and starts the program again: `onexit` is set (the
// next login dialog skips its automatic login once), with `forgetLogin` the
// saved login and password are emptied too, the application is asked to
// leave its event loops, and this program's own executable is started,
// detached, with restartArguments. Returns whether it started.
bool logOutAndRestart(bool forgetLogin);

} // namespace startup
