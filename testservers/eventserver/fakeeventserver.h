#pragma once

// A small online-event server of our own for tests: HTTP/1.1 on 127.0.0.1,
// every request recorded, each answered the way the test chose.
//
//   fakeevents::FakeEventServer server;
//   server.start();                         // any free port
//   // the account's OnlineEventServer = server.baseUrl()
//   QTRY_COMPARE(server.heldReplies(), 1);  // the client's long poll is open
//   server.push(fakeevents::record(QJsonObject{{"CameraID", "5"}}));
//   server.setMode(fakeevents::Mode::HttpError);  // later requests fail
//   server.queueModes({Mode::Empty, Mode::Empty});  // the next two end at once
//
// A held reply is "200 OK" without a length: its body is what the test
// pushes, and it ends when the test ends it (endReplies) or the server goes
// away (shutdown).

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace fakeevents {

// How a request is answered.
enum class Mode {
    Hold,       // 200, held open for pushed records
    Empty,      // 200 with an empty body, ended at once
    Redirect,   // 302 to another path of this server
    HttpError,  // 500 with a short text
    Drop,       // the connection is closed without an answer
};

struct Request
{
    QString method;
    QString path;                         // without the query
    QMap<QString, QString> query;         // decoded query items
    QMap<QByteArray, QByteArray> headers; // names in lower case
    qint64 at_ms = 0;                     // when it arrived, from the server's start
};

// The bytes of one record: the object's JSON text and a NUL.
QByteArray record(const QJsonObject& object);

class FakeEventServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit FakeEventServer(QObject* parent = nullptr);
    ~FakeEventServer() override;

    // Listens on 127.0.0.1 (port 0: any free port); again after shutdown()
    // on the port it had.
    bool start(quint16 port = 0);
    QString baseUrl() const;          // "http://127.0.0.1:<port>"

    // The answer of every request (Hold unless set) ...
    void setMode(Mode mode) { m_mode = mode; }
    // ... except the next ones, which take these in order.
    void queueModes(const QList<Mode>& modes) { m_queue += modes; }

    // Replies held open now.
    int heldReplies() const { return m_held.size(); }
    // Writes `bytes` into every held reply.
    void push(const QByteArray& bytes);
    // Bytes pushed into held replies that have not gone out yet.
    qint64 unsentBytes() const;
    // Ends every held reply normally.
    void endReplies();
    // Stops listening and drops every connection.
    void shutdown();

    QList<Request> requests() const { return m_requests; }
    int count() const { return m_requests.size(); }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const fakeevents::Request& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);

    Mode m_mode = Mode::Hold;
    QList<Mode> m_queue;
    QList<QTcpSocket*> m_held;
    QList<Request> m_requests;
    quint16 m_port = 0;
    QElapsedTimer m_clock;
};

} // namespace fakeevents
