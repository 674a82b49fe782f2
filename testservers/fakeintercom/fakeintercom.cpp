/*
 * Plays a TCP device that only receives, in one of two ways. In the plain way Qt listens and hands
 * over the connections; in the slow way a raw listening socket has its queue filled, a timer looks
 * for a waiting client in the kernel's tables, and the queue is then drained and filled again.
 * Both ways meet in incomingConnection, which gives a connection the same index in sockets and
 * connections. Entries are not removed while the object lives, so an index stays valid.
 */
#include "fakeintercom.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fakeintercom {

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

FakeIntercom::FakeIntercom(QObject* parent) : QTcpServer(parent) {}

FakeIntercom::~FakeIntercom()
{
    close();
    delete acceptNotifier;
    if (fillerFd >= 0)
        ::close(fillerFd);
    if (listenFd >= 0)
        ::close(listenFd);
    // The sockets have no parent and are deleted by hand; their handlers are cut off first because
    // abort emits disconnected.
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

bool FakeIntercom::startSlowHandshake(int release_ms)
{
    clock.start();
    releaseAfter_ms = release_ms;
    sockaddr_in address = loopback(0);
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return false;
    socklen_t length = sizeof(address);
    // getsockname overwrites address with the port that the kernel chose for port 0.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 0) != 0
        || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    slowPort = ntohs(address.sin_port);
    acceptNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
    // Off until the release: the filler in the queue makes the socket readable, and the notifier
    // would take it out at once.
    acceptNotifier->setEnabled(false);
    connect(acceptNotifier, &QSocketNotifier::activated, this, &FakeIntercom::acceptWaiting);
    waitWatch = new QTimer(this);
    waitWatch->setInterval(10);
    connect(waitWatch, &QTimer::timeout, this, [this] {
        if (!clientWaiting())
            return;
        // One release for each filling; fillQueue starts the watch again.
        waitWatch->stop();
        QTimer::singleShot(releaseAfter_ms, this, &FakeIntercom::releaseQueue);
    });
    return fillQueue();
}

bool FakeIntercom::fillQueue()
{
    // The queue is empty now: this connection completes at once and takes
    // its only slot.
    sockaddr_in address = loopback(slowPort);
    fillerFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fillerFd < 0)
        return false;
    // The socket does not block, so EINPROGRESS is a normal start; poll then waits up to 5 s for
    // the handshake to end.
    if (::connect(fillerFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS)
        return false;
    pollfd wait{fillerFd, POLLOUT, 0};
    if (::poll(&wait, 1, 5000) != 1)
        return false;
    // The filler's own port is what acceptWaiting knows it by.
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(fillerFd, reinterpret_cast<sockaddr*>(&local), &length);
    fillerPort = ntohs(local.sin_port);
    acceptNotifier->setEnabled(false);
    if (releaseAfter_ms >= 0)
        waitWatch->start();
    return true;
}

bool FakeIntercom::clientWaiting() const
{
    // Lines of "sl local_address rem_address st ...", addresses as
    // HEX:PORT in hexadecimal; state 02 is SYN-SENT.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 4 || fields[3] != "02")
                continue;
            bool ok = false;
            // A remote address of 0100007F:1F90 gives the port 1F90, which is 8080.
            if (fields[2].split(':').value(1).toUInt(&ok, 16) == slowPort && ok)
                return true;
        }
    }
    return false;
}

void FakeIntercom::releaseQueue()
{
    acceptNotifier->setEnabled(true);
    acceptWaiting();
}

void FakeIntercom::acceptWaiting()
{
    bool tookClient = false;
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof(peer);
        // The listening socket does not block, so an empty queue makes accept fail and ends the
        // loop.
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        // The filler is closed at both ends and not counted as a connection; a fillerFd of -1
        // marks the slot as free.
        if (fillerFd >= 0 && ntohs(peer.sin_port) == fillerPort) {
            ::close(fd);
            ::close(fillerFd);
            fillerFd = -1;
            continue;
        }
        accepted_ms.append(clock.elapsed());
        incomingConnection(fd);
        tookClient = true;
    }
    // When only the filler came out, the slot stays free and the notifier stays on for the
    // client's next SYN.
    if (tookClient && fillerFd < 0)
        fillQueue();
}

void FakeIntercom::setReading(bool on)
{
    reading = on;
    // To Qt 0 means no limit; with 1 it holds a single byte and leaves the rest in the kernel.
    for (QTcpSocket* socket : sockets)
        socket->setReadBufferSize(on ? 0 : 1);
    if (on) {
        // Bytes held back during the pause may bring no new readyRead, so they are fetched now.
        for (int i = 0; i < sockets.size(); ++i)
            readFrom(i);
    }
}

void FakeIntercom::closeConnection(int connection)
{
    if (connection < 0 || connection >= sockets.size())
        return;
    // Read before abort, which discards what is buffered; closed is set by hand because the
    // handler is cut off.
    readFrom(connection);
    sockets[connection]->disconnect(this);
    sockets[connection]->abort();
    connections[connection].closed = true;
}

quint16 FakeIntercom::closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close, after which serverPort would be 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void FakeIntercom::incomingConnection(qintptr descriptor)
{
    if (listenFd < 0)
        accepted_ms.append(clock.elapsed());
    auto* socket = new QTcpSocket;
    socket->setSocketDescriptor(descriptor);
    if (!reading)
        socket->setReadBufferSize(1);
    const int index = sockets.size();
    sockets.append(socket);
    connections.append(Connection());
    // The handlers keep the index and not a reference, since connections may move its entries when
    // it grows.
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
    // Reads of 100 and 60 bytes make two arrivals and 160 bytes in all.
    connections[index].arrivals.append({clock.elapsed(), int(data.size())});
}

} // namespace fakeintercom
