/*
 * Checks APIClient's update check, history and feedback calls against fake HTTP servers running
 * inside the test. A test sets what a fake will answer, makes the call, then compares both the
 * returned value and the request the fake recorded. APIClient keeps its server address, fsid and
 * session data in static members, so state would leak from one test to the next. The init step
 * therefore resets the address, the fsid, the offered reply and the recorded requests, while tests
 * that change anything else put it back themselves.
 */
#include "testenv.h"

#include "apiclient.h"
#include "fakeupdate.h"
#include "helper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using fakeportal::FakeUpdateService;

class TestUpdateService : public QObject
{
    Q_OBJECT

    FakeUpdateService service;
    FakeUpdateService appServer;   // the machine's own report address

    void writeMachineSettings(const QString& dir, const QByteArray& text)
    {
        // Outside Windows a backslash is an ordinary character in a file name, so this makes one
        // file directly in dir, not nested folders.
        QFile file(dir + "/HKEY_LOCAL_MACHINE\\Software\\Vantrel");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        QVERIFY(appServer.start());
    }

    void init()
    {
        APIClient::updateServerHost = service.baseUrl();
        // A leftover id would be sent with the next check and add an fsid field to a first request
        // that is expected to have none.
        APIClient::fsid.clear();
        service.offer = QJsonObject();
        service.rawCheckReply.clear();
        service.clearRequests();
        appServer.clearRequests();
    }

    void checkUpdateKeepsFsid()
    {
        const QJsonObject offer{{"DownloadUrl", "http://127.0.0.1:1/f?token=s3cret"}, {"FileSize", 123},
                                {"History", "<p>h</p>"}, {"fsid", "id-1"}};
        service.offer = offer;
        QCOMPARE(APIClient::checkUpdate(), offer);
        QCOMPARE(APIClient::fsid, QString("id-1"));

        // Replaced by the next reply even without an offer; kept when absent.
        service.offer = QJsonObject{{"fsid", "id-2"}};
        QCOMPARE(APIClient::checkUpdate(), service.offer);
        QCOMPARE(APIClient::fsid, QString("id-2"));
        service.offer = QJsonObject();
        QCOMPARE(APIClient::checkUpdate(), QJsonObject());
        QCOMPARE(APIClient::fsid, QString("id-2"));

        // The id from one reply shows up in the following request: the first goes without fsid,
        // the second carries id-1 and the third id-2. The list comparisons also fix the order of
        // the fields.
        const auto requests = service.requests("/api/checkWinClientUpdate");
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests[0].fieldNames(), (QStringList{"v", "UserAgent", "UserAgentVersion", "bits"}));
        QCOMPARE(requests[0].field("v"), QString("1.0.9"));
        QCOMPARE(requests[1].fieldNames(), (QStringList{"v", "fsid", "UserAgent", "UserAgentVersion", "bits"}));
        QCOMPARE(requests[1].field("fsid"), QString("id-1"));
        QCOMPARE(requests[2].field("fsid"), QString("id-2"));
        QCOMPARE(requests[0].method, QString("POST"));

        // The download link's query may hold a token: never in the log.
        for (const QString& line : Helper::logSnapshot())
            QVERIFY2(!line.contains("s3cret"), qPrintable(line));
    }

    void failuresGiveEmptyResults()
    {
        service.rawCheckReply = "[1, 2]";   // JSON, but no object
        QCOMPARE(APIClient::checkUpdate(), QJsonObject());
        // Text that is not JSON gives the same empty object as JSON of the wrong kind, and the
        // same as a reply without an offer. The caller cannot tell these apart by the result.
        service.rawCheckReply = "<html>";
        QCOMPARE(APIClient::checkUpdate(), QJsonObject());

        fakeportal::Behaviour down;
        down.kind = fakeportal::Behaviour::HttpError;
        down.httpStatus = 503;
        service.setBehaviour("/api/getWinClientHistory", down);
        service.setBehaviour("/api/uploadWinClientFeedback", down);
        // The flag starts with the opposite of the expected value, here and below, so a call that
        // left it untouched would fail the check.
        bool answered = true;
        QCOMPARE(APIClient::getHistory(&answered), QString());
        QVERIFY(!answered);
        QCOMPARE(APIClient::uploadFeedback("text"), false);
        // init does not reset behaviours, so the 503 replies would otherwise carry over into later
        // tests.
        service.clearBehaviours();

        // Nothing is expected to listen on this port, so the connection itself fails. Unlike with
        // the 503 above, there is no HTTP reply at all, yet the results must be the same.
        APIClient::updateServerHost = "http://127.0.0.1:1";
        QCOMPARE(APIClient::checkUpdate(), QJsonObject());
        answered = true;
        QCOMPARE(APIClient::getHistory(&answered), QString());
        QVERIFY(!answered);
        QCOMPARE(APIClient::uploadFeedback("text"), false);
    }

    void history()
    {
        service.history = "<ul><li>Исправления</li></ul>";
        bool answered = false;
        QCOMPARE(APIClient::getHistory(&answered), service.history);
        QVERIFY(answered);
        QCOMPARE(service.requests("/api/getWinClientHistory").first().fieldNames(),
                 (QStringList{"UserAgent", "UserAgentVersion", "bits"}));
        // An empty list is an answer too.
        const QString kept = service.history;
        service.history = QString();
        QCOMPARE(APIClient::getHistory(&answered), QString());
        // Only this flag separates an empty history from a failed request, since both return an
        // empty string.
        QVERIFY(answered);
        service.history = kept;
    }

    void feedbackGoesToUpdateServiceOrAppServer()
    {
        // In URL-encoded data a bare "+" reads as a space, "%41" as "A", and "&" starts a new
        // field. The text arrives unchanged only if these, the newline and the non-ASCII letters
        // are all encoded properly.
        const QString message = "журнал a+b c&d=e%41f#ü\nстрока 2";
        service.feedbackResult = true;
        QVERIFY(APIClient::uploadFeedback(message));
        QCOMPARE(service.requests("/api/uploadWinClientFeedback").size(), 1);
        QCOMPARE(service.requests("/api/uploadWinClientFeedback").first().field("message"), message);
        // The service is reached this time but reports failure, so the return value has to follow
        // the reply and not merely the delivery.
        service.feedbackResult = false;
        QVERIFY(!APIClient::uploadFeedback(message));

        // With AppServer in the machine settings file: that server, over the
        // update service's scheme whatever the portal session uses.
        APIClient::sessionServerScheme = "https";
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        writeMachineSettings(dir.path(), "[General]\nAppServer=" + appServer.address().toUtf8() + "\n");
        // The two uploads above went to the update service. Their records must go before the count
        // of 0 below can mean anything.
        service.clearRequests();
        appServer.feedbackResult = true;
        // The current folder and the scheme belong to the whole process, so both are restored
        // before the result is checked: a failing QVERIFY would return and skip that.
        const bool sent = APIClient::uploadFeedback(message);
        QDir::setCurrent(old);
        APIClient::sessionServerScheme = "http";
        QVERIFY(sent);
        // The machine's own server replaces the update service for the report; it is not sent to
        // both.
        QCOMPARE(service.count("/api/uploadWinClientFeedback"), 0);
        QCOMPARE(appServer.requests("/api/uploadWinClientFeedback").size(), 1);
        QCOMPARE(appServer.requests("/api/uploadWinClientFeedback").first().field("message"), message);
        QVERIFY(!appServer.requests("/api/uploadWinClientFeedback").first().has("SessionID"));
    }

    // The report goes as it was written: nothing in it is searched for the
    // session's password or id and starred, which would garble it and point
    // at the secret (a login that holds the password, a password equal to
    // the login, short passwords found in every line).
    void feedbackSentAsWritten_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // In all rows but the last, the password also occurs in the message. With "80", starring
        // would turn "8080" into nothing but stars, and with "1" it would hit the version and the
        // address too. The last password is not in its message at all.
        const QString head = "Version=1.0.9\nServerAddress=http://127.0.0.1:8080\n";
        QTest::newRow("password inside the login") << "petrov" << head + "Login=ivan.petrov\n";
        QTest::newRow("password equal to the login") << "ivan.petrov" << head + "Login=ivan.petrov\n";
        QTest::newRow("one character") << "1" << head + "camera 1\n";
        QTest::newRow("two characters") << "80" << head + "port 8080\n";
        QTest::newRow("twenty characters") << "Zq81-passphrase-2026" << head + "Login=operator\n";
    }

    void feedbackSentAsWritten()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        // With an id and a password set, any masking would have something to look for. Both are
        // cleared before the check so that a failing row does not hand them to the next one.
        APIClient::sessionID = "S77-0a1b2c3d4e5f";
        APIClient::sessionPassword = password;
        service.feedbackResult = true;
        const bool ok = APIClient::uploadFeedback(message);
        APIClient::sessionID.clear();
        APIClient::sessionPassword.clear();
        QVERIFY(ok);
        QCOMPARE(service.requests("/api/uploadWinClientFeedback").last().field("message"), message);
    }
};

VANTREL_TEST_CORE_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
