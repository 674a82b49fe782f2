#include "videoanalyticsclient.h"

#include <QDebug>
#include <QPointer>
#include <QTcpSocket>

#include "apiclient.h"
#include "helper.h"

namespace {
constexpr int noResponseMs = 10000;
constexpr int maxRetries = 10;
constexpr int retryStepMs = 500;
// A stream URL without a port: the stream server's usual HTTP port.
constexpr int defaultPort = 80;
} // namespace

VideoAnalyticsClient::VideoAnalyticsClient()
{
    noResponseTimer.setSingleShot(true);
    connect(&noResponseTimer, &QTimer::timeout, this, &VideoAnalyticsClient::onNoResponseTimer);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &VideoAnalyticsClient::reconnect);
}

VideoAnalyticsClient::~VideoAnalyticsClient()
{
    stop();
}

QString VideoAnalyticsClient::requestPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    return path.replace("rtsp", "va");
}

void VideoAnalyticsClient::start(QString translationURL)
{
    const QString line = "VideoAnalyticsClient::start: translationURL=" + APIClient::redactUrl(translationURL);
    Helper::logMessage(line);
    qDebug().noquote() << line;
    url = QUrl(translationURL, QUrl::TolerantMode);
    connectionErrorCount = 0;
    reconnect();
}

void VideoAnalyticsClient::stop()
{
    if (tcpSocket || noResponseTimer.isActive() || retryTimer.isActive())
        Helper::logMessage("VideoAnalyticsClient::stop");
    noResponseTimer.stop();
    retryTimer.stop();
    if (tcpSocket) {
        tcpSocket->disconnect(this);
        tcpSocket->abort();
        tcpSocket->deleteLater();
        tcpSocket = nullptr;
    }
    buffer.clear();
}

void VideoAnalyticsClient::reconnect()
{
    noResponseTimer.stop();
    if (tcpSocket) {
        tcpSocket->disconnect(this);
        tcpSocket->abort();
        tcpSocket->deleteLater();
        tcpSocket = nullptr;
    }
    buffer.clear();
    tcpSocket = new QTcpSocket();
    connect(tcpSocket, &QTcpSocket::readyRead, this, &VideoAnalyticsClient::onReadyRead);
    connect(tcpSocket, &QTcpSocket::connected, this, &VideoAnalyticsClient::onConnected);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &VideoAnalyticsClient::onDisconnected);
    connect(tcpSocket, &QAbstractSocket::errorOccurred, this, &VideoAnalyticsClient::onError);
    connect(tcpSocket, &QTcpSocket::bytesWritten, this, &VideoAnalyticsClient::onBytesWritten);
    tcpSocket->connectToHost(url.host(), quint16(url.port(defaultPort)), QIODevice::ReadWrite);
}

void VideoAnalyticsClient::onConnected()
{
    connectionErrorCount = 0;
    sendRequest();
}

void VideoAnalyticsClient::sendRequest()
{
    if (!tcpSocket)
        return;
    const QString request = QString("GET %1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n").arg(requestPath(url));
    tcpSocket->write(request.toUtf8());
    noResponseTimer.start(noResponseMs);
}

void VideoAnalyticsClient::onBytesWritten(qint64)
{
}

void VideoAnalyticsClient::onReadyRead()
{
    if (!tcpSocket)
        return;
    noResponseTimer.stop();
    const QByteArray bytes = tcpSocket->readAll();
    if (bytes.startsWith("HTTP/1.1"))
        buffer = bytes;
    else
        buffer.append(bytes);
    if (!buffer.startsWith("HTTP/1.1 200")) {
        failed(-1);
        return;
    }
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;   // the header block is not complete yet
    int length = -1;
    const QString header = QString::fromUtf8(buffer.left(headerEnd));
    for (const QString& line : header.split("\r\n")) {
        const QStringList parts = line.split(':');
        if (parts.size() == 2 && parts[0].trimmed().toLower() == "content-length") {
            length = parts[1].trimmed().toInt();
            break;
        }
    }
    if (length < 0 || headerEnd + 4 + length > buffer.size())
        return;   // wait for the rest of the body
    QByteArray body = buffer.mid(headerEnd + 4, length);
    buffer = buffer.mid(headerEnd + 4 + length);
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    QPointer<VideoAnalyticsClient> self(this);
    emit dataReceived(QString::fromUtf8(body));
    if (self)
        sendRequest();
}

void VideoAnalyticsClient::onDisconnected()
{
}

void VideoAnalyticsClient::onError(QAbstractSocket::SocketError error)
{
    failed(int(error));
}

void VideoAnalyticsClient::failed(int error)
{
    ++connectionErrorCount;
    Helper::logMessage(QString("VideoAnalyticsClient::onError: error=%1, connectionErrorCount=%2")
                           .arg(error)
                           .arg(connectionErrorCount));
    noResponseTimer.stop();
    if (tcpSocket)
        tcpSocket->disconnect(this);
    if (connectionErrorCount <= maxRetries)
        retryTimer.start(connectionErrorCount * retryStepMs);
}

void VideoAnalyticsClient::onNoResponseTimer()
{
    noResponseTimer.stop();
    Helper::logMessage("VideoAnalyticsClient::onNoResponseTimer");
    qDebug() << "VideoAnalyticsClient::onNoResponseTimer";
    reconnect();
}
