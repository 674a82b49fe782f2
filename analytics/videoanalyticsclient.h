#pragma once

// Client of the analytics event feed of one camera stream: a raw TCP
// connection to the stream's host and port, on it a chain of keep-alive
// HTTP/1.1 GET requests for the stream path with "rtsp" replaced by "va";
// each reply's body (Content-Length framed) is one analytics event record or
// an array of them, handed on as text. Lives on the GUI thread.

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

class VideoAnalyticsClient : public QObject
{
    Q_OBJECT
public:
    VideoAnalyticsClient();
    ~VideoAnalyticsClient() override;

    void start(QString translationURL);
    void stop();
    void sendRequest();
    QTcpSocket* getTcpSocket() const { return tcpSocket; }

    // The request line's target for a stream URL.
    static QString requestPath(const QUrl& url);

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

    QTcpSocket* tcpSocket = nullptr;
    QUrl url;
    int connectionErrorCount = 0;
    QByteArray buffer;
    QTimer noResponseTimer;
    QTimer retryTimer;
};
