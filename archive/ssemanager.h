#pragma once

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMutex>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <functional>

#include "eventstreamparser.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Client of the portal's event source: one long-lived GET of a
// text/event-stream, read on a thread of its own. Received events wait in a
// list that the GUI thread takes; when the stream ends for any reason the
// request is sent again after a countdown (30 s).
//
// With an address source, every request (the first, each reconnect) takes
// its address from the source, so that it carries the portal session of the
// moment; a new session (a silent re-login, "Войти" as another user) ends
// the running stream and sends the request again at once.
//
// Once the stream has named its events ("id" fields), every later request
// carries the id of the last one that arrived as Last-Event-ID.
//
// One event may hold at most EventStreamParser::defaultMaxEventBytes: a
// larger one drops the stream, which is then reconnected as after any end.
//
// Owners move it to its thread, connect the thread's started() to doWork(),
// and end it with stop(), deleteLater() and the thread's end (see
// WarningScreenWidget::stopSSEManager).
class SSEManager : public QObject
{
    Q_OBJECT
public:
    explicit SSEManager(QObject* parent = nullptr);
    ~SSEManager() override;

    // The request of the stream: Accept text/event-stream, the client's
    // User-Agent, redirects followed, never from a cache.
    static QNetworkRequest prepareRequest(const QUrl& url);
    // The pause between the end of a stream and the next request; tests
    // shorten it. The countdown reports the remaining time once a second.
    void setReconnectDelay(int delay_ms) { reconnectDelay_ms = delay_ms; }
    // Called on the stream's thread before every request; it must be safe
    // to call there.
    void setUrlSource(std::function<QUrl()> source) { urlSource = std::move(source); }
    // Bytes a read takes from the reply at most.
    static constexpr qint64 readBufferBytes = 256 * 1024;

    // Any thread: stop asking. The reply is closed on the stream's thread.
    void stop(bool stop = true);
    // GUI thread: every event received since the last call, oldest first.
    QJsonArray takeEvents();

signals:
    // `count` events were added to the waiting list.
    void newEventsLoaded(int count);
    // The stream ended; a countdown to the next request runs.
    void onNotConnected();
    // A reply with a success status started.
    void onConnected();
    void onReconnectRemainingTime(uint msec);
    // After stop(), once the running reply has ended.
    void workFinished();

public slots:
    void setUrl(const QUrl& url);
    // Sends the request (stream thread).
    void doWork();

private slots:
    void streamReceived();
    void streamFinished();
    void countdownTick();
    void sessionChanged();

private:
    void releaseReply();
    // The stream ended: tell, and count down to the next request.
    void scheduleReconnect();

    QNetworkAccessManager* qnam = nullptr;
    QNetworkReply* sseReply = nullptr;
    QNetworkRequest sseRequest;
    std::function<QUrl()> urlSource;
    EventStreamParser parser;
    bool replyAccepted = false;
    QTimer* reconnectTimer = nullptr;
    QDeadlineTimer reconnectDeadline;
    int reconnectDelay_ms = 30000;
    std::atomic<bool> isStopped{false};
    QMutex eventsMutex;
    QJsonArray pendingEvents;
};
