// The events panel, its new-events window and the events filter on a
// machine whose date is a day ahead of the portal's or a day behind it. The
// test runs in two zones far from the portal's UTC+3 (UTC+14 and UTC-12); the
// portal's clock is set so that each row has the machine's date on the other
// side of the portal's. What must hold: the panel asks nothing before the
// portal has told its time, every request carries the portal's day, the old
// events of that day are never announced (also when the first day page
// fails), a burst of new ones is announced exactly once each with the
// portal's times, the thread moves on at the portal's midnight, and the
// filter's period defaults to the portal's day.

#include "apiclient.h"
#include "archivepanel.h"
#include "archivetestsupport.h"
#include "eventswidget.h"
#include "fakeportal.h"
#include "portallogin.h"
#include "portaltime.h"
#include "testenv.h"
#include "testsettings.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <memory>

using fakeportal::FakePortal;
using fakeportal::Request;
using archivetest::setSensorMode;

namespace {

const int kOffset = 10800;   // the portal's UTC+3

// Unix seconds of a reading of the portal's wall clock.
qint64 unixOf(const QDate& day, const QTime& time)
{
    return QDateTime(day, time, Qt::UTC).toSecsSinceEpoch() - kOffset;
}

QJsonObject portalEvent(quint64 id, int camera, const QDate& day, const QTime& time)
{
    return QJsonObject{{"ID", double(id)},
                       {"CameraID", camera},
                       {"EventSubjectID", 126},
                       {"Time", double(unixOf(day, time))},
                       {"Duration", 7}};
}

QString text(const QDate& day)
{
    return day.toString("yyyy-MM-dd");
}

QDialog* newEventsWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "new-events-window")
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

QStringList shownNewEvents()
{
    QDialog* window = newEventsWindow();
    if (!window || !window->isVisible())
        return {};
    QStringList rows;
    auto* list = window->findChild<QListWidget*>("new-events-list");
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

} // namespace

class TestEventsPortalDay : public QObject
{
    Q_OBJECT

    FakePortal portal;
    archivetest::CameraHost host;

    // Event IDs of the current test start here.
    quint64 base = 0;
    quint64 id(int k) const { return base + quint64(k); }

    // The portal's clock reads `time` of `day` at its next answer.
    void setPortalClock(const QDate& day, const QTime& time)
    {
        portal.state().insert("serverTime", text(day) + time.toString(" HH:mm:ss"));
    }

    void addEvents(const QJsonArray& more)
    {
        QJsonArray all = portal.state().value("events").toArray();
        for (const QJsonValue& v : more)
            all.append(v);
        portal.state().insert("events", all);
    }

    QList<Request> pollsFrom(quint64 lowerID)
    {
        QList<Request> polls;
        for (const Request& r : portal.requests("/api/getEvents"))
            if (r.field("LowerID") == QString::number(lowerID))
                polls << r;
        return polls;
    }

    // Every request of the panel's thread asks within the portal's day:
    // day pages up to its end, polls up to a year later; both from its start.
    void verifyRequestsOnDay(const QDate& day)
    {
        const QList<Request> requests = portal.requests("/api/getEvents");
        QVERIFY(!requests.isEmpty());
        for (const Request& r : requests) {
            QCOMPARE(r.field("CameraIDList"), QString("[0]"));
            QCOMPARE(r.field("LowerDate"), text(day) + " 00:00:00");
            const bool dayPage = r.field("LowerID") == "0" && r.field("UpperDate") == text(day) + " 23:59:59";
            if (!dayPage)
                QCOMPARE(r.field("UpperDate"), text(day.addDays(365)) + " 23:59:59");
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
        portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}, {"Name", "Вход"}},
                                                    QJsonObject{{"CameraID", 2}, {"Name", "Склад"}}});
        portal.state().insert("timeOffset", kOffset);
        host.cameras = portal.state().value("cameras").toArray();
        QVERIFY(portallogin::logIn(portal));
        // The zones the test is meant for.
        const int machineOffset = QDateTime::currentDateTime().offsetFromUtc();
        QVERIFY2(qAbs(machineOffset - kOffset) >= 10 * 3600, "run with TZ=Etc/GMT-14 or TZ=Etc/GMT+12");
    }

    void init()
    {
        base += 10000;
        testsettings::clearClient();
        testsettings::setClient("event-notification", true);
        setSensorMode(false);
        portaltime::reset();
        portal.resetRoutes();
        portal.clearBehaviours();
        portal.clearRequests();
        portal.state().insert("events", QJsonArray());
    }

    void cleanup()
    {
        // A request a stopped thread had under way comes in now, not in the
        // next test, and meets no route of the test that has ended.
        portal.resetRoutes();
        QTest::qWait(200);
    }

    void days_data()
    {
        QTest::addColumn<int>("shift");   // the portal's day after the machine's
        QTest::newRow("machine a day ahead") << -1;
        QTest::newRow("machine a day behind") << 1;
    }

    // Until the portal has told its time (a failed answer tells nothing) the
    // panel asks for no events. The batch that waits on the portal for its
    // first poll is then announced with the portal's times.
    void waitsForThePortalsTime_data() { days_data(); }
    void waitsForThePortalsTime()
    {
        QFETCH(int, shift);
        const QDate day = QDate::currentDate().addDays(shift);
        setPortalClock(day, QTime(12, 0));
        portal.state().insert("events", QJsonArray{portalEvent(id(1), 1, day, QTime(9, 0))});
        archivetest::failRequests(portal, "/api/getCurrentTime", 1);
        bool batchAdded = false;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (!batchAdded && r.field("LowerID") == QString::number(id(2))) {
                batchAdded = true;
                addEvents({portalEvent(id(2), 1, day, QTime(12, 0, 1)), portalEvent(id(3), 2, day, QTime(12, 0, 2))});
            }
            return original(r);
        });

        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), false);
        QVERIFY(panel.isEventsThreadWaiting());
        QVERIFY(!panel.isEventsThreadRunning());
        APIClient::getCurrentTime();
        QVERIFY(!portaltime::isKnown());
        // Nothing may be asked while the portal's time is unknown.
        QTest::qWait(300);
        QCOMPARE(portal.count("/api/getEvents"), 0);
        QVERIFY(panel.isEventsThreadWaiting());

        APIClient::getCurrentTime();
        QVERIFY(portaltime::isKnown());
        QCOMPARE(portaltime::today(), day);
        QVERIFY(panel.isEventsThreadRunning());
        QVERIFY(!panel.isEventsThreadWaiting());
        const QString shown = day.toString("dd.MM.yyyy");
        QTRY_COMPARE_WITH_TIMEOUT(shownNewEvents(), (QStringList{"Вход: движение [12:00:01 " + shown + "]",
                                                                 "Склад: движение [12:00:02 " + shown + "]"}),
                                  10000);
        verifyRequestsOnDay(day);

        // Rows of the list show the portal's day and time too.
        panel.insertLatestEvent(portalEvent(id(3), 2, day, QTime(12, 0, 2)), "Склад");
        QCOMPARE(panel.findChild<QLabel*>("events-title")->text(), "События: " + shown);
        QCOMPARE(panel.findChild<QListWidget*>("events-list")->item(0)->text(), QString("12:00:02, Склад, движение 7 с"));
        QCOMPARE(panel.getLatestEventTime().toString("yyyy-MM-dd HH:mm:ss"), text(day) + " 12:00:02");
    }

    void startUp_data()
    {
        QTest::addColumn<int>("shift");
        QTest::addColumn<bool>("firstPageFails");
        QTest::newRow("machine a day ahead") << -1 << false;
        QTest::newRow("machine a day behind") << 1 << false;
        QTest::newRow("machine a day ahead, first day page fails") << -1 << true;
        QTest::newRow("machine a day behind, first day page fails") << 1 << true;
    }

    // At start-up none of the day's old events is announced: neither those
    // the day load brings (150, two pages and a half) nor, when the first
    // day page fails, the newest 100 of them that the first poll brings. A
    // burst of new events afterwards is announced exactly once each.
    void startUp()
    {
        QFETCH(int, shift);
        QFETCH(bool, firstPageFails);
        const QDate day = QDate::currentDate().addDays(shift);
        setPortalClock(day, QTime(12, 0));
        QJsonArray events;
        // The day before the portal's (the machine's day when it is behind).
        for (int k = 1; k <= 20; ++k)
            events.append(portalEvent(id(k), 2, day.addDays(-1), QTime(20, 0).addSecs(k * 60)));
        for (int k = 21; k <= 170; ++k)
            events.append(portalEvent(id(k), k % 2 + 1, day, QTime(0, 0).addSecs(k * 60)));
        portal.state().insert("events", events);
        if (firstPageFails)
            archivetest::failRequests(portal, "/api/getEvents", 1);
        // As at start-up: the panel first, then the portal's time.
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), false);
        panel.setPollPause(50, 1);
        APIClient::getCurrentTime();
        QVERIFY(panel.isEventsThreadRunning());
        // Two polls from above the newest: what the start-up brought has been
        // handled by then.
        QTRY_VERIFY_WITH_TIMEOUT(pollsFrom(id(171)).size() >= 2, 10000);
        QApplication::processEvents();
        QCOMPARE(shownNewEvents(), QStringList());
        if (firstPageFails) {
            // One poll from nothing, one page: no walk through the day.
            int fromNothing = 0;
            for (const Request& r : portal.requests("/api/getEvents"))
                fromNothing += r.field("LowerID") == "0" && r.field("UpperDate") != text(day) + " 23:59:59";
            QCOMPARE(fromNothing, 1);
        }

        QJsonArray burst;
        QStringList expected;
        for (int k = 0; k < 5; ++k) {
            const QTime at = QTime(12, 0, 1).addSecs(k);
            burst.append(portalEvent(id(171 + k), k % 2 + 1, day, at));
            expected << QString("%1: движение [%2 %3]")
                            .arg(k % 2 ? "Склад" : "Вход", at.toString("HH:mm:ss"), day.toString("dd.MM.yyyy"));
        }
        addEvents(burst);
        QTRY_COMPARE_WITH_TIMEOUT(shownNewEvents(), expected, 10000);
        // Later polls bring nothing again.
        QTRY_VERIFY_WITH_TIMEOUT(pollsFrom(id(176)).size() >= 3, 10000);
        QApplication::processEvents();
        QCOMPARE(shownNewEvents(), expected);
        verifyRequestsOnDay(day);
        newEventsWindow()->close();
    }

    // At the portal's midnight the thread moves to the new day. Its polls
    // still reach back to the old day: an event of its last seconds that
    // only reached the portal after midnight is announced with the first of
    // the new day, each once.
    void movesAtPortalMidnight_data() { days_data(); }
    void movesAtPortalMidnight()
    {
        QFETCH(int, shift);
        const QDate day = QDate::currentDate().addDays(shift);
        const QDate next = day.addDays(1);
        setPortalClock(day, QTime(23, 59, 58));
        portal.state().insert("events", QJsonArray{portalEvent(id(1), 1, day, QTime(23, 0))});
        bool added = false;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (!added && r.field("LowerID") == QString::number(id(2)) && portaltime::today() == next
                && r.field("LowerDate") == text(day) + " 00:00:00") {
                added = true;
                addEvents({portalEvent(id(2), 1, day, QTime(23, 59, 59)), portalEvent(id(3), 2, next, QTime(0, 0, 1))});
            }
            return original(r);
        });
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), false);
        panel.setPollPause(50, 1);
        APIClient::getCurrentTime();
        QTRY_VERIFY_WITH_TIMEOUT(added, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(shownNewEvents(),
                                  (QStringList{"Вход: движение [23:59:59 " + day.toString("dd.MM.yyyy") + "]",
                                               "Склад: движение [00:00:01 " + next.toString("dd.MM.yyyy") + "]"}),
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(pollsFrom(id(4)).size() >= 3, 10000);
        QCOMPARE(shownNewEvents().size(), 2);
        // Every request asks from the old day; once the thread has moved,
        // up to a year after the new one.
        bool moved = false;
        for (const Request& r : portal.requests("/api/getEvents")) {
            QCOMPARE(r.field("LowerDate"), text(day) + " 00:00:00");
            if (r.field("UpperDate") == text(next.addDays(365)) + " 23:59:59") {
                moved = true;
                QVERIFY(r.field("LowerID").toULongLong() >= id(2));
            } else {
                QVERIFY2(!moved, qPrintable("back to the old day's upper bound: " + r.field("UpperDate")));
            }
        }
        QVERIFY(moved);
        // A later event of the new day comes as usual.
        addEvents({portalEvent(id(4), 1, next, QTime(0, 0, 30))});
        QTRY_COMPARE_WITH_TIMEOUT(shownNewEvents().size(), 3, 10000);
        newEventsWindow()->close();
    }

    // Events of the old day's last seconds that the portal registers well
    // after its midnight, several polls after the move and between events
    // of the new day, are each announced exactly once, in the order the
    // portal registered them.
    void lateOldDayEvents_data() { days_data(); }
    void lateOldDayEvents()
    {
        QFETCH(int, shift);
        const QDate day = QDate::currentDate().addDays(shift);
        const QDate next = day.addDays(1);
        setPortalClock(day, QTime(23, 59, 59));
        portal.state().insert("events", QJsonArray{portalEvent(id(1), 1, day, QTime(23, 0))});
        // The k-th poll after the move registers one event: old-day ones at
        // the 2nd, 4th, 5th and 7th, new-day ones at the 3rd and 6th.
        const QMap<int, QTime> oldDay{{2, QTime(23, 59, 32)}, {4, QTime(23, 58, 10)}, {5, QTime(23, 59, 59)},
                                      {7, QTime(23, 59, 40)}};
        const QMap<int, QTime> newDay{{3, QTime(0, 0, 2)}, {6, QTime(0, 0, 4)}};
        QStringList expected;
        int sinceMove = 0;
        quint64 nextID = id(2);
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (r.field("UpperDate") == text(next.addDays(365)) + " 23:59:59") {
                ++sinceMove;
                const bool old = oldDay.contains(sinceMove);
                if (old || newDay.contains(sinceMove)) {
                    const QDate on = old ? day : next;
                    const QTime at = old ? oldDay.value(sinceMove) : newDay.value(sinceMove);
                    const int camera = int(nextID % 2) + 1;
                    addEvents({portalEvent(nextID++, camera, on, at)});
                    expected << QString("%1: движение [%2 %3]")
                                    .arg(camera == 1 ? "Вход" : "Склад", at.toString("HH:mm:ss"),
                                         on.toString("dd.MM.yyyy"));
                }
            }
            return original(r);
        });
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), false);
        panel.setPollPause(50, 1);
        APIClient::getCurrentTime();
        // Well after the last registration: every poll has brought its reply.
        QTRY_VERIFY_WITH_TIMEOUT(sinceMove >= 12, 15000);
        QApplication::processEvents();
        QCOMPARE(expected.size(), 6);
        QTRY_COMPARE_WITH_TIMEOUT(shownNewEvents(), expected, 5000);
        // Later polls bring none of them again.
        QTRY_VERIFY_WITH_TIMEOUT(sinceMove >= 15, 10000);
        QApplication::processEvents();
        QCOMPARE(shownNewEvents(), expected);
        newEventsWindow()->close();
    }

    // The filter's period is the portal's day, and "Показать" with it asks
    // for that day.
    void filterOnPortalDay_data() { days_data(); }
    void filterOnPortalDay()
    {
        QFETCH(int, shift);
        const QDate day = QDate::currentDate().addDays(shift);
        setPortalClock(day, QTime(12, 0));
        APIClient::getCurrentTime();
        testsettings::setClient("event-notification", false);
        setSensorMode(true);
        std::unique_ptr<ArchivePanel> panel = archivetest::shownPanel(&host);
        QVERIFY(panel);
        buttonWithTip(panel.get(), "События")->click();
        auto* dialog = panel->findChild<QDialog*>("events-filter-dialog");
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->findChild<QDateTimeEdit*>("from-edit")->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 day.toString("yyyy-MM-dd") + " 00:00:00");
        QCOMPARE(dialog->findChild<QDateTimeEdit*>("to-edit")->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 day.toString("yyyy-MM-dd") + " 23:59:59");
        const QList<Request> filter = archivetest::showFiltered(portal, dialog);
        QCOMPARE(filter.size(), 1);
        QCOMPARE(filter[0].field("LowerDate"), text(day) + " 00:00:00");
        QCOMPARE(filter[0].field("UpperDate"), text(day) + " 23:59:59");
    }
};

VANTREL_TEST_MAIN(TestEventsPortalDay)
#include "tst_eventsportalday.moc"
