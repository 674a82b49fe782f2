// The online event poller against a fake online-event server: records cut
// from any split of the reply's bytes, arriving once and in order; the
// request it sends; the pauses after replies that end at once and after
// failures (no tight loop) and polling again once the server is back; stop
// and restart; nothing of the session id in the log.

#include "apiclient.h"
#include "fakeeventserver.h"
#include "fakeportal.h"
#include "onlineeventsthread.h"
#include "portallogin.h"
#include "residentmemory.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

using fakeevents::FakeEventServer;
using fakeevents::Mode;

namespace {

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QStringList texts(const QJsonArray& events)
{
    QStringList list;
    for (const QJsonValue& value : events)
        list << compact(value.toObject());
    return list;
}

QByteArray nul()
{
    return QByteArray(1, '\0');
}

// Messages written while it lives.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList list;
        return list;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
    QtMessageHandler previous = nullptr;
};

} // namespace

class TestOnlineEvents : public QObject
{
    Q_OBJECT

    fakeportal::FakePortal portal;
    FakeEventServer events;

    // The poller with its long poll open at the server.
    std::unique_ptr<OnlineEventsThread> startPoller()
    {
        auto poller = std::make_unique<OnlineEventsThread>();
        const int before = events.count();
        poller->start();
        if (!QTest::qWaitFor([&] { return events.count() > before && events.heldReplies() == 1; }, 10000))
            return nullptr;
        return poller;
    }

    // Reads of reply data the poller has reported so far.
    static int readsIn(const QSignalSpy& states)
    {
        int reads = 0;
        for (const QList<QVariant>& signal : states)
            reads += signal.value(0).toString().contains("Ответ получен") ? 1 : 0;
        return reads;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(events.start());
        QVERIFY(portal.start());
        portal.addUser(portallogin::operatorLogin, portallogin::password,
                       QJsonObject{{"OnlineEventServer", events.baseUrl()}});
        portal.addUser("no-events", portallogin::password);
        QVERIFY(portallogin::logIn(portal));
    }

    void init()
    {
        events.setMode(Mode::Hold);
        events.endReplies();
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
        // What the last case's poller sent just before it went may still be
        // waiting, unread, at the server (which reads only while a case runs
        // the event loop): the server starts anew on its port, so that none
        // of it is taken for a request of this case.
        events.shutdown();
        QVERIFY(events.start());
        events.clearRequests();
    }

    // The record cutter on byte pieces as reads deliver them.
    void cutter_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("objects");
        QTest::addColumn<int>("pending");

        const QByteArray face = R"({"CameraID":"5","EventSubjectID":"716","Param":{"FacePersonID":12}})";
        const QString faceText = R"({"CameraID":"5","EventSubjectID":"716","Param":{"FacePersonID":12}})";
        QTest::newRow("one record") << QList<QByteArray>{face + nul()} << QStringList{faceText} << 0;
        QTest::newRow("cut between } and NUL")
            << QList<QByteArray>{face, nul()} << QStringList{faceText} << 0;
        QTest::newRow("two in one read, in order")
            << QList<QByteArray>{R"({"a":"1"})" + nul() + R"({"a":"2"})" + nul()}
            << QStringList{R"({"a":"1"})", R"({"a":"2"})"} << 0;
        QTest::newRow("CRLF between records")
            << QList<QByteArray>{R"({"a":"1"})" + nul() + "\r\n" + R"({"a":"2"})" + nul() + "\r\n"}
            << QStringList{R"({"a":"1"})", R"({"a":"2"})"} << 0;
        QTest::newRow("line break before the first record")
            << QList<QByteArray>{"\n" + face + nul()} << QStringList{faceText} << 0;
        // A terminator that belongs to no record must not hold up the ones after it.
        QTest::newRow("stray terminator before a record")
            << QList<QByteArray>{"}" + nul() + "x}" + nul(), face + nul()} << QStringList{faceText} << 0;
        QTest::newRow("Qt text dropped") << QList<QByteArray>{R"({"Qt":"x"})" + nul()} << QStringList{} << 0;
        QTest::newRow("Qt number or empty text kept")
            << QList<QByteArray>{R"({"Qt":1})" + nul() + R"({"Qt":""})" + nul()}
            << QStringList{R"({"Qt":1})", R"({"Qt":""})"} << 0;
        QTest::newRow("empty object") << QList<QByteArray>{"{}" + nul()} << QStringList{"{}"} << 0;
        QTest::newRow("unparsable record gives an empty object")
            << QList<QByteArray>{"{not json}" + nul() + R"({"a":"1"})" + nul()}
            << QStringList{"{}", R"({"a":"1"})"} << 0;
        // A key named twice is refused like text that does not parse, and
        // the record after it still arrives.
        QTest::newRow("repeated key refused, next record kept")
            << QList<QByteArray>{R"({"a":[1],"a":2})" + nul() + R"({"Param":{"b":1,"b":{}}})" + nul(),
                                 R"({"a":"1"})" + nul()}
            << QStringList{"{}", "{}", R"({"a":"1"})"} << 0;
        QTest::newRow("unfinished record waits")
            << QList<QByteArray>{R"({"a":"1"})" + nul() + R"({"b":)"} << QStringList{R"({"a":"1"})"} << 5;
        QTest::newRow("bytes outside any record are not kept")
            << QList<QByteArray>{"\r\n\r\n"} << QStringList{} << 0;
    }

    void cutter()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, objects);
        QFETCH(int, pending);
        OnlineEventCutter cutter;
        QStringList cut;
        for (const QByteArray& piece : pieces) {
            for (const QJsonObject& object : cutter.feed(piece))
                cut << compact(object);
        }
        QCOMPARE(cut, objects);
        QCOMPARE(cutter.pendingBytes(), pending);
    }

    // A record may hold 1 MiB from its "{" to its NUL: one byte more is
    // dropped, however it is cut, and the cutter never holds more.
    void cutterLimit_data()
    {
        QTest::addColumn<int>("recordBytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<bool>("kept");
        const int limit = OnlineEventCutter::maxRecordBytes;
        for (int piece : {1, 4096, 3 * limit}) {
            const QByteArray tag = "pieces of " + QByteArray::number(piece);
            QTest::newRow(tag + ", at the limit") << limit << piece << true;
            QTest::newRow(tag + ", one byte above") << limit + 1 << piece << false;
            QTest::newRow(tag + ", far above") << 3 * limit << piece << false;
        }
    }

    void cutterLimit()
    {
        QFETCH(int, recordBytes);
        QFETCH(int, piece);
        QFETCH(bool, kept);
        const QByteArray big = "{\"p\":\"" + QByteArray(recordBytes - 9, 'x') + "\"}" + nul();
        QCOMPARE(big.size(), recordBytes);
        const QByteArray stream = big + R"({"a":"1"})" + nul();
        OnlineEventCutter cutter;
        QStringList cut;
        int most = 0;
        for (int at = 0; at < stream.size(); at += piece) {
            for (const QJsonObject& object : cutter.feed(stream.mid(at, piece)))
                cut << (object.contains("p") ? QString("big") : compact(object));
            most = qMax(most, cutter.pendingBytes());
        }
        const QStringList expected = kept ? QStringList{"big", R"({"a":"1"})"} : QStringList{R"({"a":"1"})"};
        QCOMPARE(cut, expected);
        QCOMPARE(cutter.oversizeCount(), kept ? 0 : 1);
        QVERIFY(most <= OnlineEventCutter::maxRecordBytes || piece > OnlineEventCutter::maxRecordBytes);
        QCOMPARE(cutter.pendingBytes(), 0);
    }

    // A record above the limit ends the request, with one log line, and the
    // poll goes on as after a failure; a server that streams one endless
    // record leaves the program's memory bounded.
    void endlessRecordDropsTheRequest()
    {
        auto poller = startPoller();
        QVERIFY(poller);
        LogCapture capture;
        LogCapture::lines().clear();
        const QByteArray chunk(256 * 1024, 'x');
        events.push("{\"p\":\"");
        residentmemory::Flood flood;
        flood.run([&] { return events.heldReplies() == 1 && events.unsentBytes() < 4 * chunk.size(); },
                  [&] { events.push(chunk); }, chunk.size(), 300 * residentmemory::MiB, 20000);
        qInfo("%d requests", events.count());
        QVERIFY2(flood.bounded(), qPrintable(QString::number(flood.growth)));
        QVERIFY(events.count() >= 2);
        // One line per dropped request.
        const int dropLines = LogCapture::lines().filter("longer than").size();
        QVERIFY2(dropLines >= 1 && dropLines <= events.count(), qPrintable(QString::number(dropLines)));
        QVERIFY(poller->getOnlineEvents()->isEmpty());

        // The next request delivers.
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        const int requests = events.count();
        events.push(R"({"CameraID":"3"})" + nul());
        QTRY_COMPARE_WITH_TIMEOUT(texts(*poller->getOnlineEvents()), QStringList{R"({"CameraID":"3"})"}, 10000);
        QCOMPARE(events.count(), requests);
    }

    // Three records (a nested Param, CRLF between two of them) split into two
    // reads at every byte: each split gives the three once and in order.
    void splitAtEveryByte()
    {
        const QList<QJsonObject> records{
            QJsonObject{{"CameraID", "5"}, {"EventSubjectID", "716"}, {"Param", QJsonObject{{"FacePersonID", 12}}}},
            QJsonObject{{"CameraID", "7"},
                        {"EventSubjectID", "1"},
                        {"Param", QJsonObject{{"Feed1", QJsonObject{{"v", 1}}}, {"Temperature", 36.6}}}},
            QJsonObject{{"CameraID", "9"}, {"Name", "Дверь"}}};
        const QByteArray stream =
            fakeevents::record(records[0]) + "\r\n" + fakeevents::record(records[1]) + fakeevents::record(records[2]);
        QStringList expected;
        for (const QJsonObject& r : records)
            expected << compact(r);

        auto poller = startPoller();
        QVERIFY(poller);
        QSignalSpy states(poller.get(), &OnlineEventsThread::onlineEventsState);
        QSignalSpy loaded(poller.get(), &OnlineEventsThread::onlineEventsLoaded);
        for (int split = 1; split < stream.size(); ++split) {
            const int reads = readsIn(states);
            events.push(stream.left(split));
            QVERIFY2(QTest::qWaitFor([&] { return readsIn(states) > reads; }, 10000), qPrintable(QString::number(split)));
            events.push(stream.mid(split));
            QVERIFY2(QTest::qWaitFor([&] { return poller->getOnlineEvents()->size() >= 3; }, 10000),
                     qPrintable(QString::number(split)));
            QTest::qWait(0);
            QCOMPARE(texts(*poller->getOnlineEvents()), expected);
            // Consumers take out what they have handled.
            *poller->getOnlineEvents() = QJsonArray();
        }
        QVERIFY(!loaded.isEmpty());
        QVERIFY(poller->isReceiving());
        QCOMPARE(events.count(), 1);
    }

    // The request and the progress texts of one record.
    void requestAndProgress()
    {
        auto poller = std::make_unique<OnlineEventsThread>();
        QSignalSpy states(poller.get(), &OnlineEventsThread::onlineEventsState);
        QSignalSpy loaded(poller.get(), &OnlineEventsThread::onlineEventsLoaded);
        QVERIFY(!poller->isReceiving());
        poller->start();
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        const fakeevents::Request request = events.requests().value(0);
        QCOMPARE(request.method, QString("GET"));
        QCOMPARE(request.path, QString("/event/online"));
        QCOMPARE(request.query.value("auth"), APIClient::getSessionID());
        QCOMPARE(request.query.keys(), QStringList{"auth"});
        QCOMPARE(request.headers.value("user-agent"), QByteArray("Qt/1.0.9"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(states.size(), 1);
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d Начало запроса$")
                    .match(states.at(0).at(0).toString()).hasMatch());

        events.push(R"({"CameraID":"5","EventSubjectID":"716","Param":{"FacePersonID":12}})" + nul());
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 10000);
        QCOMPARE(poller->getOnlineEvents()->size(), 1);
        QVERIFY(states.last().at(0).toString().endsWith(" Ответ получен, событий: 1"));
        QVERIFY(poller->isReceiving());
    }

    // A record cut off by the end of its reply is not completed by the next
    // reply's bytes: the next request starts afresh.
    void recordCutByEndOfReply()
    {
        auto poller = startPoller();
        QVERIFY(poller);
        QSignalSpy states(poller.get(), &OnlineEventsThread::onlineEventsState);
        events.push(R"({"CameraID":"5","Eve)");
        QTRY_COMPARE_WITH_TIMEOUT(readsIn(states), 1, 10000);
        events.endReplies();
        // It lasted a while with data: the next request follows at once.
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        QCOMPARE(events.count(), 2);
        events.push(R"(ntSubjectID":"716"})" + nul() + R"({"CameraID":"6"})" + nul());
        QTRY_COMPARE_WITH_TIMEOUT(poller->getOnlineEvents()->size(), 1, 10000);
        QCOMPARE(texts(*poller->getOnlineEvents()), QStringList{R"({"CameraID":"6"})"});
    }

    // Replies that end at once and failed requests are asked again after a
    // pause, never in a tight loop, and the poll goes on. The log names the
    // failure without the request's address or the session id.
    void noTightLoop_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("window_ms");
        QTest::addColumn<int>("perAttempt");
        QTest::addColumn<bool>("doubling");
        QTest::addColumn<QString>("logged");
        // A second between requests.
        QTest::newRow("empty replies") << int(Mode::Empty) << 10000 << 1 << false << QString();
        QTest::newRow("redirects") << int(Mode::Redirect) << 5000 << 1 << false << QString("HTTP status 302");
        // Requests at 0, 1, 3 and 7 s (then 15 s).
        QTest::newRow("HTTP errors") << int(Mode::HttpError) << 10000 << 1 << true << QString("HTTP status 500");
        // Qt's network layer sends a request once more by itself when its
        // connection closes before any answer: two connections per attempt.
        QTest::newRow("connection dropped") << int(Mode::Drop) << 5000 << 2 << false << QString("RemoteHostClosedError");
    }

    void noTightLoop()
    {
        QFETCH(int, mode);
        QFETCH(int, window_ms);
        QFETCH(int, perAttempt);
        QFETCH(bool, doubling);
        QFETCH(QString, logged);
        events.setMode(Mode(mode));
        events.clearRequests();
        LogCapture::lines().clear();
        {
            LogCapture capture;
            OnlineEventsThread poller;
            poller.start();
            QTest::qWait(window_ms); // the window the requests are watched in
            // The pauses between the attempts, as the server saw them: a
            // loaded machine only makes them longer.
            const QList<fakeevents::Request> requests = events.requests();
            QVERIFY2(requests.size() >= 2, qPrintable(QString::number(requests.size())));
            QStringList times;
            for (const fakeevents::Request& request : requests)
                times << QString::number(request.at_ms);
            int pause_ms = 1000;
            for (int i = perAttempt; i < requests.size(); i += perAttempt) {
                // 5 % for the two clocks' grain.
                QVERIFY2(requests.at(i).at_ms - requests.at(i - perAttempt).at_ms >= pause_ms * 95 / 100,
                         qPrintable(times.join(' ')));
                if (doubling)
                    pause_ms *= 2;
            }
            QVERIFY(poller.isPolling());
            QVERIFY(poller.getOnlineEvents()->isEmpty());
        }
        const QString log = LogCapture::lines().join('\n');
        QVERIFY2(!log.contains(APIClient::getSessionID()), qPrintable(log));
        QVERIFY2(!log.contains("event/online"), qPrintable(log));
        QVERIFY2(log.contains(logged), qPrintable(log));
    }

    // Polling resumes by itself once the server answers again.
    void resumesWhenServerIsBack_data()
    {
        QTest::addColumn<bool>("serverAway");
        QTest::newRow("error answers") << false;
        QTest::newRow("server gone and back") << true;
    }

    void resumesWhenServerIsBack()
    {
        QFETCH(bool, serverAway);
        auto poller = startPoller();
        QVERIFY(poller);
        if (serverAway) {
            events.shutdown();
            // Refused connections for a while (requests at +1 s and +3 s).
            QTest::qWait(2500);
            QVERIFY(events.start());
        } else {
            events.queueModes({Mode::HttpError, Mode::HttpError});
            events.endReplies();
        }
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 20000);
        QVERIFY(poller->isPolling());
        events.push(R"({"CameraID":"3"})" + nul());
        QTRY_COMPARE_WITH_TIMEOUT(texts(*poller->getOnlineEvents()), QStringList{R"({"CameraID":"3"})"}, 10000);
    }

    // stop() ends the poll for good; start() replaces the pending request.
    void stopAndRestart()
    {
        auto poller = startPoller();
        QVERIFY(poller);
        QSignalSpy states(poller.get(), &OnlineEventsThread::onlineEventsState);
        events.push(R"({"CameraID":"3"})" + nul());
        QTRY_VERIFY_WITH_TIMEOUT(poller->isReceiving(), 10000);

        poller->start();
        QTRY_COMPARE_WITH_TIMEOUT(events.count(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        QVERIFY(!poller->isReceiving());
        QVERIFY(states.size() >= 3);
        QVERIFY(states.at(states.size() - 2).at(0).toString().endsWith(" Запрос завершен"));
        QVERIFY(states.last().at(0).toString().endsWith(" Начало запроса"));

        states.clear();
        poller->stop();
        QCOMPARE(states.size(), 1);
        QVERIFY(states.at(0).at(0).toString().endsWith(" Запрос завершен"));
        QVERIFY(!poller->isPolling());
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
        // Nothing more is asked (a renewed request would come within 1 s).
        QTest::qWait(1500);
        QCOMPARE(events.count(), 2);
        // The events already collected stay for their consumers.
        QCOMPARE(poller->getOnlineEvents()->size(), 1);
    }

    // An account without an online-event server: no request at all.
    void noServerNoRequest()
    {
        QVERIFY(portallogin::logIn(portal, "no-events"));
        OnlineEventsThread poller;
        QSignalSpy states(&poller, &OnlineEventsThread::onlineEventsState);
        poller.start();
        QVERIFY(!poller.isPolling());
        QVERIFY(states.isEmpty());
        QTest::qWait(300); // proves nothing is asked
        QCOMPARE(events.count(), 0);
        QVERIFY(portallogin::logIn(portal));
    }
};

VANTREL_TEST_MAIN(TestOnlineEvents)
#include "tst_onlineevents.moc"
