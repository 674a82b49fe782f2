#pragma once

#include <QNetworkProxy>
#include <QString>

namespace startup {

// The application proxy for an `HttpProxy` setting: only an "http" URL (any
// case) with a host and a port gives an HTTP proxy; anything else gives none.
QNetworkProxy proxyFromSetting(const QString& setting);

// Installs the proxy of the `HttpProxy` client setting, if it names one.
void applyProxySetting();

// Starts the program at `programPath` again as a detached process without
// arguments (after an installed update). Returns whether it started.
bool restartProgram(const QString& programPath);

} // namespace startup
