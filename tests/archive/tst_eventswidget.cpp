// The events panel on its own, on a private X server against the fake
// portal: the rows it lists and what choosing them says, the previous and
// next buttons, the bell and the close button, and the announcements of new
// events that its own thread finds (the "Новые события" window, the
// sensor-mode dialogs, the alert sound in a PulseAudio null sink).

#include "apiclient.h"
#include "archivetestsupport.h"
#include "eventswidget.h"
#include "fakeportal.h"
#include "portallogin.h"
#include "helper.h"
#include "pulsesink.h"
#include "testenv.h"
#include "testsettings.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using fakeportal::FakePortal;
using fakeportal::Request;
using archivetest::setSensorMode;

Q_DECLARE_METATYPE(QJsonObject)

namespace {

const QDate kToday = QDate::currentDate();

// Seconds of a reading of today (the tests run in UTC, the portal without offset).
qint64 todayAt(const QTime& time)
{
    return QDateTime(kToday, time, Qt::UTC).toSecsSinceEpoch();
}

QJsonObject portalEvent(quint64 id, int camera, int subject, const QTime& time, const QJsonObject& extra = {})
{
    QJsonObject record{{"ID", double(id)},           {"CameraID", camera}, {"EventSubjectID", subject},
                       {"Time", double(todayAt(time))}, {"Duration", 12}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QStringList rowsOf(QListWidget* list)
{
    QStringList rows;
    for (int i = 0; list && i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

QStringList labelsOf(QWidget* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

QDialog* newEventsWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "new-events-window")
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

QList<QDialog*> visibleEventDialogs(QWidget* panel)
{
    QList<QDialog*> dialogs;
    for (QDialog* dialog : panel->findChildren<QDialog*>("event-dialog")) {
        if (dialog->isVisible())
            dialogs << dialog;
    }
    return dialogs;
}

} // namespace

class TestEventsWidget : public QObject
{
    Q_OBJECT

    FakePortal portal;
    archivetest::CameraHost host;
    pulsesink::Server pulse;
    bool sound = false;

    // Event IDs of the current test start here: a request of the thread of
    // the test before, cut off as it was stopped, may still come in.
    quint64 base = 0;
    quint64 id(int k) const { return base + quint64(k); }

    // A panel with its thread running over today's events, polling every
    // 50 ms, once the day's load is over (the day holds one event, id(1)).
    std::unique_ptr<EventsWidget> runningPanel()
    {
        base += 1000;
        portal.state().insert("events", QJsonArray{portalEvent(id(1), 1, 126, QTime(0, 30))});
        auto panel = std::make_unique<EventsWidget>(&host, nullptr, Qt::WindowFlags(), true);
        panel->setPollPause(50, 1);
        panel->resize(300, 300);
        panel->show();
        portal.clearRequests();
        panel->startEventsThread();
        // Polls ask from one above the day's newest event.
        const bool polling = QTest::qWaitFor(
            [&] {
                for (const Request& r : portal.requests("/api/getEvents"))
                    if (r.field("LowerID") == QString::number(id(2)))
                        return true;
                return false;
            },
            10000);
        return polling ? std::move(panel) : nullptr;
    }

    void addEvents(const QJsonArray& more)
    {
        QJsonArray all = portal.state().value("events").toArray();
        for (const QJsonValue& v : more)
            all.append(v);
        portal.state().insert("events", all);
    }

private slots:
    void initTestCase()
    {
        // Own sound server before Qt Multimedia looks for devices.
        sound = pulsesink::available() && pulse.start(1);
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
        portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}, {"Name", "Вход"}},
                                                    QJsonObject{{"CameraID", 2}, {"Name", "<b>Склад</b>"}}});
        QVERIFY(portallogin::logIn(portal));
        // The panel's thread starts once the portal has told its time.
        APIClient::getCurrentTime();
        host.cameras = QJsonArray{QJsonObject{{"CameraID", 1}, {"Name", "Вход"}},
                                  QJsonObject{{"CameraID", 2}, {"Name", "<b>Склад</b>"}}};
    }

    void init()
    {
        testsettings::clearClient();
        setSensorMode(false);
        portal.clearBehaviours();
        portal.clearRequests();
        portal.state().insert("events", QJsonArray());
    }

    void cleanup()
    {
        if (QDialog* window = newEventsWindow())
            window->close();
    }

    // --- the list --------------------------------------------------------------------------------

    void rows_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("cameraRole");
        const QJsonObject motion = portalEvent(5, 1, 126, QTime(14, 5, 31));
        QTest::newRow("motion with camera") << motion << "Вход"
                                            << "14:05:31, Вход, движение 12 с" << QVariant(1);
        QJsonObject longMotion = motion;
        longMotion.insert("Duration", 1000000);
        QTest::newRow("a million seconds in exponent form") << longMotion << "" << "14:05:31, движение 1e+06 с"
                                                            << QVariant(1);
        QTest::newRow("unavailable") << portalEvent(6, 2, 121, QTime(8, 0, 0)) << "<b>Склад</b>"
                                     << "08:00:00, <b>Склад</b>, недоступна" << QVariant(2);
        QTest::newRow("message") << portalEvent(7, 1, 500, QTime(9, 1, 2), {{"Message2", "Дверь"}, {"Name", "Имя"}}) << ""
                                 << "09:01:02, Дверь" << QVariant(1);
        QTest::newRow("empty message: the name") << portalEvent(7, 1, 500, QTime(9, 1, 2), {{"Message2", ""}, {"Name", "Имя"}})
                                                 << "" << "09:01:02, Имя" << QVariant(1);
        QTest::newRow("neither: ends in a comma") << portalEvent(7, 1, 500, QTime(9, 1, 2)) << "" << "09:01:02, "
                                                  << QVariant(1);
        QTest::newRow("no camera") << portalEvent(8, 0, 500, QTime(10, 0, 0), {{"Name", "Общее"}}) << ""
                                   << "10:00:00, Общее" << QVariant();
        QJsonObject noTime = portalEvent(9, 1, 121, QTime(0, 0));
        noTime.remove("Time");
        QTest::newRow("no time: the epoch") << noTime << "" << "00:00:00, недоступна" << QVariant(1);
    }

    // Each row's text, its time and camera roles, and the title with the
    // day of the row added last.
    void rows()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, camera);
        QFETCH(QString, text);
        QFETCH(QVariant, cameraRole);
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), true);
        auto* title = panel.findChild<QLabel*>("events-title");
        QCOMPARE(title->text(), QString("Нет событий"));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        panel.insertLatestEvent(record, camera);
        auto* list = panel.findChild<QListWidget*>("events-list");
        QCOMPARE(rowsOf(list), QStringList{text});
        const QDateTime time = list->item(0)->data(Qt::UserRole).toDateTime();
        const QDate day = record.contains("Time") ? kToday : QDate(1970, 1, 1);
        QCOMPARE(time.toString("yyyy-MM-dd HH:mm:ss"), day.toString("yyyy-MM-dd ") + text.left(8));
        QCOMPARE(list->item(0)->data(Qt::UserRole + 1), cameraRole);
        QCOMPARE(title->text(), "События: " + day.toString("dd.MM.yyyy"));
        QCOMPARE(panel.getLatestEventTime(), time);
        // Clearing keeps the title; the last row goes, an empty list stays.
        panel.clearEvents();
        QCOMPARE(list->count(), 0);
        QCOMPARE(title->text(), "События: " + day.toString("dd.MM.yyyy"));
        QVERIFY(panel.getLatestEventTime().isNull());
        panel.removeLatestEvent();
        QCOMPARE(list->count(), 0);
    }

    void choosing_data()
    {
        QTest::addColumn<QString>("button");   // "" : a click on the row
        QTest::addColumn<int>("current");      // -1: none
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("chosen");       // -1: nothing happens
        QTest::newRow("click a camera's row") << "" << -1 << 3 << 1;
        QTest::newRow("click a row without camera") << "" << -1 << 3 << 2;
        QTest::newRow("previous, none current: the first") << "Предыдущее событие" << -1 << 3 << 0;
        QTest::newRow("previous on the first: nothing") << "Предыдущее событие" << 0 << 3 << -1;
        QTest::newRow("previous on the third") << "Предыдущее событие" << 2 << 3 << 1;
        QTest::newRow("next, none current: the first") << "Следующее событие" << -1 << 3 << 0;
        QTest::newRow("next on the first") << "Следующее событие" << 0 << 3 << 1;
        QTest::newRow("next on the last: nothing") << "Следующее событие" << 2 << 3 << -1;
        QTest::newRow("previous on an empty list") << "Предыдущее событие" << -1 << 0 << -1;
        QTest::newRow("next on an empty list") << "Следующее событие" << -1 << 0 << -1;
    }

    // A row with a camera says cameraDateTimeSelected, one without
    // dateTimeSelected, with the row's time; the previous and next buttons
    // choose a row as a click does.
    void choosing()
    {
        QFETCH(QString, button);
        QFETCH(int, current);
        QFETCH(int, rows);
        QFETCH(int, chosen);
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), true);
        panel.resize(300, 300);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QList<QJsonObject> records{portalEvent(1, 1, 126, QTime(1, 0)), portalEvent(2, 2, 121, QTime(2, 0)),
                                         portalEvent(3, 0, 500, QTime(3, 0))};
        for (int i = 0; i < rows; ++i)
            panel.insertLatestEvent(records[i], QString());
        auto* list = panel.findChild<QListWidget*>("events-list");
        if (current >= 0)
            list->setCurrentRow(current);
        QSignalSpy camera(&panel, &EventsWidget::cameraDateTimeSelected);
        QSignalSpy plain(&panel, &EventsWidget::dateTimeSelected);
        if (button.isEmpty()) {
            const QRect rect = list->visualItemRect(list->item(chosen));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        } else {
            QTest::mouseClick(buttonWithTip(&panel, button), Qt::LeftButton);
        }
        if (chosen < 0) {
            QCOMPARE(camera.size() + plain.size(), 0);
            QCOMPARE(list->currentRow(), current);
            return;
        }
        QCOMPARE(list->currentRow(), chosen);
        const QDateTime time = EventsWidget::eventTime(records[chosen]);
        const int cameraID = records[chosen].value("CameraID").toInt();
        if (cameraID > 0) {
            QCOMPARE(plain.size(), 0);
            QCOMPARE(camera.size(), 1);
            QCOMPARE(camera[0][0].toInt(), cameraID);
            QCOMPARE(camera[0][1].toDateTime(), time);
        } else {
            QCOMPARE(camera.size(), 0);
            QCOMPARE(plain.size(), 1);
            QCOMPARE(plain[0][0].toDateTime(), time);
        }
    }

    // --- bell, close, the thread -----------------------------------------------------------------

    void threadAtStart_data()
    {
        QTest::addColumn<bool>("notification");
        QTest::addColumn<bool>("sensorMode");
        QTest::addColumn<bool>("noThread");
        QTest::addColumn<bool>("running");
        QTest::newRow("bell on") << true << false << false << true;
        QTest::newRow("sensor mode") << false << true << false << true;
        QTest::newRow("neither") << false << false << false << false;
        QTest::newRow("bell on, no thread wanted") << true << false << true << false;
        QTest::newRow("sensor mode, no thread wanted") << false << true << true << false;
    }

    void threadAtStart()
    {
        QFETCH(bool, notification);
        QFETCH(bool, sensorMode);
        QFETCH(bool, noThread);
        QFETCH(bool, running);
        testsettings::setClient("event-notification", notification);
        setSensorMode(sensorMode);
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), noThread);
        QCOMPARE(panel.isEventsThreadRunning(), running);
        QCOMPARE(buttonWithTip(&panel, "Оповещать о новых событиях")->isChecked(), notification);
        if (running)
            QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/getEvents") > 0, 10000);
    }

    // The bell writes its state and starts or stops the thread; close writes
    // ShowEvents false and hides the panel.
    void bellAndClose()
    {
        testsettings::setClient("ShowEvents", true);
        EventsWidget panel(&host, nullptr, Qt::WindowFlags(), false);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!panel.isEventsThreadRunning());
        QPushButton* bell = buttonWithTip(&panel, "Оповещать о новых событиях");
        QTest::mouseClick(bell, Qt::LeftButton);
        QVERIFY(panel.isEventsThreadRunning());
        QCOMPARE(testsettings::client("event-notification").toBool(), true);
        QTest::mouseClick(bell, Qt::LeftButton);
        QVERIFY(!panel.isEventsThreadRunning());
        QCOMPARE(testsettings::client("event-notification").toBool(), false);
        QTest::mouseClick(buttonWithTip(&panel, "Закрыть"), Qt::LeftButton);
        QVERIFY(!panel.isVisible());
        QCOMPARE(testsettings::client("ShowEvents").toBool(), false);
        panel.showBellButton(false);
        panel.show();
        QVERIFY(!bell->isVisible());
    }

    // --- new events, ordinary mode -----------------------------------------------------------------

    void batchesThatShowNothing_data()
    {
        QTest::addColumn<bool>("sensorMode");
        QTest::addColumn<int>("count");
        QTest::newRow("ordinary, no events") << false << 0;
        QTest::newRow("ordinary, more than the thread holds") << false << 5;
        QTest::newRow("sensor, no events") << true << 0;
        QTest::newRow("sensor, more than the thread holds") << true << 5;
    }

    // A batch of nothing, or of more events than the thread holds, shows
    // nothing and plays nothing.
    void batchesThatShowNothing()
    {
        QFETCH(bool, sensorMode);
        QFETCH(int, count);
        setSensorMode(sensorMode);
        std::unique_ptr<EventsWidget> panel = runningPanel();
        QVERIFY(panel);
        std::unique_ptr<pulsesink::Recorder> recorder;
        if (sound) {
            recorder = std::make_unique<pulsesink::Recorder>();
            QVERIFY(recorder->start());
        }
        QVERIFY(QMetaObject::invokeMethod(panel.get(), "newEventsLoaded", Q_ARG(int, count)));
        QApplication::processEvents();
        QVERIFY(!newEventsWindow() || !newEventsWindow()->isVisible());
        QVERIFY(visibleEventDialogs(panel.get()).isEmpty());
        if (sound) {
            // Silence is all there is to wait for; a sound would start
            // within 2.5 s.
            const QByteArray pcm = recorder->recordLoud(1, 4000);
            QCOMPARE(pulsesink::Recorder::loudSamples(pcm), 0);
        }
    }

    // New events open the "Новые события" window with one row per event and
    // play the alert; while it is open a further batch adds to it; a double
    // click closes it and chooses the event's camera and time. Events to be
    // shown on the player are handed on, copied by the receiver.
    void newEventsWindowCollects()
    {
        std::unique_ptr<EventsWidget> panel = runningPanel();
        QVERIFY(panel);
        QList<QJsonObject> custom;
        connect(panel.get(), &EventsWidget::customEventLoaded, this,
                [&](QJsonObject* record) { custom << *record; });
        std::unique_ptr<pulsesink::Recorder> recorder;
        if (sound) {
            recorder = std::make_unique<pulsesink::Recorder>();
            QVERIFY(recorder->start());
        }
        addEvents({portalEvent(id(2), 1, 126, QTime(14, 5, 31)), portalEvent(id(3), 2, 121, QTime(14, 6, 0)),
                   portalEvent(id(4), 7, 500, QTime(14, 7, 0), {{"Message2", "Тревога"}, {"Visualize", 1}})});
        QTRY_VERIFY_WITH_TIMEOUT(newEventsWindow() && newEventsWindow()->isVisible(), 10000);
        QDialog* window = newEventsWindow();
        auto* list = window->findChild<QListWidget*>("new-events-list");
        const QString day = kToday.toString("dd.MM.yyyy");
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(list),
                                  (QStringList{"Вход: движение [14:05:31 " + day + "]",
                                               "<b>Склад</b>: недоступна [14:06:00 " + day + "]",
                                               "Тревога [14:07:00 " + day + "]"}),
                                  10000);
        QCOMPARE(window->windowTitle(), QString("Новые события"));
        QVERIFY(window->isModal());
        QCOMPARE(window->size(), QSize(600, 300));
        QCOMPARE(custom.size(), 1);
        QCOMPARE(quint64(custom[0].value("ID").toDouble()), id(4));
        if (sound) {
            const QByteArray pcm = recorder->recordLoud(1000, 10000);
            QVERIFY2(pulsesink::Recorder::loudSamples(pcm) >= 1000, "the alert was not heard");
        }

        addEvents({portalEvent(id(5), 1, 126, QTime(15, 0)), portalEvent(id(6), 1, 126, QTime(15, 1))});
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 5, 10000);

        QSignalSpy chosen(panel.get(), &EventsWidget::cameraDateTimeSelected);
        // A double click as the operator makes it: a click, then the second press.
        const QPoint row = list->visualItemRect(list->item(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(chosen.size(), 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toInt(), 2);
        QCOMPARE(chosen[0][1].toDateTime().toString("yyyy-MM-dd HH:mm:ss"),
                 kToday.toString("yyyy-MM-dd") + " 14:06:00");
        QVERIFY(!window->isVisible());

        // Closed, the window starts afresh with the next batch.
        addEvents({portalEvent(id(7), 1, 126, QTime(16, 0))});
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10000);
        QCOMPARE(rowsOf(list), QStringList{"Вход: движение [16:00:00 " + day + "]"});
    }

    // --- new events, sensor mode -------------------------------------------------------------------

    // One dialog per event of subject 519, 121 or 534, each 30 px below the
    // one before; 534 is first handed on; 121 has no "Смотреть"; one alert
    // per batch. "Смотреть" chooses the event and leaves the dialog open.
    void sensorDialogs()
    {
        setSensorMode(true);
        std::unique_ptr<EventsWidget> panel = runningPanel();
        QVERIFY(panel);
        QList<QJsonObject> handedOn;
        connect(panel.get(), &EventsWidget::eventOnSensorCamerasLoaded, this,
                [&](QJsonObject* record) { handedOn << *record; });
        std::unique_ptr<pulsesink::Recorder> recorder;
        if (sound) {
            recorder = std::make_unique<pulsesink::Recorder>();
            QVERIFY(recorder->start());
        }
        addEvents({portalEvent(id(2), 1, 126, QTime(10, 0)), portalEvent(id(3), 2, 534, QTime(10, 1)), portalEvent(id(4), 9, 121, QTime(10, 2))});
        QTRY_COMPARE_WITH_TIMEOUT(visibleEventDialogs(panel.get()).size(), 2, 10000);
        QList<QDialog*> dialogs = visibleEventDialogs(panel.get());
        std::sort(dialogs.begin(), dialogs.end(), [](QDialog* a, QDialog* b) { return a->y() < b->y(); });
        const QString day = kToday.toString("dd.MM.yyyy");
        QCOMPARE(dialogs[0]->windowTitle(), "Новое событие: 10:01:00 " + day);
        QCOMPARE(dialogs[0]->pos(), QPoint(5, 0));
        QCOMPARE(dialogs[0]->size(), QSize(300, 200));
        QCOMPARE(labelsOf(dialogs[0]), (QStringList{"Время: 10:01:00", "Дата: " + day, "Камера: <b>Склад</b>"}));
        QVERIFY(buttonWithText(dialogs[0], "Смотреть"));
        // Camera 9 is not in the main window's list: no camera label.
        QCOMPARE(dialogs[1]->windowTitle(), "Новое событие: 10:02:00 " + day);
        QCOMPARE(dialogs[1]->pos(), QPoint(5, 30));
        QCOMPARE(labelsOf(dialogs[1]), (QStringList{"Время: 10:02:00", "Дата: " + day, "Камера недоступна"}));
        QVERIFY(!buttonWithText(dialogs[1], "Смотреть"));
        for (QLabel* label : dialogs[0]->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(handedOn.size(), 1);
        QCOMPARE(quint64(handedOn[0].value("ID").toDouble()), id(3));
        if (sound) {
            const QByteArray pcm = recorder->recordLoud(1000, 10000);
            QVERIFY2(pulsesink::Recorder::loudSamples(pcm) >= 1000, "the alert was not heard");
        }
        // Sensor mode fills no new-events window.
        QVERIFY(!newEventsWindow() || !newEventsWindow()->isVisible());

        QSignalSpy chosen(panel.get(), &EventsWidget::cameraDateTimeSelected);
        QTest::mouseClick(buttonWithText(dialogs[0], "Смотреть"), Qt::LeftButton);
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen[0][0].toInt(), 2);
        QCOMPARE(chosen[0][1].toDateTime().toString("HH:mm:ss"), QString("10:01:00"));
        QVERIFY(dialogs[0]->isVisible());

        // With two open, the next lies at y 60.
        addEvents({portalEvent(id(5), 1, 519, QTime(10, 3), {{"Name", "Датчик"}})});
        QTRY_COMPARE_WITH_TIMEOUT(visibleEventDialogs(panel.get()).size(), 3, 10000);
        for (QDialog* dialog : visibleEventDialogs(panel.get())) {
            if (!dialogs.contains(dialog))
                QCOMPARE(dialog->pos(), QPoint(5, 60));
        }
        // "Закрыть" closes and deletes its dialog.
        QPointer<QDialog> first = dialogs[0];
        QTest::mouseClick(buttonWithText(dialogs[0], "Закрыть"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
        for (QDialog* dialog : visibleEventDialogs(panel.get()))
            dialog->close();
    }

    // Unchecking the bell in sensor mode stops the thread: no dialog
    // follows until it is checked again.
    void bellOffInSensorMode()
    {
        setSensorMode(true);
        testsettings::setClient("event-notification", true);
        std::unique_ptr<EventsWidget> panel = runningPanel();
        QVERIFY(panel);
        QPushButton* bell = buttonWithTip(panel.get(), "Оповещать о новых событиях");
        QTest::mouseClick(bell, Qt::LeftButton);
        QVERIFY(!panel->isEventsThreadRunning());
        addEvents({portalEvent(id(2), 1, 534, QTime(11, 0))});
        // No thread asks any more: nothing can come.
        QTest::qWait(300);
        QVERIFY(visibleEventDialogs(panel.get()).isEmpty());
        // Checked again, the new thread loads the day afresh (the event is
        // part of it, so not new); a later one is announced.
        QTest::mouseClick(bell, Qt::LeftButton);
        QVERIFY(panel->isEventsThreadRunning());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const Request& r : portal.requests("/api/getEvents"))
                    if (r.field("LowerID") == QString::number(id(3)))
                        return true;
                return false;
            }(),
            10000);
        addEvents({portalEvent(id(3), 1, 534, QTime(11, 1))});
        QTRY_COMPARE_WITH_TIMEOUT(visibleEventDialogs(panel.get()).size(), 1, 10000);
        for (QDialog* dialog : visibleEventDialogs(panel.get()))
            dialog->close();
    }
};

VANTREL_TEST_XVFB_MAIN(TestEventsWidget)
#include "tst_eventswidget.moc"
