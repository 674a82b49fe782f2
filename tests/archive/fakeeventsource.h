#pragma once

// A portal event source of the tests' own: HTTP/1.1 on 127.0.0.1 (any free
// port) that answers every GET with a text/event-stream (or with the status
// the test sets) and leaves the body to the test: write() sends bytes to the
// newest stream, closeStream() ends it. Every request is recorded.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class FakeEventSource : public QTcpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                     // path and query, as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
    };

    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QString baseUrl() const { return QString("http://127.0.0.1:%1").arg(serverPort()); }

    // The next replies: status and body instead of a stream.
    void answerWith(int status, const QByteArray& body)
    {
        errorStatus = status;
        errorBody = body;
    }
    void answerWithStream() { errorStatus = 0; }

    QList<Request> requests() const { return received; }
    int streams() const { return received.size(); }
    // A stream is open and its headers went out.
    bool streaming() const { return current && current->state() == QAbstractSocket::ConnectedState && headersSent; }

    void write(const QByteArray& bytes)
    {
        if (!current)
            return;
        current->write(bytes);
        current->flush();
    }
    // Bytes written to the newest stream that have not gone out yet.
    qint64 unsentBytes() const { return current ? current->bytesToWrite() : 0; }
    void closeStream()
    {
        if (current) {
            current->disconnectFromHost();
            current = nullptr;
        }
        headersSent = false;
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray& buffer = buffers[socket];
            buffer += socket->readAll();
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            buffers.remove(socket);
            disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            received.append(request);
            if (errorStatus != 0) {
                socket->write("HTTP/1.1 " + QByteArray::number(errorStatus) + " Error\r\n"
                              "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(errorBody.size())
                              + "\r\nConnection: close\r\n\r\n" + errorBody);
                socket->disconnectFromHost();
                return;
            }
            if (current)
                current->disconnectFromHost();
            current = socket;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                          "Connection: close\r\n\r\n");
            socket->flush();
            headersSent = true;
        });
    }

private:
    QList<Request> received;
    QMap<QTcpSocket*, QByteArray> buffers;
    QPointer<QTcpSocket> current;
    bool headersSent = false;
    int errorStatus = 0;
    QByteArray errorBody;
};
