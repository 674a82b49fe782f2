// The archive panel's events lists against the fake portal: the events
// button with and without a single camera, the panel's list following the
// timeline's thread, and in sensor mode the events filter dialog, the exact
// request it sends and the result list over the calendar.

#include "apiclient.h"
#include "archivehost.h"
#include "archivepanel.h"
#include "archivetestsupport.h"
#include "eventswidget.h"
#include "fakeportal.h"
#include "portallogin.h"
#include "messageboxes.h"
#include "testenv.h"
#include "testsettings.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QListWidget>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <memory>

using fakeportal::FakePortal;
using fakeportal::Request;
using namespace archivetest;

namespace {

const QDate kToday = QDate::currentDate();

QJsonObject portalEvent(quint64 id, int camera, const QDateTime& time)
{
    return QJsonObject{{"ID", double(id)},
                       {"CameraID", camera},
                       {"EventSubjectID", 126},
                       {"Time", double(time.toSecsSinceEpoch())},
                       {"Duration", int(id)}};
}

// An event of today at `time` (the tests run in UTC, the portal without offset).
QJsonObject today(quint64 id, int camera, const QTime& time)
{
    return portalEvent(id, camera, QDateTime(kToday, time, Qt::UTC));
}

QStringList rowsOf(EventsWidget* list)
{
    QStringList rows;
    auto* view = list ? list->findChild<QListWidget*>("events-list") : nullptr;
    for (int i = 0; view && i < view->count(); ++i)
        rows << view->item(i)->text();
    return rows;
}

// "text|data" of each entry of the camera choice.
QStringList choicesOf(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i) + "|" + combo->itemData(i).toString();
    return items;
}

QJsonArray groupedCameras()
{
    return QJsonArray{QJsonObject{{"CameraID", 11}, {"Name", "Вход"}, {"AccountObjectName", "Офис"}},
                      QJsonObject{{"CameraID", 12}, {"Name", "Склад"}},
                      QJsonObject{{"CameraID", 13}, {"Name", "Двор"}, {"AccountObjectName", "Офис"}},
                      QJsonObject{{"CameraID", 14}, {"Name", "<i>Гараж</i>"}, {"AccountObjectName", "База"}}};
}

} // namespace

class TestEventsPanel : public QObject
{
    Q_OBJECT

    FakePortal portal;
    archivetest::CameraHost host;

    // The panel as the main window holds it: a bar above the calendar.
    std::unique_ptr<ArchivePanel> makePanel() { return shownPanel(&host); }

    static EventsWidget* panelList(ArchivePanel& panel) { return panel.findChild<EventsWidget*>("panel-events"); }
    static EventsWidget* filterList(ArchivePanel& panel) { return panel.findChild<EventsWidget*>("filter-events"); }
    static QRect calendarArea(ArchivePanel& panel)
    {
        auto* calendar = panel.findChild<QCalendarWidget*>();
        return QRect(calendar->mapTo(&panel, QPoint(0, 0)), calendar->size());
    }

    // Requests of the events filter (the panel's own thread asks 100 at a time).
    QList<Request> filterRequests()
    {
        QList<Request> out;
        for (const Request& r : portal.requests("/api/getEvents"))
            if (r.field("Count") == "0")
                out << r;
        return out;
    }

    // The panel with a single camera playing today, its list shown and
    // filled from the timeline's thread with the portal's three events.
    std::unique_ptr<ArchivePanel> panelWithList()
    {
        portal.state().insert("events", QJsonArray{today(1, 5, QTime(9, 0)), today(2, 5, QTime(10, 0)),
                                                   today(3, 5, QTime(11, 0))});
        auto panel = makePanel();
        if (!panel)
            return nullptr;
        panel->translationTimeChanged(5, QDateTime(kToday, QTime(12, 0)), false);
        buttonWithTip(panel.get(), "События")->click();
        if (!QTest::qWaitFor([&] { return rowsOf(panelList(*panel)).size() == 3; }, 10000))
            return nullptr;
        return panel;
    }

    QDialog* openFilter(ArchivePanel& panel)
    {
        buttonWithTip(&panel, "События")->click();
        auto* dialog = panel.findChild<QDialog*>("events-filter-dialog");
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
        QVERIFY(portallogin::logIn(portal));
    }

    void init()
    {
        testsettings::clearClient();
        setSensorMode(false);
        portal.clearRequests();
        portal.state().insert("events", QJsonArray());
        host.cameras = groupedCameras();
    }

    // --- outside sensor mode ------------------------------------------------------------------------

    // Two clicks with a single camera show the timeline's events over the
    // calendar and hide them again; ShowEvents follows.
    void buttonTogglesTheList()
    {
        std::unique_ptr<ArchivePanel> panel = panelWithList();
        QVERIFY(panel);
        EventsWidget* list = panelList(*panel);
        QVERIFY(list->isVisible());
        QCOMPARE(list->geometry(), calendarArea(*panel));
        QCOMPARE(testsettings::client("ShowEvents").toBool(), true);
        QCOMPARE(rowsOf(list), (QStringList{"09:00:00, движение 1 с", "10:00:00, движение 2 с", "11:00:00, движение 3 с"}));
        buttonWithTip(panel.get(), "События")->click();
        QVERIFY(!list->isVisible());
        QCOMPARE(testsettings::client("ShowEvents").toBool(), false);
    }

    // Without a single camera the operator is told to choose one.
    void buttonWithoutCamera()
    {
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        MessageBoxCatcher boxes;
        buttonWithTip(panel.get(), "События")->click();
        QCOMPARE(boxes.titledTexts(), QStringList{"Ошибка|Чтобы посмотреть список событий, выберите одну из камер"});
        QVERIFY(!panelList(*panel)->isVisible());
        QVERIFY(!testsettings::client("ShowEvents").toBool());
    }

    // A row of the panel's list chooses its camera and time.
    void rowChoosesCameraAndTime()
    {
        std::unique_ptr<ArchivePanel> panel = panelWithList();
        QVERIFY(panel);
        QSignalSpy chosen(panel.get(), &ArchivePanel::cameraDateTimeSelected);
        auto* view = panelList(*panel)->findChild<QListWidget*>("events-list");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(view->item(1)).center());
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toInt(), 5);
        QCOMPARE(chosen[0][1].toDateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 kToday.toString("yyyy-MM-dd") + " 10:00:00");
    }

    void followsTheTimeline_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("latestYesterday");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("two new") << 2 << false
                                 << QStringList{"09:00:00, движение 1 с", "10:00:00, движение 2 с",
                                                "11:00:00, движение 3 с"};
        QTest::newRow("more than the timeline holds") << 5 << false << QStringList{"09:00:00, движение 1 с"};
        QTest::newRow("the newest again, same day") << 0 << false << QStringList{"11:00:00, движение 3 с"};
        QTest::newRow("the newest again, another day") << 0 << true
                                                       << QStringList{"09:00:00, движение 1 с",
                                                                      "08:00:00, движение 7 с"};
    }

    // With the timeline's [e1, e2, e3] and a list ending in e1, the new
    // events of a batch are appended; the newest coming again replaces the
    // last row of the same day.
    void followsTheTimeline()
    {
        QFETCH(int, count);
        QFETCH(bool, latestYesterday);
        QFETCH(QStringList, rows);
        std::unique_ptr<ArchivePanel> panel = panelWithList();
        QVERIFY(panel);
        EventsWidget* list = panelList(*panel);
        list->removeLatestEvent();
        list->removeLatestEvent();
        if (latestYesterday)
            list->insertLatestEvent(portalEvent(7, 5, QDateTime(kToday.addDays(-1), QTime(8, 0), Qt::UTC)), QString());
        panel->timelineNewEventsLoaded(count);
        QCOMPARE(rowsOf(list), rows);
    }

    // A hidden list does not follow the timeline.
    void hiddenListStays()
    {
        std::unique_ptr<ArchivePanel> panel = panelWithList();
        QVERIFY(panel);
        EventsWidget* list = panelList(*panel);
        panel->hideEvents();
        QCOMPARE(testsettings::client("ShowEvents").toBool(), true);
        list->removeLatestEvent();
        panel->timelineNewEventsLoaded(1);
        QCOMPARE(rowsOf(list).size(), 2);
    }

    // --- the events filter --------------------------------------------------------------------------

    // The camera choice: every camera, each group with its cameras
    // (indented), then the cameras in no group; texts stay as they are.
    void filterChoices()
    {
        setSensorMode(true);
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        QDialog* dialog = openFilter(*panel);
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QString("События"));
        auto* combo = dialog->findChild<QComboBox*>("cameras-filter");
        QCOMPARE(choicesOf(combo), (QStringList{"Все камеры|camera=-1", "База|object=0", "     <i>Гараж</i>|camera=3",
                                     "Офис|object=1", "     Вход|camera=0", "     Двор|camera=2",
                                     "Склад|camera=1"}));
        QCOMPARE(dialog->findChild<QDateTimeEdit*>("from-edit")->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 kToday.toString("yyyy-MM-dd") + " 00:00:00");
        QCOMPARE(dialog->findChild<QDateTimeEdit*>("to-edit")->dateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 kToday.toString("yyyy-MM-dd") + " 23:59:59");
        dialog->reject();
    }

    void filterRequest_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("cameraList");
        QTest::addColumn<QStringList>("rows");
        const QStringList all{"09:00:00, <i>Гараж</i>, движение 4 с", "09:00:00, Двор, движение 3 с",
                              "09:00:00, Склад, движение 2 с", "09:00:00, Вход, движение 1 с"};
        QTest::newRow("every camera") << 0 << "[0]" << all;
        QTest::newRow("a group, in its order") << 3 << "[11, 13]"
                                               << QStringList{"09:00:00, Двор, движение 3 с",
                                                              "09:00:00, Вход, движение 1 с"};
        QTest::newRow("one camera") << 6 << "[12]" << QStringList{"09:00:00, Склад, движение 2 с"};
        QTest::newRow("a camera of a group") << 2 << "[14]" << QStringList{"09:00:00, <i>Гараж</i>, движение 4 с"};
    }

    // "Показать" asks the portal for the chosen cameras and period and lists
    // the events of known, named cameras over the calendar; the dialog closes.
    void filterRequest()
    {
        QFETCH(int, choice);
        QFETCH(QString, cameraList);
        QFETCH(QStringList, rows);
        setSensorMode(true);
        const QDateTime at(QDate(2024, 3, 10), QTime(9, 0), Qt::UTC);
        portal.state().insert("events", QJsonArray{portalEvent(1, 11, at), portalEvent(2, 12, at), portalEvent(3, 13, at),
                                                   portalEvent(4, 14, at), portalEvent(5, 99, at),
                                                   portalEvent(6, 11, at.addDays(2))});
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        QDialog* dialog = openFilter(*panel);
        QVERIFY(dialog);
        dialog->findChild<QComboBox*>("cameras-filter")->setCurrentIndex(choice);
        // As typed: the editors hold the portal's readings.
        dialog->findChild<QDateTimeEdit*>("from-edit")->setDateTime(QDateTime(QDate(2024, 3, 10), QTime(8, 0), Qt::UTC));
        dialog->findChild<QDateTimeEdit*>("to-edit")->setDateTime(
            QDateTime(QDate(2024, 3, 11), QTime(20, 30, 15), Qt::UTC));
        portal.clearRequests();
        QTest::mouseClick(buttonWithText(dialog, "Показать"), Qt::LeftButton);

        const QList<Request> requests = filterRequests();
        QCOMPARE(requests.size(), 1);
        const Request& r = requests.first();
        QCOMPARE(r.field("CameraIDList"), cameraList);
        QCOMPARE(r.field("UpperDate"), QString("2024-03-11 20:30:15"));
        QCOMPARE(r.field("LowerDate"), QString("2024-03-10 08:00:00"));
        QCOMPARE(r.field("UpperID"), QString("0"));
        QCOMPARE(r.field("LowerID"), QString("0"));
        QCOMPARE(r.field("DatetimeOrder"), QString("1"));
        QCOMPARE(r.field("IsLight"), QString("0"));
        QVERIFY(!dialog->isVisible());
        EventsWidget* results = filterList(*panel);
        QVERIFY(results && results->isVisible());
        QCOMPARE(results->geometry(), calendarArea(*panel));
        QCOMPARE(rowsOf(results), rows);
        QVERIFY(!buttonWithTip(results, "Оповещать о новых событиях")->isVisible());
        QVERIFY(!results->isEventsThreadRunning());

        // A row of the results chooses its camera and time.
        QSignalSpy chosen(panel.get(), &ArchivePanel::cameraDateTimeSelected);
        auto* view = results->findChild<QListWidget*>("events-list");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(view->item(0)).center());
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][1].toDateTime().toString("yyyy-MM-dd HH:mm:ss"), QString("2024-03-10 09:00:00"));
    }

    // No events: an empty result list, and the dialog closes all the same.
    void filterWithoutEvents()
    {
        setSensorMode(true);
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        QDialog* dialog = openFilter(*panel);
        QVERIFY(dialog);
        QTest::mouseClick(buttonWithText(dialog, "Показать"), Qt::LeftButton);
        QCOMPARE(filterRequests().size(), 1);
        QVERIFY(!dialog->isVisible());
        QVERIFY(filterList(*panel)->isVisible());
        QCOMPARE(rowsOf(filterList(*panel)), QStringList());
    }

    void staleChoice_data()
    {
        QTest::addColumn<int>("choice");
        QTest::newRow("a camera no longer in the list") << 2;     // camera=3
        QTest::newRow("a group no longer there") << 3;            // object=1
    }

    // Entries made from an older camera list that name what the list no
    // longer has never become "every camera": nothing is asked, the operator
    // is told and chooses from the cameras of now.
    void staleChoice()
    {
        QFETCH(int, choice);
        setSensorMode(true);
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        QDialog* dialog = openFilter(*panel);
        QVERIFY(dialog);
        auto* combo = dialog->findChild<QComboBox*>("cameras-filter");
        combo->setCurrentIndex(choice);
        host.cameras = QJsonArray{groupedCameras().at(1), groupedCameras().at(3)};
        portal.clearRequests();
        MessageBoxCatcher boxes;
        QTest::mouseClick(buttonWithText(dialog, "Показать"), Qt::LeftButton);
        QCOMPARE(filterRequests().size(), 0);
        QCOMPARE(boxes.titles, QStringList{"Ошибка"});
        QVERIFY(dialog->isVisible());
        QCOMPARE(choicesOf(combo), (QStringList{"Все камеры|camera=-1", "База|object=0", "     <i>Гараж</i>|camera=1",
                                     "Склад|camera=0"}));
        dialog->reject();
    }

    // Once the filter's result list exists, events go to the list the
    // operator is looking at: to it while it is shown, to the panel's list
    // once it is closed (as after a switch to an account without sensor mode).
    void eventsGoToTheShownList()
    {
        setSensorMode(true);
        std::unique_ptr<ArchivePanel> panel = makePanel();
        QVERIFY(panel);
        QDialog* dialog = openFilter(*panel);
        QVERIFY(dialog);
        QTest::mouseClick(buttonWithText(dialog, "Показать"), Qt::LeftButton);
        EventsWidget* results = filterList(*panel);
        QVERIFY(results->isVisible());
        panel->insertLatestEvent(today(1, 11, QTime(9, 0)), "Вход");
        QCOMPARE(rowsOf(results), QStringList{"09:00:00, Вход, движение 1 с"});

        QTest::mouseClick(buttonWithTip(results, "Закрыть"), Qt::LeftButton);
        setSensorMode(false);
        portal.state().insert("events", QJsonArray{today(2, 5, QTime(10, 0))});
        panel->translationTimeChanged(5, QDateTime(kToday, QTime(12, 0)), false);
        buttonWithTip(panel.get(), "События")->click();
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(panelList(*panel)), QStringList{"10:00:00, движение 2 с"}, 10000);
        panel->insertLatestEvent(today(3, 5, QTime(10, 30)), QString());
        QCOMPARE(rowsOf(panelList(*panel)), (QStringList{"10:00:00, движение 2 с", "10:30:00, движение 3 с"}));
        QCOMPARE(rowsOf(results), QStringList{"09:00:00, Вход, движение 1 с"});
    }
};

VANTREL_TEST_MAIN(TestEventsPanel)
#include "tst_eventspanel.moc"
