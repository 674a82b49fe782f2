// The one-day timeline and the thread that loads a camera's events: the
// scale's geometry with the numbers of a 614-pixel timeline, clicks, drags,
// the wheel and the context menu, the bars it paints (pixels of its picture),
// the next event after an archive stretch, and the day load and polls of
// EventsThread against the fake portal. CTest runs it once more under
// TZ=America/New_York: the portal's wall clock must not move with it.

#include "apiclient.h"
#include "archivetimeline.h"
#include "eventsthread.h"
#include "fakeportal.h"
#include "portallogin.h"
#include "helper.h"
#include "testenv.h"
#include "wallclock.h"

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using fakeportal::FakePortal;
using fakeportal::Request;

namespace {

const int kOffset = 10800;   // the portal's offset from UTC
const int kCamera = 7;
const int kHeight = 614;     // visible scale of 600 pixels: 144 seconds per pixel

// A day on which New York moves its clocks forward (02:00 -> 03:00).
const QDate kDay(2024, 3, 10);

const QRgb kMotion = qRgb(0x18, 0x92, 0xe0);
const QRgb kUnavailable = qRgb(0xff, 0x00, 0x00);
const QRgb kQuota = qRgb(0x3b, 0xdb, 0x3b);
const QRgb kCursor = qRgb(0xd1, 0x00, 0x00);
const QRgb kScale = qRgb(0xf0, 0xf0, 0xf0);

// Portal time (Unix seconds) of a wall-clock reading of the portal.
qint64 portalTime(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - kOffset;
}

QJsonObject record(quint64 id, int subject, const QDate& date, const QTime& time, int duration_s,
                  int camera = kCamera)
{
    return QJsonObject{{"ID", double(id)},
                       {"CameraID", camera},
                       {"EventSubjectID", subject},
                       {"Time", double(portalTime(date, time))},
                       {"Duration", duration_s}};
}

QTime t(const QString& text)
{
    return QTime::fromString(text, "hh:mm:ss");
}

QStringList repeated(const QString& step, int times)
{
    QStringList steps;
    for (int i = 0; i < times; ++i)
        steps << step;
    return steps;
}

QList<quint64> idsOf(const QJsonArray& events)
{
    QList<quint64> ids;
    for (const QJsonValue& v : events)
        ids << quint64(v.toObject().value("ID").toDouble());
    return ids;
}

} // namespace

class TestArchiveTimeline : public QObject
{
    Q_OBJECT

    FakePortal portal;

    // The day's events of camera 7 as the paint and next-event cases see
    // them, plus one of another camera and one of the next day.
    QJsonArray dayEvents() const
    {
        return QJsonArray{
            record(101, 126, kDay, t("06:00:00"), 1800),              // motion, 12.5 px
            record(102, 519, kDay, t("09:00:00"), 3600),              // a kind the scale does not draw
            record(103, 126, kDay, t("11:50:00"), 600),               // starts above a zoomed view
            record(104, 126, kDay, t("12:30:00"), 2),                 // 2 seconds: drawn 5 px high
            record(105, 121, kDay, t("18:00:00"), 3600),              // camera unavailable, 25 px
            record(106, 126, kDay.addDays(1), t("00:10:00"), 60),     // the next day
            record(107, 126, kDay, t("07:00:00"), 60, kCamera + 1),   // another camera
        };
    }

    // A timeline of the fixed test height showing `day` of camera 7 with the
    // cursor at `cursor`, its events loaded.
    std::unique_ptr<ArchiveTimeline> showDay(const QDate& day, const QTime& cursor, int expectedEvents)
    {
        auto timeline = std::make_unique<ArchiveTimeline>();
        timeline->setFixedHeight(kHeight);
        timeline->show();
        timeline->updateTime(kCamera, wallclock::at(day, cursor));
        if (!QTest::qWaitFor([&] { return timeline->getEvents().size() == expectedEvents; }, 10000)) {
            qWarning() << "events loaded:" << timeline->getEvents().size();
            return nullptr;
        }
        return timeline;
    }

    static QImage picture(ArchiveTimeline& timeline) { return timeline.grab().toImage(); }

    static bool columnHas(const QImage& image, QRgb colour)
    {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(8, y) == colour)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
        portal.state().insert("timeOffset", kOffset);
        QVERIFY(portallogin::logIn(portal));
        APIClient::getCurrentTime();
        QCOMPARE(APIClient::timezoneOffset.load(), kOffset);
    }

    void init()
    {
        portal.resetRoutes();
        portal.state().insert("events", dayEvents());
        portal.clearRequests();
    }

    // --- geometry -------------------------------------------------------------------------

    void positionToTime_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QTime>("expected");
        QTest::newRow("above the scale") << 0 << t("00:00:00");
        QTest::newRow("top of the scale") << 7 << t("00:00:00");
        QTest::newRow("middle") << 307 << t("12:00:00");
        QTest::newRow("one pixel") << 8 << t("00:02:24");
        QTest::newRow("end of the day") << 607 << t("23:59:59");
        QTest::newRow("below the scale") << 613 << t("23:59:59");
    }

    void positionToTime()
    {
        QFETCH(int, y);
        QFETCH(QTime, expected);
        TimelineScale scale;
        scale.setHeight(kHeight);
        QCOMPARE(scale.timeAt(y), expected);
        // The row of a time and the time of that row agree.
        QCOMPARE(qRound(scale.yOfSecond(expected.msecsSinceStartOfDay() / 1000)), qBound(7, y, 607));
    }

    void zoomAndScroll_data()
    {
        QTest::addColumn<QTime>("cursor");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<double>("startOffset");
        QTest::addColumn<double>("stopOffset");
        const QStringList none;
        QTest::newRow("up at the start of the day") << t("12:00:00") << QStringList{"up"} << 0.0 << 0.0;
        QTest::newRow("down at the end of the day") << t("12:00:00") << QStringList{"down"} << 0.0 << 0.0;
        QTest::newRow("zoom in at 12:00: 6600 px") << t("12:00:00") << QStringList{"in"} << -3000.0 << 3000.0;
        QTest::newRow("then up: 120 px down") << t("12:00:00") << QStringList{"in", "up"} << -2880.0 << 3120.0;
        QTest::newRow("then down") << t("12:00:00") << QStringList{"in", "down"} << -3120.0 << 2880.0;
        QTest::newRow("down past the end of the day")
            << t("12:00:00") << QStringList{"in"} + repeated("down", 30) << -6000.0 << 0.0;
        QTest::newRow("up past the start of the day")
            << t("12:00:00") << QStringList{"in"} + repeated("up", 30) << 0.0 << 6000.0;
        QTest::newRow("zoom out of the whole day") << t("12:00:00") << QStringList{"out"} << 0.0 << 0.0;
        QTest::newRow("zoom in at 00:00 keeps the start") << t("00:00:00") << QStringList{"in"} << 0.0 << 6000.0;
        QTest::newRow("zoom in and out again") << t("12:00:00") << QStringList{"in", "out"} << 0.0 << 0.0;
        QTest::newRow("fit 00:00:30") << t("00:00:30") << QStringList{"fit"} << 0.0 << 28200.0;
        QTest::newRow("fit 12:00") << t("12:00:00") << QStringList{"fit"} << -14250.0 << 13950.0;
        // The day ends at the bottom, at the same 28800 pixels.
        QTest::newRow("fit 23:59:59") << t("23:59:59") << QStringList{"fit"} << -28200.0 << 0.0;
        QTest::newRow("drag 50 px down") << t("12:00:00") << QStringList{"in", "drag50"} << -2950.0 << 3050.0;
        QTest::newRow("drag above the start") << t("12:00:00") << QStringList{"in", "drag4000"} << 0.0 << 6000.0;
        QTest::newRow("nothing") << t("12:00:00") << none << 0.0 << 0.0;
    }

    void zoomAndScroll()
    {
        QFETCH(QTime, cursor);
        QFETCH(QStringList, steps);
        QFETCH(double, startOffset);
        QFETCH(double, stopOffset);
        TimelineScale scale;
        scale.setHeight(kHeight);
        for (const QString& step : steps) {
            if (step == "up")
                scale.move(1);
            else if (step == "down")
                scale.move(-1);
            else if (step == "in")
                scale.zoomAbout(cursor, -TimelineScale::zoomStep);
            else if (step == "out")
                scale.zoomAbout(cursor, TimelineScale::zoomStep);
            else if (step == "fit")
                scale.autoMaxZoomIn(cursor);
            else if (step.startsWith("drag"))
                scale.scroll(step.mid(4).toDouble());
        }
        QCOMPARE(scale.startOffset, startOffset);
        QCOMPARE(scale.stopOffset, stopOffset);
        QVERIFY(scale.dayLength() >= scale.visibleLength());
    }

    // The time under the pointer stays there while zooming inside the day.
    void zoomKeepsTheAnchor()
    {
        TimelineScale scale;
        scale.setHeight(kHeight);
        for (int y : {100, 307, 500}) {
            scale.reset();
            scale.zoom(307, -10);
            const QTime before = scale.timeAt(y);
            scale.zoom(y, -3);
            QVERIFY(qAbs(before.secsTo(scale.timeAt(y))) <= 1);
        }
    }

    // --- mouse and wheel -------------------------------------------------------------------

    void clickChoosesTime_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QTime>("expected");
        QTest::newRow("12:00") << 307 << t("12:00:00");
        QTest::newRow("above the day") << 2 << t("00:00:00");
        QTest::newRow("below the day") << 611 << t("23:59:59");
    }

    void clickChoosesTime()
    {
        QFETCH(int, y);
        QFETCH(QTime, expected);
        ArchiveTimeline timeline;
        timeline.setFixedHeight(kHeight);
        timeline.show();
        QSignalSpy chosen(&timeline, &ArchiveTimeline::timeSelected);
        QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(20, y));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().toTime(), expected);
    }

    // Dragging moves the scale with the pointer and chooses no time.
    void dragScrolls()
    {
        ArchiveTimeline timeline;
        timeline.setFixedHeight(kHeight);
        timeline.show();
        timeline.updateTime(0, wallclock::at(kDay, t("12:00:00")));
        timeline.zoomIn();
        QSignalSpy chosen(&timeline, &ArchiveTimeline::timeSelected);
        QTest::mousePress(&timeline, Qt::LeftButton, {}, QPoint(20, 300));
        for (int y = 310; y <= 400; y += 10) {
            QMouseEvent move(QEvent::MouseMove, QPointF(20, y), timeline.mapToGlobal(QPoint(20, y)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&timeline, &move);
        }
        QTest::mouseRelease(&timeline, Qt::LeftButton, {}, QPoint(20, 400));
        QCOMPARE(chosen.size(), 0);
        QCOMPARE(timeline.scale().startOffset, -2900.0);
        QCOMPARE(timeline.scale().stopOffset, 3100.0);
    }

    void wheel_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("startOffset");
        QTest::addColumn<double>("stopOffset");
        // From the view zoomed in at 12:00 (-3000, 3000).
        QTest::newRow("scroll away: earlier times") << 307 << int(Qt::NoModifier) << 120 << -2880.0 << 3120.0;
        QTest::newRow("scroll towards: later times") << 307 << int(Qt::NoModifier) << -240 << -3240.0 << 2760.0;
        QTest::newRow("ctrl, away: zoom out 120 px") << 307 << int(Qt::ControlModifier) << 120 << -2940.0 << 2940.0;
        QTest::newRow("ctrl, towards: zoom in 120 px") << 307 << int(Qt::ControlModifier) << -120 << -3060.0
                                                       << 3060.0;
        QTest::newRow("ctrl and shift scroll") << 307 << int(Qt::ControlModifier | Qt::ShiftModifier) << 120
                                               << -2880.0 << 3120.0;
        QTest::newRow("on the top margin") << 7 << int(Qt::ControlModifier) << 120 << -3000.0 << 3000.0;
        QTest::newRow("on the bottom margin") << kHeight - 7 << int(Qt::NoModifier) << 120 << -3000.0 << 3000.0;
        QTest::newRow("less than a notch") << 307 << int(Qt::NoModifier) << 60 << -3000.0 << 3000.0;
    }

    void wheel()
    {
        QFETCH(int, y);
        QFETCH(int, modifiers);
        QFETCH(int, delta);
        QFETCH(double, startOffset);
        QFETCH(double, stopOffset);
        ArchiveTimeline timeline;
        timeline.setFixedHeight(kHeight);
        timeline.show();
        timeline.updateTime(0, wallclock::at(kDay, t("12:00:00")));
        timeline.zoomIn();
        const QPointF at(20, y);
        QWheelEvent wheel(at, timeline.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
        QApplication::sendEvent(&timeline, &wheel);
        QCOMPARE(timeline.scale().startOffset, startOffset);
        QCOMPARE(timeline.scale().stopOffset, stopOffset);
    }

    // The right button's menu zooms about the pressed row; closing it
    // without a choice changes nothing.
    void contextMenu()
    {
        ArchiveTimeline timeline;
        timeline.setFixedHeight(kHeight);
        timeline.show();
        QStringList texts;
        const auto choose = [&](const QString& wanted) {
            QTimer::singleShot(100, &timeline, [&texts, wanted] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                texts.clear();
                QAction* hit = nullptr;
                for (QAction* action : menu->actions()) {
                    texts << action->text();
                    if (action->text() == wanted)
                        hit = action;
                }
                if (hit) {
                    menu->setActiveAction(hit);
                    QTest::keyClick(menu, Qt::Key_Return);
                } else {
                    menu->close();
                }
            });
        };
        choose("Увеличить (Ctrl + Колесо мыши)");
        QTest::mousePress(&timeline, Qt::RightButton, {}, QPoint(20, 307));
        QCOMPARE(texts, (QStringList{"Увеличить (Ctrl + Колесо мыши)", "Уменьшить (Ctrl + Колесо мыши)"}));
        QCOMPARE(timeline.scale().startOffset, -3000.0);
        QCOMPARE(timeline.scale().stopOffset, 3000.0);
        choose("nothing");
        QTest::mousePress(&timeline, Qt::RightButton, {}, QPoint(20, 307));
        QCOMPARE(timeline.scale().startOffset, -3000.0);
        choose("Уменьшить (Ctrl + Колесо мыши)");
        QTest::mousePress(&timeline, Qt::RightButton, {}, QPoint(20, 307));
        QCOMPARE(timeline.scale().startOffset, 0.0);
        QCOMPARE(timeline.scale().stopOffset, 0.0);
    }

    // --- painting -----------------------------------------------------------------------------

    // The bars of the day at their rows (144 s per pixel from y = 7) in their
    // colours: motion blue, camera unavailable red, other kinds and other
    // cameras not at all, a 2-second event 5 pixels high, the cursor a red
    // marker, the quota green from its start to the portal's present.
    void barsAtTheirRows()
    {
        auto timeline = showDay(kDay, t("03:00:00"), 6);
        QVERIFY(timeline);
        timeline->updateCurrentTime(wallclock::at(kDay, t("20:00:00")));
        timeline->setCameraPermanentQuota(10 * 3600);
        const QImage image = picture(*timeline);
        QCOMPARE(image.height(), kHeight);
        const auto at = [&](int y) { return image.pixel(8, y); };
        // Motion 06:00 for 30 min: rows 157 to 169.
        QCOMPARE(at(160), kMotion);
        QCOMPARE(at(166), kMotion);
        QCOMPARE(at(150), kScale);
        // Camera 8's motion at 07:00 (row 182) and the 09:00 event of
        // another kind (row 232) are not drawn.
        QCOMPARE(at(184), kScale);
        QCOMPARE(at(240), kScale);
        // The quota from 10:00 (row 257) to 20:00 (row 507).
        QCOMPARE(at(255), kScale);
        QCOMPARE(at(260), kQuota);
        QCOMPARE(at(400), kQuota);
        QCOMPARE(at(504), kQuota);
        QCOMPARE(at(510), kScale);
        // Two seconds at 12:30 (row 319.5) make a bar of 5 pixels.
        QCOMPARE(at(321), kMotion);
        QCOMPARE(at(316), kQuota);
        QCOMPARE(at(326), kQuota);
        // Camera unavailable 18:00 for an hour: rows 457 to 482, over the quota.
        QCOMPARE(at(460), kUnavailable);
        QCOMPARE(at(478), kUnavailable);
        QCOMPARE(at(486), kQuota);
        // The cursor at 03:00 (row 82) across bar and ticks.
        QCOMPARE(image.pixel(2, 81), kCursor);
        QCOMPARE(image.pixel(14, 82), kCursor);
        QCOMPARE(image.pixel(2, 90), qRgb(0x26, 0x33, 0x3f));
    }

    // Zoomed in about 12:00, the view starts at 11:52:09: the 11:50 event
    // that reaches into it is drawn from the top of the scale.
    void barStartingAboveTheView()
    {
        auto timeline = showDay(kDay, t("12:00:00"), 6);
        QVERIFY(timeline);
        timeline->autoMaxZoomIn();
        QCOMPARE(timeline->scale().timeAt(0), t("11:52:09"));
        const QImage image = picture(*timeline);
        QCOMPARE(image.pixel(8, 9), kMotion);
        // It ends at 12:00, where the cursor stands (row 157).
        QCOMPARE(image.pixel(8, 150), kMotion);
        QCOMPARE(image.pixel(8, 157), kCursor);
        QCOMPARE(image.pixel(8, 162), kScale);
    }

    void quotaBar_data()
    {
        QTest::addColumn<int>("daysBefore");
        QTest::addColumn<int>("firstGreen");
        QTest::addColumn<int>("lastGreen");
        // A quota of one day with the portal's present at 20:00 (row 507).
        QTest::newRow("today: top to now") << 0 << 8 << 504;
        QTest::newRow("yesterday: from 20:00 to the end") << 1 << 510 << 604;
        QTest::newRow("the day before yesterday: none") << 2 << -1 << -1;
    }

    void quotaBar()
    {
        QFETCH(int, daysBefore);
        QFETCH(int, firstGreen);
        QFETCH(int, lastGreen);
        portal.state().insert("events", QJsonArray());
        auto timeline = showDay(kDay.addDays(-daysBefore), t("01:00:00"), 0);
        QVERIFY(timeline);
        timeline->updateCurrentTime(wallclock::at(kDay, t("20:00:00")));
        timeline->setCameraPermanentQuota(86400);
        const QImage image = picture(*timeline);
        if (firstGreen < 0) {
            QVERIFY(!columnHas(image, kQuota));
            return;
        }
        QCOMPARE(image.pixel(8, firstGreen), kQuota);
        QCOMPARE(image.pixel(8, lastGreen), kQuota);
        QVERIFY(image.pixel(8, firstGreen - 4) != kQuota);
        QVERIFY(image.pixel(8, lastGreen + 4) != kQuota);
        // Without a portal time or without a quota: no bar.
        timeline->setCameraPermanentQuota(0);
        QVERIFY(!columnHas(picture(*timeline), kQuota));
    }

    // --- events of the camera and day ------------------------------------------------------------

    // One thread per camera and day: the same camera and day again asks
    // nothing; another date (the same day of another year included) starts
    // a new one; no camera, or sensor mode, loads nothing.
    void loadsPerCameraAndDay()
    {
        // First pages of a day's load (a poll asks above the newest event).
        const auto dayLoads = [this](QDate day) {
            int loads = 0;
            for (const fakeportal::Request& r : portal.requests("/api/getEvents"))
                loads += r.field("LowerDate") == day.toString("yyyy-MM-dd") + " 00:00:00" && r.field("LowerID") == "0";
            return loads;
        };
        auto timeline = showDay(kDay, t("03:00:00"), 6);
        QVERIFY(timeline);
        QTRY_VERIFY(portal.count("/api/getEvents") >= 2);   // the day page(s) and the first poll
        portal.clearRequests();
        QSignalSpy hidden(timeline.get(), &ArchiveTimeline::hideEvents);
        timeline->zoomIn();
        timeline->updateTime(kCamera, wallclock::at(kDay, t("04:00:00")));
        QCOMPARE(timeline->getCursorTime(), t("04:00:00"));
        QCOMPARE(timeline->scale().startOffset, -750.0);   // the zoom stays
        QTest::qWait(300);
        QCOMPARE(dayLoads(kDay), 0);   // the running thread may poll meanwhile
        QCOMPARE(hidden.size(), 0);

        timeline->updateTime(kCamera, wallclock::at(kDay.addYears(-1), t("04:00:00")));
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(timeline->scale().startOffset, 0.0);
        QTRY_VERIFY(portal.count("/api/getEvents") >= 1);
        QCOMPARE(portal.requests("/api/getEvents").first().field("LowerDate"),
                 kDay.addYears(-1).toString("yyyy-MM-dd") + " 00:00:00");
        QTRY_COMPARE(timeline->getEvents().size(), 0);

        portal.clearRequests();
        timeline->updateTime(0, wallclock::at(kDay, t("04:00:00")));
        QCOMPARE(timeline->getEvents().size(), 0);
        APIClient::userSettings.insert("IsSensorMode", 1);
        timeline->updateTime(kCamera, wallclock::at(kDay, t("04:00:00")));
        APIClient::userSettings.insert("IsSensorMode", 0);
        QTest::qWait(300);
        QCOMPARE(dayLoads(kDay), 0);   // a poll of the stopped thread may still arrive
        QVERIFY(!columnHas(picture(*timeline), kMotion));
    }

    void nextEvent_data()
    {
        QTest::addColumn<QDateTime>("after");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("same day") << wallclock::at(kDay, t("05:00:00")) << "time" << wallclock::at(kDay, t("06:00:00"));
        // Every kind counts, also those the scale does not draw.
        QTest::newRow("a kind not drawn") << wallclock::at(kDay, t("08:00:00")) << "time"
                                          << wallclock::at(kDay, t("09:00:00"));
        QTest::newRow("an event at that very second is not later")
            << wallclock::at(kDay, t("06:00:00")) << "time" << wallclock::at(kDay, t("09:00:00"));
        QTest::newRow("next day") << wallclock::at(kDay, t("23:59:00")) << "day"
                                  << wallclock::at(kDay.addDays(1), t("00:10:00"));
        QTest::newRow("nothing later") << wallclock::at(kDay.addDays(1), t("00:10:00")) << "none" << QDateTime();
        QTest::newRow("null time") << QDateTime() << "none" << QDateTime();
        // A local time of this machine with the same reading.
        QTest::newRow("local time") << QDateTime(kDay, t("17:00:00")) << "time"
                                    << wallclock::at(kDay, t("18:00:00"));
    }

    void nextEvent()
    {
        QFETCH(QDateTime, after);
        QFETCH(QString, signal);
        QFETCH(QDateTime, expected);
        auto timeline = showDay(kDay, t("03:00:00"), 6);
        QVERIFY(timeline);
        QSignalSpy sameDay(timeline.get(), &ArchiveTimeline::timeSelected);
        QSignalSpy nextDay(timeline.get(), &ArchiveTimeline::nextDayTimeSelected);
        timeline->nextEvent(after);
        QCOMPARE(sameDay.size(), signal == "time" ? 1 : 0);
        QCOMPARE(nextDay.size(), signal == "day" ? 1 : 0);
        if (signal == "time")
            QCOMPARE(sameDay.first().first().toTime(), expected.time());
        if (signal == "day") {
            const QDateTime start = nextDay.first().first().toDateTime();
            QCOMPARE(start.date(), expected.date());
            QCOMPARE(start.time(), expected.time());
        }
    }

    // Without a camera (several players) there is nothing to go on with.
    void nextEventWithoutThread()
    {
        ArchiveTimeline timeline;
        timeline.updateTime(0, wallclock::at(kDay, t("05:00:00")));
        QSignalSpy sameDay(&timeline, &ArchiveTimeline::timeSelected);
        timeline.nextEvent(wallclock::at(kDay, t("05:00:00")));
        QCOMPARE(sameDay.size(), 0);
        QVERIFY(timeline.getEvents().isEmpty());
    }

    // --- EventsThread ------------------------------------------------------------------------------

    void dayLoadPages_data()
    {
        QTest::addColumn<quint64>("firstID");
        QTest::addColumn<QStringList>("upperIDs");
        QTest::newRow("250 events") << quint64(1001) << QStringList{"0", "1150", "1050", "1000"};
        // The oldest has ID 1: no bound lies below it, the load ends.
        QTest::newRow("oldest is the first id") << quint64(1) << QStringList{"0", "150", "50"};
    }

    // Pages of 100 newest first down to an empty one; the list holds the day
    // oldest first; then polling asks from the newest id on.
    void dayLoadPages()
    {
        QFETCH(quint64, firstID);
        QFETCH(QStringList, upperIDs);
        QJsonArray events;
        for (quint64 i = 0; i < 250; ++i)
            events.append(record(firstID + i, 126, kDay, QTime(0, 0).addSecs(int(i) * 300), 10));
        events.append(record(firstID + 300, 126, kDay.addDays(-1), t("12:00:00"), 10));   // another day
        portal.state().insert("events", events);
        EventsThread thread(kCamera, kDay);
        thread.setPollPause(50, 1);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/getEvents") >= upperIDs.size() + 1, 10000);
        // The portal answers on this thread: wait without blocking it.
        thread.stop();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
        const QList<Request> requests = portal.requests("/api/getEvents");
        for (int i = 0; i < upperIDs.size(); ++i) {
            QCOMPARE(requests[i].field("UpperID"), upperIDs[i]);
            QCOMPARE(requests[i].field("LowerID"), QString("0"));
            QCOMPARE(requests[i].field("UpperDate"), kDay.toString("yyyy-MM-dd") + " 23:59:59");
            QCOMPARE(requests[i].field("LowerDate"), kDay.toString("yyyy-MM-dd") + " 00:00:00");
            QCOMPARE(requests[i].field("Count"), QString("100"));
            QCOMPARE(requests[i].field("IsLight"), QString("1"));
            QCOMPARE(requests[i].field("CameraIDList"), QString("[7]"));
        }
        const Request& poll = requests[upperIDs.size()];
        QCOMPARE(poll.field("UpperID"), QString("0"));
        QCOMPARE(poll.field("LowerID"), QString::number(firstID + 249));
        QCOMPARE(poll.field("UpperDate"), kDay.addDays(365).toString("yyyy-MM-dd") + " 23:59:59");
        QList<quint64> expected;
        for (quint64 i = 0; i < 250; ++i)
            expected << firstID + i;
        // The poll brought the newest again and put it in place of the stored one.
        QCOMPARE(idsOf(thread.getEvents()), expected);
    }

    // One camera: a poll that brings only the newest stored event again puts
    // the fresh copy in its place and reports 0 new ones; later ones are
    // appended oldest first.
    void pollOneCamera()
    {
        portal.state().insert("events", QJsonArray{record(1, 126, kDay, t("01:00:00"), 10),
                                                   record(2, 126, kDay, t("02:00:00"), 10)});
        int polls = 0;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (r.field("LowerID") != "0") {
                ++polls;
                QJsonArray events = portal.state().value("events").toArray();
                if (polls == 1)
                    events.replace(1, record(2, 126, kDay, t("02:00:00"), 99));   // the newest, changed
                if (polls == 2) {
                    events.append(record(3, 121, kDay, t("03:00:00"), 10));
                    events.append(record(4, 126, kDay, t("04:00:00"), 10));
                }
                portal.state().insert("events", events);
            }
            return original(r);
        });
        EventsThread thread(kCamera, kDay);
        thread.setPollPause(50, 1);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 2 && portal.count("/api/getEvents") >= 4, 10000);
        // The portal answers on this thread: wait without blocking it.
        thread.stop();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
        QCOMPARE(loaded.at(0).first().toInt(), 0);
        QCOMPARE(loaded.at(1).first().toInt(), 2);
        const QJsonArray events = thread.getEvents();
        QCOMPARE(idsOf(events).mid(0, 4), (QList<quint64>{1, 2, 3, 4}));
        QCOMPARE(events.at(1).toObject().value("Duration").toInt(), 99);
        // The poll after that asks from the newest id, 4.
        QCOMPARE(portal.requests("/api/getEvents").at(3).field("LowerID"), QString("4"));
    }

    // All cameras: the bound lies one above the newest id; three new events
    // are appended oldest first and reported as three.
    void pollAllCameras()
    {
        portal.state().insert("events", QJsonArray{record(10, 126, kDay, t("01:00:00"), 10, 1),
                                                   record(11, 126, kDay, t("02:00:00"), 10, 2)});
        int polls = 0;
        const fakeportal::Handler original = portal.defaultRoute("/api/getEvents");
        portal.setRoute("/api/getEvents", [&](const Request& r) {
            if (r.field("LowerID") != "0" && ++polls == 1) {
                QJsonArray events = portal.state().value("events").toArray();
                for (int id : {12, 13, 14})
                    events.append(record(quint64(id), 126, kDay, QTime(3, id), 10, id % 2 + 1));
                portal.state().insert("events", events);
            }
            return original(r);
        });
        EventsThread thread(0, kDay);
        thread.setPollPause(50, 1);
        QSignalSpy loaded(&thread, &EventsThread::newEventsLoaded);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.size() >= 1 && portal.count("/api/getEvents") >= 4, 10000);
        // The portal answers on this thread: wait without blocking it.
        thread.stop();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 5000);
        QCOMPARE(loaded.first().first().toInt(), 3);
        QCOMPARE(idsOf(thread.getEvents()), (QList<quint64>{10, 11, 12, 13, 14}));
        const QList<Request> requests = portal.requests("/api/getEvents");
        QCOMPARE(requests.first().field("CameraIDList"), QString("[0]"));
        QCOMPARE(requests.at(2).field("LowerID"), QString("12"));
        QCOMPARE(requests.at(3).field("LowerID"), QString("15"));
    }

    // A stop during the pause between polls ends the thread within its
    // owner's wait; a thread stopped before it runs asks nothing.
    void stopping()
    {
        EventsThread sleeping(kCamera, kDay);
        sleeping.start();
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/getEvents") >= 2, 10000);
        QTest::qWait(100); // the stop comes in the pause between polls
        sleeping.stop();
        sleeping.exit(0);
        QVERIFY(sleeping.wait(5000));

        portal.clearRequests();
        EventsThread early(kCamera, kDay);
        early.stop();
        early.start();
        QVERIFY(early.wait(5000));
        QCOMPARE(portal.count("/api/getEvents"), 0);
        QVERIFY(early.getEvents().isEmpty());
    }
};

VANTREL_TEST_MAIN(TestArchiveTimeline)
#include "tst_archivetimeline.moc"
