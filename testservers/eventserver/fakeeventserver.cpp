/*
 * Accepts HTTP connections on loopback, gathers a request head until its blank line, records it
 * and answers it by the next queued mode or, when none is queued, by the standing one. A held
 * reply keeps its socket in a list; pushed bytes go to the sockets in it until the replies are
 * ended, the client leaves or the server shuts down. The port is remembered, so that a restart can
 * take it again.
 */
#include "fakeeventserver.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace fakeevents {

QByteArray record(const QJsonObject& object)
{
    // JSON text escapes control characters inside strings, so a zero byte can only be the end of a
    // record.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + QByteArray(1, '\0');
}

FakeEventServer::FakeEventServer(QObject* parent) : QTcpServer(parent)
{
    m_clock.start();
}

FakeEventServer::~FakeEventServer()
{
    shutdown();
}

bool FakeEventServer::start(quint16 port)
{
    // Before the first start m_port is 0 as well, and the system then chooses the port.
    if (!listen(QHostAddress::LocalHost, port ? port : m_port))
        return false;
    m_port = serverPort();
    return true;
}

QString FakeEventServer::baseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(m_port);
}

qint64 FakeEventServer::unsentBytes() const
{
    qint64 unsent = 0;
    for (QTcpSocket* socket : m_held)
        unsent += socket->bytesToWrite();
    return unsent;
}

void FakeEventServer::push(const QByteArray& bytes)
{
    for (QTcpSocket* socket : m_held) {
        socket->write(bytes);
        socket->flush();
    }
}

void FakeEventServer::endReplies()
{
    // Works on a copy: disconnected may be emitted inside disconnectFromHost, and its handler
    // removes the socket from m_held.
    const QList<QTcpSocket*> held = m_held;
    m_held.clear();
    for (QTcpSocket* socket : held)
        socket->disconnectFromHost();
}

void FakeEventServer::shutdown()
{
    close();
    m_held.clear();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        // Cut off first, because abort emits disconnected and the handler would run in the middle
        // of this clean-up.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void FakeEventServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_held.removeAll(socket);
        socket->deleteLater();
    });
}

void FakeEventServer::onReadyRead(QTcpSocket* socket)
{
    // A head may come in pieces: the part so far is kept in a property of the socket and joined
    // with the new bytes.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    if (socket->property("answered").toBool())
        return;
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("answered", true);
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = QString::fromLatin1(requestLine.value(0));
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    request.path = target.path();
    for (const auto& item : QUrlQuery(target).queryItems(QUrl::FullyDecoded))
        request.query.insert(item.first, item.second);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    request.at_ms = m_clock.elapsed();
    // Recorded before the answer is written, so a test that sees the reply finds the request in
    // the list.
    m_requests.append(request);
    answer(socket, request);
    emit requestReceived(request);
}

void FakeEventServer::answer(QTcpSocket* socket, const Request& request)
{
    Q_UNUSED(request);
    const Mode mode = m_queue.isEmpty() ? m_mode : m_queue.takeFirst();
    switch (mode) {
    case Mode::Hold:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
        socket->flush();
        m_held.append(socket);
        return;
    case Mode::Empty:
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
    case Mode::Redirect:
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + baseUrl().toLatin1()
                      + "/elsewhere\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
    case Mode::HttpError:
        socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
                      "Connection: close\r\n\r\noops!");
        break;
    case Mode::Drop:
        socket->abort();
        // There is nothing to flush here, and the disconnected handler sees to the deletion of the
        // socket.
        return;
    }
    // Closes only after the written bytes have gone out.
    socket->disconnectFromHost();
}

} // namespace fakeevents
