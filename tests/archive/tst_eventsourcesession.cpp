// The alarm screen's event source against a fake portal and a fake event
// source: every request carries the portal session of its moment (a silent
// re-login or "Войти" as another user restarts the stream at once), a
// reconnect names the last event id the source sent, an event above the size
// limit drops the stream, which reconnects, and a source that streams without
// end leaves the program's memory bounded.

#include "apiclient.h"
#include "eventstreamparser.h"
#include "fakeeventsource.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "helper.h"
#include "portallogin.h"
#include "residentmemory.h"
#include "testenv.h"
#include "testsettings.h"
#include "warningscreentestsupport.h"
#include "warningscreenwidget.h"

#include <QSignalSpy>

#include <memory>

namespace {

int logLinesWith(const QString& text)
{
    int count = 0;
    for (const QString& line : Helper::logSnapshot())
        count += line.contains(text) ? 1 : 0;
    return count;
}

} // namespace

class TestEventSourceSession : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesTheCurrentSession_data();
    void requestCarriesTheCurrentSession();
    void reconnectNamesLastEventId_data();
    void reconnectNamesLastEventId();
    void oversizeEventDropsTheStream_data();
    void oversizeEventDropsTheStream();
    void endlessSourceKeepsMemoryBounded();

private:
    std::unique_ptr<WarningScreenWidget> openScreen(TestHost& host);
    QByteArray target(const QString& session) const { return "/events/" + session.toUtf8() + "?cameras=5,&subjects=126,"; }

    fakeportal::FakePortal portal;
    std::unique_ptr<FakeEventSource> eventSource;
};

void TestEventSourceSession::initTestCase()
{
    QVERIFY(portal.start());
    portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 5}}});
}

void TestEventSourceSession::init()
{
    testsettings::clearAll();
    eventSource.reset(new FakeEventSource);
    QVERIFY(eventSource->start());
    // Both users find the event source in their settings.
    portal.state().insert("users", QJsonArray());
    const QJsonObject settings{{"EventSourceAddress", eventSource->baseUrl()}};
    portal.addUser(portallogin::operatorLogin, portallogin::password, settings);
    portal.addUser("other", "pass2", settings);
    QVERIFY(portallogin::logIn(portal));
    QCOMPARE(APIClient::getEventSourceAddress(), eventSource->baseUrl());
    QMutexLocker lock(&Helper::logMessagesMutex);
    Helper::logMessages.clear();
}

void TestEventSourceSession::cleanup()
{
    eventSource.reset();
    WarningScreenWidget::setReconnectDelay(30000);
}

std::unique_ptr<WarningScreenWidget> TestEventSourceSession::openScreen(TestHost& host)
{
    std::unique_ptr<WarningScreenWidget> screen(new WarningScreenWidget(nullptr, &host));
    screen->setEventSubjectIDs(QJsonArray());
    screen->setEventSubjectIDsWithCameraIDs(QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5}}}});
    return screen;
}

void TestEventSourceSession::requestCarriesTheCurrentSession_data()
{
    QTest::addColumn<QString>("change");
    // The reconnect pause is long: a request that comes soon after the
    // change comes from the change, not from the countdown.
    QTest::newRow("silent re-login after the portal forgot the session") << "relogin";
    QTest::newRow("Войти as another saved user") << "switch";
    QTest::newRow("stream ended, then a silent re-login") << "end-relogin";
    QTest::newRow("session replaced during the countdown, without notice") << "countdown";
}

void TestEventSourceSession::requestCarriesTheCurrentSession()
{
    QFETCH(QString, change);
    WarningScreenWidget::setReconnectDelay(change == "countdown" ? 1500 : 600000);
    TestHost host;
    auto screen = openScreen(host);
    const QString first = APIClient::getSessionID();
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    QCOMPARE(eventSource->requests().first().target, target(first));

    if (change.startsWith("end")) {
        eventSource->closeStream();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isConnected(), 10000);
    }
    QJsonArray cameras;
    QString error;
    if (change.endsWith("relogin")) {
        portal.expireSessions();
        QVERIFY2(APIClient::getCameras(cameras, error), qPrintable(error));
    } else if (change == "switch") {
        QVERIFY2(APIClient::switchUser("other", "pass2", error), qPrintable(error));
    } else {
        eventSource->closeStream();
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isConnected(), 10000);
        // Another session that nothing announces (set as a login would).
        portal.expireSessions();
        QVERIFY(APIClient::checkLogin("other", "pass2", error));
        QMutexLocker lock(&APIClient::sessionMutex);
        APIClient::sessionID = portal.sessions().last();
    }
    const QString current = APIClient::getSessionID();
    QVERIFY(current != first);
    QVERIFY(portal.sessions().contains(current));

    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 2, 15000);
    QCOMPARE(eventSource->requests().at(1).target, target(current));
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    // The new stream delivers; the old one is gone.
    eventSource->write(eventBytes(5, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);
    QTest::qWait(300); // proves no further stream is opened
    QCOMPARE(eventSource->streams(), 2);
}

void TestEventSourceSession::reconnectNamesLastEventId_data()
{
    QTest::addColumn<QByteArray>("stream");   // what the first stream sends: two events
    QTest::addColumn<QByteArray>("header");   // Last-Event-ID of the reconnect; empty: none
    const QByteArray first = eventBytes(5, "15.12.2026 14:05:31");
    const QByteArray second = eventBytes(5, "15.12.2026 14:05:32");
    QTest::newRow("no ids") << first + second << QByteArray();
    QTest::newRow("the last id sent") << "id: 16\n" + first + "id: 17\n\nid: 18\n" + second << QByteArray("18");
    QTest::newRow("kept by an event without id") << "id: 16\n" + first + second << QByteArray("16");
    QTest::newRow("an id cleared again") << "id: 16\n" + first + "id\n" + second << QByteArray();
}

// The first stream sends ids (or none) and ends; the reconnect carries the
// id in force after the last event that ended, or no Last-Event-ID at all.
// The first request never has one, and the new stream delivers as usual.
void TestEventSourceSession::reconnectNamesLastEventId()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, header);
    WarningScreenWidget::setReconnectDelay(300);
    TestHost host;
    auto screen = openScreen(host);
    // Players that show an event.
    const auto opened = [&screen] {
        int count = 0;
        for (FFmpegPlayer* player : screen->players())
            count += player->getCameraID() == 5 ? 1 : 0;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    eventSource->write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(opened(), 2, 10000);
    eventSource->closeStream();
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streams() == 2 && eventSource->streaming(), 15000);
    QVERIFY(!eventSource->requests().at(0).headers.contains("last-event-id"));
    QCOMPARE(eventSource->requests().at(1).headers.contains("last-event-id"), !header.isEmpty());
    QCOMPARE(eventSource->requests().at(1).headers.value("last-event-id"), header);
    QTRY_VERIFY_WITH_TIMEOUT(screen->isConnected(), 10000);
    eventSource->write(eventBytes(5, "15.12.2026 14:06:00"));
    QTRY_COMPARE_WITH_TIMEOUT(opened(), 3, 10000);
}

void TestEventSourceSession::oversizeEventDropsTheStream_data()
{
    QTest::addColumn<QByteArray>("hostile");
    const int limit = EventStreamParser::defaultMaxEventBytes;
    QByteArray lines;
    while (lines.size() <= limit + 4096)
        lines += "data: " + QByteArray(8000, 'y') + "\n";
    QTest::newRow("a line without an end") << "data: " + QByteArray(limit + 4096, 'x');
    QTest::newRow("an event without a blank line") << lines;
}

void TestEventSourceSession::oversizeEventDropsTheStream()
{
    QFETCH(QByteArray, hostile);
    WarningScreenWidget::setReconnectDelay(300);
    TestHost host;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    eventSource->write(eventBytes(5, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);

    eventSource->write(hostile);
    // Dropped and asked again, with one log line for it.
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 2, 15000);
    QCOMPARE(logLinesWith("larger than"), 1);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    eventSource->write(eventBytes(5, "15.12.2026 14:06:00"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(1)->getCameraID(), 5, 10000);
    QCOMPARE(screen->queueSize(), 0);
}

// The source streams one endless event to every connection it gets; the
// screen drops each at the limit and asks again.
void TestEventSourceSession::endlessSourceKeepsMemoryBounded()
{
    WarningScreenWidget::setReconnectDelay(20);
    TestHost host;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    const QByteArray chunk = "data: " + QByteArray(256 * 1024 - 7, 'x') + "\n";
    residentmemory::Flood flood;
    flood.run([&] { return eventSource->streaming() && eventSource->unsentBytes() < 4 * chunk.size(); },
              [&] { eventSource->write(chunk); }, chunk.size(), 300 * residentmemory::MiB, 60000);
    qInfo("%d streams", eventSource->streams());
    QVERIFY(eventSource->streams() > 2);
    QVERIFY2(flood.bounded(), qPrintable(QString::number(flood.growth)));

    // Still listening, on a stream without hostile bytes in flight.
    const int streams = eventSource->streams();
    eventSource->closeStream();
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streams() > streams && eventSource->streaming(), 10000);
    eventSource->write(eventBytes(5, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);
}

VANTREL_TEST_MAIN(TestEventSourceSession)
#include "tst_eventsourcesession.moc"
