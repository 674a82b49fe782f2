/*
 * Serves a small portal over HTTP or HTTPS on loopback, with its data taken from one JSON
 * scenario. Bytes gather per connection until a request is whole; it is then recorded, announced
 * and dispatched, where a behaviour set for its path may replace, delay or withhold the normal
 * answer of the route. The session check comes before the route's handler, and send writes the
 * reply whole, in pieces or cut short, one per connection. Handlers read and change the same
 * scenario state, so an edit made by one call shows in later ones. The certificates for HTTPS are
 * made by running openssl.
 */
#include "fakeportal.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace fakeportal {

// ---------------------------------------------------------------------------

QString Request::field(const QString& name) const
{
    // A repeated field gives its first value. A missing one gives an empty text, just as an empty
    // one may, and has() tells the two apart.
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

QStringList Request::fieldNames() const
{
    // Keeps the order of the form, and a repeated name appears as often as it was sent.
    QStringList names;
    for (const auto& f : fields)
        names << f.first;
    return names;
}

Reply Reply::json(const QJsonObject& object, int status)
{
    Reply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::json(const QJsonArray& array, int status)
{
    Reply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::raw(const QByteArray& body, int status, const QByteArray& contentType)
{
    Reply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = body;
    r.contentType = contentType;
    return r;
}

Reply Reply::redirect(const QString& location, int status)
{
    Reply r;
    r.status = status;
    r.reason = "Found";
    r.contentType = "text/html";
    r.headers.append({"Location", location.toUtf8()});
    r.body = "<html>moved</html>";
    return r;
}

QList<QPair<QString, QString>> decodeForm(const QByteArray& body)
{
    QList<QPair<QString, QString>> out;
    if (body.isEmpty())
        return out;
    // Split before decoding, so that an encoded & or = stays inside its value: "a=1%262&b" gives a
    // with "1&2" and b with an empty value.
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        QByteArray name = eq >= 0 ? pair.left(eq) : pair;
        QByteArray value = eq >= 0 ? pair.mid(eq + 1) : QByteArray();
        // Before the percent decoding, so that %2B still comes out as a plus and not as a blank.
        name.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// ---------------------------------------------------------------------------

struct FakePortal::Connection
{
    // Becomes null when the socket is deleted, which lets late callers see that it is gone.
    QPointer<QSslSocket> socket;
    QByteArray buffer;
    // Set once a request is complete; bytes that follow on the same connection are ignored.
    bool answered = false;
};

FakePortal::FakePortal(QObject* parent) : QTcpServer(parent)
{
    // Routes that are served without the session check of dispatch. They are compared with the
    // route and not with the full path, so "/events/" covers the paths below it.
    openPaths << "/api/settings" << "/api/login" << "/events/" << "/download/";
    installDefaults();
}

FakePortal::~FakePortal()
{
    close();
    // Sockets go first, while their clean-up connections still work.
    qDeleteAll(findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly));
}

bool FakePortal::start(quint16 port)
{
    m_tls = false;
    return listen(QHostAddress::LocalHost, port);
}

bool FakePortal::startTls(const QSslCertificate& certificate, const QSslKey& key, quint16 port)
{
    // Set before listening, because incomingConnection takes the mode, the certificate and the key
    // from these members when a client comes in.
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
    return listen(QHostAddress::LocalHost, port);
}

QString FakePortal::address() const
{
    return QString("127.0.0.1:%1").arg(serverPort());
}

QString FakePortal::baseUrl() const
{
    return QString("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(serverPort());
}

void FakePortal::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The record lives as long as its socket, whose destroyed signal deletes it. Code that runs
    // later must therefore look at a guarded socket pointer of its own before it touches the
    // record.
    auto* connection = new Connection;
    connection->socket = socket;
    connect(socket, &QSslSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [connection] { delete connection; });
    // A client that refuses our certificate just goes away.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket](const QList<QSslError>&) { socket->abort(); });
    // Encryption starts before any request is read; from then on readyRead brings decrypted bytes,
    // and the parsing is the same for both schemes.
    if (m_tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        // The client is not asked for a certificate of its own.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
    // Idle connections are dropped after a while: nothing here waits for ever.
    QTimer::singleShot(120000, socket, [socket] { socket->abort(); });
}

void FakePortal::onReadyRead(Connection* connection)
{
    QSslSocket* socket = connection->socket;
    if (!socket || connection->answered)
        return;
    connection->buffer += socket->readAll();
    // The limit of 16 MiB covers head and body together and keeps an endless request from growing
    // the buffer without bound.
    if (connection->buffer.size() > 16 * 1024 * 1024) {
        socket->abort();
        return;
    }
    // The head is searched for and parsed anew at each arrival until the request is whole, so
    // nothing but the buffer has to be kept between calls.
    const int headerEnd = connection->buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = connection->buffer.left(headerEnd).split('\n');
    Request request;
    // "POST /api/login HTTP/1.1" gives the method and the target; value() gives an empty text for
    // a part that is not there, where an index would fail.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = QString::fromLatin1(first.value(0));
    request.target = QString::fromLatin1(first.value(1));
    for (int i = 1; i < lines.size(); ++i) {
        // Trimming takes off the \r that the split at \n leaves. Names are stored in lower case,
        // so the lookup of content-length works however the client writes it.
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0. With headerEnd at 200 and a length of 50 the
    // buffer must hold 254 bytes, 4 of them for the blank line that ends the head.
    const int length = request.headers.value("content-length", "0").toInt();
    if (connection->buffer.size() < headerEnd + 4 + length)
        return;
    request.body = connection->buffer.mid(headerEnd + 4, length);
    connection->answered = true;

    // The path loses its query, which stays readable in target; fields come from the body alone.
    const QUrl url(request.target);
    request.path = url.path();
    request.fields = decodeForm(request.body);
    // Recorded and announced before the dispatch, so that a test also sees a request that gets a
    // late answer or none.
    m_requests.append(request);
    emit requestReceived(request);
    dispatch(connection, request);
}

void FakePortal::dispatch(Connection* connection, const Request& request)
{
    Behaviour behaviour;
    // Looked up by the full path and not by the shared route, so one download can misbehave while
    // the others work.
    auto it = m_behaviours.find(request.path);
    if (it != m_behaviours.end()) {
        // Copied, because the entry may be erased on the next line. A times of 2 serves two
        // requests and then removes the entry; 0 or less keeps it until it is replaced or cleared.
        behaviour = it.value();
        if (it->times > 0 && --it->times == 0)
            m_behaviours.erase(it);
    }

    // The event source carries the session in its path: /events/<session>.
    // Downloads likewise share one route.
    const QString route = request.path.startsWith("/events/")     ? QString("/events/")
                          : request.path.startsWith("/download/") ? QString("/download/")
                                                                  : request.path;
    // Run only when the answer is due, so a delayed request meets the routes, sessions and
    // scenario as they are after the delay. The request is captured by value because the caller's
    // copy is gone by then.
    const auto normal = [this, request, route]() -> Reply {
        const Handler handler = m_routes.value(route);
        // Comes before the session check: an unknown route gives 404 whether or not the caller has
        // a session.
        if (!handler)
            return Reply::json(QJsonObject{{"ErrorCode", 404}, {"Error", "Unknown method"}}, 404);
        // Two things refuse a call: a session that is not in the list, and the time window of
        // expireSessionCallsFor. The window does not remove sessions, so they work again once it
        // is over.
        if (!openPaths.contains(route) && (!sessionValid(request) || !m_expiringUntil.hasExpired()))
            return expiredReply();
        return handler(request);
    };

    switch (behaviour.kind) {
    case Behaviour::Normal:
        send(connection, normal());
        break;
    case Behaviour::Delay: {
        // Guards the raw connection pointer: the client may leave during the delay, and the record
        // is then deleted along with the socket.
        QPointer<QSslSocket> socket = connection->socket;
        QTimer::singleShot(behaviour.delay_ms, this, [this, connection, socket, normal] {
            if (socket)
                send(connection, normal());
        });
        break;
    }
    case Behaviour::NoAnswer:
        // The client waits until it gives up or the idle limit aborts the connection.
        break;
    case Behaviour::HttpError:
        // A null body means that none was given and gets the default text; a body that is empty
        // but not null is sent as it is. A first character of { makes the content type JSON.
        send(connection, Reply::raw(behaviour.body.isNull() ? QByteArray("Internal error") : behaviour.body,
                                    behaviour.httpStatus,
                                    behaviour.body.startsWith('{') ? "application/json" : "text/plain"));
        break;
    case Behaviour::NonJson:
        send(connection, Reply::raw(behaviour.body.isNull() ? QByteArray("<html>not json</html>") : behaviour.body));
        break;
    case Behaviour::ExpireSession:
        send(connection, expiredReply());
        break;
    case Behaviour::Redirect:
        // A status outside 300 to 399 becomes 302: 307 is kept, while 500 is not sent as a
        // redirect.
        send(connection, Reply::redirect(behaviour.location, behaviour.httpStatus >= 300 && behaviour.httpStatus < 400
                                                                 ? behaviour.httpStatus
                                                                 : 302));
        break;
    }
}

void FakePortal::send(Connection* connection, const Reply& reply)
{
    // The client may have gone before the answer was ready; there is then nobody to write to.
    QSslSocket* socket = connection->socket;
    if (!socket)
        return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    // Without a length the client can take only the closing of the connection as the end of the
    // body.
    if (!reply.noLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "\r\n";
    // The special ways of sending are tried in this order: a stall wins over a cut, and a cut over
    // pieces. A stallAfter of 0 sends the head alone, and a negative one turns the stall off.
    if (reply.stallAfter >= 0) {
        socket->write(out + reply.body.left(reply.stallAfter));
        return; // the idle limit of the connection ends it at last
    }
    if (reply.truncated) {
        // The head above names the full length unless noLength is set: a body of 1001 bytes is
        // announced as 1001, and 500 are sent before the close.
        socket->write(out + reply.body.left(reply.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    if (reply.chunkSize > 0) {
        // Pieces a few milliseconds apart, so that the client sees progress.
        socket->write(out);
        // The position must outlive this call and move on from tick to tick, so the handler shares
        // it.
        auto offset = std::make_shared<int>(0);
        // A child of the socket: when the client leaves and the socket is deleted, the timer goes
        // too and no tick writes to a dead socket.
        auto* timer = new QTimer(socket);
        timer->setInterval(10);
        const QByteArray body = reply.body;
        const int chunk = reply.chunkSize;
        connect(timer, &QTimer::timeout, socket, [socket, timer, body, chunk, offset] {
            socket->write(body.mid(*offset, chunk));
            *offset += chunk;
            // With 150 bytes in pieces of 64 the ticks send 64, 64 and 22 bytes; the offset is
            // then 192 and the connection is closed. An empty body ends at the first tick.
            if (*offset >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start();
        return;
    }
    out += reply.body;
    socket->write(out);
    // The close waits until the written bytes have gone out.
    socket->disconnectFromHost();
}

// ---------------------------------------------------------------------------

void FakePortal::setRoute(const QString& path, Handler handler)
{
    // Replaces an earlier handler of the path. For events and downloads the key has to be the
    // shared prefix, since dispatch looks up nothing longer.
    m_routes.insert(path, std::move(handler));
}

// Gives the built-in handler even after a test has replaced it, so that the test's own handler can
// call it and change its reply. The defaults are installed over the current routes for a moment,
// the wanted handler is copied, and the saved table is put back. The handlers work on this
// portal's live state, so they must not be used after it is gone.
Handler FakePortal::defaultRoute(const QString& path) const
{
    FakePortal* self = const_cast<FakePortal*>(this);
    QHash<QString, Handler> saved = self->m_routes;
    self->installDefaults();
    Handler h = self->m_routes.value(path);
    self->m_routes = saved;
    return h;
}

void FakePortal::resetRoutes()
{
    // Installing the defaults alone would leave routes that a test has added under other paths.
    m_routes.clear();
    installDefaults();
}

void FakePortal::setDownload(const QString& path, const QByteArray& body, DownloadMode mode)
{
    // The key is the full path, "/download/" included, because the route looks it up by the path
    // of the request.
    m_downloads.insert(path, {body, mode});
}

void FakePortal::setBehaviour(const QString& path, const Behaviour& behaviour)
{
    // A second call for the same path replaces the first, along with what was left of its count.
    m_behaviours.insert(path, behaviour);
}

void FakePortal::clearBehaviours()
{
    m_behaviours.clear();
}

QList<Request> FakePortal::requests() const
{
    return m_requests;
}

QList<Request> FakePortal::requests(const QString& path) const
{
    QList<Request> out;
    for (const Request& r : m_requests)
        if (r.path == path)
            out << r;
    return out;
}

void FakePortal::clearRequests()
{
    m_requests.clear();
}

void FakePortal::expireSessionCallsFor(int ms)
{
    // Counted from now; a later call sets the window anew, whether shorter or longer.
    m_expiringUntil.setRemainingTime(ms);
}

bool FakePortal::sessionValid(const Request& request) const
{
    // The session is read from the form body, so a SessionID in the query of the target does not
    // count.
    const QString id = request.field("SessionID");
    return !id.isEmpty() && m_sessions.contains(id);
}

Reply FakePortal::expiredReply()
{
    return Reply::json(QJsonObject{{"ErrorCode", 2}, {"Error", "Session expired"}});
}

void FakePortal::loadScenario(const QJsonObject& scenario)
{
    // Replaces the whole state, with the users added so far and the last login, so it belongs
    // before addUser. Sessions already given out stay valid.
    m_state = scenario;
}

void FakePortal::addUser(const QString& login, const QString& password, const QJsonObject& settings)
{
    // JSON values are copies: the array is taken out, extended and put back, or the new user would
    // be lost.
    QJsonArray users = m_state.value("users").toArray();
    users.append(QJsonObject{{"login", login}, {"password", password}, {"settings", settings}});
    m_state.insert("users", users);
}

namespace {

QJsonObject findUser(const QJsonObject& state, const QString& login)
{
    // The first entry of a login wins, so adding the same login again does not change its password
    // or settings. An unknown login gives an empty object.
    for (const QJsonValue& v : state.value("users").toArray())
        if (v.toObject().value("login").toString() == login)
            return v.toObject();
    return QJsonObject();
}

} // namespace

QJsonObject FakePortal::findUserByLogin(const QString& login) const
{
    return findUser(m_state, login);
}

namespace {

// Takes a list such as "[5,7]" or "5,7". An empty list selects all cameras, and so does one with a
// 0 in it; a part that is not a number converts to 0 and has the same effect.
QJsonArray filterByCamera(const QJsonArray& records, const QString& idList)
{
    QString list = idList;
    list.remove('[').remove(']');
    QList<int> ids;
    for (const QString& part : list.split(',', Qt::SkipEmptyParts))
        ids << part.trimmed().toInt();
    if (ids.isEmpty() || ids.contains(0))
        return records;
    QJsonArray out;
    for (const QJsonValue& v : records)
        if (ids.contains(v.toObject().value("CameraID").toInt()))
            out.append(v);
    return out;
}

// The events of a getEvents request as a portal lists them: newest (highest
// ID) first, within UpperID and LowerID (both included, 0: no bound) and
// within LowerDate and UpperDate (the portal's wall clock: Time plus the
// portal's offset), at most Count of them; records whose AppearsAt lies
// ahead are not there yet.
QJsonArray selectEvents(const QJsonArray& records, const Request& r, int timeOffset_s)
{
    // JSON numbers are read as doubles, which are exact for whole numbers up to 2 to the power of
    // 53.
    const auto id = [](const QJsonValue& v) { return quint64(v.toObject().value("ID").toDouble()); };
    const quint64 upperID = r.field("UpperID").toULongLong();
    const quint64 lowerID = r.field("LowerID").toULongLong();
    // The text carries no zone. Marking it as UTC shifts nothing, so its seconds can be compared
    // with the wall time below. A missing or malformed date stays invalid, which means no bound.
    const auto reading = [](const QString& text) {
        QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
        t.setTimeSpec(Qt::UTC);
        return t;
    };
    const QDateTime lowerDate = reading(r.field("LowerDate"));
    const QDateTime upperDate = reading(r.field("UpperDate"));
    QList<QJsonValue> kept;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QJsonValue& v : records) {
        // A record with AppearsAt (Unix seconds) happens while the client runs.
        if (v.toObject().value("AppearsAt").toDouble() > now)
            continue;
        if (upperID > 0 && id(v) > upperID)
            continue;
        if (lowerID > 0 && id(v) < lowerID)
            continue;
        // A Time of 1000 with an offset of 10800 s reads 11800, which is 03:16:40 on the first day
        // of 1970; a LowerDate of just that moment still lets the event in.
        const qint64 wall = qint64(v.toObject().value("Time").toDouble()) + timeOffset_s;
        if (lowerDate.isValid() && wall < lowerDate.toSecsSinceEpoch())
            continue;
        if (upperDate.isValid() && wall > upperDate.toSecsSinceEpoch())
            continue;
        kept.append(v);
    }
    // Sorted before the count is applied, so that Count keeps the newest. Events with equal IDs
    // stay in the scenario's order.
    std::stable_sort(kept.begin(), kept.end(), [&](const QJsonValue& a, const QJsonValue& b) { return id(a) > id(b); });
    const int count = r.field("Count").toInt();
    QJsonArray out;
    for (const QJsonValue& v : kept) {
        // A missing, unreadable or zero Count sets no limit.
        if (count > 0 && out.size() >= count)
            break;
        out.append(v);
    }
    return out;
}

} // namespace

// The handlers that use the scenario read m_state when they are called and not when they are
// installed, so a scenario loaded later works without installing them again.
void FakePortal::installDefaults()
{
    installWebPages();
    const auto ok = [] { return QJsonObject{{"Result", true}}; };

    setRoute("/api/settings", [this](const Request&) {
        QJsonObject reply;
        // Without the key in the scenario the reply is an empty object and not one with an empty
        // host.
        if (m_state.contains("apiHost"))
            reply.insert("APIHost", m_state.value("apiHost"));
        return Reply::json(reply);
    });
    setRoute("/api/login", [this](const Request& r) {
        const QJsonObject user = findUser(m_state, r.field("Login"));
        // An unknown login and a wrong password get the same error, so the client cannot tell them
        // apart.
        if (user.isEmpty() || user.value("password").toString() != r.field("Password"))
            return Reply::json(QJsonObject{{"ErrorCode", 1}, {"Error", "Неверный логин или пароль"}});
        // The counter keeps the IDs of one portal apart and the random part those of different
        // runs: the first login gives S1- and 12 hexadecimal digits.
        const QString id = QString("S%1-%2").arg(++m_sessionCounter).arg(
            QUuid::createUuid().toString(QUuid::Id128).left(12));
        m_sessions.append(id);
        m_state.insert("lastLogin", r.field("Login"));
        return Reply::json(QJsonObject{{"SessionID", id}});
    });
    setRoute("/api/GetUserSettings", [this](const Request&) {
        // Goes by the latest login and not by the session of the request, so with two users logged
        // in both calls give the settings of the second.
        return Reply::json(findUser(m_state, m_state.value("lastLogin").toString()).value("settings").toObject());
    });
    setRoute("/api/getCurrentTime", [this](const Request&) {
        // A serverTime given in the scenario stands still; without one the local clock is read at
        // each call.
        return Reply::json(QJsonObject{
            {"ServerTime", m_state.value("serverTime").toString(
                               QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss"))},
            {"TimeOffset", m_state.value("timeOffset").toInt(0)}});
    });
    setRoute("/api/getCameras", [this](const Request&) { return Reply::json(m_state.value("cameras").toArray()); });
    setRoute("/api/getTranslationURL", [this](const Request& r) {
        for (const QJsonValue& v : m_state.value("cameras").toArray()) {
            const QJsonObject cam = v.toObject();
            if (cam.value("CameraID").toInt() != r.field("CameraID").toInt())
                continue;
            // The light stream is only the first choice: a time in TS may replace it by the
            // archive, and an empty result falls back to the main stream.
            QString url = cam.value(r.field("LightStream") == "1" ? "LightStreamURL" : "StreamURL").toString();
            // An archive request (a time given) gets the camera's archive
            // stream when the scenario has one.
            if (!r.field("TS").isEmpty() && !cam.value("ArchiveURL").toString().isEmpty())
                url = cam.value("ArchiveURL").toString();
            if (url.isEmpty())
                url = cam.value("StreamURL").toString();
            // A camera without a stream still gets a well-formed URL, ending in /live/5.flv for
            // camera 5.
            if (url.isEmpty())
                url = QString("http://127.0.0.1:1/live/%1.flv").arg(cam.value("CameraID").toInt());
            return Reply::json(QJsonObject{{"URL", url}});
        }
        return Reply::json(QJsonObject{{"ErrorCode", 3}, {"Error", "Камера не найдена"}});
    });
    setRoute("/api/getDownloadURL", [this](const Request& r) {
        // A scenario camera may name its download files ("DownloadURL" for
        // FLV, "DownloadMp4URL" for MP4).
        for (const QJsonValue& v : m_state.value("cameras").toArray()) {
            const QJsonObject cam = v.toObject();
            if (cam.value("CameraID").toInt() != r.field("CameraID").toInt())
                continue;
            const QString url =
                cam.value(r.field("Container") == "mp4" ? "DownloadMp4URL" : "DownloadURL").toString();
            if (!url.isEmpty())
                return Reply::json(QJsonObject{{"URL", url}});
        }
        // Reached when the camera is unknown or names no file for this container. Camera 5 with
        // mp4 gets /download/5.mp4 on this portal; the token is in the query and so plays no part
        // when the route looks up the path.
        return Reply::json(QJsonObject{
            {"URL", QString("http://127.0.0.1:%1/download/%2.%3?token=t")
                        .arg(serverPort())
                        .arg(r.field("CameraID"), r.field("Container"))}});
    });
    setRoute("/download/", [this](const Request& r) {
        const auto it = m_downloads.constFind(r.path);
        // A path that was not set up gets the same page as one set to NotFound.
        if (it == m_downloads.constEnd() || it->second == DownloadMode::NotFound)
            return Reply::raw("<html><body><h1>404 Not Found</h1></body></html>", 404, "text/html");
        const QByteArray& body = it->first;
        Reply reply = Reply::raw(body, 200, r.path.endsWith(".flv") ? "video/x-flv" : "video/mp4");
        switch (it->second) {
        case DownloadMode::Whole:
        case DownloadMode::NotFound:
            break;
        case DownloadMode::NoLength:
            reply.noLength = true;
            break;
        case DownloadMode::NoLengthCut:
            reply.noLength = true;
            // Halved here and not by truncated: with no length announced the close looks like a
            // normal end, and only the contents show that the rest is lacking.
            reply.body = body.left(body.size() / 2);
            break;
        case DownloadMode::Cut:
            // The length is still announced in full, so the client can notice the missing half.
            reply.truncated = true;
            break;
        case DownloadMode::Stall:
            // Of 1000 bytes 500 go out, and the connection then stays open and silent.
            reply.stallAfter = body.size() / 2;
            break;
        }
        return reply;
    });
    setRoute("/api/getEvents", [this](const Request& r) {
        // Narrowed to the cameras first, so that Count is spent on their events alone.
        return Reply::json(selectEvents(filterByCamera(m_state.value("events").toArray(), r.field("CameraIDList")),
                                        r, m_state.value("timeOffset").toInt(0)));
    });
    setRoute("/api/GetLastEventsOfCameras", [this](const Request& r) {
        // Gives the matching events in the scenario's order; dates, AppearsAt and Count have no
        // effect here.
        return Reply::json(filterByCamera(m_state.value("events").toArray(), r.field("CameraIDList")));
    });
    // This list and the next ones are passed on as the scenario has them; a missing key gives an
    // empty array.
    setRoute("/api/GetUnavailableCameras",
             [this](const Request&) { return Reply::json(m_state.value("unavailableCameras").toArray()); });
    setRoute("/api/getMotionOnSensorCameras",
             [this](const Request&) { return Reply::json(m_state.value("sensorMotion").toArray()); });
    setRoute("/api/GetFilterEventSubjectIDs",
             [this](const Request&) { return Reply::json(m_state.value("eventSubjects").toArray()); });
    setRoute("/api/GetFilterEventSubjectIDsWithCameraIDs",
             [this](const Request&) { return Reply::json(m_state.value("eventSubjectsWithCameras").toArray()); });
    // The alarm screen's event source: the scenario's "alarmEvents" as a
    // text/event-stream, each stamped with the time of the request (minus
    // its "AgoSeconds"), a keep-alive comment first; the stream then ends
    // and the client asks again.
    setRoute("/events/", [this](const Request& r) {
        const QString session = QUrl::fromPercentEncoding(r.path.mid(int(strlen("/events/"))).toUtf8());
        // The route is open to dispatch, so the session in the path is checked here; the window of
        // expireSessionCallsFor does not reach it.
        if (!m_sessions.contains(session))
            return Reply::raw("unknown session", 403);
        QByteArray body = ": keep-alive\n\n";
        const QDateTime now = QDateTime::currentDateTime();
        for (const QJsonValue& value : m_state.value("alarmEvents").toArray()) {
            QJsonObject event = value.toObject();
            // take removes AgoSeconds from what the client gets; a value of 90 sets the date a
            // minute and a half back, and a missing one means now.
            event.insert("CreationDate", now.addSecs(-event.take("AgoSeconds").toInt()).toString("dd.MM.yyyy hh:mm:ss"));
            // Compact JSON has no line breaks, so one data line holds the whole event, and the
            // blank line ends it.
            body += "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
        }
        Reply reply = Reply::raw(body, 200, "text/event-stream");
        // Pieces of 64 bytes can end in the middle of an event, so the client has to join them.
        reply.chunkSize = 64;
        return reply;
    });
    setRoute("/api/GetFacePerson", [this](const Request& r) {
        // The object is keyed by text, so the ID is used just as it was sent; an unknown one gives
        // an empty object.
        return Reply::json(m_state.value("faces").toObject().value(r.field("ID")).toObject());
    });
    setRoute("/api/GetPerson", [this](const Request& r) {
        return Reply::json(m_state.value("persons").toObject().value(r.field("ID")).toObject());
    });
    setRoute("/api/setTranslationSpeed", [](const Request&) { return Reply::json(QJsonObject{{"res", "ok"}}); });
    setRoute("/api/getPTZ", [this](const Request& r) {
        return Reply::json(m_state.value("ptz").toObject().value(r.field("CameraID")).toObject());
    });
    setRoute("/api/PTZ", [](const Request& r) {
        return Reply::json(QJsonObject{{"Result", true}, {"Action", r.field("Action")}});
    });
    setRoute("/api/callControlledDevice", [ok](const Request&) { return Reply::json(ok()); });
    setRoute("/api/EditCamera", [this](const Request& r) {
        // The array and the camera in it are copies: the camera goes back into the array and the
        // array into the state, where getCameras finds the new name. An unknown ID leaves the
        // cameras as they were.
        QJsonArray cameras = m_state.value("cameras").toArray();
        for (int i = 0; i < cameras.size(); ++i) {
            QJsonObject cam = cameras[i].toObject();
            if (cam.value("CameraID").toInt() == r.field("ID").toInt()) {
                cam.insert("Name", r.field("Name"));
                cameras[i] = cam;
            }
        }
        m_state.insert("cameras", cameras);
        return Reply::json(QJsonObject{{"Result", 1}});
    });
    setRoute("/api/GetIntercomTickerText", [this](const Request& r) {
        return Reply::json(m_state.value("tickers").toObject().value(r.field("CameraID")).toObject());
    });
    setRoute("/api/SetIntercomTickerText", [this](const Request& r) {
        QJsonObject tickers = m_state.value("tickers").toObject();
        // Stored under the CameraID as sent, which is the key GetIntercomTickerText reads.
        tickers.insert(r.field("CameraID"),
                       QJsonObject{{"Enabled", r.field("Enabled").toInt()}, {"Text", r.field("Text")}});
        m_state.insert("tickers", tickers);
        return Reply::json(QJsonObject{{"Result", true}});
    });
    setRoute("/api/GetAnalyticsModules",
             [this](const Request&) { return Reply::json(m_state.value("analyticsModules").toObject()); });
    // This call and the next are recorded and confirmed but change nothing in the scenario.
    setRoute("/api/setCameraAnalyticsModules", [ok](const Request&) { return Reply::json(ok()); });
    setRoute("/api/updateAnalytics", [ok](const Request&) { return Reply::json(ok()); });
    setRoute("/api/openintercomaudiosessions", [this](const Request& r) {
        QJsonArray sessions;
        QString list = r.field("CameraIDList");
        list.remove('[').remove(']');
        // The numbers start again at each call: the list "[5,7]" gives session 100 for camera 5
        // and 101 for camera 7.
        int next = 100;
        // A camera listed under "intercoms" gets its device's fields.
        const QJsonObject intercoms = m_state.value("intercoms").toObject();
        for (const QString& id : list.split(',', Qt::SkipEmptyParts)) {
            QJsonObject session{{"ID", next++}, {"CameraID", id.trimmed().toInt()}};
            const QJsonObject device = intercoms.value(id.trimmed()).toObject();
            if (!device.isEmpty()) {
                // The device's fields go in after the defaults and so win over them, ID included.
                // CameraIDList goes in last and cannot be set by the device.
                for (auto it = device.begin(); it != device.end(); ++it)
                    session.insert(it.key(), it.value());
                session.insert("CameraIDList", QJsonArray{id.trimmed().toInt()});
            }
            sessions.append(session);
        }
        return Reply::json(QJsonObject{{"Sessions", sessions}});
    });
    setRoute("/api/closeintercomaudiosessions", [ok](const Request&) { return Reply::json(ok()); });
}

// ---------------------------------------------------------------------------

TestCertificates generateTestCertificates(const QString& dir)
{
    TestCertificates out;
    QDir d(dir);
    // Runs one openssl step in dir and leaves its output in out.error when it fails. The steps
    // build on each other's files, as the authority must exist before it can sign the server's
    // request, so the first failure ends the chain.
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("openssl", args);
        // waitForFinished is also false when the program cannot be started, so a machine without
        // openssl ends here too.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            out.error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll());
            return false;
        }
        return true;
    };
    QFile ext(d.filePath("server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
        out.error = "cannot write " + ext.fileName();
        return out;
    }
    // Clients compare the host they connect to with subjectAltName, so the address and localhost
    // are both listed.
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "extendedKeyUsage=serverAuth\n");
    // Closed now so that the text is on disk when openssl reads the file.
    ext.close();
    // Throw-away keys for this test run only.
    if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
              "-subj", "/CN=Vantrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"})
        || !run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                 "/CN=127.0.0.1"})
        || !run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.crt", "-days", "2", "-extfile", "server.ext"})
        || !run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.crt", "-days",
                 "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"}))
        return out;
    // An unreadable file gives empty data and so a null certificate or key, which the check of
    // out.ok finds.
    const auto readFile = [&](const QString& name) {
        QFile f(d.filePath(name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    out.caFile = d.filePath("ca.crt");
    out.serverCertFile = d.filePath("server.crt");
    out.serverKeyFile = d.filePath("server.key");
    out.selfSignedCertFile = d.filePath("self.crt");
    out.selfSignedKeyFile = d.filePath("self.key");
    out.ca = QSslCertificate(readFile("ca.crt"));
    out.server = QSslCertificate(readFile("server.crt"));
    // The algorithm must match the rsa:2048 of the openssl calls, or the key would come out null.
    out.serverKey = QSslKey(readFile("server.key"), QSsl::Rsa);
    out.selfSigned = QSslCertificate(readFile("self.crt"));
    out.selfSignedKey = QSslKey(readFile("self.key"), QSsl::Rsa);
    out.ok = !out.ca.isNull() && !out.server.isNull() && !out.serverKey.isNull() && !out.selfSigned.isNull()
             && !out.selfSignedKey.isNull();
    if (!out.ok && out.error.isEmpty())
        out.error = "generated certificates could not be read";
    return out;
}

} // namespace fakeportal
