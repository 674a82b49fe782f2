// The update service's calls: a separate base address and no session id.

#include "apiclient.h"

#include "helper.h"
#include "settingkeys.h"

#include <QMutexLocker>
#include <QUrl>

namespace {

// Version of this client as the update service knows it.
const QString kClientVersion = QStringLiteral("1.0.9");

} // namespace

QJsonObject APIClient::checkUpdate()
{
    QUrlQuery fields;
    addField(fields, "v", kClientVersion);
    {
        QMutexLocker lock(&sessionMutex);
        if (!fsid.isEmpty())
            addField(fields, "fsid", fsid);
    }
    QJsonDocument reply;
    QString error;
    if (!requestPath("/api/checkWinClientUpdate", fields, reply, error, updateServerHost) || !reply.isObject())
        return QJsonObject();
    const QJsonObject offer = reply.object();
    if (!offer.isEmpty() && offer.contains("fsid")) {
        QMutexLocker lock(&sessionMutex);
        fsid = offer.value("fsid").toString();
    }
    return offer;
}

QString APIClient::getHistory(bool* ok)
{
    QJsonDocument reply;
    QString error;
    const bool answered = requestPath("/api/getWinClientHistory", QUrlQuery(), reply, error, updateServerHost);
    if (ok)
        *ok = answered;
    if (!answered)
        return QString();
    return reply.object().value("History").toString();
}

bool APIClient::uploadFeedback(QString message)
{
    QString base = updateServerHost;
    const QString appServer = settingkeys::appServer.get();
    if (!appServer.isEmpty()) {
        // Another host of the update service, over the same scheme.
        const QString scheme = QUrl(updateServerHost).scheme();
        base = QString("%1://%2").arg(scheme.isEmpty() ? QStringLiteral("https") : scheme, appServer);
    }
    // Sent as written: the report is made of fields and log lines that are
    // written without the session's secrets (the login's and the session's
    // requests and replies are logged without them). Stars put in place of
    // a secret found in the text would only point at it, and garble the
    // text around it.
    QUrlQuery fields;
    addField(fields, "message", message);
    QJsonDocument reply;
    QString error;
    if (!requestPath("/api/uploadWinClientFeedback", fields, reply, error, base))
        return false;
    return reply.object().value("Result").toBool(false);
}
