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

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QTcpServer>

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
    quint16 port() const { return serverPort(); }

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

    QList<Connection> connections;
    QList<QTcpSocket*> sockets;
    QElapsedTimer clock;
    bool reading = true;
};

} // namespace fakeintercom
