// The portal's event threads against the fake portal: a burst of new events
// between two polls fetched completely, the sensor motion list, the offline
// cameras list through failed calls, the last events of cameras, and stops
// within the owners' waits.

#include "apiclient.h"
#include "archivetestsupport.h"
#include "eventsthread.h"
#include "fakeportal.h"
#include "portallogin.h"
#include "portaltime.h"
#include "queuedspy.h"
#include "testenv.h"

#include <QSignalSpy>

using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;
using archivetest::setSensorMode;

namespace {

const QDate kDay(2024, 3, 10);

QJsonObject record(quint64 id, int camera)
{
    const qint64 time = QDateTime(kDay, QTime(0, 0), Qt::UTC).toSecsSinceEpoch() + qint64(id) * 60;
    return QJsonObject{{"ID", double(id)}, {"CameraID", camera}, {"EventSubjectID", 126}, {"Time", double(time)},
                       {"Duration", 5}};
}

QList<quint64> idsOf(const QJsonArray& events)
{
    QList<quint64> ids;
    for (const QJsonValue& v : events)
        ids << quint64(v.toObject().value("ID").toDouble());
    return ids;
}

QList<quint64> range(quint64 first, quint64 last)
{
    QList<quint64> ids;
    for (quint64 id = first; id <= last; ++id)
        ids << id;
    return ids;
}

// Ends a thread as its owners do; false when it had to be terminated. The
// portal answers on this thread, so the wait keeps its events going.
bool endThread(PollingThread& thread, int wait_ms)
{
    thread.stop();
    thread.exit(0);
    if (QTest::qWaitFor([&] { return thread.isFinished(); }, wait_ms))
        return true;
    thread.terminate();
    thread.wait();
    return false;
}

} // namespace

class TestEventsThreads : public QObject
{
    Q_OBJECT

    FakePortal portal;

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
        QVERIFY(portallogin::logIn(portal));
    }

    void init()
    {
        portal.resetRoutes();
        portal.clearBehaviours();
        portal.clearRequests();
        portal.state().insert("events", QJsonArray());
        setSensorMode(false);
    }

    // --- EventsThread ------------------------------------------------------------------------------

    void burstBetweenPolls_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("burst");
        QTest::addColumn<QStringList>("lowerIDs");   // of the poll pages after the day load
        QTest::addColumn<QStringList>("upperIDs");
        // One camera: the newest stored event (10) comes again with the burst.
        QTest::newRow("one camera, 150") << 7 << 150 << QStringList{"10", "10"} << QStringList{"0", "60"};
        QTest::newRow("one camera, 99") << 7 << 99 << QStringList{"10"} << QStringList{"0"};
        // 200 new and the old one: a full second page, then a reply that is not full.
        QTest::newRow("one camera, 200") << 7 << 200 << QStringList{"10", "10", "10"}
                                         << QStringList{"0", "110", "10"};
        // All cameras ask from one above the newest: exactly 100 new fit one
        // page, whose oldest is the bound; nothing lies below it.
        QTest::newRow("all cameras, 150") << 0 << 150 << QStringList{"11", "11"} << QStringList{"0", "60"};
        QTest::newRow("all cameras, 100") << 0 << 100 << QStringList{"11"} << QStringList{"0"};
    }

    // More new events between two polls than one reply holds: the pages go
    // on below the oldest of each full reply until one is not full; all of
    // them are appended oldest first and reported together.
    void burstBetweenPolls()
    {
        QFETCH(int, camera);
        QFETCH(int, burst);
        QFETCH(QStringList, lowerIDs);
        QFETCH(QStringList, upperIDs);
        QJsonArray events;
        for (quint64 id = 1; id <= 10; ++id)
            events.append(record(id, camera == 0 ? int(id % 3) + 1 : camera));
        portal.state().insert("events", events);

        EventsThread thread(camera, kDay);
        thread.setPollPause(20, 1);
        QueuedSpy loaded(&thread, &EventsThread::newEventsLoaded);
        bool burstAdded = false;
        int quietPolls = 0;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            // The second poll finds the burst waiting (the first after the
            // day load reports at most 100).
            // (A request of the thread of the row before, stopped while it
            // waited, may still come in: it asks from another bound.)
            if (!burstAdded && r.field("LowerID") == lowerIDs.first() && ++quietPolls == 2) {
                burstAdded = true;
                QJsonArray all = portal.state().value("events").toArray();
                for (quint64 id = 11; id < 11 + quint64(burst); ++id)
                    all.append(record(id, camera == 0 ? int(id % 3) + 1 : camera));
                portal.state().insert("events", all);
            }
            return original(r);
        });
        thread.start();
        // The quiet poll of one camera reports 0 (its newest came again).
        const auto reported = [&] {
            QList<int> counts;
            for (const QList<QVariant>& signal : loaded)
                if (signal.first().toInt() > 0)
                    counts << signal.first().toInt();
            return counts;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!reported().isEmpty(), 10000);
        QVERIFY(endThread(thread, 5000));

        QCOMPARE(reported().first(), burst);
        QCOMPARE(idsOf(thread.getEvents()), range(1, 10 + quint64(burst)));
        // One day page of 10, then the poll pages.
        const quint64 newest = 10 + quint64(burst) + (camera == 0 ? 1 : 0);
        QList<Request> polls;
        for (const Request& r : portal.requests("/api/getEvents"))
            if (r.field("LowerID") == lowerIDs.first() || r.field("LowerID") == QString::number(newest))
                polls << r;
        // The first, quiet poll.
        QVERIFY(!polls.isEmpty());
        polls.removeFirst();
        QVERIFY(polls.size() >= lowerIDs.size());
        for (int i = 0; i < lowerIDs.size(); ++i) {
            QCOMPARE(polls[i].field("LowerID"), lowerIDs[i]);
            QCOMPARE(polls[i].field("UpperID"), upperIDs[i]);
            QCOMPARE(polls[i].field("UpperDate"), kDay.addDays(365).toString("yyyy-MM-dd") + " 23:59:59");
            QCOMPARE(polls[i].field("LowerDate"), kDay.toString("yyyy-MM-dd") + " 00:00:00");
            QCOMPARE(polls[i].field("Count"), QString("100"));
            QCOMPARE(polls[i].field("IsLight"), QString("1"));
            QCOMPARE(polls[i].field("CameraIDList"), QString("[%1]").arg(camera));
        }
        // The next poll asks from the newest of the burst on.
        if (polls.size() > lowerIDs.size()) {
            QCOMPARE(polls[lowerIDs.size()].field("LowerID"), QString::number(newest));
            QCOMPARE(polls[lowerIDs.size()].field("UpperID"), QString("0"));
        }
    }

    void firstPollBounds_data()
    {
        QTest::addColumn<int>("camera");
        QTest::addColumn<int>("oldEvents");       // of the day, older than the program
        QTest::addColumn<bool>("firstPageFails");
        QTest::addColumn<int>("newEvents");       // begun since the start, waiting for the first poll
        QTest::addColumn<int>("reported");
        QTest::addColumn<int>("fromNothing");     // polls without a lower id
        QTest::addColumn<int>("kept");            // events the thread then holds
        QTest::newRow("day loaded, 150 new by the first poll") << 0 << 10 << false << 150 << 100 << 0 << 160;
        QTest::newRow("empty day, 150 new since the start") << 0 << 0 << false << 150 << 100 << 1 << 100;
        QTest::newRow("first day page fails") << 0 << 150 << true << 0 << 0 << 1 << 100;
        QTest::newRow("first day page fails, 3 new since the start") << 0 << 150 << true << 3 << 3 << 1 << 100;
        QTest::newRow("one camera, empty day, 2 new") << 7 << 0 << false << 2 << 2 << 1 << 2;
    }

    // The first poll after the day load reports at most the newest 100.
    // When the day load found nothing (an empty day, a failed first page)
    // the first poll takes one page, from which only the events begun since
    // the program started are new: the day's old ones are never announced.
    void firstPollBounds()
    {
        QFETCH(int, camera);
        QFETCH(int, oldEvents);
        QFETCH(bool, firstPageFails);
        QFETCH(int, newEvents);
        QFETCH(int, reported);
        QFETCH(int, fromNothing);
        QFETCH(int, kept);
        // A request a thread of a row before had under way comes in now.
        QTest::qWait(100);
        portal.clearRequests();
        // The portal's clock reads noon of the day: the program started
        // before it, after the day's old events.
        portal.state().insert("serverTime", kDay.toString("yyyy-MM-dd") + " 12:00:00");
        APIClient::getCurrentTime();
        QJsonArray events;
        for (quint64 id = 1; id <= quint64(oldEvents); ++id)
            events.append(record(id, camera == 0 ? int(id % 3) + 1 : camera));
        portal.state().insert("events", events);
        if (firstPageFails)
            archivetest::failRequests(portal, "/api/getEvents", 1);
        const QString pollUpper = kDay.addDays(365).toString("yyyy-MM-dd") + " 23:59:59";
        bool added = false;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (!added && r.field("UpperDate") == pollUpper && r.field("CameraIDList") == QString("[%1]").arg(camera)) {
                added = true;
                QJsonArray all = portal.state().value("events").toArray();
                for (int k = 1; k <= newEvents; ++k) {
                    QJsonObject fresh = record(quint64(oldEvents + k), camera == 0 ? k % 3 + 1 : camera);
                    fresh.insert("Time", double(QDateTime(kDay, QTime(12, 0), Qt::UTC).toSecsSinceEpoch() + k));
                    all.append(fresh);
                }
                portal.state().insert("events", all);
            }
            return original(r);
        });
        EventsThread thread(camera, kDay);
        thread.setPollPause(20, 1);
        QueuedSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1, 10000);
        QVERIFY(endThread(thread, 5000));

        QCOMPARE(loaded.first().first().toInt(), reported);
        const QList<quint64> ids = idsOf(thread.getEvents());
        const quint64 newest = quint64(oldEvents + newEvents);
        QCOMPARE(ids.mid(0, kept), range(newest - quint64(kept) + 1, newest));
        int polledFromNothing = 0;
        for (const Request& r : portal.requests("/api/getEvents"))
            polledFromNothing += r.field("UpperDate") == pollUpper && r.field("LowerID") == "0";
        QCOMPARE(polledFromNothing, fromNothing);
    }

    void portalMidnight_data()
    {
        QTest::addColumn<bool>("follows");
        QTest::newRow("following the portal's day") << true;
        QTest::newRow("one day for good") << false;
    }

    // A thread that follows the portal's day moves on at the portal's
    // midnight; its polls of the new day still ask from the old day, so
    // events of the old day's last seconds that reach the portal after the
    // move (at once, and several polls later) are fetched and reported, each
    // once. A thread of one day (the timeline's) keeps it.
    void portalMidnight()
    {
        QFETCH(bool, follows);
        QTest::qWait(100);
        portal.clearRequests();
        const QDate next = kDay.addDays(1);
        portal.state().insert("serverTime", kDay.toString("yyyy-MM-dd") + " 23:59:58");
        APIClient::getCurrentTime();
        const auto at = [](quint64 id, const QDate& day, const QTime& time) {
            QJsonObject event = record(id, 3);
            event.insert("Time", double(QDateTime(day, time, Qt::UTC).toSecsSinceEpoch()));
            return event;
        };
        portal.state().insert("events", QJsonArray{at(1, kDay, QTime(23, 0))});
        EventsThread thread(0, kDay);
        if (follows)
            thread.followPortalDay();
        thread.setPollPause(20, 1);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        // The first request the thread sends once it has moved.
        Request afterMove;
        int sinceMove = 0;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (thread.getDate() == next)
                ++sinceMove;
            QJsonArray all = portal.state().value("events").toArray();
            if (sinceMove == 1) {
                afterMove = r;
                all.append(at(2, kDay, QTime(23, 59, 59)));
                all.append(at(3, next, QTime(0, 0, 1)));
            }
            // Registered late: it began before midnight.
            if (sinceMove == 4)
                all.append(at(4, kDay, QTime(23, 59, 32)));
            portal.state().insert("events", all);
            return original(r);
        });
        thread.start();
        // Past the portal's midnight, with polls after it.
        QTRY_VERIFY_WITH_TIMEOUT(portaltime::today() == next, 10000);
        const int asked = portal.count("/api/getEvents");
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/getEvents") >= asked + 8, 10000);
        QVERIFY(endThread(thread, 5000));
        if (!follows) {
            QCOMPARE(thread.getDate(), kDay);
            QVERIFY(afterMove.path.isEmpty());
            for (const Request& r : portal.requests("/api/getEvents"))
                QCOMPARE(r.field("LowerDate"), kDay.toString("yyyy-MM-dd") + " 00:00:00");
            return;
        }
        QCOMPARE(thread.getDate(), next);
        QCOMPARE(afterMove.field("LowerDate"), kDay.toString("yyyy-MM-dd") + " 00:00:00");
        QCOMPARE(afterMove.field("UpperDate"), next.addDays(365).toString("yyyy-MM-dd") + " 23:59:59");
        int reported = 0;
        for (const QList<QVariant>& signal : loaded)
            reported += signal.first().toInt();
        QCOMPARE(reported, 3);
        QCOMPARE(idsOf(thread.getEvents()), (QList<quint64>{1, 2, 3, 4}));
        // Every poll of the new day asks from the old one, up to a year
        // after the new.
        for (const Request& r : portal.requests("/api/getEvents")) {
            QCOMPARE(r.field("LowerDate"), kDay.toString("yyyy-MM-dd") + " 00:00:00");
            if (r.field("UpperDate") != kDay.toString("yyyy-MM-dd") + " 23:59:59"
                && r.field("UpperDate") != kDay.addDays(365).toString("yyyy-MM-dd") + " 23:59:59")
                QCOMPARE(r.field("UpperDate"), next.addDays(365).toString("yyyy-MM-dd") + " 23:59:59");
        }
    }

    void sensorMotion_data()
    {
        QTest::addColumn<bool>("sensorMode");
        QTest::addColumn<bool>("motionFails");
        QTest::newRow("sensor mode") << true << false;
        QTest::newRow("sensor mode, the motion call fails") << true << true;
        QTest::newRow("sensor mode off") << false << false;
    }

    // After the day load and after every poll the motion list is reloaded in
    // sensor mode (a failed call empties it and still tells the receivers);
    // outside sensor mode nothing is asked.
    void sensorMotion()
    {
        QFETCH(bool, sensorMode);
        QFETCH(bool, motionFails);
        setSensorMode(sensorMode);
        portal.state().insert("sensorMotion", QJsonArray{3, 5});
        if (motionFails) {
            fakeportal::Behaviour failure;
            failure.kind = fakeportal::Behaviour::HttpError;
            portal.setBehaviour("/api/getMotionOnSensorCameras", failure);
        }
        // A camera no other test asks for: a request that a thread of an
        // earlier row sent before it was cut off may still come in.
        const int camera = 17;
        EventsThread thread(camera, kDay);
        thread.setPollPause(20, 1);
        QSignalSpy motion(&thread, &EventsThread::motionOnSensorCamerasLoaded);
        // Stopped from the portal while it answers the second poll: every
        // request already sent is answered, so none is cut in flight and the
        // reloads can be counted exactly.
        int asked = 0;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (r.field("CameraIDList") == QString("[%1]").arg(camera) && ++asked == 3)
                thread.stop();
            return original(r);
        });
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 10000);
        QCOMPARE(asked, 3);
        QJsonArray list;
        thread.getMotionOnSensorCameras(list);
        if (!sensorMode) {
            QCOMPARE(portal.count("/api/getMotionOnSensorCameras"), 0);
            QCOMPARE(motion.size(), 0);
            QVERIFY(list.isEmpty());
            return;
        }
        // One reload after the day load and one after each of the two polls.
        QCOMPARE(portal.count("/api/getMotionOnSensorCameras"), 3);
        QCOMPARE(motion.size(), 3);
        QCOMPARE(qvariant_cast<EventsThread*>(motion.first().first()), &thread);
        QCOMPARE(list, motionFails ? QJsonArray() : (QJsonArray{3, 5}));
    }

    // Stopped before it runs: no day load, one motion reload in sensor mode.
    void stopBeforeStart()
    {
        setSensorMode(true);
        EventsThread thread(0, kDay);
        QSignalSpy motion(&thread, &EventsThread::motionOnSensorCamerasLoaded);
        thread.stop();
        thread.start();
        // The portal answers on this thread: wait without blocking it.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
        QCOMPARE(portal.count("/api/getEvents"), 0);
        QCOMPARE(portal.count("/api/getMotionOnSensorCameras"), 1);
        QCOMPARE(motion.size(), 1);
    }

    // --- OfflineCamerasThread ----------------------------------------------------------------------

    // The list changes only when the portal answers: a failed call keeps the
    // last list, an answered empty list empties it.
    void offlineCameras()
    {
        const QJsonObject a{{"CameraID", 1}, {"LastNotAvailableDate", "2024-03-10 10:00:00"}};
        const QJsonObject b{{"CameraID", 2}, {"LastNotAvailableDate", "2024-03-10 11:00:00"}};
        const QJsonObject c{{"CameraID", 3}, {"LastNotAvailableDate", "2024-03-10 12:00:00"}};
        const QList<Reply> replies{Reply::json(QJsonArray{a, b}), Reply::raw("down", 500),
                                   Reply::raw("not json", 200), Reply::json(QJsonArray{c}), Reply::json(QJsonArray()),
                                   Reply::json(QJsonArray{a})};
        OfflineCamerasThread thread;
        thread.setPollPause(20, 1);
        // What the list held when each request came: the state after the
        // reply before it.
        QList<QJsonArray> seen;
        portal.setRoute("/api/GetUnavailableCameras", [&](const Request&) {
            seen << thread.getOfflineCameras();
            return seen.size() <= replies.size() ? replies.at(seen.size() - 1) : Reply::json(QJsonArray());
        });
        QSignalSpy loaded(&thread, &OfflineCamerasThread::newOfflineCamerasLoaded);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() > replies.size(), 10000);
        QVERIFY(endThread(thread, 1000));
        const QList<QJsonArray> expected{QJsonArray(),      QJsonArray{a, b}, QJsonArray{a, b}, QJsonArray{a, b},
                                         QJsonArray{c},     QJsonArray(),     QJsonArray{a}};
        QCOMPARE(seen.mid(0, expected.size()), expected);
        QList<int> counts;
        for (const QList<QVariant>& signal : loaded)
            counts << signal.first().toInt();
        QCOMPARE(counts.mid(0, 4), (QList<int>{2, 1, 0, 1}));
    }

    // Stops end the sleeps at once: each thread, stopped in its minute's
    // pause, returns within its owner's wait.
    void stopDuringPause()
    {
        EventsThread events(7, kDay);
        OfflineCamerasThread offline;
        LastEventsThread last({7});
        events.start();
        offline.start();
        last.start();
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/getEvents") >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetUnavailableCameras") >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetLastEventsOfCameras") >= 2, 10000);
        QVERIFY(endThread(offline, 1000));
        QVERIFY(endThread(events, 5000));
        QVERIFY(endThread(last, 5000));
    }

    // --- LastEventsThread --------------------------------------------------------------------------

    // The finish time of each camera's last event (a later record of the
    // same camera wins); the signal comes after the first load only.
    void lastEvents()
    {
        const qint64 t1 = QDateTime(kDay, QTime(10, 0), Qt::UTC).toSecsSinceEpoch();
        int calls = 0;
        portal.setRoute("/api/GetLastEventsOfCameras", [&](const Request&) {
            ++calls;
            if (calls == 1)
                return Reply::json(QJsonArray{QJsonObject{{"CameraID", 4}, {"FinishTime", double(t1)}},
                                              QJsonObject{{"CameraID", 2}, {"FinishTime", double(t1 + 60)}},
                                              QJsonObject{{"CameraID", 4}, {"FinishTime", double(t1 + 120)}}});
            return Reply::json(QJsonArray{QJsonObject{{"CameraID", 2}, {"FinishTime", double(t1 + 600)}}});
        });
        LastEventsThread thread({2, 4});
        thread.setPollPause(20, 1);
        QSignalSpy loaded(&thread, &LastEventsThread::lastEventsLoaded);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(calls >= 3, 10000);
        QVERIFY(endThread(thread, 5000));
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(portal.requests("/api/GetLastEventsOfCameras").first().field("CameraIDList"), QString("[2, 4]"));
        const QMap<QDateTime, int> expected{{QDateTime::fromSecsSinceEpoch(t1 + 60), 2},
                                            {QDateTime::fromSecsSinceEpoch(t1 + 120), 4},
                                            {QDateTime::fromSecsSinceEpoch(t1 + 600), 2}};
        QCOMPARE(thread.getLastEvents(), expected);
    }
};

VANTREL_TEST_MAIN(TestEventsThreads)
#include "tst_eventsthreads.moc"
