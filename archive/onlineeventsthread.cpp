#include "onlineeventsthread.h"

#include "apiclient.h"
#include "networkaccess.h"

#include <QDebug>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTime>
#include <QTimer>
#include <QUrl>

namespace {

const QString kUserAgent = QStringLiteral("Qt/1.0.9");

QString stamped(const QString& text)
{
    return text.arg(QTime::currentTime().toString("HH:mm:ss"));
}

QByteArray errorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return name ? QByteArray(name) : QByteArray::number(int(code));
}

} // namespace

// ---------------------------------------------------------------- poller

OnlineEventsThread::OnlineEventsThread()
{
    renewTimer = new QTimer(this);
    renewTimer->setSingleShot(true);
    connect(renewTimer, &QTimer::timeout, this, &OnlineEventsThread::start);
}

OnlineEventsThread::~OnlineEventsThread()
{
    renewTimer->stop();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
    // The manager deletes its replies with itself.
}

bool OnlineEventsThread::isPolling() const
{
    return reply || renewTimer->isActive();
}

void OnlineEventsThread::start()
{
    const QString address = APIClient::getOnlineEventServer();
    if (address.isEmpty())
        return;
    renewTimer->stop();
    releaseReply();
    server = address + "/event/online";
    sendRequest();
}

void OnlineEventsThread::stop()
{
    renewTimer->stop();
    stopped = true;
    releaseReply();
}

void OnlineEventsThread::sendRequest()
{
    QUrl url(server);
    // The session id goes into the query as it is, each reserved byte escaped.
    url.setQuery("auth=" + QString::fromLatin1(QUrl::toPercentEncoding(APIClient::getSessionID())));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkaccess::applyTrust(request);

    // Bytes of an earlier reply never complete a record of this one.
    cutter.clear();
    replyHadRecords = false;
    replyAge.start();
    reply = manager.get(request);
    // What Qt holds for a reply that is not read yet stays small.
    reply->setReadBufferSize(256 * 1024);
    connect(reply, &QNetworkReply::readyRead, this, &OnlineEventsThread::onReplyReadyRead);
    connect(reply, &QNetworkReply::finished, this, &OnlineEventsThread::onReplyFinished);
    emit onlineEventsState(stamped("%1 Начало запроса"));
}

// Ends and releases the pending reply (never deleted inside its own signal).
void OnlineEventsThread::releaseReply()
{
    if (!reply)
        return;
    QNetworkReply* pending = reply;
    reply = nullptr;
    pending->disconnect(this);
    const bool running = pending->isRunning();
    if (running)
        pending->abort();
    pending->deleteLater();
    if (running) {
        stopped = true;
        emit onlineEventsState(stamped("%1 Запрос завершен"));
    }
}

void OnlineEventsThread::scheduleRequest(int pause_ms)
{
    if (pause_ms <= 0)
        start();
    else
        renewTimer->start(pause_ms);
}

void OnlineEventsThread::onReplyReadyRead()
{
    if (!reply || sender() != reply)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->readAll();
    // The body of a redirect or an error page holds no events.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return;
    stopped = false;
    if (!bytes.isEmpty())
        retryPause_ms = kFirstRetryPause_ms;
    const QList<QJsonObject> objects = cutter.feed(bytes);
    for (const QJsonObject& object : objects)
        onlineEvents.append(object);
    replyHadRecords = replyHadRecords || !objects.isEmpty();
    const bool oversize = cutter.oversizeCount() > 0;

    QPointer<OnlineEventsThread> self(this);
    emit onlineEventsState(stamped("%1 Ответ получен, событий: %2").arg(onlineEvents.size()));
    if (self && !onlineEvents.isEmpty())
        emit onlineEventsLoaded();
    if (!self || !oversize || sender() != reply)
        return;
    // A record this long is no event: the connection goes, as after a failure.
    qWarning().noquote() << "online events: a record longer than" << OnlineEventCutter::maxRecordBytes
                         << "bytes, the connection is dropped";
    releaseReply();
    scheduleRequest(retryPause_ms);
    retryPause_ms = qMin(retryPause_ms * 2, kMaxRetryPause_ms);
}

void OnlineEventsThread::onReplyFinished()
{
    auto* finished = qobject_cast<QNetworkReply*>(sender());
    if (!finished || finished != reply)
        return;
    const QNetworkReply::NetworkError error = finished->error();
    const int status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply = nullptr;
    finished->disconnect(this);
    finished->deleteLater();
    stopped = true;

    QPointer<OnlineEventsThread> self(this);
    emit onlineEventsState(stamped("%1 Запрос завершен"));
    if (!self || reply || renewTimer->isActive())
        return;   // a consumer restarted or ended the poll meanwhile

    if (error != QNetworkReply::NoError) {
        // The URL and Qt's error text hold the session id: neither is logged.
        qWarning().noquote() << "online events: request failed:" << errorName(error) << "HTTP status" << status;
        scheduleRequest(retryPause_ms);
        retryPause_ms = qMin(retryPause_ms * 2, kMaxRetryPause_ms);
        return;
    }
    const bool redirect = status >= 300 && status <= 399;
    const bool endedAtOnce = !replyHadRecords && replyAge.elapsed() < kQuickReply_ms;
    if (redirect)
        qWarning().noquote() << "online events: redirect not followed, HTTP status" << status;
    scheduleRequest(redirect || endedAtOnce ? kQuickReplyPause_ms : 0);
}
