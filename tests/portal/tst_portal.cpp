// Portal client against the fake portal: wire format of every endpoint, how
// replies are read, the session (re-login, API host, time-outs, threads),
// transport (proxy, TLS, redirects) and what reaches the logs.

#include "apiclient.h"
#include "networkaccess.h"
#include "portaltime.h"
#include "wallclock.h"
#include "fakeportal.h"
#include "helper.h"
#include "startup.h"
#include "testenv.h"
#include "testsettings.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <vector>

using fakeportal::Behaviour;
using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;

namespace {

// Holds the characters that form encoding tends to get wrong: plus, space, ampersand, equals, a
// literal percent sequence, hash and a two-byte UTF-8 letter. init() uses it as the password, so
// the login of each test sends it too.
const QString kProbe = QString::fromUtf8("a+b c&d=e%41f#ü");
// Expected encoding of kProbe, piece by piece: + becomes %2B, space %20, & %26, = %3D, the literal
// %41 becomes %2541, # becomes %23 and ü %C3%BC. Were the percent sign left as it is, the portal
// would decode %41 to the letter A; were + left, it would read a space.
const QByteArray kProbeWire = "a%2Bb%20c%26d%3De%2541f%23%C3%BC";
// Tail of the request bodies checked here. It comes after SessionID and the endpoint's own fields;
// login sends it without a SessionID, and /api/settings consists of nothing else.
const QByteArray kClientFields = "UserAgent=Windows&UserAgentVersion=2&bits=x64";
// Three hours in seconds. init() stores it in APIClient::timezoneOffset and tsOf() subtracts it;
// the literal TZ=10800 in the endpoint table has to change along with it.
const int kServerOffset = 10800;

// Debug output of the whole process, for the log checks.
QStringList g_debugLines;
// Guards g_debugLines. Qt calls a message handler on whichever thread logs, and some tests run
// client calls on a second thread.
QMutex g_debugMutex;
// Only collects: the handler it replaces is not called on, so messages logged after initTestCase()
// do not show up in the normal test output.
void captureDebug(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_debugMutex);
    g_debugLines << message;
}

// Results in a comparable text form.
QString canon(const QJsonArray& a) { return "array:" + QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)); }
QString canon(const QJsonObject& o) { return "object:" + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
// Keeps a null string apart from an empty one: null gives "null", empty gives "text:". The table
// relies on this to tell "no address" from an empty address.
QString canon(const QString& s) { return s.isNull() ? QString("null") : "text:" + s; }
// A bare string literal passed to canon() would land in this overload, because pointer to bool is
// a standard conversion and beats building a QString. Pass a QString or QByteArray object instead.
QString canon(bool b) { return b ? "true" : "false"; }
// Hex keeps bytes such as 00 and ff visible and comparable; an empty array gives just "bytes:".
QString canon(const QByteArray& b) { return "bytes:" + QString::fromLatin1(b.toHex()); }
QString none() { return "none"; }

// Wall-clock fields read as the server's clock: the UTC second at which the
// server shows them.
QByteArray tsOf(const QDateTime& wall)
{
    // Reading the fields as UTC keeps the result independent of the time zone of the test machine.
    // For kMoment, 2024-01-02 03:04:05 taken as UTC is 1704164645; minus 10800 gives 1704153845,
    // the instant at which a clock three hours ahead of UTC shows 03:04:05.
    return QByteArray::number(QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch() - kServerOffset);
}

const QDateTime kMoment(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
// Earlier than kMoment and across a year boundary; it serves as the lower end of the getEvents
// range.
const QDateTime kMoment2(QDate(2023, 12, 31), QTime(23, 59, 58), Qt::LocalTime);

// One row feeds two tests: endpoints() sends `reply` and compares with `expected`,
// endpointFailures() lets the same path fail and compares with `failure`.
struct EndpointCase
{
    const char* name;
    QString path;
    QByteArray fields;          // expected body between "SessionID=<id>&" and the client fields
    QByteArray reply;           // body the portal answers (HTTP 200)
    // Runs after endpointCases() has returned, so it must not capture that function's locals by
    // reference. The rows use literals and file-level constants only.
    std::function<QString()> call;
    QString expected;           // canon() of the result for `reply`
    // An ending of "|*" is a pattern: the result must begin with the part before the star and have
    // at least one more character, because the exact error text differs between the two kinds of
    // failure.
    QString failure;            // canon() of the result on HTTP error / non-JSON
};

// Puts the returned address and the error text into one string. `error` starts as "untouched", so
// a row that expects nothing after the bar also proves that the call cleared the text.
QString translation(int cam, QDateTime t, QString fmt, bool light, double speed, bool reverse)
{
    QString error = "untouched";
    const QString url = APIClient::getTranslationURL(cam, t, 0, fmt, light, speed, error, reverse);
    return canon(url) + "|" + error;
}

// The name starts as "unchanged", which lets the failure rows show that a failed call leaves the
// caller's name alone, while a reply without a photo still delivers the name.
QString face(int id)
{
    QString name = "unchanged";
    const QByteArray photo = APIClient::GetFacePerson(id, name);
    return canon(photo) + "|" + name;
}

// Builds the whole table anew on each call. The data functions pass only a row's index, and the
// tests look it up in a fresh table, so the order of rows must be the same in each call.
std::vector<EndpointCase> endpointCases()
{
    const QByteArray camerasReply = R"([{"CameraID":1,"Name":"A","Extra":{"x":1}},{"CameraID":2}])";
    // Parsed from the reply bytes themselves, so the expectation covers nested objects and entries
    // without a name without repeating them by hand.
    const QJsonArray cameras = QJsonDocument::fromJson(camerasReply).array();
    const QByteArray ts = tsOf(kMoment);
    // The translation rows fix when fields appear: with an invalid time TS and TZ are left out and
    // Speed goes out as 0, even if 2.0 was asked for; Reverse is sent only when set. A speed of
    // 1/32 must arrive as 0.03125, without rounding. Duplicate paths are fine, since each row runs
    // against its own portal.
    return {
        {"getCameras", "/api/getCameras", "", camerasReply, [] { return canon(APIClient::getCameras()); },
         canon(cameras), canon(QJsonArray())},
        {"getCameras object reply", "/api/getCameras", "", R"({"CameraID":1})",
         [] { return canon(APIClient::getCameras()); }, canon(QJsonArray()), canon(QJsonArray())},
        {"getTranslationURL live", "/api/getTranslationURL", "CameraID=5&Speed=0&Format=H264&LightStream=0",
         R"({"URL":"http://h:1/live.flv?token=x"})",
         [] { return translation(5, QDateTime(), "H264", false, 2.0, false); }, "text:http://h:1/live.flv?token=x|",
         "null|*"},
        {"getTranslationURL archive reverse", "/api/getTranslationURL",
         "CameraID=5&Speed=0.03125&TS=" + ts + "&TZ=10800&Format=H264&LightStream=1&Reverse=1",
         R"({"URL":"rtsp://h/a"})", [] { return translation(5, kMoment, "H264", true, 1.0 / 32, true); },
         "text:rtsp://h/a|", "null|*"},
        {"getTranslationURL forward speed", "/api/getTranslationURL",
         "CameraID=6&Speed=0.5&TS=" + ts + "&TZ=10800&Format=H264&LightStream=0", R"({"URL":"http://h/b"})",
         [] { return translation(6, kMoment, "H264", false, 0.5, false); }, "text:http://h/b|", "null|*"},
        {"getTranslationURL nearest archive", "/api/getTranslationURL",
         "CameraID=5&Speed=1&TS=" + ts + "&TZ=10800&Format=H264&LightStream=0",
         R"({"URL":"2024-01-02 04:00:00"})", [] { return translation(5, kMoment, "H264", false, 1, false); },
         "null|2024-01-02 04:00:00", "null|*"},
        {"getTranslationURL error", "/api/getTranslationURL", "CameraID=5&Speed=0&Format=H264&LightStream=0",
         R"({"ErrorCode":7,"Error":"Нет доступа"})",
         [] { return translation(5, QDateTime(), "H264", false, 1, false); }, "null|Нет доступа", "null|*"},
        {"getTranslationURL neither", "/api/getTranslationURL", "CameraID=5&Speed=0&Format=H264&LightStream=0",
         R"({"Other":1})", [] { return translation(5, QDateTime(), "H264", false, 1, false); }, "null|",
         "null|*"},
        {"getEvents list", "/api/getEvents",
         "CameraIDList=%5B3%2C%2017%5D&UpperDate=2024-01-02%2003%3A04%3A05&UpperID=18446744073709551615"
         "&LowerDate=2023-12-31%2023%3A59%3A58&LowerID=0&Count=100&IsLight=1&DatetimeOrder=1",
         R"([{"ID":1}])",
         [] {
             // 18446744073709551615 is the largest unsigned 64-bit number and must go out in full;
             // passed through a signed type it would become -1. The camera list is written as "[3,
             // 17]" with a space after the comma, hence %2C%20 in the expected body.
             return canon(APIClient::getEvents(QList<int>{3, 17}, kMoment, 18446744073709551615ULL, kMoment2, 0, true,
                                               100, true));
         },
         canon(QJsonArray{QJsonObject{{"ID", 1}}}), canon(QJsonArray())},
        {"getEvents single no dates", "/api/getEvents",
         "CameraIDList=%5B0%5D&UpperID=0&LowerID=42&Count=50&IsLight=0&DatetimeOrder=0", "[]",
         [] { return canon(APIClient::getEvents(0, QDateTime(), 0, QDateTime(), 42, 50, false)); },
         canon(QJsonArray()), canon(QJsonArray())},
        {"GetUnavailableCameras", "/api/GetUnavailableCameras", "", R"([{"CameraID":4}])",
         [] { return canon(APIClient::GetUnavailableCameras()); }, canon(QJsonArray{QJsonObject{{"CameraID", 4}}}),
         canon(QJsonArray())},
        {"getLastEvents empty list", "/api/GetLastEventsOfCameras", "CameraIDList=%5B%5D", R"([1,2])",
         [] { return canon(APIClient::getLastEvents({})); }, canon(QJsonArray{1, 2}), canon(QJsonArray())},
        {"getMotionOnSensorCameras", "/api/getMotionOnSensorCameras", "", R"([{"m":1}])",
         [] { return canon(APIClient::getMotionOnSensorCameras()); }, canon(QJsonArray{QJsonObject{{"m", 1}}}),
         canon(QJsonArray())},
        {"GetFilterEventSubjectIDs", "/api/GetFilterEventSubjectIDs", "", R"([5])",
         [] { return canon(APIClient::GetFilterEventSubjectIDs()); }, canon(QJsonArray{5}), canon(QJsonArray())},
        {"GetFilterEventSubjectIDsWithCameraIDs", "/api/GetFilterEventSubjectIDsWithCameraIDs", "",
         R"([{"ID":1,"CameraIDs":[2]}])", [] { return canon(APIClient::GetFilterEventSubjectIDsWithCameraIDs()); },
         canon(QJsonArray{QJsonObject{{"ID", 1}, {"CameraIDs", QJsonArray{2}}}}), canon(QJsonArray())},
        {"getDownloadURL", "/api/getDownloadURL", "CameraID=4&TS=" + ts + "&TZ=10800&Duration=15&Container=mp4",
         R"({"URL":"https://d/x.mp4?sig=1"})",
         [] { return canon(APIClient::getDownloadURL(4, kMoment, 0, 15, "mp4")); }, "text:https://d/x.mp4?sig=1",
         "null"},
        {"getDownloadURL no address", "/api/getDownloadURL",
         "CameraID=4&TS=" + ts + "&TZ=10800&Duration=1&Container=flv", R"({"URL":"later"})",
         [] { return canon(APIClient::getDownloadURL(4, kMoment, 0, 1, "flv")); }, "null", "null"},
        {"GetFacePerson", "/api/GetFacePerson", "ID=9", R"({"FacePhoto":"AAEC\n/w==","Name":"Иван"})",
         [] { return face(9); }, canon(QByteArray("\x00\x01\x02\xff", 4)) + "|Иван", "bytes:|unchanged"},
        {"GetFacePerson no photo", "/api/GetFacePerson", "ID=9", R"({"Name":"Пётр"})", [] { return face(9); },
         "bytes:|Пётр", "bytes:|unchanged"},
        {"getPerson", "/api/GetPerson", "ID=12", R"({"ID":12,"Name":"X"})",
         [] { return canon(APIClient::getPerson(12)); }, canon(QJsonObject{{"ID", 12}, {"Name", "X"}}),
         canon(QJsonObject())},
        {"setTranslationSpeed", "/api/setTranslationSpeed", "Speed=0.5&TID=123456789012&CameraID=3",
         R"({"res":"ok"})", [] { return canon(APIClient::setTranslationSpeed(0.5, 123456789012L, 3)); }, "true",
         "false"},
        {"setTranslationSpeed not ok", "/api/setTranslationSpeed", "Speed=16&TID=-1&CameraID=3",
         R"({"res":"OK "})", [] { return canon(APIClient::setTranslationSpeed(16, -1, 3)); }, "false", "false"},
        {"getPTZ", "/api/getPTZ", "CameraID=8", R"({"Actions":["left"]})",
         [] { return canon(APIClient::getPTZ(8)); }, canon(QJsonObject{{"Actions", QJsonArray{"left"}}}),
         canon(QJsonObject())},
        {"ptz", "/api/PTZ", "CameraID=8&Action=zoom%2B", R"({"r":1})",
         [] { return canon(APIClient::ptz(8, "zoom+")); }, canon(QJsonObject{{"r", 1}}), canon(QJsonObject())},
        {"callControlledDevice", "/api/callControlledDevice", "ControlledDeviceID=7&CameraID=2",
         R"({"Result":true})", [] { return canon(APIClient::callControlledDevice(7, 2)); }, "true", "false"},
        {"callControlledDevice number", "/api/callControlledDevice", "ControlledDeviceID=7&CameraID=2",
         R"({"Result":1})", [] { return canon(APIClient::callControlledDevice(7, 2)); }, "false", "false"},
        {"changeCameraName", "/api/EditCamera", "ID=2&Name=" + kProbeWire + "&Tune=1", R"({"Result":1})",
         [] { return canon(APIClient::changeCameraName(2, kProbe)); }, "true", "false"},
        {"changeCameraName boolean", "/api/EditCamera", "ID=2&Name=x&Tune=1", R"({"Result":true})",
         [] { return canon(APIClient::changeCameraName(2, "x")); }, "false", "false"},
        {"GetIntercomTickerText", "/api/GetIntercomTickerText", "CameraID=2", R"({"Enabled":1,"Text":"Hi"})",
         [] { return canon(APIClient::GetIntercomTickerText(2)); }, "text:Hi", "null"},
        {"GetIntercomTickerText off", "/api/GetIntercomTickerText", "CameraID=2", R"({"Enabled":0,"Text":"Hi"})",
         [] { return canon(APIClient::GetIntercomTickerText(2)); }, "null", "null"},
        {"SetIntercomTickerText", "/api/SetIntercomTickerText",
         "CameraID=2&Enabled=1&Timeout=100&Text=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82", "{}",
         [] { APIClient::SetIntercomTickerText(2, 1, QString::fromUtf8("Привет")); return none(); }, "none", "none"},
        {"getAnalyticsModules", "/api/GetAnalyticsModules", "", R"({"QueueDetection":{"Name":"Очередь"}})",
         [] { return canon(APIClient::getAnalyticsModules()); },
         canon(QJsonObject{{"QueueDetection", QJsonObject{{"Name", "Очередь"}}}}), canon(QJsonObject())},
        {"setCameraAnalyticsModules empty", "/api/setCameraAnalyticsModules", "CameraID=2&Modules=", "{}",
         [] { APIClient::setCameraAnalyticsModules(2, QJsonArray()); return none(); }, "none", "none"},
        {"setCameraAnalyticsModules", "/api/setCameraAnalyticsModules",
         "CameraID=2&Modules=%5B%7B%22Settings%22%3A%7B%7D%2C%22algorithm%22%3A%22QueueDetection%22%7D%5D", "{}",
         [] {
             // The keys are given as algorithm, Settings but expected as Settings, algorithm:
             // QJsonObject keeps its keys sorted, and capitals sort before small letters. The row
             // above it shows that an empty array is sent as an empty value, not as [].
             APIClient::setCameraAnalyticsModules(
                 2, QJsonArray{QJsonObject{{"algorithm", "QueueDetection"}, {"Settings", QJsonObject()}}});
             return none();
         },
         "none", "none"},
        {"updateAnalytics", "/api/updateAnalytics", "CameraID=2&Data=%7B%0A%20%20%20%20%22a%22%3A%201%0A%7D%0A",
         "{}", [] { APIClient::updateAnalytics(2, QJsonObject{{"a", 1}}); return none(); }, "none", "none"},
        {"openIntercomAudioSessions", "/api/openintercomaudiosessions", "CameraIDList=%5B1%2C%202%5D",
         R"({"Sessions":[{"ID":5}]})", [] { return canon(APIClient::openIntercomAudioSessions({1, 2})); },
         canon(QJsonArray{QJsonObject{{"ID", 5}}}), canon(QJsonArray())},
        {"openIntercomAudioSessions no sessions", "/api/openintercomaudiosessions", "CameraIDList=%5B1%5D",
         R"({"Other":[]})", [] { return canon(APIClient::openIntercomAudioSessions({1})); }, canon(QJsonArray()),
         canon(QJsonArray())},
        {"closeIntercomAudioSessions", "/api/closeintercomaudiosessions", "IDList=%5B5%2C%206%5D", "{}",
         [] { APIClient::closeIntercomAudioSessions({5, 6}); return none(); }, "none", "none"},
    };
}

// A proxy that records what it receives and answers every request itself.
class RecordingProxy : public QTcpServer
{
public:
    // Collects raw bytes until a request is complete. It is shared by the connections and never
    // cleared, so one instance is meant for one request; the test reads it afterwards.
    QByteArray received;
    // Works through lambdas on the thread that owns the proxy. That is the test's own thread, so
    // it can answer only because the client keeps events running while it waits for a reply.
    RecordingProxy()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket* s = nextPendingConnection()) {
                // The socket is the context object, so the connection ends together with it.
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    received += s->readAll();
                    // The blank line ends the headers. TCP may deliver a request in pieces, so
                    // until it has arrived the handler just waits for the next readyRead.
                    const int end = received.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Header names ignore case, hence the lowered copy. Lowering keeps the length,
                    // so a position found in the copy is valid in `received` as well.
                    const int lengthAt = received.toLower().indexOf("content-length:");
                    // 15 is the length of "content-length:". The value runs from there to the end
                    // of that line; without the header the body counts as empty.
                    const int length = lengthAt < 0 ? 0
                        : received.mid(lengthAt + 15, received.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toInt();
                    // The 4 is the blank line's own "\r\n\r\n". With the headers ending at 200 and
                    // the 45 bytes of kClientFields as body, the answer waits until 249 bytes are
                    // in; answering sooner could leave `received` without the end of the body that
                    // the test checks.
                    if (received.size() < end + 4 + length)
                        return;
                    // Names a host that appears nowhere else. Finding it in the client afterwards
                    // proves that the proxy's answer was read.
                    const QByteArray body = R"({"APIHost":"http://moved.invalid"})";
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                             "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the pending bytes have been written, so the reply is not
                    // cut off.
                    s->disconnectFromHost();
                });
            }
        });
    }
};

// Calls the portal from a worker thread's slot.
class Worker : public QObject
{
    Q_OBJECT
public:
    // Starts as true so that a false seen by the test must come from the call itself, not from a
    // slot that never ran.
    bool result = true;
    QString error;
    std::atomic<bool> started{false};
    // Set last, after `result` and `error`. Those two are plain members, so the test reads them
    // only once the thread has been waited for.
    std::atomic<bool> done{false};
public slots:
    // Must be invoked through a queued connection after the object has moved to its thread; a
    // direct call would block the caller's thread instead.
    void call()
    {
        started = true;
        QJsonDocument reply;
        result = APIClient::requestPath("/api/getCameras", QUrlQuery(), reply, error);
        done = true;
    }
};

} // namespace

// Each test function and data row gets a fresh fake portal, a logged-in client and an empty
// request list from init(). APIClient, the settings and the application proxy are process-wide, so
// a test that changes them either puts them back or relies on init() to do so.
class TestPortal : public QObject
{
    Q_OBJECT

    FakePortal* portal = nullptr;
    // The id obtained by the login in init(). It does not follow later logins, which is what lets
    // tests compare the old id with APIClient::getSessionID().
    QString session;

    // QVERIFY returns from this helper only. If the login fails, the test is marked as failed but
    // its caller carries on.
    void loginProbeUser()
    {
        QString error;
        QVERIFY2(APIClient::login("operator", kProbe, error), qPrintable(error));
        session = APIClient::getSessionID();
        QVERIFY(!session.isEmpty());
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(APP_NAME);   // as start-up does
        // Runs once for the whole program, so the list keeps growing over the tests. A check on
        // the log has to clear g_debugLines first.
        qInstallMessageHandler(captureDebug);
    }

    // The order matters: the portal must listen before its address is known, setServerAddress()
    // already asks it for /api/settings, and the login needs the user to exist. Clearing the
    // requests at the end lets the tests count from zero.
    void init()
    {
        // Reset for each test because several shorten or lengthen the limit, and it outlives them.
        APIClient::setRequestTimeout(10000);
        // currentTime() changes the offset; the TS and TZ values of the table hold only with this
        // one.
        APIClient::timezoneOffset = kServerOffset;
        portal = new FakePortal(this);
        QVERIFY(portal->start());
        // The settings are chosen to be recognisable: loginWire() reads each of them back through
        // its getter.
        portal->addUser("operator", kProbe,
                        QJsonObject{{"IsAccountUserAdmin", 1}, {"OnlineEventServer", "http://events:1"},
                                    {"IsSensorMode", 1}, {"DefaultPortalURL", ""}});
        APIClient::setServerAddress(portal->address());
        loginProbeUser();
        portal->clearRequests();
    }

    // Also runs after a failed test, so the next init() does not meet a portal left over from it.
    void cleanup()
    {
        delete portal;
        portal = nullptr;
    }

    // --- every endpoint: body on the wire and how the reply is read --------------

    void endpoints_data()
    {
        QTest::addColumn<int>("index");
        const auto cases = endpointCases();
        // Only the index goes through the data table. Handing over an EndpointCase itself would
        // require registering it as a Qt metatype.
        for (int i = 0; i < int(cases.size()); ++i)
            QTest::newRow(cases[i].name) << i;
    }

    void endpoints()
    {
        QFETCH(int, index);
        const EndpointCase c = endpointCases()[index];
        // The handler refers to the local `c`. That holds because the request is answered while
        // c.call() runs, before this function returns.
        portal->setRoute(c.path, [&](const Request&) { return Reply::raw(c.reply, 200, "application/json"); });
        QCOMPARE(c.call(), c.expected);
        const QList<Request> sent = portal->requests(c.path);
        // Exactly one request: a hidden repeat or a split call would show up here even if the
        // result were right.
        QCOMPARE(sent.size(), 1);
        // Compared byte for byte, so order and encoding of the fields count. With session "abc"
        // and fields "ID=9" the body has to be
        // SessionID=abc&ID=9&UserAgent=Windows&UserAgentVersion=2&bits=x64. Without own fields no
        // doubled ampersand may appear.
        QByteArray expectedBody = "SessionID=" + session.toUtf8() + "&";
        if (!c.fields.isEmpty())
            expectedBody += c.fields + "&";
        expectedBody += kClientFields;
        QCOMPARE(sent[0].body, expectedBody);
        QCOMPARE(sent[0].method, QString("POST"));
        QCOMPARE(sent[0].headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    }

    void endpointFailures_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("kind");
        const auto cases = endpointCases();
        // Gives two rows per endpoint, one for an HTTP error and one for a body that is not JSON;
        // the kind travels as an int and is cast back in the test.
        for (int i = 0; i < int(cases.size()); ++i) {
            QTest::addRow("%s http error", cases[i].name) << i << int(Behaviour::HttpError);
            QTest::addRow("%s not json", cases[i].name) << i << int(Behaviour::NonJson);
        }
    }

    void endpointFailures()
    {
        QFETCH(int, index);
        QFETCH(int, kind);
        const EndpointCase c = endpointCases()[index];
        Behaviour b;
        b.kind = Behaviour::Kind(kind);
        portal->setBehaviour(c.path, b);
        const QString result = c.call();
        // For "null|*" the result must start with "null|" and be longer than those 5 characters,
        // which means no address but some error text.
        if (c.failure.endsWith("|*")) {
            // getTranslationURL hands out an error text.
            QVERIFY2(result.startsWith(c.failure.chopped(1)), qPrintable(result));
            QVERIFY2(result.size() > c.failure.size() - 1, qPrintable(result));
        } else {
            QCOMPARE(result, c.failure);
        }
        // Neither kind of failure may be taken for an expired session, which would start a new
        // login.
        QCOMPARE(portal->count("/api/login"), 0);
    }

    // --- requestPath and the session ---------------------------------------------------

    void loginWire()
    {
        portal->clearRequests();
        QString error;
        QVERIFY(APIClient::login("operator", kProbe, error));
        const QList<Request> logins = portal->requests("/api/login");
        QCOMPARE(logins.size(), 1);
        // A login carries no SessionID, although the client still holds a valid one from init() at
        // this point.
        QCOMPARE(logins[0].body, "Login=operator&Password=" + kProbeWire + "&" + kClientFields);
        // The portal's decoded view of the same field; together with the raw body above it shows
        // that the password survives the round trip.
        QCOMPARE(logins[0].field("Password"), kProbe);
        const QList<Request> settings = portal->requests("/api/GetUserSettings");
        QCOMPARE(settings.size(), 1);
        // The settings are asked for with the id that this login has just returned, not with the
        // earlier one.
        QCOMPARE(settings[0].body, "SessionID=" + APIClient::getSessionID().toUtf8() + "&" + kClientFields);
        QCOMPARE(APIClient::getSessionLogin(), QString("operator"));
        QCOMPARE(APIClient::getSessionPassword(), kProbe);
        QVERIFY(APIClient::IsAccountUserAdmin());
        QCOMPARE(APIClient::getOnlineEventServer(), QString("http://events:1"));
        QVERIFY(APIClient::getEventSourceAddress().isNull());
        QCOMPARE(APIClient::GetDefaultPortalUrl(), QString(""));
        QVERIFY(APIClient::isSensorMode());
        // The local setting wins over the portal's IsSensorMode. It is set back to 0 because
        // settings outlast the test.
        Helper::setSettings("IgnoreSensorMode", "1");
        QVERIFY(!APIClient::isSensorMode());
        Helper::setSettings("IgnoreSensorMode", "0");

        // Wrong password: false, the portal's text, no session.
        QVERIFY(!APIClient::login("operator", "wrong", error));
        QCOMPARE(error, QString("Неверный логин или пароль"));
        // A refused login also drops the valid session that existed before it.
        QVERIFY(APIClient::getSessionID().isEmpty());

        // checkLogin leaves the session alone.
        QVERIFY(APIClient::login("operator", kProbe, error));
        // Kept to show that neither an accepted nor a refused checkLogin() replaces the id of the
        // running session.
        const QString id = APIClient::getSessionID();
        QVERIFY(APIClient::checkLogin("operator", kProbe, error));
        QVERIFY(!APIClient::checkLogin("operator", "nope", error));
        QCOMPARE(error, QString("Неверный логин или пароль"));
        QCOMPARE(APIClient::getSessionID(), id);
    }

    void loginUserSettingsFails()
    {
        Behaviour b;
        b.kind = Behaviour::HttpError;
        portal->setBehaviour("/api/GetUserSettings", b);
        QString error;
        QVERIFY(APIClient::login("operator", kProbe, error));
        // Success and an error text together: the login itself worked and only the settings
        // request failed. Callers have to go by the return value, not by whether `error` is empty.
        QVERIFY(!error.isEmpty());
        QVERIFY(APIClient::IsAccountUserAdmin());   // previous settings kept
    }

    void currentTime()
    {
        portal->state().insert("serverTime", "2024-05-06 07:08:09");
        portal->state().insert("timeOffset", 3600);
        const QDateTime t = APIClient::getCurrentTime();
        // The portal's text is taken over as plain clock fields: 07:08:09 stays 07:08:09 and is
        // not shifted by the offset of 3600.
        QCOMPARE(t, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::LocalTime));
        QCOMPARE(APIClient::timezoneOffset.load(), 3600);
        QCOMPARE(portal->requests("/api/getCurrentTime").value(0).body,
                 "SessionID=" + session.toUtf8() + "&" + kClientFields);
        // A text that does not fit: invalid time, offset still taken.
        portal->state().insert("serverTime", "06.05.2024");
        // A negative offset that differs from the previous one, so the check below can tell that
        // it was taken although the time text was rejected.
        portal->state().insert("timeOffset", -7200);
        QVERIFY(!APIClient::getCurrentTime().isValid());
        QCOMPARE(APIClient::timezoneOffset.load(), -7200);
        // Failure: the portal's clock runs on from its last answer (here UTC
        // and its offset), offset unchanged.
        Behaviour b;
        b.kind = Behaviour::HttpError;
        portal->setBehaviour("/api/getCurrentTime", b);
        // With the offset of -7200 the portal's clock is two hours behind UTC: at 12:00:00 UTC it
        // shows 10:00:00.
        const QDateTime portalNow = QDateTime::currentDateTimeUtc().addSecs(-7200);
        const QDateTime failed = APIClient::getCurrentTime();
        // Compares what the two clocks show, as `failed` and `portalNow` need not carry the same
        // time zone. The 60 seconds leave room for a slow run.
        QVERIFY2(qAbs(wallclock::seconds(failed) - wallclock::seconds(portalNow.date(), portalNow.time())) < 60,
                 qPrintable(failed.toString(Qt::ISODate)));
        QCOMPARE(APIClient::timezoneOffset.load(), -7200);
        // Never answered: this machine's time is all there is.
        portaltime::reset();
        // The endpoint still fails here, so after the reset there is neither a new answer nor an
        // old one to count on from.
        QVERIFY(qAbs(APIClient::getCurrentTime().secsTo(QDateTime::currentDateTime())) < 60);
    }

    void apiHost_data()
    {
        QTest::addColumn<QString>("apiHost");   // %1: the second portal's port
        QTest::addColumn<bool>("moves");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("scheme and host") << "http://127.0.0.1:%1" << true << "http";
        QTest::newRow("host only") << "127.0.0.1:%1" << true << "http";
        QTest::newRow("empty scheme") << "://127.0.0.1:%1" << true << "http";
        QTest::newRow("absent") << "" << false << "http";
    }

    // The portal may name another host for the session. `moves` says whether the login must then
    // arrive at the second portal; the other one must not see it, so both counts are checked.
    void apiHost()
    {
        QFETCH(QString, apiHost);
        QFETCH(bool, moves);
        QFETCH(QString, scheme);
        FakePortal second;
        QVERIFY(second.start());
        // The login is sent to this portal when the address moves, so it needs the same user.
        second.addUser("operator", kProbe);
        if (!apiHost.isEmpty())
            portal->state().insert("apiHost", apiHost.arg(second.port()));
        // init() has already set this address, but before the portal knew its apiHost. Setting it
        // again makes the client ask for /api/settings once more.
        APIClient::setServerAddress(portal->address());
        QCOMPARE(APIClient::sessionServerScheme, scheme);
        // The request goes out without a SessionID, though the client is logged in at this moment.
        QCOMPARE(portal->requests("/api/settings").value(0).body, kClientFields);
        loginProbeUser();
        QCOMPARE(second.count("/api/login"), moves ? 1 : 0);
        QCOMPARE(portal->count("/api/login"), moves ? 0 : 1);
        QCOMPARE(APIClient::getServerAddress(), scheme + "://" + (moves ? second.address() : portal->address()));
    }

    void baseUrlRequest()
    {
        FakePortal update;
        QVERIFY(update.start());
        // Lets the path be answered without a session, since none is sent there.
        update.openPaths << "/api/checkWinClientUpdate";
        update.setRoute("/api/checkWinClientUpdate", [](const Request&) { return Reply::json(QJsonObject{{"fsid", "f"}}); });
        QUrlQuery fields;
        APIClient::addField(fields, "v", "1.0.9");
        QJsonDocument reply;
        QString error;
        QVERIFY(APIClient::requestPath("/api/checkWinClientUpdate", fields, reply, error, update.baseUrl()));
        QCOMPARE(reply.object().value("fsid").toString(), QString("f"));
        // With a base address of its own the request keeps the client fields but leaves out the
        // SessionID, so the id does not reach a server that did not issue it.
        QCOMPARE(update.requests().value(0).body, "v=1.0.9&" + kClientFields);
        QCOMPARE(portal->requests().size(), 0);
    }

    void expiredSessionRelogsOnceAndRepeats()
    {
        portal->state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}}});
        // The client is not told and still believes in its id; it finds out from the reply to its
        // next request.
        portal->expireSessions();
        const QJsonArray cameras = APIClient::getCameras();
        QCOMPARE(cameras.size(), 1);
        QCOMPARE(portal->count("/api/login"), 1);
        const QList<Request> calls = portal->requests("/api/getCameras");
        // The first attempt with the old id and one repeat with the new one.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].field("SessionID"), session);
        QCOMPARE(calls[1].field("SessionID"), APIClient::getSessionID());
        QVERIFY(APIClient::getSessionID() != session);
        // The repeat must replace the id in place. A second SessionID or a lost field would make
        // the two name lists differ.
        QCOMPARE(calls[1].fieldNames(), calls[0].fieldNames());
    }

    void alwaysExpiredNeitherLoopsNorHangs()
    {
        Behaviour b;
        b.kind = Behaviour::ExpireSession;
        portal->setBehaviour("/api/getPTZ", b);
        // The settings request inside the re-login is answered as expired too. If that started a
        // login of its own, the client would never get out.
        portal->setBehaviour("/api/GetUserSettings", b);
        QCOMPARE(APIClient::getPTZ(3), QJsonObject());   // not the expired reply
        QCOMPARE(portal->count("/api/login"), 1);
        QCOMPARE(portal->count("/api/GetUserSettings"), 1);
        // One attempt, one login, one repeat, and then the client gives up. The caller gets an
        // empty object, not the portal's error object.
        QCOMPARE(portal->count("/api/getPTZ"), 2);
        QJsonDocument reply;
        QString error;
        QVERIFY(!APIClient::requestPath("/api/getPTZ", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
    }

    void expiredAndReloginFails()
    {
        // Only the stored password is used for the re-login, so with no users left that login is
        // refused.
        portal->state().insert("users", QJsonArray());   // the password no longer works
        portal->expireSessions();
        QCOMPARE(APIClient::getCameras(), QJsonArray());
        QCOMPARE(portal->count("/api/login"), 1);
        QVERIFY(APIClient::getSessionID().isEmpty());
        // Logged out: no further re-login attempts.
        QCOMPARE(APIClient::getCameras(), QJsonArray());
        // Still the one login from before: without a session id the client does not treat the
        // refusal as an expiry that it could cure.
        QCOMPARE(portal->count("/api/login"), 1);
    }

    void expiredUnderHttpErrorStartsNoRelogin()
    {
        Behaviour b;
        b.kind = Behaviour::HttpError;
        // The body has the form of an expired-session reply, but the HTTP status says failure. Its
        // text is passed on to the caller, while the re-login is reserved for replies with a
        // success status.
        b.httpStatus = 403;
        b.body = R"({"ErrorCode":2,"Error":"Сессия истекла"})";
        portal->setBehaviour("/api/getCameras", b);
        QJsonDocument reply;
        QString error;
        QVERIFY(!APIClient::requestPath("/api/getCameras", QUrlQuery(), reply, error));
        QCOMPARE(error, QString("Сессия истекла"));
        QCOMPARE(portal->count("/api/login"), 0);
    }

    void replyShapes()
    {
        QJsonDocument reply;
        // Starts non-empty, so the checks after a successful call prove that the text was cleared.
        QString error = "x";
        portal->setRoute("/api/a", [](const Request&) { return Reply::json(QJsonArray{1}); });
        // These paths are not part of the portal's usual set and must answer without a session
        // check, so that only the shape of the reply matters.
        portal->openPaths << "/api/a" << "/api/b" << "/api/c";
        QVERIFY(APIClient::requestPath("/api/a", QUrlQuery(), reply, error));
        QVERIFY(error.isEmpty());
        QVERIFY(reply.isArray());
        // Other error codes reach the caller unchanged.
        portal->setRoute("/api/b", [](const Request&) { return Reply::json(QJsonObject{{"ErrorCode", 5}, {"Error", "e"}}); });
        QVERIFY(APIClient::requestPath("/api/b", QUrlQuery(), reply, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(reply.object().value("ErrorCode").toInt(), 5);
        // A NUL byte: parsed whole.
        portal->setRoute("/api/c", [](const Request&) { return Reply::raw(QByteArray("{\"a\":\"x\"}\0tail", 14)); });
        // The 14 bytes are 9 of valid JSON, the NUL and "tail". A reader that stopped at the NUL
        // would see a correct object and report success.
        QVERIFY(!APIClient::requestPath("/api/c", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
        // Empty body with success status: a parse error, not success.
        portal->setRoute("/api/a", [](const Request&) { return Reply::raw(QByteArray()); });
        QVERIFY(!APIClient::requestPath("/api/a", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
        // Nothing listens: a network error text.
        APIClient::sessionServerAddress = "127.0.0.1:1";
        // Set directly instead of through setServerAddress(), which would first try to fetch the
        // settings from the dead address.
        QVERIFY(!APIClient::requestPath("/api/a", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
        APIClient::sessionServerAddress = portal->address();
    }

    void timeout()
    {
        // Short enough for a quick test, yet well above the 100 ms delay used further down.
        APIClient::setRequestTimeout(400);
        Behaviour b;
        b.kind = Behaviour::NoAnswer;
        portal->setBehaviour("/api/getCameras", b);
        QJsonDocument reply;
        QString error;
        QVERIFY(!APIClient::requestPath("/api/getCameras", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
        // The same limit holds for the wrapper, which turns the time-out into an empty list.
        QCOMPARE(APIClient::getCameras(), QJsonArray());
        // Every call is bounded, a slow one that answers in time is not.
        b.kind = Behaviour::Delay;
        b.delay_ms = 100;
        portal->setBehaviour("/api/getPTZ", b);
        portal->state().insert("ptz", QJsonObject{{"3", QJsonObject{{"p", 1}}}});
        // 100 ms of delay against a limit of 400 ms: the answer counts although it was slow.
        QCOMPARE(APIClient::getPTZ(3), (QJsonObject{{"p", 1}}));
    }

    // A failed exchange gives the operator a sentence of ours; Qt's own
    // (English) text goes to the debug output.
    void failureSentences_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QString>("logged");   // in the debug output ("" : nothing asked)
        QTest::newRow("nothing listens") << "closed" << "Сервер отказал в соединении" << "Connection refused";
        QTest::newRow("HTTP 500, plain body") << "500" << "Ошибка на стороне сервера (HTTP 500)"
                                              << "server replied";
        QTest::newRow("HTTP 404") << "404" << "На сервере нет такого адреса (HTTP 404)" << "";
        QTest::newRow("not JSON") << "nonjson" << "Сервер прислал ответ, который не удалось прочитать"
                                  << "json error=";
        QTest::newRow("no answer") << "silent" << "Сервер не ответил вовремя" << "";
        QTest::newRow("expired again after a new login") << "expired"
                                                         << "Сервер не принимает сеанс (сессия истекла)"
                                                         << "Session expired";
    }
    void failureSentences()
    {
        QFETCH(QString, situation);
        QFETCH(QString, sentence);
        QFETCH(QString, logged);
        {
            // Cleared in its own scope so that the lock is released before the request. The
            // request logs, and captureDebug() would wait forever on a mutex already held by the
            // same thread.
            QMutexLocker lock(&g_debugMutex);
            g_debugLines.clear();
        }
        Behaviour b;
        if (situation == "closed") {
            // Port 1 on the local machine stands for a server that refuses the connection.
            APIClient::sessionServerAddress = "127.0.0.1:1";
        } else if (situation == "500" || situation == "404") {
            b.kind = Behaviour::HttpError;
            b.httpStatus = situation.toInt();
        } else if (situation == "nonjson") {
            b.kind = Behaviour::NonJson;
        } else if (situation == "silent") {
            APIClient::setRequestTimeout(400);
            b.kind = Behaviour::NoAnswer;
        } else if (situation == "expired") {
            // Lasts far longer than the test, so the repeat after the new login is refused as
            // well. Expiring the sessions once would be cured by that login.
            portal->expireSessionCallsFor(60000);
        }
        portal->setBehaviour("/api/getCameras", b);
        // Filled beforehand, so the empty list checked below shows that a failure clears what the
        // caller passed in.
        QJsonArray cameras{QJsonObject{{"CameraID", 1}}};
        QString error;
        QVERIFY(!APIClient::getCameras(cameras, error));
        QCOMPARE(error, sentence);
        QVERIFY(cameras.isEmpty());
        // The portal is put right before the log is examined, so a failing log check does not
        // leave these changes behind.
        APIClient::sessionServerAddress = portal->address();
        portal->expireSessionCallsFor(0);
        QMutexLocker lock(&g_debugMutex);
        if (!logged.isEmpty())
            QVERIFY2(g_debugLines.join('\n').contains(logged), qPrintable(g_debugLines.join('\n')));
    }

    // The camera list: an answer (also an empty one) or the reason why none came.
    void cameraListAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("error");
        QTest::newRow("list") << QByteArray(R"([{"CameraID":1}])") << true << "";
        QTest::newRow("empty list") << QByteArray("[]") << true << "";
        QTest::newRow("refusal with a reason") << QByteArray(R"({"ErrorCode":7,"Error":"Нет прав"})") << false
                                               << "Нет прав";
        QTest::newRow("object without a reason") << QByteArray(R"({"Cameras":[]})") << false
                                                 << "Сервер прислал неожиданный ответ";
    }
    void cameraListAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, loaded);
        QFETCH(QString, error);
        // `body` is captured by value, so the route stays valid for as long as the portal keeps
        // it.
        portal->setRoute("/api/getCameras", [body](const Request&) { return Reply::raw(body, 200, "application/json"); });
        QJsonArray cameras;
        QString text;
        QCOMPARE(APIClient::getCameras(cameras, text), loaded);
        QCOMPARE(text, error);
        // Whether the list is empty does not tell the cases apart: "[]" is a loaded list without
        // cameras, a refusal is also empty but returns false. Only the return value decides.
        QCOMPARE(cameras, loaded ? QJsonDocument::fromJson(body).array() : QJsonArray());
    }

    // abortRequests ends a waiting request at once, as interrupted (not as
    // timed out); the portal's address may name its scheme.
    void abortAndSchemes()
    {
        Behaviour b;
        b.kind = Behaviour::NoAnswer;
        portal->setBehaviour("/api/getCameras", b);
        // The timer can fire only because the waiting request lets events run. At 100 ms it comes
        // long before the limit of 10000 ms from init(), so the two endings cannot be confused.
        QTimer::singleShot(100, [] { APIClient::abortRequests(); });
        QJsonDocument reply;
        QString error;
        QVERIFY(!APIClient::requestPath("/api/getCameras", QUrlQuery(), reply, error));
        QCOMPARE(error, QString("Запрос прерван"));

        // Each entry holds the address as typed, then the expected scheme and host. The scheme is
        // lowered, a trailing slash is cut and a missing scheme means http. Nothing listens on
        // port 1, so the values must be kept even when asking for the settings fails.
        const QList<QStringList> addresses{{"https://127.0.0.1:1/", "https", "127.0.0.1:1"},
                                           {"HTTP://127.0.0.1:1", "http", "127.0.0.1:1"},
                                           {"127.0.0.1:1", "http", "127.0.0.1:1"}};
        for (const QStringList& a : addresses) {
            APIClient::setServerAddress(a[0]);
            QCOMPARE(APIClient::sessionServerScheme, a[1]);
            QCOMPARE(APIClient::sessionServerAddress, a[2]);
        }
        APIClient::setServerAddress(portal->address());
    }

    void nestedCallsInsideTheWait()
    {
        Behaviour b;
        b.kind = Behaviour::Delay;
        // Far longer than the 50 ms of the timer below, so the inner call starts and ends while
        // the outer one is still waiting.
        b.delay_ms = 500;
        portal->setBehaviour("/api/getCameras", b);
        portal->state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}}});
        portal->state().insert("ptz", QJsonObject{{"4", QJsonObject{{"p", 4}}}});
        QJsonObject inner;
        bool innerDone = false;
        // Captures locals by reference, which holds as long as the timer fires before getCameras()
        // returns; `innerDone` checks exactly that.
        QTimer::singleShot(50, this, [&] {
            inner = APIClient::getPTZ(4);
            innerDone = true;
        });
        const QJsonArray outer = APIClient::getCameras();
        QVERIFY(innerDone);
        QCOMPARE(inner, (QJsonObject{{"p", 4}}));
        // The outer call still gets its own reply, not the one of the call nested in it.
        QCOMPARE(outer.size(), 1);
    }

    void threadExitWhileWaiting()
    {
        // Longer than the waits of 10000 ms below, so if the thread ends in time, it was the exit
        // that ended the request and not the time-out.
        APIClient::setRequestTimeout(30000);
        Behaviour b;
        b.kind = Behaviour::NoAnswer;
        portal->setBehaviour("/api/getCameras", b);
        QThread thread;
        Worker worker;
        worker.moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(&worker, "call", Qt::QueuedConnection);
        // Once the portal has seen the request, the worker is certain to be inside it; an earlier
        // exit could hit the thread before the slot had started.
        QTRY_VERIFY_WITH_TIMEOUT(portal->count("/api/getCameras") == 1, 10000);
        thread.exit(0);
        // Returns only if the pending request gives up when its thread is told to exit. After this
        // the worker's plain members can be read from here.
        QVERIFY(thread.wait(10000));
        QVERIFY(worker.done);
        QVERIFY(!worker.result);
        QVERIFY(!worker.error.isEmpty());
        worker.moveToThread(QThread::currentThread());
    }

    void redirectIsNotFollowed()
    {
        FakePortal other;
        QVERIFY(other.start());
        Behaviour b;
        b.kind = Behaviour::Redirect;
        // Points to a live portal, so a followed redirect would be recorded there.
        b.location = other.baseUrl() + "/api/getCameras";
        portal->setBehaviour("/api/getCameras", b);
        QJsonDocument reply;
        QString error;
        QVERIFY(!APIClient::requestPath("/api/getCameras", QUrlQuery(), reply, error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(APIClient::getCameras(), QJsonArray());
        // Not followed at all: the repeated request would carry the session id to another server.
        QCOMPARE(other.requests().size(), 0);
    }

    void proxyFromSetting()
    {
        RecordingProxy proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        // Goes through the setting and the start-up function, so the reading of the address is
        // tested along with its use.
        Helper::setSettings("HttpProxy", QString("http://127.0.0.1:%1").arg(proxy.serverPort()));
        startup::applyProxySetting();
        // Names under .invalid never resolve, so the settings request can be answered only by way
        // of the proxy.
        APIClient::setServerAddress("portal.invalid:8080");
        // The application proxy applies to the whole process. It is taken back before the checks,
        // because a failing check leaves the function and later tests would still go through this
        // proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        Helper::setSettings("HttpProxy", "");
        // A proxy gets the full address in the request line; a server asked directly would get
        // only the path.
        QVERIFY2(proxy.received.startsWith("POST http://portal.invalid:8080/api/settings HTTP/1.1"),
                 proxy.received.constData());
        QVERIFY(proxy.received.endsWith(kClientFields));
        // The host from the proxy's reply has become the session's address, without its scheme.
        QCOMPARE(APIClient::sessionServerAddress, QString("moved.invalid"));
    }

    // The portal over TLS, with the authorities of "TlsCaFile" trusted
    // besides the system's (a file that holds none trusts nothing more).
    void tls_data()
    {
        QTest::addColumn<bool>("selfSigned");
        QTest::addColumn<QString>("caFile");   // "ca": the test CA's file
        QTest::addColumn<QString>("error");    // "": accepted
        const QString untrusted = "Сертификат сервера не является доверенным";
        // Uses the CA file as well: trusting the test CA must not help a certificate that this CA
        // did not sign.
        QTest::newRow("self-signed refused") << true << "ca" << untrusted;
        QTest::newRow("test CA not trusted") << false << "" << untrusted;
        QTest::newRow("CA file holds no certificate") << false << "empty" << untrusted;
        QTest::newRow("test CA trusted") << false << "ca" << "";
    }

    void tls()
    {
        QFETCH(bool, selfSigned);
        QFETCH(QString, caFile);
        QFETCH(QString, error);
        static QTemporaryDir dir;
        // Static, like the directory, so the certificates are generated once for all rows and
        // their files stay until the program ends.
        static fakeportal::TestCertificates certs = fakeportal::generateTestCertificates(dir.path());
        QVERIFY2(certs.ok, qPrintable(certs.error));
        FakePortal secure;
        QVERIFY(selfSigned ? secure.startTls(certs.selfSigned, certs.selfSignedKey)
                           : secure.startTls(certs.server, certs.serverKey));
        secure.addUser("operator", kProbe);
        QString file;
        if (caFile == "ca") {
            file = certs.caFile;
        } else if (caFile == "empty") {
            file = dir.filePath("empty.pem");
            // Opening for writing is enough to create the file; it stays empty and so holds no
            // certificate.
            QFile(file).open(QIODevice::WriteOnly);
        }
        // Has to be in place before setServerAddress(), which already opens the first TLS
        // connection to fetch the settings.
        testsettings::setApp("TlsCaFile", file);
        APIClient::setServerAddress(secure.baseUrl());
        // Scheme and address are kept even in the rows where the handshake is refused.
        QCOMPARE(APIClient::sessionServerScheme, QString("https"));
        QCOMPARE(APIClient::sessionServerAddress, secure.address());
        QString text;
        QCOMPARE(APIClient::login("operator", kProbe, text), error.isEmpty());
        QCOMPARE(text, error);
        // Refused: not a single request reached the portal, least of all the password.
        QCOMPARE(secure.requests().size(), error.isEmpty() ? 3 : 0);
        testsettings::removeApp("TlsCaFile");
    }

    void logsHoldNoSecrets()
    {
        {
            QMutexLocker lock(&g_debugMutex);
            // Drops the output of earlier tests and of init(), so the search covers only the calls
            // made here.
            g_debugLines.clear();
        }
        {
            QMutexLocker lock(&Helper::logMessagesMutex);
            Helper::logMessages.clear();
        }
        // Each secret has a text of its own, so a failure names the place that leaked. The first
        // link carries both a user with password and a token in its query.
        portal->state().insert("cameras", QJsonArray{QJsonObject{
                                              {"CameraID", 1},
                                              {"PermanentLink", "http://user:pw@h:1/live.flv?token=SECRET1"},
                                              {"StreamURL", "rtsp://h/s?token=SECRET2"}}});
        QString error;
        QVERIFY(APIClient::login("operator", kProbe, error));
        // The login above gave a new id. Both this one and the earlier `session` must be absent
        // from the logs.
        const QString sid = APIClient::getSessionID();
        QCOMPARE(APIClient::getCameras().size(), 1);
        QCOMPARE(APIClient::getTranslationURL(1, kMoment, 0, "H264", false, 1, error), QString("rtsp://h/s?token=SECRET2"));
        portal->setRoute("/api/getDownloadURL",
                         [](const Request&) { return Reply::json(QJsonObject{{"URL", "http://d/x?token=SECRET3"}}); });
        // The result is not needed; the call is made for what it may write to the log.
        APIClient::getDownloadURL(1, kMoment, 0, 1, "mp4");
        portal->setRoute("/api/openintercomaudiosessions", [](const Request&) {
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{QJsonObject{{"ID", 1}, {"Password", "SECRET4"}}}}});
        });
        QCOMPARE(APIClient::openIntercomAudioSessions({1}).size(), 1);
        // A marker that travels only in a request body, to show that bodies are not logged.
        APIClient::changeCameraName(1, "BODYMARK");
        // An HTTP error on a session request.
        Behaviour b;
        b.kind = Behaviour::HttpError;
        portal->setBehaviour("/api/getPTZ", b);
        APIClient::getPTZ(1);

        QStringList all = Helper::logSnapshot();
        {
            QMutexLocker lock(&g_debugMutex);
            all += g_debugLines;
        }
        // Without output the checks for missing secrets would pass on an empty text, so some
        // logging is required first.
        QVERIFY(all.size() > 5);
        const QString text = all.join('\n');
        for (const QString& secret : {sid, session, kProbe, QString("SECRET1"), QString("SECRET2"), QString("SECRET3"),
                                      QString("SECRET4"), QString("pw@"), QString("BODYMARK"),
                                      QString("UserAgent="), QString("Password=")})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
        // The other side of the check: the link does appear, cut down to scheme, host and path,
        // without user, password and token.
        QVERIFY(text.contains("http://h:1/live.flv"));   // links are logged without their query
    }

    // --- PTZ caller -------------------------------------------------------------------

    void apiCallerAnswersOnItsThread()
    {
        portal->state().insert("ptz", QJsonObject{{"1", QJsonObject{{"cam", 1}}},
                                                  {"2", QJsonObject{{"cam", 2}}},
                                                  {"3", QJsonObject{{"cam", 3}}}});
        Behaviour slow;
        slow.kind = Behaviour::Delay;
        slow.delay_ms = 300;
        // Only the first request is held back by 300 ms. The later ones are answered at once and
        // can overtake it.
        slow.times = 1;
        portal->setBehaviour("/api/getPTZ", slow);   // the first answer comes last

        QThread thread;
        APICaller caller;
        caller.moveToThread(&thread);
        thread.start();
        QList<QThread*> threads;
        QMutex threadsMutex;
        // With a direct connection the lambda runs on the thread that emits the signal, so
        // currentThread() tells where the answer was delivered. A queued one would show the
        // receiver's thread whatever the emitter was.
        connect(&caller, &APICaller::onGetPtz, &caller, [&](int, QJsonObject) {
            QMutexLocker lock(&threadsMutex);
            threads << QThread::currentThread();
        }, Qt::DirectConnection);
        QSignalSpy spy(&caller, &APICaller::onGetPtz);
        // The portal has no entry for 99, so that id covers the answer without data: the signal
        // still has to come, with an empty object.
        for (int id : {1, 2, 3, 99})
            QMetaObject::invokeMethod(&caller, "getPTZ", Qt::QueuedConnection, Q_ARG(int, id));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 4, 10000);
        QSet<int> seen;
        for (const QList<QVariant>& args : spy) {
            // The signal carries the id it was asked for, and this pairing is what lets a caller
            // sort out answers that arrive out of order.
            const int id = args[0].toInt();
            const QJsonObject info = args[1].value<QJsonObject>();
            seen << id;
            if (id == 99)
                QCOMPARE(info, QJsonObject());
            else
                QCOMPARE(info.value("cam").toInt(), id);
        }
        QCOMPARE(seen, (QSet<int>{1, 2, 3, 99}));
        // Camera 1 was asked for first but delayed, so a first answer for it would mean that the
        // calls wait for one another.
        QCOMPARE(spy.first()[0].toInt() == 1, false);   // answers in any order, each named
        for (QThread* t : threads)
            QCOMPARE(t, &thread);
        thread.quit();
        QVERIFY(thread.wait(5000));
    }

    // --- the standalone program ---------------------------------------------------------

    void standaloneProgram()
    {
        const QString program = qEnvironmentVariable("VANTREL_BIN_DIR") + "/fakeportal";
        // The program is a separate build target, so its absence skips the test instead of failing
        // it.
        if (!QFile::exists(program))
            QSKIP("fakeportal program not built");
        QProcess process;
        process.start(program, {"--scenario", QFINDTESTDATA("../../testservers/fakeportal/scenario-example.json")});
        QVERIFY(process.waitForStarted(5000));
        // Waits for a complete line, as the port is known only once the program has announced it.
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.startsWith("listening on port "), qPrintable(line));
        // Takes everything from the fourth word on: "listening on port 8080" gives "8080".
        const QString port = line.section(' ', 3);
        APIClient::setServerAddress("127.0.0.1:" + port);
        QString error;
        QVERIFY2(APIClient::login("demo", "demo-password", error), qPrintable(error));
        // The two cameras here and the four actions below come from the example scenario file; a
        // change to that file has to be matched here.
        QCOMPARE(APIClient::getCameras().size(), 2);
        QCOMPARE(APIClient::getPTZ(1).value("Actions").toArray().size(), 4);
        // Ends the server and then waits for it, so the QProcess object is not destroyed while its
        // program still runs.
        process.kill();
        process.waitForFinished(5000);
    }
};

// The .moc include after this line is needed because classes with Q_OBJECT are defined in this
// .cpp and not in a header.
VANTREL_TEST_CORE_MAIN(TestPortal)
#include "tst_portal.moc"
