#pragma once

// A small portal of our own for tests: HTTP/1.1 (optionally over TLS) on
// 127.0.0.1, one route per API path, every request recorded.
//
//   fakeportal::FakePortal portal;
//   portal.start();                                  // or startTls(cert, key)
//   portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
//   portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}}});
//   portal.setRoute("/api/getPTZ", [](const fakeportal::Request& r) {
//       return fakeportal::Reply::json(QJsonObject{{"cam", r.field("CameraID").toInt()}});
//   });
//   fakeportal::Behaviour slow;  slow.kind = fakeportal::Behaviour::Delay;  slow.delay_ms = 300;
//   portal.setBehaviour("/api/getCameras", slow);
//   portal.expireSessionCallsFor(2500);              // every session call "expired" for 2.5 s
//   APIClient::setServerAddress(portal.address());  // then APIClient::login(...)
//   ... portal.requests("/api/getCameras")[0].field("SessionID") ...
//
// Paths outside `openPaths` answer ErrorCode 2 unless the request carries a
// SessionID that /api/login handed out (expireSessions() forgets them all).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>

namespace fakeportal {

// One received request, decoded.
struct Request
{
    QString method;
    QString target;                              // as on the request line (a proxy sees a full URL)
    QString path;                                // "/api/..."
    QMap<QByteArray, QByteArray> headers;        // names in lower case
    QByteArray body;                             // raw form body
    QList<QPair<QString, QString>> fields;       // decoded form fields, in order

    QString field(const QString& name) const;    // first value; null when absent
    bool has(const QString& name) const;
    QStringList fieldNames() const;
};

// One reply to send.
struct Reply
{
    int status = 200;
    QByteArray reason = "OK";
    QByteArray contentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int chunkSize = 0;        // > 0: the body goes out in pieces of this size, 10 ms apart
    bool truncated = false;   // announces the whole body, sends half of it and closes
    bool noLength = false;    // no Content-Length: the body ends when the connection closes
    int stallAfter = -1;      // >= 0: sends this many body bytes, then nothing; the connection stays open

    static Reply json(const QJsonObject& object, int status = 200);
    static Reply json(const QJsonArray& array, int status = 200);
    static Reply raw(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain");
    static Reply redirect(const QString& location, int status = 302);
};

using Handler = std::function<Reply(const Request&)>;

// How the portal serves an archive download (see FakePortal::setDownload).
enum class DownloadMode {
    Whole,       // Content-Length and the whole body
    NoLength,    // no Content-Length: the whole body, then the connection closes
    NoLengthCut, // no Content-Length: half of the body, then the connection closes
    Cut,         // announces the whole body, sends half of it and closes
    Stall,       // announces the whole body, sends half of it, then nothing; the connection stays open
    NotFound,    // 404 with a small page
};

// Per-path behaviour that overrides the route's normal answer.
struct Behaviour
{
    enum Kind {
        Normal,
        Delay,         // answer normally after delay_ms
        NoAnswer,      // read the request, never answer
        HttpError,     // answer httpStatus with `body` (default: a plain text)
        NonJson,       // answer 200 with a body that is no JSON
        ExpireSession, // answer {"ErrorCode":2,"Error":...}
        Redirect,      // answer 302 to `location`
    };
    Kind kind = Normal;
    int delay_ms = 0;
    int httpStatus = 500;
    QByteArray body;
    QString location;
    int times = -1;    // how many requests it applies to; -1: every request
};

// Generated test certificates (CA, a server certificate it signed for
// 127.0.0.1/localhost, and a self-signed server certificate).
struct TestCertificates
{
    bool ok = false;
    QString error;
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey serverKey;
    QSslCertificate selfSigned;
    QSslKey selfSignedKey;
    QString caFile, serverCertFile, serverKeyFile, selfSignedCertFile, selfSignedKeyFile;
};
// Runs the `openssl` tool in `dir` (a temporary folder owned by the caller).
TestCertificates generateTestCertificates(const QString& dir);

class FakePortal : public QTcpServer
{
    Q_OBJECT
public:
    explicit FakePortal(QObject* parent = nullptr);
    ~FakePortal() override;

    // Listens on 127.0.0.1 (port 0: any free port). With a certificate and
    // key it speaks TLS.
    bool start(quint16 port = 0);
    bool startTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port = 0);
    quint16 port() const { return serverPort(); }
    QString address() const;     // "127.0.0.1:<port>", as APIClient::setServerAddress wants it
    QString baseUrl() const;     // "http(s)://127.0.0.1:<port>"

    // --- portal state ---------------------------------------------------------
    // {"users":[{"login","password","settings":{...}}], "cameras":[...],
    //  "events":[...], "ptz":{"<cameraID>":{...}}, "apiHost":"...",
    //  "serverTime":"yyyy-MM-dd HH:mm:ss", "timeOffset":N, "analyticsModules":{...},
    //  "faces":{"<id>":{"Name","FacePhoto"}}, "tickers":{"<cameraID>":{"Enabled","Text"}},
    //  "intercoms":{"<cameraID>":{"IntercomType","IP","Port","Login","Password"}}}
    // /api/getEvents answers the events of the listed cameras newest (highest
    // ID) first, within UpperID/LowerID and UpperDate/LowerDate (the portal's
    // wall clock: Time + timeOffset), at most Count of them. An event with
    // "AppearsAt" (Unix seconds) is held back until then.
    void loadScenario(const QJsonObject& scenario);
    QJsonObject& state() { return m_state; }
    void addUser(const QString& login, const QString& password, const QJsonObject& settings = QJsonObject());

    // Sessions handed out by /api/login; expireSessions() forgets them all.
    QStringList sessions() const { return m_sessions; }
    void expireSessions() { m_sessions.clear(); }
    // For the next `ms` milliseconds every call that needs a session answers
    // as expired, also right after a new login (a portal that keeps ending
    // sessions); logins themselves work.
    void expireSessionCallsFor(int ms);
    // Requests of paths other than these need a valid SessionID.
    QStringList openPaths;

    // --- routes and behaviours ------------------------------------------------------
    void setRoute(const QString& path, Handler handler);
    Handler defaultRoute(const QString& path) const;   // the built-in handler, or null
    void resetRoutes();
    void setBehaviour(const QString& path, const Behaviour& behaviour);
    void clearBehaviours();

    // --- archive downloads ----------------------------------------------------------
    // The file served at `path` ("/download/<camera>.<container>", as
    // /api/getDownloadURL hands it out, with any query), without a session.
    // A path never set answers 404.
    void setDownload(const QString& path, const QByteArray& body, DownloadMode mode = DownloadMode::Whole);

    // --- records ----------------------------------------------------------------------
    QList<Request> requests() const;
    QList<Request> requests(const QString& path) const;
    int count(const QString& path) const { return requests(path).size(); }
    void clearRequests();

    // Answer of a valid-session check for custom handlers: an expired-session
    // reply, or nothing when the session is valid.
    bool sessionValid(const Request& request) const;
    static Reply expiredReply();

signals:
    void requestReceived(const fakeportal::Request& request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void installDefaults();
    void installWebPages();   // fakeportal_web.cpp
    QJsonObject findUserByLogin(const QString& login) const;
    void onReadyRead(Connection* connection);
    void dispatch(Connection* connection, const Request& request);
    void send(Connection* connection, const Reply& reply);

    QHash<QString, Handler> m_routes;
    QHash<QString, Behaviour> m_behaviours;
    QHash<QString, QPair<QByteArray, DownloadMode>> m_downloads;
    QList<Request> m_requests;
    QStringList m_sessions;
    QJsonObject m_state;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_sessionCounter = 0;
    QDeadlineTimer m_expiringUntil{0};
};

// Decodes an application/x-www-form-urlencoded body ("+" is a space).
QList<QPair<QString, QString>> decodeForm(const QByteArray& body);

} // namespace fakeportal
