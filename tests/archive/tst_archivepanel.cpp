// The archive panel on its own, with a stand-in for the main window: the
// speed row, the date line and clock, the calendar, the times it chooses
// (calendar day, timeline click, the "..." dialog, the live button), where
// the tool buttons stand for the portal's settings, the timeline column and
// its collapse button. What the operator sees is checked: visible widgets,
// their texts and places.

#include "apiclient.h"
#include "archivehost.h"
#include "archivepanel.h"
#include "archivetimeline.h"
#include "constants.h"
#include "fakeportal.h"
#include "helper.h"
#include "archivetestsupport.h"
#include "testenv.h"
#include "testsettings.h"
#include "wallclock.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>

using fakeportal::FakePortal;
using namespace archivetest;

namespace {

struct Host : ArchiveHost
{
    int findDialogs = 0;
    void openFindCameraDialog() override { ++findDialogs; }
    void openArchivePreview(int, QDateTime) override {}
    void reloadScreens() override {}
};

QTime t(const QString& text)
{
    return QTime::fromString(text, "hh:mm:ss");
}

// The reading (day and time of day) a chosen time carries.
QString reading(const QDateTime& time)
{
    return time.isNull() ? QString("live") : time.toString("yyyy-MM-dd hh:mm:ss");
}

// Visible widgets of the panel with this object name (widgets already
// taken out of the panel are hidden and deleted later).
int visible(QWidget* panel, const QString& name)
{
    int count = 0;
    for (QWidget* widget : panel->findChildren<QWidget*>(name)) {
        if (widget->isVisible())
            ++count;
    }
    return count;
}

QString shownSpeed(QWidget* panel)
{
    for (QLabel* label : panel->findChildren<QLabel*>("speed-label")) {
        if (label->isVisible())
            return label->text();
    }
    return QString();
}

} // namespace

class TestArchivePanel : public QObject
{
    Q_OBJECT

    FakePortal portal;
    Host host;

    // A portal user whose settings show (or hide) the optional buttons.
    void setPortal(bool allOptional)
    {
        QJsonObject settings{{"IsSensorMode", 0}};
        QJsonArray cameras{QJsonObject{{"CameraID", 1}, {"Name", "Вход"}}};
        if (allOptional) {
            settings.insert("EventSourceAddress", "http://127.0.0.1:1/events");
            settings.insert("SchemaURL", "http://127.0.0.1:1/plan");
            cameras.append(QJsonObject{{"CameraID", 2}, {"Name", "Домофон"}, {"IsIntercom", 1}});
        } else {
            settings.insert("DefaultPortalURL", "");
        }
        portal.state().insert("users", QJsonArray());
        portal.addUser("operator", "secret", settings);
        portal.state().insert("cameras", cameras);
        QString error;
        QVERIFY2(APIClient::login("operator", "secret", error), qPrintable(error));
    }

    std::unique_ptr<ArchivePanel> makePanel()
    {
        auto panel = std::make_unique<ArchivePanel>(&host);
        panel->resize(330, 1000);
        panel->show();
        if (!QTest::qWaitForWindowExposed(panel.get()))
            return nullptr;
        return panel;
    }

    static ArchiveTimeline* timelineOf(ArchivePanel& panel) { return panel.findChild<ArchiveTimeline*>(); }
    static QCalendarWidget* calendarOf(ArchivePanel& panel) { return panel.findChild<QCalendarWidget*>(); }

    static QString labelWithSize(ArchivePanel& panel, const QString& size)
    {
        for (QLabel* label : panel.findChildren<QLabel*>()) {
            if (label->styleSheet().contains("font-size: " + size) && label->isVisible())
                return label->text();
        }
        return QString("<none>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        APIClient::setServerAddress(portal.address());
        setPortal(false);
    }

    void init()
    {
        testsettings::clearApp();
        testsettings::clearClient();
    }

    void cleanupTestCase() { setPortal(false); }

    // The speed row comes with the first archive position while speed
    // buttons are allowed, once; live takes it away.
    void speedRow()
    {
        auto panel = makePanel();
        QVERIFY(panel);
        const QDateTime at = wallclock::at(QDate(2024, 5, 6), t("10:00:00"));
        QCOMPARE(visible(panel.get(), "speed-up-button"), 0);
        panel->translationTimeChanged(1, at, false);
        panel->translationTimeChanged(1, at.addSecs(1), false);
        QTRY_COMPARE(visible(panel.get(), "speed-up-button"), 1);
        QCOMPARE(visible(panel.get(), "speed-down-button"), 1);
        QCOMPARE(shownSpeed(panel.get()), QString("x1"));
        QSignalSpy up(panel.get(), &ArchivePanel::speedUpButtonClicked);
        QSignalSpy down(panel.get(), &ArchivePanel::speedDownButtonClicked);
        panel->findChild<QPushButton*>("speed-up-button")->click();
        panel->findChild<QPushButton*>("speed-down-button")->click();
        QCOMPARE(up.size(), 1);
        QCOMPARE(down.size(), 1);

        // Not allowed any more: what is shown stays until live.
        panel->enableSpeedButtons(false);
        panel->translationTimeChanged(0, at.addSecs(2), false);
        QCOMPARE(visible(panel.get(), "speed-up-button"), 1);
        panel->translationTimeChanged(0, at.addSecs(3), true);
        QCOMPARE(visible(panel.get(), "speed-up-button"), 0);
        QCOMPARE(visible(panel.get(), "speed-label"), 0);
        panel->translationSpeedChanged(4);   // no label to change
        QCOMPARE(shownSpeed(panel.get()), QString());
        // With the flag off from then on, the archive shows no speed row.
        panel->translationTimeChanged(0, at.addSecs(4), false);
        QCOMPARE(visible(panel.get(), "speed-up-button"), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(panel->findChildren<QPushButton*>("speed-up-button").size(), 0);
    }

    void speedText_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1.0 << "x1";
        QTest::newRow("2") << 2.0 << "x2";
        QTest::newRow("32") << 32.0 << "x32";
        QTest::newRow("1/2") << 0.5 << "x1/2";
        QTest::newRow("1/32") << 0.03125 << "x1/32";
    }

    void speedText()
    {
        QFETCH(double, speed);
        QFETCH(QString, text);
        auto panel = makePanel();
        QVERIFY(panel);
        panel->translationTimeChanged(1, wallclock::at(QDate(2024, 5, 6), t("10:00:00")), false);
        panel->translationSpeedChanged(speed);
        QTRY_COMPARE(shownSpeed(panel.get()), text);
    }

    void dateLineAndClock_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("dateLine");
        QTest::addColumn<QString>("clock");
        QTest::newRow("Wednesday 5 March") << wallclock::at(QDate(2025, 3, 5), t("07:08:09")) << "среда, 5 марта"
                                           << "07:08:09";
        QTest::newRow("Sunday 1 December") << wallclock::at(QDate(2024, 12, 1), t("23:59:59"))
                                           << "воскресенье, 1 декабря"
                                           << "23:59:59";
        // A reading New York skips (summer time begins at 02:00).
        QTest::newRow("in a summer-time gap") << wallclock::at(QDate(2024, 3, 10), t("02:30:00"))
                                              << "воскресенье, 10 марта"
                                              << "02:30:00";
    }

    // A playback time on another day moves the calendar there without
    // choosing anything; the date line and clock show the reading.
    void dateLineAndClock()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, dateLine);
        QFETCH(QString, clock);
        auto panel = makePanel();
        QVERIFY(panel);
        QCOMPARE(labelWithSize(*panel, "40px"), QString("00:00:00"));
        QSignalSpy chosen(panel.get(), &ArchivePanel::dateTimeSelected);
        panel->translationTimeChanged(0, time, true);
        QCOMPARE(labelWithSize(*panel, "14px"), dateLine);
        QCOMPARE(labelWithSize(*panel, "40px"), clock);
        QCOMPARE(calendarOf(*panel)->selectedDate(), time.date());
        QCOMPARE(chosen.size(), 0);
    }

    void choosingTimes_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("expected");
        QTest::newRow("calendar day") << "calendar" << QDate(2024, 3, 10) << "2024-03-10 00:00:00";
        QTest::newRow("calendar, another month") << "calendar" << QDate(2023, 11, 5) << "2023-11-05 00:00:00";
        QTest::newRow("timeline at 12:00") << "timeline" << QDate(2024, 3, 10) << "2024-03-10 12:00:00";
        QTest::newRow("timeline above the day") << "timeline-top" << QDate(2024, 11, 3) << "2024-11-03 00:00:00";
        QTest::newRow("dialog, gap of New York") << "dialog" << QDate(2024, 3, 10) << "2024-03-10 02:30:15";
        QTest::newRow("dialog, twice-run hour") << "dialog" << QDate(2024, 11, 3) << "2024-11-03 01:30:15";
        QTest::newRow("live button") << "live" << QDate(2024, 3, 10) << "live";
    }

    // Every way of choosing ends in one dateTimeSelected with the reading
    // the operator chose, whatever this machine's time zone.
    void choosingTimes()
    {
        QFETCH(QString, way);
        QFETCH(QDate, day);
        QFETCH(QString, expected);
        auto panel = makePanel();
        QVERIFY(panel);
        ArchiveTimeline* timeline = timelineOf(*panel);
        QVERIFY(timeline);
        panel->translationTimeChanged(0, wallclock::at(day, t("08:00:00")), false);
        QSignalSpy chosen(panel.get(), &ArchivePanel::dateTimeSelected);
        if (way == "calendar") {
            QVERIFY(clickCalendarDay(calendarOf(*panel), day));
        } else if (way.startsWith("timeline")) {
            const int y = way == "timeline" ? qRound(timeline->scale().yOfSecond(12 * 3600)) : 2;
            // The row of 12:00 holds the seconds of one pixel from there.
            const QTime atRow = timeline->scale().timeAt(y);
            const QTime wanted = QTime::fromString(expected.right(8), "hh:mm:ss");
            QVERIFY(qAbs(wanted.secsTo(atRow)) <= 86400 / timeline->scale().dayLength() + 1);
            expected = expected.left(11) + atRow.toString("hh:mm:ss");
            QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(20, y));
        } else if (way == "dialog") {
            QVERIFY(withGotoDialog(panel.get(), [&](QDialog* dialog) {
                auto* edit = dialog->findChild<QDateTimeEdit*>();
                // It starts at the calendar's day and the timeline's cursor.
                QCOMPARE(edit->dateTime().toString("yyyy-MM-dd hh:mm:ss"),
                         day.toString("yyyy-MM-dd") + " 08:00:00");
                edit->setDateTime(QDateTime(day, QTime::fromString(expected.right(8), "hh:mm:ss"), Qt::UTC));
                buttonWithText(dialog, "Перейти")->click();
            }));
        } else {
            buttonWithText(panel.get(), "онлайн")->click();
        }
        QCOMPARE(chosen.size(), 1);
        const QDateTime time = chosen.first().first().toDateTime();
        QCOMPARE(reading(time), expected);
        if (!time.isNull()) {
            QVERIFY(time.isValid());
            // The portal gets that reading, shifted by its own offset only.
            const QDateTime wall(day, QTime::fromString(expected.right(8), "hh:mm:ss"), Qt::UTC);
            APIClient::timezoneOffset = 10800;
            QCOMPARE(APIClient::tsText(time), QString::number(wall.toSecsSinceEpoch() - 10800));
            APIClient::timezoneOffset = 0;
        }
    }

    // "Закрыть" leaves without choosing.
    void dialogClose()
    {
        auto panel = makePanel();
        QVERIFY(panel);
        QSignalSpy chosen(panel.get(), &ArchivePanel::dateTimeSelected);
        QVERIFY(withGotoDialog(panel.get(), [](QDialog* dialog) { buttonWithText(dialog, "Закрыть")->click(); }));
        QCOMPARE(chosen.size(), 0);
    }

    void toolRows_data()
    {
        QTest::addColumn<bool>("allOptional");
        QTest::addColumn<QStringList>("secondRow");
        QTest::addColumn<QStringList>("thirdRow");
        QTest::newRow("every optional button")
            << true << QStringList{"Воспроизвести звук", "Настройки", "Доступ к серверу", "Тревожный экран"}
            << QStringList{"Планы объекта", "Найти камеру"};
        QTest::newRow("none of them") << false << QStringList{"Настройки", "Найти камеру"} << QStringList{};
    }

    // The transport row and the first tool row always stand as they are; the
    // second and third rows depend on the portal: intercom cameras (from the
    // list the main window loaded), server access, the alarm screen's event
    // source and object plans.
    void toolRows()
    {
        QFETCH(bool, allOptional);
        QFETCH(QStringList, secondRow);
        QFETCH(QStringList, thirdRow);
        setPortal(allOptional);
        const QJsonArray cameras = portal.state().value("cameras").toArray();
        portal.clearRequests();
        auto panel = makePanel();
        QVERIFY(panel);
        // The panel never waits for the portal's camera list: the main window
        // hands it the list it has loaded.
        QCOMPARE(portal.requests("/api/getCameras").size(), 0);
        QVERIFY(!buttonWithTip(panel.get(), "Воспроизвести звук"));
        panel->setCameras(cameras);
        QTRY_COMPARE(bool(buttonWithTip(panel.get(), "Воспроизвести звук")), allOptional);
        if (allOptional)
            QTRY_VERIFY(buttonWithTip(panel.get(), "Воспроизвести звук")->isVisible());
        QTRY_VERIFY(buttonWithTip(panel.get(), "Найти камеру")->isVisible());
        setPortal(false);
        const QStringList all = {"Открыть на полный экран", "Карта", "Скачать запись", "Профили экрана",
                                 "Сохранять пропорции изображения", "События", "Помощь", "Воспроизвести звук",
                                 "Настройки", "Доступ к серверу", "Тревожный экран", "Планы объекта",
                                 "Найти камеру"};
        // Rows by their height in the panel, left to right.
        QMap<int, QMap<int, QString>> rows;
        for (const QString& tip : all) {
            QPushButton* button = buttonWithTip(panel.get(), tip);
            if (!button || !button->isVisible())
                continue;
            const QPoint at = button->mapTo(panel.get(), QPoint(0, 0));
            rows[at.y()][at.x()] = tip;
        }
        QList<QStringList> found;
        for (const auto& row : rows)
            found << row.values();
        const QList<QStringList> expected = QList<QStringList>{
            {"Открыть на полный экран", "Карта", "Скачать запись"},
            {"Профили экрана", "Сохранять пропорции изображения", "События", "Помощь"},
            secondRow,
        } + (thirdRow.isEmpty() ? QList<QStringList>() : QList<QStringList>{thirdRow});
        QCOMPARE(found, expected);
        QPushButton* find = buttonWithTip(panel.get(), "Найти камеру");
        find->click();
        QCOMPARE(host.findDialogs, 1);
        host.findDialogs = 0;
        // Rows are centred: the gap left of a row's first button equals the
        // gap right of its last one (within a pixel).
        for (const QStringList& row : expected) {
            QPushButton* first = buttonWithTip(panel.get(), row.first());
            QPushButton* last = buttonWithTip(panel.get(), row.last());
            QWidget* column = first->parentWidget();
            const int left = first->geometry().left();
            const int right = column->width() - last->geometry().right() - 1;
            if (row.first() == "Открыть на полный экран")
                continue;   // the play button stands before it
            QVERIFY2(qAbs(left - right) <= 1, qPrintable(row.join(", ")));
        }
    }

    void settingsHideButtons_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("hidden");
        QTest::newRow("HideMapButton") << "application" << "HideMapButton" << QVariant(true) << "Карта";
        QTest::newRow("IsButtonMapVisible") << "client" << "IsButtonMapVisible" << QVariant(false) << "Карта";
        QTest::newRow("IsButtonEventVisible") << "client" << "IsButtonEventVisible" << QVariant(false) << "События";
    }

    void settingsHideButtons()
    {
        QFETCH(QString, store);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, hidden);
        {
            auto panel = makePanel();
            QVERIFY(panel);
            QVERIFY(buttonWithTip(panel.get(), hidden));
        }
        if (store == "application")
            testsettings::setApp(key, value);
        else
            testsettings::setClient(key, value);
        auto panel = makePanel();
        QVERIFY(panel);
        QVERIFY(!buttonWithTip(panel.get(), hidden));
    }

    // The keep-aspect button starts as the client setting says and tells
    // its new state.
    void ratioButton()
    {
        Helper::setSettings("ratio", true);
        auto panel = makePanel();
        QVERIFY(panel);
        QPushButton* ratio = buttonWithTip(panel.get(), "Сохранять пропорции изображения");
        QVERIFY(ratio->isChecked());
        QSignalSpy told(panel.get(), qOverload<bool>(&ArchivePanel::ratioButtonClicked));
        ratio->click();
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toBool(), false);
    }

    // Without the timeline column: no timeline and no collapse or zoom
    // buttons; the dialog starts at the calendar's day and the time of day
    // now; the quota, the current time and the next event go nowhere.
    void withoutTimeline()
    {
        Helper::setSettings("backgroundTimelineOn", true);
        auto panel = makePanel();
        QVERIFY(panel);
        QVERIFY(!timelineOf(*panel));
        for (QPushButton* button : panel->findChildren<QPushButton*>())
            QVERIFY(button->size() != QSize(25, 25) && button->size() != QSize(50, 25));
        QCOMPARE(panel->width(), 330);
        panel->translationTimeChanged(1, wallclock::at(QDate(2024, 3, 10), t("08:00:00")), false);
        panel->setCameraPermanentQuota(100);
        panel->updateCurrentTime(QDateTime::currentDateTime());
        QSignalSpy chosen(panel.get(), &ArchivePanel::dateTimeSelected);
        panel->nextEvent(wallclock::at(QDate(2024, 3, 10), t("08:00:00")));
        QCOMPARE(chosen.size(), 0);
        QDateTime shown;
        QVERIFY(withGotoDialog(panel.get(), [&](QDialog* dialog) {
            shown = dialog->findChild<QDateTimeEdit*>()->dateTime();
        }));
        QCOMPARE(shown.date(), QDate(2024, 3, 10));
        QVERIFY(qAbs(shown.time().secsTo(QTime::currentTime())) <= 5);
    }

    // The first click collapses the left column to nothing and the panel to
    // the timeline column; the second brings back the former width.
    void collapseAndExpand()
    {
        auto panel = makePanel();
        QVERIFY(panel);
        ArchiveTimeline* timeline = timelineOf(*panel);
        QCalendarWidget* calendar = calendarOf(*panel);
        const int columnWidth = calendar->parentWidget()->width();
        QCOMPARE(panel->width(), 330);
        QCOMPARE(columnWidth, 280);
        QCOMPARE(timeline->width(), 50);
        QPushButton* collapse = nullptr;
        for (QPushButton* button : panel->findChildren<QPushButton*>()) {
            if (button->width() == 50 && button->height() == 25)
                collapse = button;
        }
        QVERIFY(collapse);
        collapse->click();
        QTRY_COMPARE(panel->width(), 50);
        QCOMPARE(calendar->parentWidget()->width(), 0);
        QVERIFY(collapse->styleSheet().contains("right-double-chevron"));
        collapse->click();
        QTRY_COMPARE(panel->width(), 330);
        QCOMPARE(calendar->parentWidget()->width(), columnWidth);
        QVERIFY(collapse->styleSheet().contains("left-double-chevron"));
    }

    // The timeline's buttons zoom and scroll it about the cursor.
    void timelineButtons()
    {
        auto panel = makePanel();
        QVERIFY(panel);
        ArchiveTimeline* timeline = timelineOf(*panel);
        panel->translationTimeChanged(0, wallclock::at(QDate(2024, 3, 10), t("12:00:00")), false);
        const auto click = [&](const QString& icon) {
            for (QPushButton* button : panel->findChildren<QPushButton*>()) {
                if (button->styleSheet().contains(icon) && button->size() == QSize(25, 25))
                    button->click();
            }
        };
        const double visible = timeline->scale().visibleLength();
        click("plus-button");
        QCOMPARE(timeline->scale().dayLength(), visible + 6000);
        QVERIFY(qAbs(t("12:00:00").secsTo(timeline->scale().timeAt(qRound(timeline->scale().yOfSecond(12 * 3600)))))
                <= 86400 / timeline->scale().dayLength() + 1);
        const double start = timeline->scale().startOffset;
        click("up-chevron");
        QCOMPARE(timeline->scale().startOffset, start + 120);
        click("down-chevron");
        click("down-chevron");
        QCOMPARE(timeline->scale().startOffset, start - 120);
        // Zooming out clamps at each end on its own: twice back to the whole day.
        click("minus-button");
        click("minus-button");
        QCOMPARE(timeline->scale().dayLength(), visible);
    }

    // The application setting HideTimer hides the date line and the clock
    // and leaves a 10-pixel gap under the calendar.
    void hideTimer()
    {
        testsettings::setApp("HideTimer", 1);
        auto panel = makePanel();
        QVERIFY(panel);
        QCOMPARE(labelWithSize(*panel, "40px"), QString("<none>"));
        QCOMPARE(labelWithSize(*panel, "14px"), QString("<none>"));
        QLayoutItem* gap = panel->getDayLayout()->itemAt(1);
        QVERIFY(gap->spacerItem());
        QCOMPARE(gap->sizeHint().height(), 10);
    }
};

VANTREL_TEST_MAIN(TestArchivePanel)
#include "tst_archivepanel.moc"
