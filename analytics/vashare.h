#pragma once

// Exchange of analytics values between client instances. One instance runs a
// VAServer and sends, once per interval, a JSON array of its players' values
// to every connected peer; another runs a VAClient, which splits the byte
// stream into frames and hands each on as a JSON document.
//
// A frame is a signed 32-bit big-endian byte count n followed by n bytes of
// indented JSON text (UTF-8). Nothing else goes over the connection, and the
// receiving side never writes.

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <vector>

#include "socketowner.h"

class QTcpServer;

// The sending end: a thread of its own that owns the listening socket and
// every peer connection, so the GUI thread never waits on the network.
// send() hands a document over without blocking; a document that arrives
// while the previous one is still being written is dropped. Each peer has a
// bounded write queue: a frame that would overfill it is not queued for that
// peer (a peer that does not read loses frames, never the sender's memory).
// Peers only listen: what one sends is read and thrown away, and at most
// maxPeers are served at a time (a connection beyond them is closed).
class VAServer : public QThread
{
    Q_OBJECT
public:
    VAServer();
    ~VAServer() override;

    // Listens on `address`:`port` (0: any free port) and starts the thread.
    // Call once, on the owner's thread. False when the port cannot be had;
    // send() then writes to no one.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const { return listenedPort.load(); }

    // Queues `document` for every connected peer; false when it was dropped
    // (the thread is not running, or still writing the previous one).
    bool send(const QJsonDocument& document);
    // Ends the thread (the peers are disconnected). Returns within
    // stopTimeoutMs; the thread is never terminated.
    void stop();

    int peerCount() const;
    // Frames a peer did not get because its write queue was full.
    int droppedFrames() const { return dropped.load(); }

    // The frame of `document`, as it goes over the wire.
    static QByteArray frame(const QJsonDocument& document);

    static constexpr qint64 maxQueuedBytesPerPeer = 4 * 1024 * 1024;
    static constexpr int maxPeers = 32;
    static constexpr int stopTimeoutMs = 5000;

protected:
    void run() override;

private:
    // Server thread.
    void onNewConnection();
    // Lets go of a peer that has left (inside its own signal).
    void dropPeer(QTcpSocket* socket);
    void writeFrame(const QByteArray& bytes);

    QMutex mutex; // guards tcpServer
    QTcpServer* tcpServer = nullptr;
    // Server thread: the connected peers, each owned here alone.
    std::vector<SocketPtr> peers;
    std::atomic<int> connectedPeers{0};
    QSemaphore listened;
    QHostAddress listenAddress;
    quint16 listenPort = 0;
    bool listenOk = false;
    std::atomic<quint16> listenedPort{0};
    std::atomic<bool> writing{false};
    std::atomic<int> dropped{0};
};

// The receiving end, on the GUI thread: connects to "host:port", emits every
// complete frame as a document (a null document when the text is not JSON)
// and reconnects 1000 ms after any error, without end. A negative byte count
// or one above maxFrameBytes drops the connection (and reconnects).
class VAClient : public QObject
{
    Q_OBJECT
public:
    VAClient();
    ~VAClient() override;

    // `hostPort` is "host:port"; any other form (no colon, several colons)
    // starts nothing.
    void start(QString hostPort);
    void stop();

    QString getHost() const { return host; }
    int getPort() const { return port; }
    qint64 bufferedBytes() const { return buffer.size(); }

    static constexpr qint64 maxFrameBytes = 16 * 1024 * 1024;
    static constexpr int reconnectMs = 1000;

    // What the front of `buffer` holds: a whole frame (`text` is its text up
    // to a NUL, and the frame is taken off the buffer), not all of one yet,
    // or a byte count that is negative or above maxFrameBytes.
    enum class FrameCut { Incomplete, Frame, Refused };
    static FrameCut cutFrame(QByteArray& buffer, QByteArray& text);

signals:
    void vaDataReceived(const QJsonDocument& document);

public slots:
    void onReadyRead();
    void onConnected();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void reconnect();

private:
    // The one way a connection is let go of (at a reconnect and a stop).
    void dropSocket();
    // Ends the connection at once (nothing more of it reaches this client)
    // and reconnects after reconnectMs.
    void retryLater();

    SocketPtr tcpSocket;
    QByteArray buffer;
    QString host;
    int port = 0;
    QTimer retryTimer;
};
