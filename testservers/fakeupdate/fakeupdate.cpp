/*
 * Runs a small HTTP/1.1 server on the loopback interface that plays both an update API and the
 * host of its files. Bytes from an accepted socket gather in a per-connection record until one
 * whole request is in; it is then parsed, logged and answered once, and the socket is closed.
 * Three API paths are answered from the public members, and other paths are looked up among the
 * registered files, whose kind decides how the download behaves. Members and files are read when
 * the reply is made, so a test can change them between requests.
 */
#include "fakeupdate.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace fakeupdate {

namespace {

// Bound on header and body together, 1 << 20 = 1048576 bytes; onReadyRead aborts a connection that
// has buffered more.
constexpr int maxRequestSize = 1 << 20;

// Cuts each part at its first '=', so a=b=c gives the name a and the value b=c. Order and
// duplicates are kept, a part without '=' gets an empty value, and empty parts are skipped.
QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& part : body.split('&')) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        QByteArray name = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Plus signs must become spaces before the percent-decoding: a%2Bb+c gives "a+b c", while
        // the other order would turn the escaped plus into a space as well.
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.append({QUrl::fromPercentEncoding(name), QUrl::fromPercentEncoding(value)});
    }
    return fields;
}

// The length is passed apart from any body so that a truncated download can announce more than it
// sends. A line in extra must bring its own CRLF, because the Connection line follows it directly.
QByteArray head(int status, const QByteArray& reason, const QByteArray& contentType, qint64 length,
                const QByteArray& extra = QByteArray())
{
    return "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

} // namespace

// The first of several fields with the same name wins. has() tells a field sent empty from an
// absent one.
QString Request::field(const QString& name) const
{
    for (const auto& f : fields)
        if (f.first == name)
            return f.second;
    return QString();
}

bool Request::has(const QString& name) const
{
    for (const auto& f : fields)
        if (f.first == name)
            return true;
    return false;
}

// The readyRead lambda shares ownership of this record, so it lives as long as that signal
// connection. The guarded pointer turns null once the socket is deleted.
struct FakeUpdateService::Connection
{
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool answered = false;
};

FakeUpdateService::FakeUpdateService(QObject* parent) : QTcpServer(parent)
{
}

FakeUpdateService::~FakeUpdateService()
{
    close();
}

bool FakeUpdateService::start()
{
    // Port 0 lets the system pick a free one, so baseUrl() is of use only after this has
    // succeeded.
    return listen(QHostAddress::LocalHost, 0);
}

QString FakeUpdateService::baseUrl() const
{
    return QString("http://127.0.0.1:%1").arg(serverPort());
}

void FakeUpdateService::setFile(const QString& path, const File& file)
{
    m_files.insert(path, file);
}

QList<Request> FakeUpdateService::requests(const QString& path) const
{
    QList<Request> result;
    for (const Request& r : m_requests)
        if (r.path == path)
            result.append(r);
    return result;
}

void FakeUpdateService::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection.get()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that never finishes its request is dropped.
    QTimer::singleShot(30000, socket, [socket] { socket->abort(); socket->deleteLater(); });
}

// Runs again for each piece TCP delivers and parses the buffer from its start until the request is
// complete.
void FakeUpdateService::onReadyRead(Connection* connection)
{
    QTcpSocket* socket = connection->socket;
    if (!socket || connection->answered)
        return;
    connection->buffer += socket->readAll();
    if (connection->buffer.size() > maxRequestSize) {
        socket->abort();
        return;
    }
    const int end = connection->buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
    // value() gives an empty item where at() would be out of range, so a malformed request line
    // ends up as an empty method or target.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    qint64 contentLength = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            contentLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    // The body starts 4 bytes past the found position: with end at 100 and a content length of 20,
    // 124 bytes are needed.
    if (connection->buffer.size() < end + 4 + contentLength)
        return;

    Request request;
    request.method = QString::fromLatin1(requestLine.value(0));
    request.target = QString::fromLatin1(requestLine.value(1));
    request.path = QUrl(request.target).path();
    request.fields = decodeForm(connection->buffer.mid(end + 4, int(contentLength)));
    // Logged before the reply is written, so a client that has its answer finds the request in the
    // list.
    m_requests.append(request);
    connection->answered = true;
    answer(connection, request);
}

void FakeUpdateService::answer(Connection* connection, const Request& request)
{
    QPointer<QTcpSocket> socket = connection->socket;
    auto sendJson = [&](const QJsonObject& object) {
        const QByteArray body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        socket->write(head(200, "OK", "application/json; charset=utf-8", body.size()) + body);
        socket->disconnectFromHost();
    };

    if (request.path == "/api/checkWinClientUpdate") {
        if (!rawCheckReply.isEmpty()) {
            socket->write(head(200, "OK", "text/plain", rawCheckReply.size()) + rawCheckReply);
            socket->disconnectFromHost();
            return;
        }
        sendJson(offer);
        return;
    }
    if (request.path == "/api/getWinClientHistory") {
        sendJson(QJsonObject{{"History", history}});
        return;
    }
    if (request.path == "/api/uploadWinClientFeedback") {
        sendJson(QJsonObject{{"Result", feedbackResult}});
        return;
    }

    if (!m_files.contains(request.path) || m_files.value(request.path).kind == File::NotFound) {
        const QByteArray body = "not found";
        socket->write(head(404, "Not Found", "text/plain", body.size()) + body);
        socket->disconnectFromHost();
        return;
    }

    // A copy, because the chunk timer goes on sending after this function returns; a later
    // setFile() does not alter a download under way.
    const File file = m_files.value(request.path);
    switch (file.kind) {
    case File::Redirect: {
        const QByteArray body = "moved";
        socket->write(head(302, "Found", "text/plain", body.size(), "Location: " + file.location.toUtf8() + "\r\n")
                      + body);
        socket->disconnectFromHost();
        return;
    }
    case File::Truncated:
        // A 5-byte body is announced as 5 bytes, but only 5 / 2 = 2 of them follow.
        socket->write(head(200, "OK", "application/octet-stream", file.body.size())
                      + file.body.left(file.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    case File::Normal:
    case File::NotFound:
        break;
    }

    socket->write(head(200, "OK", "application/octet-stream", file.body.size()));
    if (file.chunkSize <= 0) {
        socket->write(file.body);
        socket->disconnectFromHost();
        return;
    }
    // Pieces a few milliseconds apart, so that the client sees progress.
    auto offset = std::make_shared<int>(0);
    // As a child of the socket the timer is deleted with it, which ends the sending when the
    // client goes away.
    auto* timer = new QTimer(socket);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, socket, [socket, file, offset, timer] {
        // mid() clips at the end of the body: 10 bytes in pieces of 4 go out as 4, 4 and 2, and
        // the socket closes in that third tick.
        socket->write(file.body.mid(*offset, file.chunkSize));
        *offset += file.chunkSize;
        if (*offset >= file.body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start();
}

} // namespace fakeupdate
