#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <atomic>

// Client of the portal's HTTP API: static functions over the process-wide
// portal session. Every call is one form-encoded POST that waits for its reply
// in a local event loop on the calling thread.
class APIClient
{
public:
    APIClient() = delete;

    // --- request routine -------------------------------------------------
    // Sends `fields` (in order, then the client identification fields) to
    // base URL + path, or to the portal when `baseUrl` is empty. True when a
    // reply arrived with success status and is JSON.
    static bool requestPath(QString path, QUrlQuery fields, QJsonDocument& reply, QString& error,
                            QString baseUrl = QString());

    // Appends one form field to `fields` so that its value survives as given
    // ("%41" stays "%41"). Every field of a portal call is added through it.
    static void addField(QUrlQuery& fields, const QString& name, const QString& value);
    // The fields of `query` in order, fully decoded (the inverse of addField).
    static QList<QPair<QString, QString>> fieldList(const QUrlQuery& query);
    // The form body: each name and value percent-encoded, "&"-joined.
    static QByteArray encodeForm(const QUrlQuery& fields);

    // Form value conventions.
    static QString intList(const QList<int>& ids);   // "[3, 17]", "[]"
    static QString flag(bool on);                     // "1" / "0"
    static QString speedText(double speed);           // "1", "0.5", "0.03125"
    static QString tsText(const QDateTime& moment);   // seconds of the server's wall clock
    static QString tzText();                          // timezoneOffset as signed decimal

    // --- session ---------------------------------------------------------
    static void setServerAddress(QString address);
    static bool login(QString login, QString password, QString& error);
    static bool checkLogin(QString login, QString password, QString& error);
    // Logs in as another user: the current session stays until the portal
    // has accepted the pair, and only one new session is opened.
    static bool switchUser(QString login, QString password, QString& error);
    static QDateTime getCurrentTime();
    static void updateUserSession();

    static QString getServerAddress();
    static QString getSessionID();
    static QString getSessionLogin();
    static QString getSessionPassword();
    static bool IsAccountUserAdmin();
    static QString getOnlineEventServer();
    static QString getEventSourceAddress();
    static QString SchemaURL();
    static QString GetDefaultPortalUrl();
    static bool isSensorMode();

    // --- cameras, streams and events ---------------------------------------
    static QJsonArray getCameras();
    // The camera list, or false with the reason in `error` (the answer did
    // not come, was refused, or was no list); an empty list is an answer.
    static bool getCameras(QJsonArray& cameras, QString& error);
    static QString getTranslationURL(int cameraID, QDateTime time, int reserved, QString format, bool light,
                                     double speed, QString& error, bool reverse = false);
    static QJsonArray getEvents(QList<int> cameraIDs, QDateTime upperDate, unsigned long long upperID,
                                QDateTime lowerDate, unsigned long long lowerID, bool datetimeOrder, int count,
                                bool isLight);
    static QJsonArray getEvents(int cameraID, QDateTime upperDate, unsigned long long upperID, QDateTime lowerDate,
                                unsigned long long lowerID, int count, bool isLight);
    // `ok` (when given) tells a reply of the portal, empty or not, from a failure.
    static QJsonArray GetUnavailableCameras(bool* ok = nullptr);
    static QJsonArray getLastEvents(QList<int> cameraIDs);
    static QJsonArray getMotionOnSensorCameras();
    static QJsonArray GetFilterEventSubjectIDs();
    static QJsonArray GetFilterEventSubjectIDsWithCameraIDs();
    static QString getDownloadURL(int cameraID, QDateTime start, int reserved, int durationMinutes,
                                  QString container);
    static QByteArray GetFacePerson(int personID, QString& name);
    static QJsonObject getPerson(int personID);
    static bool setTranslationSpeed(double speed, long translationID, int cameraID);

    // --- device control, analytics and intercom ------------------------------
    static QJsonObject getPTZ(int cameraID);
    static QJsonObject ptz(int cameraID, QString action);
    static bool callControlledDevice(int controlledDeviceID, int cameraID);
    static bool changeCameraName(int const& cameraID, QString const& name);
    static QString GetIntercomTickerText(int const& cameraID);
    static void SetIntercomTickerText(int const& cameraID, int const& enabled, QString const& text);
    static QJsonObject getAnalyticsModules();
    static void setCameraAnalyticsModules(int cameraID, QJsonArray modules);
    static void updateAnalytics(int cameraID, QJsonObject data);
    static QJsonArray openIntercomAudioSessions(QList<int> cameraIDs);
    static void closeIntercomAudioSessions(QList<int> sessionIDs);

    // --- update service (apiclient_update.cpp) ---------------------------------
    // The offer of /api/checkWinClientUpdate ({} when none or on failure);
    // keeps the reply's `fsid` for the next request.
    static QJsonObject checkUpdate();
    // The change list of /api/getWinClientHistory ("" on failure; `ok`, when
    // given, tells a failure from an empty list).
    static QString getHistory(bool* ok = nullptr);
    // Sends a problem report; the reply's `Result` (false on failure).
    static bool uploadFeedback(QString message);

    // --- transport settings ------------------------------------------------
    // Bound of every request's wait (default 30000 ms).
    static void setRequestTimeout(int timeout_ms);
    static int requestTimeout();
    // Ends every request that waits on the calling thread at once: each
    // fails with "Запрос прерван" (a window closed while its call waited).
    static void abortRequests();

    // A URL text without user information, query and fragment, for logs.
    static QString redactUrl(const QString& url);

    // --- session state -------------------------------------------------------
    // Emits sessionChanged after every successful login.
    static class SessionNotifier* sessionNotifier();

    static QString sessionServerScheme;
    static QString sessionServerAddress;
    static QString sessionID;
    static QString sessionLogin;
    static QString sessionPassword;
    static QJsonObject userSettings;
    static std::atomic<int> timezoneOffset;
    static QString fsid;
    static QString updateServerHost;   // tests point it at a local service
    static const QString demoServerAddress;
    static QMutex sessionMutex;

private:
    static bool sendOnce(const QString& url, const QString& path, const QUrlQuery& fields, QJsonDocument& reply,
                         QString& error);
    static QUrlQuery sessionFields();
    // /api/login for the pair: the new session id, or false with `error`.
    static bool requestSession(const QString& login, const QString& password, QString& sessionId, QString& error);
    // Makes `id` the session of the program and loads its user settings.
    static void adoptSession(const QString& login, const QString& password, const QString& id, QString& error);
};

// Tells that the program's portal session changed: a login succeeded (the
// operator's, the silent one after an expired session, or "Войти" as another
// saved user). Emitted on the thread that logged in, once the session id and
// the user settings are in place.
class SessionNotifier : public QObject
{
    Q_OBJECT
signals:
    void sessionChanged();
};

// Runs the players' PTZ configuration requests on a thread of its own.
class APICaller : public QObject
{
    Q_OBJECT
public:
    explicit APICaller(QObject* parent = nullptr) : QObject(parent) {}

public slots:
    void getPTZ(int cameraID);

signals:
    void onGetPtz(int cameraID, QJsonObject ptzInfo);
};

// The one PTZ caller; null until the main window creates it.
extern APICaller* apiCaller;
