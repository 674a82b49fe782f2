// The update service's calls: a separate base address and no session id.

#include "apiclient.h"

#include "helper.h"
#include "settingkeys.h"

#include <QMutexLocker>
#include <QUrl>

namespace {

// Version of this client as the update service knows it.
const QString kClientVersion = QStringLiteral("1.0.9");

// Secrets shorter than this are left as they are: a short one turns up
// inside ordinary text, and stars in its place would tell it.
constexpr int kMinMaskedSecret = 6;

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == '_';
}

// Puts "***" in place of every whole-token occurrence of `secret`: one that
// no letter, digit or "_" adjoins on either side.
void maskToken(QString& text, const QString& secret)
{
    if (secret.size() < kMinMaskedSecret)
        return;
    int from = 0;
    for (;;) {
        const int at = text.indexOf(secret, from);
        if (at < 0)
            return;
        const int end = at + secret.size();
        const bool whole = (at == 0 || !isWordChar(text.at(at - 1))) && (end >= text.size() || !isWordChar(text.at(end)));
        if (whole) {
            text.replace(at, secret.size(), QStringLiteral("***"));
            from = at + 3;
        } else {
            from = at + 1;
        }
    }
}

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
    {
        // The log holds neither the session id nor the password; should one
        // turn up in the report all the same, as a token of its own, it does
        // not leave the machine. Text that merely contains it stays.
        QMutexLocker lock(&sessionMutex);
        for (const QString& secret : {sessionID, sessionPassword})
            maskToken(message, secret);
    }
    QUrlQuery fields;
    addField(fields, "message", message);
    QJsonDocument reply;
    QString error;
    if (!requestPath("/api/uploadWinClientFeedback", fields, reply, error, base))
        return false;
    return reply.object().value("Result").toBool(false);
}
