#pragma once

// A door intercom for tests: listens on 127.0.0.1 (any free port), keeps the
// bytes of every connection with the time each piece arrived, and never
// sends anything back (the client never reads from a device).
//
//   fakeintercom::FakeIntercom device;
//   device.start();
//   ... a sender connects to 127.0.0.1:device.port() ...
//   QTRY_VERIFY(device.connectionCount() == 1);
//   device.bytes(0)   // head and audio of the first connection
//
// A slow device (startSlowHandshake) keeps its listen queue full, so that
// the kernel drops a client's SYN and the handshake completes only at the
// client's first retransmission, about a second later; or never.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTcpServer>

class QSocketNotifier;
class QTimer;
class QTcpSocket;

namespace fakeintercom {

class FakeIntercom : public QTcpServer
{
    Q_OBJECT
public:
    struct Arrival
    {
        qint64 at_ms = 0;   // since start()
        int size = 0;
    };
    struct Connection
    {
        QByteArray bytes;
        QList<Arrival> arrivals;
        bool closed = false;
    };

    explicit FakeIntercom(QObject* parent = nullptr);
    ~FakeIntercom() override;

    bool start();
    // Listens with a backlog of 0 that a connection of the device's own
    // fills. Once a client is seen waiting (its SYN dropped, its socket in
    // SYN-SENT) the slot is freed `release_ms` later, so that the client
    // gets in at its next SYN, about a second after its first; it is
    // filled again after each accepted client. With a release_ms below 0 it
    // is never freed: nothing ever connects.
    bool startSlowHandshake(int release_ms);
    quint16 port() const { return slowPort ? slowPort : serverPort(); }
    // Milliseconds since start() at which each connection was accepted.
    QList<qint64> acceptTimes() const { return accepted_ms; }
    // Milliseconds since start(), on the clock of the arrival times.
    qint64 elapsed() const { return clock.elapsed(); }

    int connectionCount() const { return connections.size(); }
    QByteArray bytes(int connection) const { return connections.value(connection).bytes; }
    QList<Arrival> arrivals(int connection) const { return connections.value(connection).arrivals; }
    bool isClosed(int connection) const { return connections.value(connection).closed; }
    // A connection does not read what arrives while paused (the sender's
    // writes back up once the kernel's buffers are full).
    void setReading(bool on);
    // The device ends a connection (as one that hangs up mid-stream).
    void closeConnection(int connection);

    // A port on 127.0.0.1 where nothing listens.
    static quint16 closedPort();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(int index);
    // Slow handshake: fill the listen queue, free it, take what came.
    bool fillQueue();
    void releaseQueue();
    // Whether a client's connection to this device waits in SYN-SENT.
    bool clientWaiting() const;
    void acceptWaiting();

    int listenFd = -1;
    int fillerFd = -1;
    quint16 fillerPort = 0;
    quint16 slowPort = 0;
    int releaseAfter_ms = -1;
    QSocketNotifier* acceptNotifier = nullptr;
    QTimer* waitWatch = nullptr;
    QList<qint64> accepted_ms;

    QList<Connection> connections;
    QList<QTcpSocket*> sockets;
    QElapsedTimer clock;
    bool reading = true;
};

} // namespace fakeintercom
