#include "videoanalyticsclient.h"

#include <QDebug>
#include <QPointer>
#include <QTcpSocket>

#include "apiclient.h"
#include "helper.h"

namespace {
// A stream URL without a port: the stream server's usual HTTP port.
constexpr int defaultPort = 80;
// A status line is judged once this much of it is there: "HTTP/1.1 200".
const QByteArray okStatus("HTTP/1.1 200");

// The Content-Length of a header block: the first line "name: value" whose
// name is content-length (a line with a second colon does not count); 0 for
// a value that is no number, -1 without such a line.
int contentLength(const QByteArray& headerBlock)
{
    QByteArray head = headerBlock;
    const int nul = head.indexOf('\0');
    if (nul >= 0)
        head.truncate(nul);
    const QStringList lines = QString::fromUtf8(head).split("\r\n");
    for (const QString& line : lines) {
        const QStringList parts = line.split(':');
        if (parts.size() == 2 && parts[0].trimmed().toLower() == QLatin1String("content-length"))
            return parts[1].trimmed().toInt();
    }
    return -1;
}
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

void VideoAnalyticsClient::setIntervals(int noResponse_ms, int retryStep_ms)
{
    noResponseMs = noResponse_ms;
    retryStepMs = retryStep_ms;
}

QByteArray VideoAnalyticsClient::requestPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    path.replace("rtsp", "va");
    // Spaces, control characters and anything outside a path's own
    // characters are escaped: the request line stays one line.
    return QUrl::toPercentEncoding(path, "/!$&'()*+,;=:@");
}

void VideoAnalyticsClient::start(QString translationURL)
{
    const QString line = "VideoAnalyticsClient::start: translationURL=" + APIClient::redactUrl(translationURL);
    Helper::logMessage(line);
    qDebug().noquote() << line;
    url = QUrl(translationURL, QUrl::TolerantMode);
    connectionErrorCount = 0;
    retryTimer.stop();
    reconnect();
}

void VideoAnalyticsClient::stop()
{
    if (tcpSocket || noResponseTimer.isActive() || retryTimer.isActive())
        Helper::logMessage("VideoAnalyticsClient::stop");
    noResponseTimer.stop();
    retryTimer.stop();
    dropSocket();
}

void VideoAnalyticsClient::dropSocket()
{
    // This may run inside one of the socket's own signals.
    releaseSocketLater(tcpSocket);
    buffer.clear();
}

void VideoAnalyticsClient::reconnect()
{
    noResponseTimer.stop();
    dropSocket();
    tcpSocket.reset(new QTcpSocket());
    QTcpSocket* const socket = tcpSocket.get();
    // Each read takes at most this much: the reply's limit is checked in steps.
    socket->setReadBufferSize(1024 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, &VideoAnalyticsClient::onReadyRead);
    connect(socket, &QTcpSocket::connected, this, &VideoAnalyticsClient::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &VideoAnalyticsClient::onDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &VideoAnalyticsClient::onError);
    connect(socket, &QTcpSocket::bytesWritten, this, &VideoAnalyticsClient::onBytesWritten);
    socket->connectToHost(url.host(), quint16(url.port(defaultPort)), QIODevice::ReadWrite);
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
    tcpSocket->write("GET " + requestPath(url) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    noResponseTimer.start(noResponseMs);
}

void VideoAnalyticsClient::onBytesWritten(qint64)
{
}

void VideoAnalyticsClient::onReadyRead()
{
    if (!tcpSocket)
        return;
    buffer.append(tcpSocket->readAll());
    // The no-answer time runs from the request to the end of its whole
    // reply, however the bytes come; the next request starts it anew.
    consumeReplies();
}

VideoAnalyticsClient::ReplyCut VideoAnalyticsClient::cutReply(QByteArray& buffer, QByteArray& body)
{
    if (buffer.size() < okStatus.size())
        return ReplyCut::Incomplete; // the status line is not all there yet
    if (!buffer.startsWith(okStatus))
        return ReplyCut::Bad;
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        // Past this, no header end to come can stay within the limit.
        return buffer.size() > maxHeaderBytes + 3 ? ReplyCut::TooLarge : ReplyCut::Incomplete;
    if (headerEnd > maxHeaderBytes)
        return ReplyCut::TooLarge;
    const int length = contentLength(buffer.left(headerEnd));
    if (length < 0)
        return ReplyCut::Bad; // without a length the reply could never end
    if (length > maxReplyBytes)
        return ReplyCut::TooLarge;
    const qint64 replySize = qint64(headerEnd) + 4 + length;
    if (buffer.size() < replySize)
        return ReplyCut::Incomplete;
    body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, int(replySize));
    const int nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    return ReplyCut::Reply;
}

bool VideoAnalyticsClient::consumeReplies()
{
    QPointer<VideoAnalyticsClient> self(this);
    QTcpSocket* const socket = tcpSocket.get();
    while (!buffer.isEmpty()) {
        QByteArray body;
        const ReplyCut cut = cutReply(buffer, body);
        if (cut == ReplyCut::Incomplete)
            return true;
        if (cut != ReplyCut::Reply) {
            if (cut == ReplyCut::TooLarge)
                Helper::logMessage(QString("VideoAnalyticsClient: reply above %1 bytes, connection dropped")
                                       .arg(maxReplyBytes));
            failed(-1);
            return false;
        }
        emit dataReceived(QString::fromUtf8(body));
        // The receiver may have stopped or deleted this client.
        if (!self || tcpSocket.get() != socket)
            return false;
        sendRequest();
    }
    return true;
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
    // One fault, one error: nothing more is read from or counted for this
    // connection. The socket itself goes at the next attempt.
    if (tcpSocket)
        abortQuietly(tcpSocket.get());
    buffer.clear();
    if (connectionErrorCount <= maxRetries) {
        const int delay = connectionErrorCount * retryStepMs;
        Helper::logMessage(QString("VideoAnalyticsClient: reconnect in %1 ms").arg(delay));
        retryTimer.start(delay);
    } else {
        Helper::logMessage("VideoAnalyticsClient: giving up");
    }
}

void VideoAnalyticsClient::onNoResponseTimer()
{
    noResponseTimer.stop();
    Helper::logMessage("VideoAnalyticsClient::onNoResponseTimer");
    qDebug() << "VideoAnalyticsClient::onNoResponseTimer";
    reconnect();
}
