#include "vashare.h"

#include <QDebug>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>

#include "helper.h"
#include "jsonparse.h"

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

    {
        QMutexLocker lock(&mutex);
        tcpServer = nullptr;
    }
    peers.clear(); // each peer is aborted and deleted here, on its thread
    connectedPeers = 0;
    server.close();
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
    // A peer let go of meanwhile is only deleted once control is back in the
    // event loop: the pointers stay good for this loop.
    std::vector<QTcpSocket*> receivers;
    for (const SocketPtr& peer : peers)
        receivers.push_back(peer.get());
    for (QTcpSocket* socket : receivers) {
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
    QTcpServer* server = nullptr;
    {
        QMutexLocker lock(&mutex);
        server = tcpServer;
    }
    if (!server)
        return;
    while (QTcpSocket* pending = server->nextPendingConnection()) {
        SocketPtr socket(pending);
        socket->setParent(nullptr); // owned by the peer list alone, not by the listening socket
        if (int(peers.size()) >= maxPeers) {
            Helper::logMessage(QString("VAServer: %1 peers already, a new one is closed").arg(maxPeers));
            continue; // its owner closes it here
        }
        // Peers have nothing to say: whatever comes is read and dropped, so
        // it never piles up here.
        socket->setReadBufferSize(64 * 1024);
        QTcpSocket* const peer = socket.get();
        connect(peer, &QTcpSocket::readyRead, server, [peer] {
            while (peer->bytesAvailable() > 0 && peer->skip(peer->bytesAvailable()) > 0) {
            }
        });
        connect(peer, &QTcpSocket::disconnected, server, [this, peer] { dropPeer(peer); });
        peers.push_back(std::move(socket));
        connectedPeers = int(peers.size());
    }
}

void VAServer::dropPeer(QTcpSocket* socket)
{
    const auto found =
        std::find_if(peers.begin(), peers.end(), [socket](const SocketPtr& peer) { return peer.get() == socket; });
    if (found == peers.end())
        return;
    SocketPtr gone = std::move(*found);
    peers.erase(found);
    connectedPeers = int(peers.size());
    releaseSocketLater(gone);
}

int VAServer::peerCount() const
{
    return connectedPeers.load();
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
    // This may run inside one of the socket's own signals.
    releaseSocketLater(tcpSocket);
    buffer.clear();
}

void VAClient::reconnect()
{
    retryTimer.stop();
    dropSocket();
    tcpSocket.reset(new QTcpSocket());
    QTcpSocket* const socket = tcpSocket.get();
    connect(socket, &QTcpSocket::readyRead, this, &VAClient::onReadyRead);
    connect(socket, &QTcpSocket::connected, this, &VAClient::onConnected);
    connect(socket, &QTcpSocket::disconnected, this, &VAClient::onDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &VAClient::onError);
    socket->connectToHost(host, quint16(port), QIODevice::ReadWrite);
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
    qDebug() << "VAClient::onError: " << error;
    retryLater();
}

void VAClient::retryLater()
{
    // Nothing more is read from or reported for this connection; the socket
    // itself goes at the next attempt.
    if (tcpSocket)
        abortQuietly(tcpSocket.get());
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
    if (!tcpSocket)
        return;
    qDebug() << "onReadyRead";
    buffer.append(tcpSocket->readAll());
    QPointer<VAClient> self(this);
    QTcpSocket* const socket = tcpSocket.get();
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
        if (!self || tcpSocket.get() != socket)
            return;
    }
}
