#include "startup.h"

#include "helper.h"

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
    const QNetworkProxy proxy = proxyFromSetting(Helper::getSettings("HttpProxy", QString()));
    if (proxy.type() == QNetworkProxy::HttpProxy)
        QNetworkProxy::setApplicationProxy(proxy);
}

bool restartProgram(const QString& programPath)
{
    if (QProcess::startDetached(programPath, QStringList()))
        return true;
    qDebug().noquote() << "restart failed: " + programPath;
    return false;
}

} // namespace startup
