#include "fakeintercom.h"

#include <QTcpSocket>

namespace fakeintercom {

FakeIntercom::FakeIntercom(QObject* parent) : QTcpServer(parent) {}

FakeIntercom::~FakeIntercom()
{
    close();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool FakeIntercom::start()
{
    clock.start();
    return listen(QHostAddress::LocalHost, 0);
}

void FakeIntercom::setReading(bool on)
{
    reading = on;
    for (QTcpSocket* socket : sockets)
        socket->setReadBufferSize(on ? 0 : 1);
    if (on) {
        for (int i = 0; i < sockets.size(); ++i)
            readFrom(i);
    }
}

void FakeIntercom::closeConnection(int connection)
{
    if (connection < 0 || connection >= sockets.size())
        return;
    readFrom(connection);
    sockets[connection]->disconnect(this);
    sockets[connection]->abort();
    connections[connection].closed = true;
}

quint16 FakeIntercom::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void FakeIntercom::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket;
    socket->setSocketDescriptor(descriptor);
    if (!reading)
        socket->setReadBufferSize(1);
    const int index = sockets.size();
    sockets.append(socket);
    connections.append(Connection());
    connect(socket, &QTcpSocket::readyRead, this, [this, index] { readFrom(index); });
    connect(socket, &QTcpSocket::disconnected, this, [this, index] {
        readFrom(index);
        connections[index].closed = true;
    });
    readFrom(index);
}

void FakeIntercom::readFrom(int index)
{
    if (!reading)
        return;
    const QByteArray data = sockets[index]->readAll();
    if (data.isEmpty())
        return;
    connections[index].bytes += data;
    connections[index].arrivals.append({clock.elapsed(), int(data.size())});
}

} // namespace fakeintercom
