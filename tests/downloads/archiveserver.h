/*
 * Plays sound and broken HTTP responses, driven by socket signals, so the thread's event loop has
 * to turn before anything is sent. incomingConnection gathers bytes until a request head is
 * complete and hands it to answer, which records the request, looks its path up in resources,
 * settles the behaviour and writes the response. closeAfterWrite ends the connection for
 * behaviours that finish; Stall and Silent leave it open for the client or the destructor to end.
 * Call start before url, since the port is not known until then.
 */
#pragma once

// A small archive server for the download tests: HTTP/1.1 on 127.0.0.1 (any
// free port), on the test's own thread, one file per path, each with a way
// of misbehaving. Every request is recorded.
//
//   ArchiveServer server;
//   server.add("/a.mp4", bytes, ArchiveServer::CutHalfway, 2);   // the first 2 requests are cut
//   QVERIFY(server.start());
//   QString url = server.url("/a.mp4") + "?token=secret";

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class ArchiveServer : public QTcpServer
{
public:
    // Only Whole looks at the Range header; the others answer from the first byte whatever was
    // asked.
    enum Behaviour {
        Whole,        // Content-Length, the whole body at once; Range requests get 206
        WholeNoRange, // the same, but Range is ignored (200, the whole body)
        Throttled,    // Content-Length, then 64 KiB every 40 ms
        NoLength,     // no Content-Length: the body, then the connection closes
        NoLengthCut,  // no Content-Length: half of the body, then the connection closes
        Stall,        // headers and the first 4 KiB, then nothing; the connection stays open
        Silent,       // reads the request and never answers; the connection stays open
        CutHalfway,   // announces the whole body, sends half, closes
        NotFound,     // 404 with a small HTML page
        ErrorBody,    // 200 with the portal's JSON error instead of media
    };

    struct Request
    {
        QString path;
        QByteArray range; // the Range header, "" when none
    };

    ArchiveServer() = default;
    ~ArchiveServer() override
    {
        // Done while the members still exist: the sockets are children, which the base class would
        // delete only after the members are gone.
        for (QTcpSocket* socket : sockets)
            if (socket)
                socket->abort();
    }

    // `times`: how many requests misbehave; later ones are answered as
    // `afterwards` (-1: every request).
    void add(const QString& path, const QByteArray& body, Behaviour behaviour, int times = -1,
             Behaviour afterwards = Whole)
    {
        // Adding a path again replaces its entry and restarts its count.
        resources.insert(path, Resource{body, behaviour, times, afterwards});
    }

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& path) const { return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }

    QList<Request> requests;
    int count(const QString& path) const
    {
        // Compares with the recorded path, which has no query, so pass "/a.mp4" and not
        // "/a.mp4?token=secret".
        int n = 0;
        for (const Request& r : requests)
            n += r.path == path;
        return n;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        sockets << socket;
        // Lives as long as the socket, because a request head may arrive over several readyRead
        // signals.
        auto* buffer = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            // No blank line yet: keep what came and wait for more.
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Drops whatever followed the head as well; a request body is not read.
            buffer->clear();
            answer(socket, head);
        });
    }

private:
    struct Resource
    {
        QByteArray body;
        Behaviour behaviour;
        int times;
        Behaviour afterwards;
    };

    static QByteArray header(int status, const QByteArray& reason, const QList<QByteArray>& lines)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
        for (const QByteArray& line : lines)
            out += line + "\r\n";
        return out + "Connection: close\r\n\r\n";
    }

    void closeAfterWrite(QTcpSocket* socket)
    {
        // With nothing left to write no bytesWritten signal would come, so the close has to happen
        // here; the flush in CutHalfway can lead to this.
        if (socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
            return;
        }
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
    }

    void answer(QTcpSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        QString path = QString::fromLatin1(first.value(1));
        // The query is cut off before the lookup, so a changing token still finds the same
        // resource.
        path = path.section('?', 0, 0);
        QByteArray range;
        for (const QByteArray& line : lines) {
            // Header names match in any letter case; 6 is the length of "range:".
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        }
        // Recorded before the behaviour is chosen, so silent and 404 requests count too.
        requests << Request{path, range};

        auto it = resources.find(path);
        Behaviour behaviour = it == resources.end() ? NotFound : it->behaviour;
        // With times = 2 the first two requests take it to 1 and 0, and the third gets afterwards.
        // A negative value is never counted down, so it misbehaves for good.
        if (it != resources.end() && it->times == 0)
            behaviour = it->afterwards;
        else if (it != resources.end() && it->times > 0)
            --it->times;
        const QByteArray body = it == resources.end() ? QByteArray() : it->body;
        const QByteArray type = "Content-Type: video/mp4";
        const QByteArray length = "Content-Length: " + QByteArray::number(body.size());

        switch (behaviour) {
        case Whole: {
            // Only an open-ended range gives 206. For 1000 bytes, "bytes=400-" returns 600 bytes
            // as "bytes 400-999/1000"; "bytes=0-499", or a start at or past the end, returns 200
            // with everything.
            const QRegularExpressionMatch m = QRegularExpression("^bytes=(\\d+)-$").match(QString::fromLatin1(range));
            if (m.hasMatch() && m.captured(1).toLongLong() < body.size()) {
                const qint64 from = m.captured(1).toLongLong();
                const QByteArray part = body.mid(from);
                socket->write(header(206, "Partial Content",
                                     {type, "Content-Length: " + QByteArray::number(part.size()),
                                      QString("Content-Range: bytes %1-%2/%3")
                                          .arg(from)
                                          .arg(body.size() - 1)
                                          .arg(body.size())
                                          .toLatin1()})
                              + part);
            } else {
                socket->write(header(200, "OK", {type, length}) + body);
            }
            closeAfterWrite(socket);
            break;
        }
        case WholeNoRange:
            socket->write(header(200, "OK", {type, length}) + body);
            closeAfterWrite(socket);
            break;
        case NoLength:
            socket->write(header(200, "OK", {type}) + body);
            closeAfterWrite(socket);
            break;
        case NoLengthCut:
            socket->write(header(200, "OK", {type}) + body.left(body.size() / 2));
            closeAfterWrite(socket);
            break;
        case Throttled: {
            socket->write(header(200, "OK", {type, length}));
            // A child of the socket, so the sending stops when the client goes away and the socket
            // is deleted.
            auto* timer = new QTimer(socket);
            // Shared, so that the count lasts from one tick to the next. A body of 150000 bytes
            // goes as 65536, 65536 and 18928, and the third tick closes.
            auto sent = std::make_shared<int>(0);
            connect(timer, &QTimer::timeout, socket, [this, socket, timer, body, sent] {
                const QByteArray piece = body.mid(*sent, 64 * 1024);
                *sent += piece.size();
                socket->write(piece);
                if (*sent >= body.size()) {
                    timer->stop();
                    closeAfterWrite(socket);
                }
            });
            timer->start(40);
            break;
        }
        case Stall:
            // The body must exceed 4096 bytes to be left short of its announced length.
            socket->write(header(200, "OK", {type, length}) + body.left(4096));
            break;
        case Silent:
            break;
        case CutHalfway:
            // The length still names the full body: of 7 bytes, 3 are sent and 7 announced.
            socket->write(header(200, "OK", {type, length}) + body.left(body.size() / 2));
            socket->flush();
            closeAfterWrite(socket);
            break;
        case NotFound:
            // 48 is the byte count of the page below; change both together.
            socket->write(header(404, "Not Found", {"Content-Type: text/html", "Content-Length: 48"})
                          + "<html><body><h1>404 Not Found</h1></body></html>");
            closeAfterWrite(socket);
            break;
        case ErrorBody: {
            const QByteArray json = "{\"ErrorCode\": 5, \"Error\": \"URL expired\"}";
            socket->write(header(200, "OK", {"Content-Type: application/json",
                                             "Content-Length: " + QByteArray::number(json.size())})
                          + json);
            closeAfterWrite(socket);
            break;
        }
        }
    }

    QHash<QString, Resource> resources;
    // The pointers turn null once deleteLater has removed a socket, so the destructor can skip it.
    QList<QPointer<QTcpSocket>> sockets;
};
