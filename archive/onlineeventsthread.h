#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "onlineeventcutter.h"

class QNetworkReply;
class QTimer;

// The long-polled reader of the portal's online-event server (the user
// setting OnlineEventServer): one GET of <server>/event/online?auth=<session>
// held open at a time, its records collected in the online events array as
// they arrive. Runs on the GUI thread; it starts no thread of its own.
//
// A reply that ends normally after it has run a while is followed at once by
// the next request; one that ends at once (empty, or a redirect, which is
// not followed) is followed after a pause. After a failure the poller asks
// again after a pause that grows from 1 s to 60 s, and the pause starts
// again from 1 s once a reply delivers data.
class OnlineEventsThread : public QObject
{
    Q_OBJECT
public:
    OnlineEventsThread();
    ~OnlineEventsThread() override;

    // (Re)issues the poll; nothing happens when the account has no
    // online-event server.
    void start();
    // Ends the poll; no request follows until start().
    void stop();
    // The collected events in arrival order. Consumers take out what they
    // have handled; the poller only appends.
    QJsonArray* getOnlineEvents() { return &onlineEvents; }
    // True while the current request is delivering data.
    bool isReceiving() const { return !stopped; }
    // A request is open or a renewed one is due.
    bool isPolling() const;

    // Pauses before a renewed request (nominal: 1000 ms after a reply that
    // ended at once; 1000 ms doubling to 60000 ms after failures).
    static constexpr int kQuickReplyPause_ms = 1000;
    static constexpr int kFirstRetryPause_ms = 1000;
    static constexpr int kMaxRetryPause_ms = 60000;
    // A reply shorter than this counts as one that ended at once.
    static constexpr int kQuickReply_ms = 1000;

signals:
    // After a read of reply data while the array is not empty.
    void onlineEventsLoaded();
    // Progress texts, each beginning with the local time "HH:mm:ss".
    void onlineEventsState(QString text);

private slots:
    void onReplyFinished();
    void onReplyReadyRead();

private:
    void sendRequest();
    void releaseReply();
    void scheduleRequest(int pause_ms);

    QJsonArray onlineEvents;
    bool stopped = true;
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    QTimer* renewTimer = nullptr;
    QString server;
    OnlineEventCutter cutter;
    QElapsedTimer replyAge;
    bool replyHadRecords = false;
    int retryPause_ms = kFirstRetryPause_ms;
};
