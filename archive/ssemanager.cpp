/*
 * Keeps one server-sent event stream open and hands its events to another thread. doWork sends the
 * request, streamReceived feeds the arriving bytes to the parser and adds the parsed events to
 * pendingEvents under eventsMutex, and takeEvents empties that list from the receiver's side. A
 * reply that ends or is dropped for its size leads to scheduleReconnect, whose countdown calls
 * doWork again. sseReply names the current reply, and the reply slots ignore signals from a
 * different one. isStopped may be set from another thread; the reply and the timer are touched on
 * the stream's own thread.
 */
#include "ssemanager.h"

#include "apiclient.h"
#include "helper.h"
#include "networkaccess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

SSEManager::SSEManager(QObject* parent) : QObject(parent)
{
    // A child, so that it moves to the stream's thread with its owner.
    qnam = new QNetworkAccessManager(this);
    // Queued to the stream's thread: the login runs on another one.
    connect(APIClient::sessionNotifier(), &SessionNotifier::sessionChanged, this, &SSEManager::sessionChanged,
            Qt::QueuedConnection);
}

SSEManager::~SSEManager()
{
    releaseReply();
}

QNetworkRequest SSEManager::prepareRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setHeader(QNetworkRequest::UserAgentHeader, "Vantrel client");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkaccess::applyTrust(request);
    return request;
}

void SSEManager::setUrl(const QUrl& url)
{
    sseRequest = prepareRequest(url);
}

// The flag takes effect at once, while the reply and the timer are handled in a posted call,
// because they belong to the stream's thread. stop(false) just clears the flag; a new request
// needs doWork.
void SSEManager::stop(bool stop)
{
    isStopped = stop;
    if (!stop)
        return;
    QPointer<SSEManager> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            const bool hadReply = self->sseReply != nullptr;
            self->releaseReply();
            if (self->reconnectTimer)
                self->reconnectTimer->stop();
            if (hadReply)
                emit self->workFinished();
        },
        Qt::QueuedConnection);
}

QJsonArray SSEManager::takeEvents()
{
    // Copying and emptying happen under one lock, so an event that arrives meanwhile waits for the
    // next call and is neither lost nor handed out twice.
    QMutexLocker lock(&eventsMutex);
    QJsonArray events = pendingEvents;
    pendingEvents = QJsonArray();
    return events;
}

void SSEManager::doWork()
{
    if (reconnectTimer) {
        reconnectTimer->stop();
        reconnectTimer->deleteLater();
        reconnectTimer = nullptr;
    }
    if (isStopped)
        return;
    releaseReply();
    parser.reset();
    replyAccepted = false;
    if (urlSource)
        sseRequest = prepareRequest(urlSource());
    // Where the stream named its events, the portal goes on after the last
    // one that arrived.
    const QByteArray lastId = parser.lastEventId();
    if (lastId.isEmpty())
        sseRequest.setRawHeader("Last-Event-ID", QByteArray());
    else
        sseRequest.setRawHeader("Last-Event-ID", lastId);
    sseReply = qnam->get(sseRequest);
    // What Qt holds for a reply that is not read yet stays small.
    sseReply->setReadBufferSize(readBufferBytes);
    connect(sseReply, &QNetworkReply::readyRead, this, &SSEManager::streamReceived);
    // The headers alone trigger the slot too, so onConnected does not have to wait for the first
    // event.
    connect(sseReply, &QNetworkReply::metaDataChanged, this, &SSEManager::streamReceived);
    connect(sseReply, &QNetworkReply::finished, this, &SSEManager::streamFinished);
}

void SSEManager::releaseReply()
{
    if (!sseReply)
        return;
    QNetworkReply* reply = sseReply;
    sseReply = nullptr;
    // abort() can emit finished at once. With sseReply cleared and the connections cut first, that
    // does not reach streamFinished and start a countdown.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void SSEManager::streamReceived()
{
    if (!sseReply || sender() != sseReply)
        return;
    const QVariant status = sseReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    const int code = status.toInt();
    // A redirect's own headers come first; the stream is the final reply.
    if (code >= 300 && code < 400)
        return;
    if (code < 200 || code >= 300) {
        // An error page is no event: it is drained and the reply's end
        // leads to the reconnect.
        sseReply->readAll();
        return;
    }
    if (!replyAccepted) {
        replyAccepted = true;
        emit onConnected();
    }
    const QList<QJsonObject> events = parser.feed(sseReply->readAll());
    const bool oversize = parser.oversizeCount() > 0;
    if (!events.isEmpty()) {
        {
            QMutexLocker lock(&eventsMutex);
            for (const QJsonObject& event : events)
                pendingEvents.append(event);
        }
        // Emitted after the lock is released: a directly connected receiver may call takeEvents,
        // which locks the same non-recursive mutex.
        emit newEventsLoaded(events.size());
    }
    if (oversize && sseReply) {
        Helper::logMessage(QString("Event source: an event larger than %1 bytes, the stream is dropped")
                               .arg(EventStreamParser::defaultMaxEventBytes));
        releaseReply();
        if (isStopped) {
            emit workFinished();
            return;
        }
        scheduleReconnect();
    }
}

void SSEManager::sessionChanged()
{
    // Without an address source a new request would go to the same address, so the running stream
    // is left alone.
    if (isStopped || !urlSource)
        return;
    // The running stream (or the countdown) still holds the session of before.
    Helper::logMessage("Event source: the portal session changed, reconnecting");
    doWork();
}

void SSEManager::streamFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != sseReply)
        return;
    // Only the error code: the URL carries the session.
    qDebug() << "Stream finished:" << reply->error()
             << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    sseReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    if (isStopped) {
        emit workFinished();
        return;
    }
    scheduleReconnect();
}

void SSEManager::scheduleReconnect()
{
    emit onNotConnected();
    if (reconnectTimer) {
        reconnectTimer->stop();
        reconnectTimer->deleteLater();
    }
    reconnectTimer = new QTimer(this);
    reconnectTimer->setInterval(1000);
    connect(reconnectTimer, &QTimer::timeout, this, &SSEManager::countdownTick);
    reconnectDeadline.setRemainingTime(reconnectDelay_ms);
    emit onReconnectRemainingTime(uint(reconnectDelay_ms));
    // The first tick comes early when the pause is shorter than a second: 30000 gives 1000 ms, 200
    // gives 200 ms and 0 gives 1 ms.
    reconnectTimer->start(qMin(1000, qMax(1, reconnectDelay_ms)));
}

void SSEManager::countdownTick()
{
    if (isStopped) {
        if (reconnectTimer)
            reconnectTimer->stop();
        return;
    }
    // Measured against the deadline, not by counting ticks, so late ticks do not lengthen the
    // pause. With 400 ms left the timer is set to 400, so the request does not wait for a whole
    // further second.
    const qint64 remaining = reconnectDeadline.remainingTime();
    if (remaining > 0) {
        emit onReconnectRemainingTime(uint(remaining));
        if (remaining < 1000 && reconnectTimer)
            reconnectTimer->start(int(remaining));
        return;
    }
    emit onReconnectRemainingTime(0);
    doWork();
}
