#pragma once

// Client of the analytics event feed of one camera stream: a raw TCP
// connection to the stream's host and port, on it a chain of keep-alive
// HTTP/1.1 GET requests for the stream path with "rtsp" replaced by "va";
// each reply's body (Content-Length framed) is one analytics event record or
// an array of them, handed on as text. Lives on the GUI thread.
//
// Replies are taken one at a time from the front of the buffer; bytes after
// a reply stay for the next one. A reply that is not whole within the
// no-answer time of its request (however its bytes trickle in) reconnects,
// and so does a bad
// reply, which counts as one error: after `maxRetries` consecutive errors
// the client gives up until the next start.

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "socketowner.h"

class VideoAnalyticsClient : public QObject
{
    Q_OBJECT
public:
    VideoAnalyticsClient();
    ~VideoAnalyticsClient() override;

    void start(QString translationURL);
    void stop();
    void sendRequest();
    // The connection of the current attempt; after a failure, the failed one
    // (closed, its error kept) until the next attempt.
    QTcpSocket* getTcpSocket() const { return tcpSocket.get(); }

    // The request line's target for a stream URL: its decoded path with
    // "rtsp" replaced by "va", percent-encoded for the request line.
    static QByteArray requestPath(const QUrl& url);

    // What the front of `buffer` holds: a whole reply (`body` is its body up
    // to a NUL, and the reply is taken off the buffer), not all of one yet,
    // bytes no reply of ours starts with, or a reply above the size limits
    // (a header block above maxHeaderBytes, a body above maxReplyBytes).
    enum class ReplyCut { Incomplete, Reply, Bad, TooLarge };
    static ReplyCut cutReply(QByteArray& buffer, QByteArray& body);
    static constexpr int maxHeaderBytes = 64 * 1024;
    static constexpr int maxReplyBytes = 16 * 1024 * 1024;

    // Time limits: no whole reply within `noResponseMs` of its request
    // reconnects; the n-th consecutive error retries after n * `retryStepMs`.
    void setIntervals(int noResponseMs, int retryStepMs);
    int errorCount() const { return connectionErrorCount; }
    static constexpr int defaultNoResponseMs = 10000;
    static constexpr int defaultRetryStepMs = 500;
    static constexpr int maxRetries = 10;

signals:
    void dataReceived(QString data);

public slots:
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void reconnect();
    void onBytesWritten(qint64 bytes);
    void onNoResponseTimer();

private:
    void failed(int error);
    // The one way a connection is let go of (at a reconnect and a stop).
    void dropSocket();
    // Takes complete replies off the front of `buffer`; false when the
    // socket's data were refused (an error was counted).
    bool consumeReplies();

    SocketPtr tcpSocket;
    QUrl url;
    int connectionErrorCount = 0;
    QByteArray buffer;
    QTimer noResponseTimer;
    QTimer retryTimer;
    int noResponseMs = defaultNoResponseMs;
    int retryStepMs = defaultRetryStepMs;
};
