/*
 * Sends form-encoded POST requests to the portal, waits for the JSON answer on the calling thread
 * and hands it to callers as Qt JSON types or plain values. The calls build their form from
 * sessionFields and go through requestPath, which adds the common fields, picks the server and
 * logs in again once when the session has expired; sendOnce does a single exchange in a local
 * event loop. The server address, session id, credentials and user settings are static state
 * shared between threads under sessionMutex. That mutex is not recursive and is released before a
 * request starts, since a request may take it again. setServerAddress has to come first, then
 * login, before calls that need a session.
 */
#include "apiclient.h"

#include "helper.h"
#include "jsonparse.h"
#include "networkaccess.h"
#include "portaltime.h"
#include "settingkeys.h"
#include "wallclock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <memory>

#ifndef VANTREL_UPDATE_SERVER
// Applies only when the build does not define the macro itself, so a build can point the client at
// another server without a source change.
#define VANTREL_UPDATE_SERVER "https://update.vantrel.invalid"
#endif
#ifndef VANTREL_DEFAULT_PORTAL
#define VANTREL_DEFAULT_PORTAL "portal.vantrel.invalid"
#endif

// Scheme and address are stored apart and joined by requestPath. Read and write both under one
// lock, or a request may pair the scheme of one server with the address of another.
QString APIClient::sessionServerScheme = "http";
QString APIClient::sessionServerAddress;
QString APIClient::sessionID;
// Login and password are kept for as long as the session is used, because requestPath needs them
// to open a new session when the portal reports the old one expired.
QString APIClient::sessionLogin;
QString APIClient::sessionPassword;
QJsonObject APIClient::userSettings;
// Atomic rather than guarded by sessionMutex: getCurrentTime writes it, while tsText and tzText
// read it as they build a form.
std::atomic<int> APIClient::timezoneOffset{0};
QString APIClient::fsid;
QString APIClient::updateServerHost = QStringLiteral(VANTREL_UPDATE_SERVER);
const QString APIClient::demoServerAddress = QStringLiteral(VANTREL_DEFAULT_PORTAL);
QMutex APIClient::sessionMutex;

APICaller* apiCaller = nullptr;

namespace {

// Limit for a single exchange, not for a whole call. A call that meets an expired session makes up
// to four exchanges (request, login, user settings, request again), so with 30000 ms it can take
// up to about 120 seconds.
std::atomic<int> g_timeout_ms{30000};

// The local loops of the requests waiting on this thread, innermost last,
// each with the flag that says it was ended by abortRequests.
struct PendingRequest {
    // Both pointers lead to locals of sendOnce. They stay valid because sendOnce removes the entry
    // as soon as its loop returns, before those locals go out of scope.
    QEventLoop* loop;
    bool* aborted;
};
// Being thread-local, the list needs no lock, but it also means that abortRequests reaches just
// the requests started on the thread that calls it.
thread_local QList<PendingRequest> t_pending;

// Nesting depth of silent re-logins on this thread: a re-login never starts
// another one (its own user-settings call may meet an expired session too).
thread_local int t_reloginDepth = 0;

// Sentences shown to the operator. The portal's or Qt's own technical wording for the same event
// goes to the log instead.
const QString kExpiredText = QStringLiteral("Сервер не принимает сеанс (сессия истекла)");
const QString kUnreadableText = QStringLiteral("Сервер прислал ответ, который не удалось прочитать");
// For a reply that is valid JSON but not of the expected kind and carries no error text of its
// own.
const QString kUnexpectedText = QStringLiteral("Сервер прислал неожиданный ответ");

// Replies whose text is never logged: they carry the session id or device credentials.
bool isSecretReply(const QString& path)
{
    // The comparison is exact, including case, so the path here must be spelled as in the call
    // that sends it. A new call whose reply carries a session id or credentials has to be added,
    // or its reply will be logged.
    return path == "/api/login" || path == "/api/openintercomaudiosessions";
}

// Replies holding stream or download links: logged with each link redacted.
bool holdsLinks(const QString& path)
{
    // Same exact match as in isSecretReply. A path missing from this list has its reply logged as
    // received, with any link in it complete.
    return path == "/api/getCameras" || path == "/api/getTranslationURL" || path == "/api/getDownloadURL"
           || path == "/api/checkWinClientUpdate";
}

// Rebuilds the value recursively with the same keys, order of elements and nesting. A string
// containing "://" is treated as one whole URL and loses its query, fragment and user info;
// numbers, booleans, null and other strings come back unchanged.
QJsonValue redactLinks(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        return text.contains("://") ? QJsonValue(APIClient::redactUrl(text)) : value;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(redactLinks(v));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), redactLinks(it.value()));
        return out;
    }
    return value;
}

// The reply text as it may appear in logs.
QString loggableReply(const QString& path, const QByteArray& body)
{
    // The logged text ends at the first NUL byte. This affects the log line alone: the body that
    // sendOnce parses as the answer is not shortened.
    const int nul = body.indexOf('\0');
    const QByteArray text = nul >= 0 ? body.left(nul) : body;
    if (!holdsLinks(path))
        return QString::fromUtf8(text);
    const QJsonDocument doc = jsonparse::parse(body);
    if (doc.isObject())
        return QString::fromUtf8(QJsonDocument(redactLinks(doc.object()).toObject()).toJson(QJsonDocument::Compact));
    if (doc.isArray())
        return QString::fromUtf8(QJsonDocument(redactLinks(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    // Links cannot be found reliably in a body that does not parse, so just its size is logged,
    // never its content.
    return QString("<%1 bytes, not JSON>").arg(body.size());
}

// Qt's text of a failed exchange names the URL: keep only its redacted form.
QString networkErrorText(QNetworkReply* reply, const QString& url)
{
    // The URL is replaced in two spellings, as Qt prints the request's URL and as the caller wrote
    // it, because parsing into QUrl may normalise the text and a single search could then miss it.
    QString text = reply->errorString();
    const QString full = reply->request().url().toString();
    text.replace(full, APIClient::redactUrl(full));
    text.replace(url, APIClient::redactUrl(url));
    return text;
}

} // namespace

// ---------------------------------------------------------------------------
// Form fields

void APIClient::addField(QUrlQuery& fields, const QString& name, const QString& value)
{
    // QUrlQuery decodes escapes it finds in what it is given; escaping "%"
    // first keeps every value byte for byte.
    QString n = name, v = value;
    // With the escape, the value "a%41" is stored as "a%2541" and decodes back to "a%41"; without
    // it, it would come back as "aA". Adding items to the QUrlQuery directly would bypass this.
    n.replace('%', "%25");
    v.replace('%', "%25");
    fields.addQueryItem(n, v);
}

// The counterpart of addField: full decoding undoes the "%25" escape, so names and values come
// back as they were given and may be passed to addField again, as requestPath does when it repeats
// a request.
QList<QPair<QString, QString>> APIClient::fieldList(const QUrlQuery& query)
{
    return query.queryItems(QUrl::FullyDecoded);
}

// Encodes the decoded items itself instead of using the query's own text, which leaves "+" as it
// is, and a form decoder reads that as a space. Here "a+b&c" becomes "a%2Bb%26c", so a value can
// never split into two fields.
QByteArray APIClient::encodeForm(const QUrlQuery& fields)
{
    QByteArray body;
    for (const auto& item : fieldList(fields)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    return body;
}

// Writes the ids in JSON array form: 3 and 7 give "[3, 7]", an empty list gives "[]".
QString APIClient::intList(const QList<int>& ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return "[" + parts.join(", ") + "]";
}

QString APIClient::flag(bool on)
{
    return on ? "1" : "0";
}

// Six significant digits without trailing zeros, with a point as decimal separator whatever the
// locale: 1.0 gives "1" and 0.5 gives "0.5".
QString APIClient::speedText(double speed)
{
    return QString::number(speed, 'g', 6);
}

QString APIClient::tsText(const QDateTime& moment)
{
    // Adding the moment's own UTC offset turns its wall-clock reading into seconds as if that
    // reading were UTC; subtracting the portal's offset then places the same reading in the
    // portal's zone. With epoch seconds 1000000 and an offset of 10800, a portal offset of 10800
    // gives 1000000 again, while 7200 gives 1003600.
    const qint64 seconds = moment.toSecsSinceEpoch() + moment.offsetFromUtc() - timezoneOffset.load();
    return QString::number(quint32(seconds));
}

QString APIClient::tzText()
{
    return QString::number(timezoneOffset.load());
}

// Drops the query, the fragment and any user name and password, keeping scheme, host, port and
// path. Text that QUrl cannot parse is cut by hand at the first "?" and then at the first "#".
QString APIClient::redactUrl(const QString& url)
{
    QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid())
        return QString(url).section('?', 0, 0).section('#', 0, 0);
    return u.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

void APIClient::setRequestTimeout(int timeout_ms)
{
    // Zero or a negative value restores the default of 30000 ms. A wait already running keeps the
    // limit it started with, since sendOnce reads the value when it starts its timer.
    g_timeout_ms = timeout_ms > 0 ? timeout_ms : 30000;
}

int APIClient::requestTimeout()
{
    return g_timeout_ms.load();
}

void APIClient::abortRequests()
{
    // Nested waits are all flagged and told to quit. An outer loop can return only after the inner
    // ones have, so the requests unwind from the innermost outwards and each reports itself as
    // interrupted.
    for (const PendingRequest& pending : qAsConst(t_pending)) {
        *pending.aborted = true;
        pending.loop->quit();
    }
}

// Starting point for the form of a call that needs the session. It holds the id as it is now,
// which is an empty value before a login; requestPath finds the field by its name "SessionID" when
// it has to swap in a new id.
QUrlQuery APIClient::sessionFields()
{
    QUrlQuery fields;
    QMutexLocker lock(&sessionMutex);
    addField(fields, "SessionID", sessionID);
    return fields;
}

// ---------------------------------------------------------------------------
// Request routine

bool APIClient::sendOnce(const QString& url, const QString& path, const QUrlQuery& fields, QJsonDocument& reply,
                         QString& error)
{
    Helper::logMessage(redactUrl(url));

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // A redirect is read as the reply itself: the session's form never follows
    // it to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Cookies are neither stored nor sent: the session travels in the SessionID form field alone.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkaccess::applyTrust(request);

    // Created per request, so it belongs to the calling thread and the routine can be used from
    // different threads. It must stay declared before networkReply: locals are destroyed in
    // reverse order, and a manager going first would delete the reply that the unique_ptr still
    // owns.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> networkReply(manager.post(request, encodeForm(fields)));
    QNetworkReply* raw = networkReply.get();
    // Certificate errors are never ignored; they only name the failure.
    bool certificateRefused = false;
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, [&certificateRefused](const QList<QSslError>& errors) {
        certificateRefused = true;
        for (const QSslError& e : errors)
            qDebug().noquote() << "ssl error:" << e.errorString();
    });

    // While this loop runs, the thread goes on handling its other events. Slots and timers may
    // therefore run, and even start further requests, before the call returns; callers must not
    // rely on their own shared state staying unchanged across it.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool aborted = false;
    QObject::connect(raw, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(requestTimeout());
    // If the reply is already finished, its signal will not come again and the loop would wait for
    // the timer, so the loop is skipped.
    if (!raw->isFinished()) {
        t_pending.append({&loop, &aborted});
        loop.exec();
        // Removing the last entry is right because nested loops end in reverse order: any request
        // started inside this wait has already taken its own entry off.
        t_pending.removeLast();
    }
    timer.stop();

    // The aborted flag counts even when the reply has finished, which happens when this wait was
    // an outer one and its answer arrived while an inner loop was still running.
    if (!raw->isFinished() || aborted) {
        // Timed out, aborted, or the thread was asked to exit and its loops
        // return at once.
        QObject::disconnect(raw, nullptr, &loop, nullptr);
        // Calling abort() makes the reply emit finished at once, which is why its connection to
        // the loop is cut first. If both flags are set, the abort wins and the text says
        // interrupted rather than timed out.
        raw->abort();
        error = timedOut && !aborted ? networkaccess::timeoutText() : networkaccess::interruptedText();
        qDebug().noquote() << "http error=" + error << redactUrl(url);
        Helper::logMessage(path + ": " + error);
        reply = QJsonDocument();
        return false;
    }

    const QNetworkReply::NetworkError code = raw->error();
    // Read before the error check because the portal may send a JSON explanation together with an
    // HTTP error status.
    const QByteArray body = raw->readAll();

    if (!isSecretReply(path)) {
        const QString text = loggableReply(path, body);
        qDebug().noquote() << redactUrl(url) << text;
        Helper::logMessage(text);
    }

    if (code != QNetworkReply::NoError) {
        reply = jsonparse::parse(body);
        // The portal's own error text is preferred, but only when both ErrorCode and Error are
        // present; otherwise, or when that text is empty, a sentence is chosen from the network
        // error, the HTTP status and the certificate flag. This relies on error being empty on
        // entry, which requestPath ensures.
        if (reply.isObject() && !reply.object().isEmpty() && reply.object().contains("ErrorCode")
            && reply.object().contains("Error")) {
            error = reply.object().value("Error").toString();
            qDebug().noquote() << "error=" + error;
        }
        if (error.isEmpty()) {
            // Qt's own text is English and technical: it goes to the log,
            // the operator reads a sentence of ours.
            const QString technical = networkErrorText(raw, url);
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            error = networkaccess::failureText(code, status, certificateRefused);
            qDebug().noquote() << "http error=" + technical;
            Helper::logMessage(path + ": " + technical);
        }
        return false;
    }

    QJsonParseError parseError;
    reply = jsonparse::parse(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = kUnreadableText;
        qDebug().noquote() << "json error=" + parseError.errorString();
        Helper::logMessage(path + ": " + parseError.errorString());
        return false;
    }
    return true;
}

// Returns true when a JSON answer arrived that does not report an expired session. Other refusals
// by the portal also count as true, so the caller has to look into the reply for its Error field.
// With a baseUrl the request goes there instead of to the session's server.
bool APIClient::requestPath(QString path, QUrlQuery fields, QJsonDocument& reply, QString& error, QString baseUrl)
{
    error = QString();
    // The fields are a copy, so these additions do not reach the caller's form. They are already
    // in it when the request is repeated and must not be added a second time.
    addField(fields, "UserAgent", "Windows");
    addField(fields, "UserAgentVersion", "2");
    addField(fields, "bits", "x64");

    QString url;
    if (!baseUrl.isEmpty()) {
        url = baseUrl + path;
    } else {
        QMutexLocker lock(&sessionMutex);
        url = sessionServerScheme + "://" + sessionServerAddress + path;
    }

    if (!sendOnce(url, path, fields, reply, error))
        return false;

    const auto isExpired = [](const QJsonDocument& doc) {
        // Code 2 marks an expired session. A missing or non-numeric ErrorCode yields -1 and is not
        // taken for it.
        return doc.isObject() && !doc.object().isEmpty() && doc.object().contains("ErrorCode")
               && doc.object().value("ErrorCode").toInt(-1) == 2;
    };
    if (!isExpired(reply))
        return true;

    // The session has expired. Log in again once, silently, and send the
    // request once more with the new session id; the caller gets that answer.
    // The portal's own words for it go to the log; the operator reads ours.
    qDebug().noquote() << "session expired: " + reply.object().value("Error").toString();
    QString savedLogin, savedPassword, currentSession;
    {
        // The values are copied and the lock released before login, which takes the same mutex
        // itself and would otherwise block forever.
        QMutexLocker lock(&sessionMutex);
        currentSession = sessionID;
        savedLogin = sessionLogin;
        savedPassword = sessionPassword;
    }
    // No new login without a session to replace, from within a login already under way on this
    // thread, or for a request sent to another base address, where the portal's session has no
    // part.
    if (currentSession.isEmpty() || t_reloginDepth > 0 || !baseUrl.isEmpty()) {
        error = kExpiredText;
        return false;
    }

    ++t_reloginDepth;
    QString loginError;
    // login clears the stored session id before it asks for a new one. If it fails, the id stays
    // empty, and a later expired answer ends at the check above instead of trying the saved
    // credentials again.
    const bool relogged = login(savedLogin, savedPassword, loginError);
    --t_reloginDepth;
    if (!relogged) {
        error = !loginError.isEmpty() ? loginError : kExpiredText;
        return false;
    }

    // Same fields, with the new session id in place of the expired one.
    QUrlQuery again;
    // Read after login, which has just stored the new id. The fields still hold the expired one,
    // as they were built before the first attempt.
    const QString newSession = getSessionID();
    for (const auto& item : fieldList(fields))
        addField(again, item.first, item.first == "SessionID" ? newSession : item.second);
    {
        // The address is read again because other code on this thread or elsewhere may have
        // changed it while the login was waiting.
        QMutexLocker lock(&sessionMutex);
        url = sessionServerScheme + "://" + sessionServerAddress + path;
    }
    error = QString();
    if (!sendOnce(url, path, again, reply, error))
        return false;
    // A second expired answer is final: there is no loop, so a portal that keeps refusing costs
    // one re-login per call.
    if (isExpired(reply)) {
        qDebug().noquote() << "session expired again: " + reply.object().value("Error").toString();
        error = kExpiredText;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Session

void APIClient::setServerAddress(QString address)
{
    // The address is host[:port], or a whole "http://" or "https://" address
    // of a portal that is reached over TLS.
    QString scheme = "http";
    for (const QString& known : {QString("http"), QString("https")}) {
        if (address.startsWith(known + "://", Qt::CaseInsensitive)) {
            scheme = known;
            address = address.mid(known.size() + 3);
            while (address.endsWith('/'))
                address.chop(1);
            break;
        }
    }
    {
        QMutexLocker lock(&sessionMutex);
        // Must be stored before the settings request, since requestPath builds its URL from these
        // fields. If that request fails or names no APIHost, this address stays in use.
        sessionServerScheme = scheme;
        sessionServerAddress = address;
    }
    QJsonDocument reply;
    QString error;
    if (!requestPath("/api/settings", QUrlQuery(), reply, error))
        return;
    const QJsonObject obj = reply.object();
    if (!reply.isObject() || obj.isEmpty() || !obj.contains("APIHost"))
        return;
    const QString host = obj.value("APIHost").toString();
    QMutexLocker lock(&sessionMutex);
    const int sep = host.indexOf("://");
    if (sep >= 0) {
        const QString scheme = host.left(sep);
        if (!scheme.isEmpty())
            sessionServerScheme = scheme;
        sessionServerAddress = host.mid(sep + 3);
    } else {
        sessionServerAddress = host;
    }
}

SessionNotifier* APIClient::sessionNotifier()
{
    // Created at the first call and shared by all users afterwards; initialisation of a local
    // static is thread-safe. The object belongs to the thread that makes that first call, which
    // matters for queued connections.
    static SessionNotifier notifier;
    return &notifier;
}

// Asks the portal for a session without touching the shared state, which lets checkLogin test
// credentials while the present session goes on. sessionId is written only on success; on failure
// error may still be empty when the answer was not a usable object.
bool APIClient::requestSession(const QString& login, const QString& password, QString& sessionId, QString& error)
{
    QUrlQuery fields;
    addField(fields, "Login", login);
    addField(fields, "Password", password);
    QJsonDocument reply;
    // An expired-session answer cannot come from a login form: no re-login here.
    ++t_reloginDepth;
    const bool ok = requestPath("/api/login", fields, reply, error);
    --t_reloginDepth;
    if (!ok || !reply.isObject() || reply.object().isEmpty())
        return false;
    const QJsonObject obj = reply.object();
    if (!obj.contains("SessionID")) {
        if (obj.contains("Error"))
            error = obj.value("Error").toString();
        return false;
    }
    sessionId = obj.value("SessionID").toString();
    return true;
}

// Stores the new session, then loads the settings that belong to it. The id has to be in place
// first because sessionFields reads it for the settings request.
void APIClient::adoptSession(const QString& login, const QString& password, const QString& id, QString& error)
{
    {
        QMutexLocker lock(&sessionMutex);
        sessionID = id;
        sessionLogin = login;
        sessionPassword = password;
    }
    QJsonDocument settingsReply;
    // A re-login inside this call would nest without end: suppress it.
    ++t_reloginDepth;
    const bool ok = requestPath("/api/GetUserSettings", sessionFields(), settingsReply, error);
    --t_reloginDepth;
    if (ok) {
        const QJsonObject settings = settingsReply.object();
        {
            QMutexLocker lock(&sessionMutex);
            userSettings = settings;
        }
        qDebug().noquote() << "userSettings=" + QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    }
    // Emitted even when the settings could not be loaded, and also after a silent re-login. No
    // lock is held here, so a directly connected slot may call the getters; it runs before
    // requestPath repeats its request.
    emit sessionNotifier()->sessionChanged();
}

// Clears the current session id before asking, so a failed login leaves no session. switchUser
// differs in that the old session stays in use until the new one is granted.
bool APIClient::login(QString login, QString password, QString& error)
{
    {
        QMutexLocker lock(&sessionMutex);
        sessionID = QString();
    }
    return switchUser(login, password, error);
}

bool APIClient::checkLogin(QString login, QString password, QString& error)
{
    // The portal has no call that ends a session: the one it opens for this
    // check is dropped.
    QString id;
    return requestSession(login, password, id, error);
}

bool APIClient::switchUser(QString login, QString password, QString& error)
{
    QString id;
    if (!requestSession(login, password, id, error))
        return false;
    // The result is true once a session is open. A failed settings request does not change that,
    // though it may leave its text in error.
    adoptSession(login, password, id, error);
    return true;
}

QDateTime APIClient::getCurrentTime()
{
    // Without an answer the clock runs on from the portal's last one.
    QDateTime result = portaltime::now();
    QJsonDocument reply;
    QString error;
    if (requestPath("/api/getCurrentTime", sessionFields(), reply, error) && reply.isObject()
        && reply.object().contains("ServerTime")) {
        const QJsonObject obj = reply.object();
        // Invalid when the text does not fit.
        const QDateTime reading = wallclock::read(obj.value("ServerTime").toString(), "yyyy-MM-dd HH:mm:ss");
        const QJsonValue offset = obj.value("TimeOffset");
        // A missing or non-numeric TimeOffset counts as 0. The offset is stored before the clock
        // is synchronised so that both work from the same answer.
        timezoneOffset = offset.isDouble() ? offset.toInt() : 0;
        portaltime::sync(reading, timezoneOffset.load());
        result = reading;
    }
    return result;
}

void APIClient::updateUserSession()
{
    // The time itself is not needed. The request carries the session id, so an expired session is
    // renewed by requestPath on the way, and the clock and time zone offset are refreshed as well.
    getCurrentTime();
}

QString APIClient::getServerAddress()
{
    QString scheme, address;
    {
        QMutexLocker lock(&sessionMutex);
        scheme = sessionServerScheme;
        address = sessionServerAddress;
    }
    // The session's own scheme is the fallback passed to the serverScheme setting. That setting
    // affects the address returned here, not the URLs that requestPath builds.
    return QString("%1://%2").arg(settingkeys::serverScheme.getOr(scheme), address);
}

QString APIClient::getSessionID()
{
    QMutexLocker lock(&sessionMutex);
    return sessionID;
}

QString APIClient::getSessionLogin()
{
    QMutexLocker lock(&sessionMutex);
    return sessionLogin;
}

QString APIClient::getSessionPassword()
{
    QMutexLocker lock(&sessionMutex);
    return sessionPassword;
}

namespace {

// Takes the lock itself, so it must not be called with sessionMutex held. A key that is absent
// gives an undefined value, which the callers below turn into their own default.
QJsonValue settingValue(const QString& key)
{
    QMutexLocker lock(&APIClient::sessionMutex);
    return APIClient::userSettings.value(key);
}

QString nonEmptySettingText(const QString& key)
{
    const QString text = settingValue(key).toString();
    // Missing, non-text and empty settings all come back as a null string, so callers can treat
    // them alike.
    return text.isEmpty() ? QString() : text;
}

} // namespace

bool APIClient::IsAccountUserAdmin()
{
    // Works on a copy so that formatting the settings for the log happens outside the lock.
    QJsonObject settings;
    {
        QMutexLocker lock(&sessionMutex);
        settings = userSettings;
    }
    qDebug().noquote() << QString::fromUtf8(QJsonDocument(settings).toJson(QJsonDocument::Compact));
    // The flag is a number: nonzero means yes, and a missing key reads as 0, hence no.
    return settings.value("IsAccountUserAdmin").toDouble() != 0;
}

QString APIClient::getOnlineEventServer()
{
    return nonEmptySettingText("OnlineEventServer");
}

QString APIClient::getEventSourceAddress()
{
    return nonEmptySettingText("EventSourceAddress");
}

QString APIClient::SchemaURL()
{
    return nonEmptySettingText("SchemaURL");
}

QString APIClient::GetDefaultPortalUrl()
{
    const QJsonValue value = settingValue("DefaultPortalURL");
    // An absent key and an empty value differ: the first gives the built-in path, the second an
    // empty but non-null string.
    if (value.isUndefined())
        return "/account/admin/cameras.html";
    const QString text = value.toString();
    return text.isEmpty() ? QString("") : text;
}

bool APIClient::isSensorMode()
{
    // The client settings store, unless the machine settings renamed the application.
    if (settingkeys::ignoreSensorMode.get())
        return false;
    return settingValue("IsSensorMode").toDouble() != 0;
}

// ---------------------------------------------------------------------------
// Cameras, streams and events

namespace {

// Sends the call and accepts nothing but a JSON array. A failure and an empty answer both return
// an empty array; pass ok to tell them apart. The error text is dropped, so callers that need it
// must use requestPath directly.
QJsonArray arrayCall(const QString& path, const QUrlQuery& fields, bool* ok = nullptr)
{
    QJsonDocument reply;
    QString error;
    const bool answered = APIClient::requestPath(path, fields, reply, error) && reply.isArray();
    if (ok)
        *ok = answered;
    if (answered)
        return reply.array();
    return QJsonArray();
}

// The same for calls answered with an object. Callers read fields straight from the result, as a
// field missing from the empty object reads as undefined and converts to an empty or zero value.
QJsonObject objectCall(const QString& path, const QUrlQuery& fields)
{
    QJsonDocument reply;
    QString error;
    if (APIClient::requestPath(path, fields, reply, error) && reply.isObject())
        return reply.object();
    return QJsonObject();
}

} // namespace

QJsonArray APIClient::getCameras()
{
    QJsonArray cameras;
    QString error;
    getCameras(cameras, error);
    return cameras;
}

bool APIClient::getCameras(QJsonArray& cameras, QString& error)
{
    // Cleared first, so the caller never keeps an earlier list beside an error.
    cameras = QJsonArray();
    QJsonDocument reply;
    if (!requestPath("/api/getCameras", sessionFields(), reply, error))
        return false;
    if (reply.isArray()) {
        cameras = reply.array();
        return true;
    }
    // An object here is the portal's refusal (its own text, when it gives one).
    error = reply.object().value("Error").toString();
    if (error.isEmpty())
        error = kUnexpectedText;
    return false;
}

QString APIClient::getTranslationURL(int cameraID, QDateTime time, int /*reserved*/, QString format, bool light,
                                     double speed, QString& error, bool reverse)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    // Without a time the speed argument is ignored and "0" is sent, and the TS and TZ fields are
    // left out.
    addField(fields, "Speed", time.isNull() ? QString("0") : speedText(speed));
    if (!time.isNull()) {
        const QString ts = tsText(time);
        addField(fields, "TS", ts);
        addField(fields, "TZ", tzText());
        Helper::logMessage(QString("getTranslationURL: cameraID=%1, ts=%2, tz=%3, speed=%4")
                               .arg(cameraID)
                               .arg(ts, tzText(), speedText(speed)));
    }
    addField(fields, "Format", format);
    addField(fields, "LightStream", flag(light));
    if (reverse)
        addField(fields, "Reverse", "1");

    QJsonDocument reply;
    if (!requestPath("/api/getTranslationURL", fields, reply, error))
        return QString();
    const QJsonObject obj = reply.object();
    if (!reply.isObject() || obj.isEmpty())
        return QString();
    if (obj.contains("URL")) {
        const QString url = obj.value("URL").toString();
        // The URL field can hold a message in place of a link. Text without "://" is therefore
        // passed on as the error, and the result is a null string.
        if (url.contains("://"))
            return url;
        error = url;
        return QString();
    }
    if (obj.contains("Error"))
        error = obj.value("Error").toString();
    return QString();
}

QJsonArray APIClient::getEvents(QList<int> cameraIDs, QDateTime upperDate, unsigned long long upperID,
                                QDateTime lowerDate, unsigned long long lowerID, bool datetimeOrder, int count,
                                bool isLight)
{
    QUrlQuery fields = sessionFields();
    const QString list = intList(cameraIDs);
    qDebug().noquote() << "CameraIDList=" + list;
    addField(fields, "CameraIDList", list);
    // A null date leaves its field out, so that bound is not sent at all; the ids are sent in any
    // case, even when 0.
    if (!upperDate.isNull())
        addField(fields, "UpperDate", upperDate.toString("yyyy-MM-dd HH:mm:ss"));
    addField(fields, "UpperID", QString::number(upperID));
    if (!lowerDate.isNull())
        addField(fields, "LowerDate", lowerDate.toString("yyyy-MM-dd HH:mm:ss"));
    addField(fields, "LowerID", QString::number(lowerID));
    addField(fields, "Count", QString::number(count));
    addField(fields, "IsLight", flag(isLight));
    addField(fields, "DatetimeOrder", flag(datetimeOrder));
    return arrayCall("/api/getEvents", fields);
}

QJsonArray APIClient::getEvents(int cameraID, QDateTime upperDate, unsigned long long upperID, QDateTime lowerDate,
                                unsigned long long lowerID, int count, bool isLight)
{
    // Shares the list version with a list of one camera and datetimeOrder switched off.
    return getEvents(QList<int>{cameraID}, upperDate, upperID, lowerDate, lowerID, false, count, isLight);
}

QJsonArray APIClient::GetUnavailableCameras(bool* ok)
{
    return arrayCall("/api/GetUnavailableCameras", sessionFields(), ok);
}

QJsonArray APIClient::getLastEvents(QList<int> cameraIDs)
{
    QUrlQuery fields = sessionFields();
    const QString list = intList(cameraIDs);
    qDebug().noquote() << "CameraIDList=" + list;
    addField(fields, "CameraIDList", list);
    return arrayCall("/api/GetLastEventsOfCameras", fields);
}

QJsonArray APIClient::getMotionOnSensorCameras()
{
    return arrayCall("/api/getMotionOnSensorCameras", sessionFields());
}

QJsonArray APIClient::GetFilterEventSubjectIDs()
{
    return arrayCall("/api/GetFilterEventSubjectIDs", sessionFields());
}

QJsonArray APIClient::GetFilterEventSubjectIDsWithCameraIDs()
{
    return arrayCall("/api/GetFilterEventSubjectIDsWithCameraIDs", sessionFields());
}

QString APIClient::getDownloadURL(int cameraID, QDateTime start, int /*reserved*/, int durationMinutes,
                                  QString container)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    addField(fields, "TS", tsText(start));
    addField(fields, "TZ", tzText());
    addField(fields, "Duration", QString::number(durationMinutes));
    addField(fields, "Container", container);
    const QString url = objectCall("/api/getDownloadURL", fields).value("URL").toString();
    // Text that is not a link gives a null string. Unlike getTranslationURL, this call does not
    // report a reason.
    return url.contains("://") ? url : QString();
}

QByteArray APIClient::GetFacePerson(int personID, QString& name)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "ID", QString::number(personID));
    QJsonDocument reply;
    QString error;
    if (!requestPath("/api/GetFacePerson", fields, reply, error))
        return QByteArray();
    const QJsonObject obj = reply.object();
    // Set once an answer has arrived, even if the answer has no photo; when the request fails, the
    // caller's name is left as it was.
    name = obj.value("Name").toString();
    // Characters outside the Base64 alphabet are skipped.
    QByteArray clean;
    for (char c : obj.value("FacePhoto").toString().toLatin1()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || c == '=')
            clean += c;
    }
    return QByteArray::fromBase64(clean);
}

QJsonObject APIClient::getPerson(int personID)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "ID", QString::number(personID));
    return objectCall("/api/GetPerson", fields);
}

bool APIClient::setTranslationSpeed(double speed, long translationID, int cameraID)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "Speed", speedText(speed));
    addField(fields, "TID", QString::number(qint64(translationID)));
    addField(fields, "CameraID", QString::number(cameraID));
    const QJsonObject obj = objectCall("/api/setTranslationSpeed", fields);
    // Success needs the exact text "ok"; a failed request gives an empty object and so false.
    return obj.value("res").isString() && obj.value("res").toString() == "ok";
}

// ---------------------------------------------------------------------------
// Device control, analytics and intercom

QJsonObject APIClient::getPTZ(int cameraID)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    return objectCall("/api/getPTZ", fields);
}

QJsonObject APIClient::ptz(int cameraID, QString action)
{
    qDebug().noquote() << "action=" + action;
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    addField(fields, "Action", action);
    const QJsonObject obj = objectCall("/api/PTZ", fields);
    qDebug().noquote() << "ptz response=" + QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    return obj;
}

bool APIClient::callControlledDevice(int controlledDeviceID, int cameraID)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "ControlledDeviceID", QString::number(controlledDeviceID));
    addField(fields, "CameraID", QString::number(cameraID));
    const QJsonValue result = objectCall("/api/callControlledDevice", fields).value("Result");
    // Result must be a JSON boolean here, whereas changeCameraName expects a number; a value of
    // another type counts as failure in both.
    return result.isBool() && result.toBool();
}

bool APIClient::changeCameraName(int const& cameraID, QString const& name)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "ID", QString::number(cameraID));
    addField(fields, "Name", name);
    addField(fields, "Tune", "1");
    const QJsonValue result = objectCall("/api/EditCamera", fields).value("Result");
    return result.isDouble() && result.toDouble() != 0;
}

QString APIClient::GetIntercomTickerText(int const& cameraID)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    const QJsonObject obj = objectCall("/api/GetIntercomTickerText", fields);
    const QJsonValue enabled = obj.value("Enabled");
    // The text is returned only while Enabled is exactly the number 1. A ticker that is switched
    // off and a failed request both give a null string.
    if (enabled.isDouble() && enabled.toDouble() == 1)
        return obj.value("Text").toString();
    return QString();
}

void APIClient::SetIntercomTickerText(int const& cameraID, int const& enabled, QString const& text)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    addField(fields, "Enabled", QString::number(enabled));
    addField(fields, "Timeout", "100");
    addField(fields, "Text", text);
    QJsonDocument reply;
    QString error;
    if (requestPath("/api/SetIntercomTickerText", fields, reply, error))
        qDebug().noquote() << QString::fromUtf8(reply.toJson(QJsonDocument::Compact));
}

QJsonObject APIClient::getAnalyticsModules()
{
    return objectCall("/api/GetAnalyticsModules", sessionFields());
}

void APIClient::setCameraAnalyticsModules(int cameraID, QJsonArray modules)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    const QString text =
        modules.isEmpty() ? QString("") : QString::fromUtf8(QJsonDocument(modules).toJson(QJsonDocument::Compact));
    qDebug().noquote() << text;
    addField(fields, "Modules", text);
    QJsonDocument reply;
    QString error;
    requestPath("/api/setCameraAnalyticsModules", fields, reply, error);
}

void APIClient::updateAnalytics(int cameraID, QJsonObject data)
{
    QUrlQuery fields = sessionFields();
    addField(fields, "CameraID", QString::number(cameraID));
    // The line breaks of the indented text reach the portal intact because encodeForm
    // percent-encodes them.
    const QString text = QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Indented));
    qDebug().noquote() << "data=" + text;
    addField(fields, "Data", text);
    QJsonDocument reply;
    QString error;
    requestPath("/api/updateAnalytics", fields, reply, error);
}

QJsonArray APIClient::openIntercomAudioSessions(QList<int> cameraIDs)
{
    QUrlQuery fields = sessionFields();
    const QString list = intList(cameraIDs);
    qDebug().noquote() << "CameraIDList=" + list;
    addField(fields, "CameraIDList", list);
    // The answer holds device credentials and is kept out of the log by isSecretReply. A failed
    // request or a Sessions field that is not an array gives an empty list.
    return objectCall("/api/openintercomaudiosessions", fields).value("Sessions").toArray();
}

void APIClient::closeIntercomAudioSessions(QList<int> sessionIDs)
{
    QUrlQuery fields = sessionFields();
    const QString list = intList(sessionIDs);
    qDebug().noquote() << "IDList=" + list;
    addField(fields, "IDList", list);
    QJsonDocument reply;
    QString error;
    requestPath("/api/closeintercomaudiosessions", fields, reply, error);
}

// ---------------------------------------------------------------------------

void APICaller::getPTZ(int cameraID)
{
    // Blocks in the request's local event loop until the answer or the timeout, then emits the
    // signal in either case. The object is empty on failure, and the camera id lets receivers
    // match the answer to their request.
    const QJsonObject info = APIClient::getPTZ(cameraID);
    emit onGetPtz(cameraID, info);
}
