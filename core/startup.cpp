/*
 * Turns the stored proxy text into the application-wide proxy, and replaces the running program
 * with a fresh process of the same executable.
 */
#include "startup.h"

#include "helper.h"
#include "settingkeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QProcess>
#include <QUrl>

namespace startup {

QNetworkProxy proxyFromSetting(const QString& setting)
{
    if (setting.isEmpty())
        return QNetworkProxy(QNetworkProxy::NoProxy);
    const QUrl url(setting);
    qDebug().noquote() << QString("scheme=%1, host=%2, port=%3").arg(url.scheme(), url.host()).arg(url.port());
    if (url.scheme().compare("http", Qt::CaseInsensitive) == 0 && !url.host().isEmpty() && url.port() > 0)
        return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port()));
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

void applyProxySetting()
{
    const QNetworkProxy proxy = proxyFromSetting(settingkeys::httpProxy.get());
    if (proxy.type() == QNetworkProxy::HttpProxy)
        QNetworkProxy::setApplicationProxy(proxy);
}

bool restartProgram(const QString& programPath, const QStringList& arguments)
{
    if (QProcess::startDetached(programPath, arguments))
        return true;
    qDebug().noquote() << "restart failed: " + programPath;
    return false;
}

QStringList restartArguments(const QStringList& commandLine)
{
    QStringList arguments = commandLine.mid(1);
    // Index 1 here is the second argument because mid(1) has already dropped the program path:
    // {prog, a, login, b} becomes {a, login, b}, then {a, b}.
    if (arguments.size() > 1)
        arguments.removeAt(1);
    return arguments;
}

bool logOutAndRestart(bool forgetLogin)
{
    if (forgetLogin) {
        settingkeys::login.set(QString());
        settingkeys::password.set(QString());
    }
    settingkeys::onExit.set(true);
    // quit() tells the event loops to leave and returns, so the launch below still runs.
    QCoreApplication::quit();
    return restartProgram(QCoreApplication::applicationFilePath(),
                          restartArguments(QCoreApplication::arguments()));
}

} // namespace startup
