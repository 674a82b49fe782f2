#include "vashare.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include "helper.h"
#include "jsonparse.h"
#include "socketrelease.h"

// ---------------------------------------------------------------- VAServer

VAServer::VAServer() = default;

VAServer::~VAServer()
{
    stop();
}

QByteArray VAServer::frame(const QJsonDocument& document)
{
    QByteArray text = document.toJson(QJsonDocument::Indented);
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    qDebug().noquote() << "json=" << text;
    qDebug() << "server.messagesize=" << text.size();
    QByteArray bytes(4, '\0');
    qToBigEndian<qint32>(qint32(text.size()), bytes.data());
    return bytes + text;
}

bool VAServer::listen(const QHostAddress& address, quint16 port)
{
    if (isRunning())
        return listenOk;
    listenAddress = address;
    listenPort = port;
    start();
    // The thread reports as soon as it has tried to listen (a local bind).
    listened.acquire();
    return listenOk;
}

void VAServer::run()
{
    QTcpServer server;
    listenOk = server.listen(listenAddress, listenPort);
    if (listenOk)
        listenedPort = server.serverPort();
    else
        Helper::logMessage(QString("VAServer: cannot listen on port %1: %2").arg(listenPort).arg(server.errorString()));
    connect(&server, &QTcpServer::newConnection, &server, [this] { onNewConnection(); });
    {
        QMutexLocker lock(&mutex);
        tcpServer = &server;
    }
    listened.release();

    exec();

    QList<QTcpSocket*> peers;
    {
        QMutexLocker lock(&mutex);
        tcpServer = nullptr;
        peers = clients;
        clients.clear();
    }
    for (QTcpSocket* socket : peers) {
        socket->disconnect();
        socket->abort();
    }
    server.close(); // the peer sockets are its children and go with it
    qDebug() << "VAServer::run finish";
}

bool VAServer::send(const QJsonDocument& document)
{
    if (writing.exchange(true))
        return false; // the previous document is still on its way
    const QByteArray bytes = frame(document);
    QMutexLocker lock(&mutex);
    if (!tcpServer) {
        writing = false;
        return false;
    }
    QMetaObject::invokeMethod(
        tcpServer,
        [this, bytes] {
            writeFrame(bytes);
            writing = false;
        },
        Qt::QueuedConnection);
    return true;
}

void VAServer::writeFrame(const QByteArray& bytes)
{
    QList<QTcpSocket*> peers;
    {
        QMutexLocker lock(&mutex);
        peers = clients;
    }
    for (QTcpSocket* socket : peers) {
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        const qint64 queued = socket->bytesToWrite();
        if (queued > 0 && queued + bytes.size() > maxQueuedBytesPerPeer) {
            qDebug() << "VAServer: peer not reading, frame dropped," << queued << "bytes queued";
            ++dropped;
            continue;
        }
        socket->write(bytes); // the event loop sends it; nothing waits here
    }
}

void VAServer::onNewConnection()
{
    QMutexLocker lock(&mutex);
    if (!tcpServer)
        return;
    while (QTcpSocket* socket = tcpServer->nextPendingConnection()) {
        if (clients.size() >= maxPeers) {
            Helper::logMessage(QString("VAServer: %1 peers already, a new one is closed").arg(maxPeers));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        clients.append(socket);
        // Peers have nothing to say: whatever comes is read and dropped, so
        // it never piles up here.
        socket->setReadBufferSize(64 * 1024);
        connect(socket, &QTcpSocket::readyRead, tcpServer, [socket] {
            while (socket->bytesAvailable() > 0 && socket->skip(socket->bytesAvailable()) > 0) {
            }
        });
        connect(socket, &QTcpSocket::disconnected, tcpServer, [this, socket] { onClientDisconnected(socket); });
    }
}

void VAServer::onClientDisconnected(QTcpSocket* socket)
{
    {
        QMutexLocker lock(&mutex);
        clients.removeOne(socket);
    }
    socket->deleteLater();
}

int VAServer::peerCount() const
{
    QMutexLocker lock(&mutex);
    return clients.size();
}

void VAServer::stop()
{
    if (!isRunning())
        return;
    // The thread only ever runs its event loop (writes never wait), so it
    // ends at once; it is never terminated, whatever it holds.
    quit();
    if (!wait(stopTimeoutMs))
        Helper::logMessage("VAServer::stop: the thread did not end in time");
}

// ---------------------------------------------------------------- VAClient

VAClient::VAClient()
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &VAClient::reconnect);
}

VAClient::~VAClient()
{
    stop();
}

void VAClient::start(QString hostPort)
{
    const QStringList parts = hostPort.split(':');
    if (parts.size() != 2)
        return;
    host = parts[0];
    port = parts[1].toInt();
    reconnect();
}

void VAClient::stop()
{
    retryTimer.stop();
    dropSocket();
}

void VAClient::dropSocket()
{
    releaseSocket(tcpSocket, this);
    buffer.clear();
}

void VAClient::reconnect()
{
    retryTimer.stop();
    dropSocket();
    tcpSocket = new QTcpSocket();
    connect(tcpSocket, &QTcpSocket::readyRead, this, &VAClient::onReadyRead);
    connect(tcpSocket, &QTcpSocket::connected, this, &VAClient::onConnected);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &VAClient::onDisconnected);
    connect(tcpSocket, &QAbstractSocket::errorOccurred, this, &VAClient::onError);
    tcpSocket->connectToHost(host, quint16(port), QIODevice::ReadWrite);
}

void VAClient::onConnected()
{
    qDebug() << "onConnected";
}

void VAClient::onDisconnected()
{
    qDebug() << "onDisconnected";
}

void VAClient::onError(QAbstractSocket::SocketError error)
{
    if (sender() && sender() != tcpSocket)
        return;
    qDebug() << "VAClient::onError: " << error;
    retryLater();
}

void VAClient::retryLater()
{
    // Nothing more is read from or reported for this connection.
    if (tcpSocket) {
        tcpSocket->disconnect(this);
        tcpSocket->abort();
    }
    buffer.clear();
    retryTimer.start(reconnectMs);
}

VAClient::FrameCut VAClient::cutFrame(QByteArray& buffer, QByteArray& text)
{
    if (buffer.size() < 4)
        return FrameCut::Incomplete;
    const qint64 size = qFromBigEndian<qint32>(buffer.constData());
    if (size < 0 || size > maxFrameBytes)
        return FrameCut::Refused;
    if (buffer.size() < size + 4)
        return FrameCut::Incomplete;
    text = buffer.mid(4, int(size));
    buffer.remove(0, int(size + 4));
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    return FrameCut::Frame;
}

void VAClient::onReadyRead()
{
    if (!tcpSocket || (sender() && sender() != tcpSocket))
        return;
    qDebug() << "onReadyRead";
    buffer.append(tcpSocket->readAll());
    QPointer<VAClient> self(this);
    QTcpSocket* const socket = tcpSocket;
    for (;;) {
        QByteArray text;
        const FrameCut cut = cutFrame(buffer, text);
        if (cut == FrameCut::Incomplete)
            return;
        if (cut == FrameCut::Refused) {
            Helper::logMessage(QString("VAClient: frame size %1 refused, reconnecting")
                                   .arg(qFromBigEndian<qint32>(buffer.constData())));
            retryLater();
            return;
        }
        qDebug().noquote() << "client.json=" << text;
        emit vaDataReceived(jsonparse::parse(text));
        if (!self || tcpSocket != socket)
            return;
    }
}
