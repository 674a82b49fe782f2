// The archive panel in the main window, with real players on both stream
// readers, against the fake portal (offset 3 h from UTC) and the stream
// server: a day chosen in the calendar, a time in the "..." dialog and a
// click on the timeline each ask the portal for the archive at that reading
// and the grid plays from there; "онлайн" returns live; the speed buttons
// reopen at x4; a one-cell archive stretch that ends goes on at the next
// event of the timeline. CTest runs it once more under TZ=America/New_York
// (whose clocks change on 2024-03-10 and 2024-11-03): the requests must not
// change.

#include "apiclient.h"
#include "archivepanel.h"
#include "archivetimeline.h"
#include "camerascreen.h"
#include "constants.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "portalclock.h"
#include "portallogin.h"
#include "helper.h"
#include "mainwindow.h"
#include "streamserver.h"
#include "archivetestsupport.h"
#include "testenv.h"
#include "wallclock.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDir>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using fakeportal::Request;
using namespace archivetest;

namespace {

const int kOffset = 10800;
const int kCamera = 1;

using portalclock::wall;

// The TS field the portal must get for a reading of its wall clock.
QString tsOf(const QString& reading)
{
    return portalclock::tsOf(reading, kOffset);
}

QString readingOf(const QDateTime& time)
{
    return time.isNull() ? QString("live") : time.toString("yyyy-MM-dd hh:mm:ss");
}

} // namespace

class TestArchivePlayback : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    StreamServer server;
    fakeportal::FakePortal portal;

    static void resetState() { gridtest::resetState(); }

    QList<Request> translations(int camera = kCamera) const
    {
        QList<Request> list;
        for (const Request& r : portal.requests("/api/getTranslationURL")) {
            if (r.field("CameraID").toInt() == camera)
                list << r;
        }
        return list;
    }

    // The TS fields asked for `camera` so far, in order.
    QStringList archiveRequests(int camera = kCamera) const
    {
        QStringList list;
        for (const Request& r : translations(camera)) {
            if (r.has("TS"))
                list << r.field("TS");
        }
        return list;
    }

    bool streamsSettle(int expected, int ms = 15000) { return gridtest::streamsSettle(server, expected, ms); }

    // The main window as a first start shows it: one camera, live.
    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !streamsSettle(1))
            return nullptr;
        portal.clearRequests();
        return window;
    }

    static ArchivePanel* panelOf(MainWindow& window) { return window.findChild<ArchivePanel*>(); }

    // The grid's player has been opened at `reading` and shows its pictures
    // from there on.
    bool playsFrom(MainWindow& window, const QString& reading)
    {
        const QList<FFmpegPlayer*> players = window.gridPlayers();
        if (players.isEmpty())
            return false;
        for (FFmpegPlayer* player : players) {
            if (readingOf(player->getOpenDateTime()) != reading) {
                qWarning() << "opened at" << readingOf(player->getOpenDateTime()) << "not" << reading;
                return false;
            }
        }
        return QTest::qWaitFor(
            [&] {
                for (FFmpegPlayer* player : window.gridPlayers()) {
                    if (wallclock::seconds(player->getCurrentTranslationDateTime())
                        <= wallclock::seconds(player->getOpenDateTime()))
                        return false;
                }
                return true;
            },
            15000);
    }

    // A one-camera grid on the given reader, moved to `reading` with the
    // "..." dialog and playing there; the requests so far forgotten.
    std::unique_ptr<MainWindow> openInArchive(const QString& playerType, const QString& reading)
    {
        Helper::setSettings("player-type", playerType);
        auto window = openWindow();
        if (!window || choose(*window, "dialog", reading) != reading || !playsFrom(*window, reading))
            return nullptr;
        portal.clearRequests();
        return window;
    }

    // Chooses `reading` in the panel the given way; returns the reading the
    // operator ends up with (the timeline's row may round it).
    QString choose(MainWindow& window, const QString& way, const QString& reading)
    {
        ArchivePanel* panel = panelOf(window);
        const QDateTime target = wall(reading);
        if (way == "calendar") {
            if (!clickCalendarDay(panel->findChild<QCalendarWidget*>(), target.date()))
                return "no calendar cell";
            return target.date().toString("yyyy-MM-dd") + " 00:00:00";
        }
        if (way == "dialog") {
            const bool opened = withGotoDialog(panel, [&](QDialog* dialog) {
                dialog->findChild<QDateTimeEdit*>()->setDateTime(target);
                buttonWithText(dialog, "Перейти")->click();
            });
            return opened ? reading : "no dialog";
        }
        // The timeline shows the calendar's day: choose the day first.
        if (!clickCalendarDay(panel->findChild<QCalendarWidget*>(), target.date()))
            return "no calendar cell";
        if (!streamsSettle(1))
            return "no stream";
        portal.clearRequests();
        ArchiveTimeline* timeline = panel->findChild<ArchiveTimeline*>();
        const int y = qRound(timeline->scale().yOfSecond(target.time().msecsSinceStartOfDay() / 1000));
        const QTime time = timeline->scale().timeAt(y);
        if (qAbs(time.secsTo(target.time())) > 600)
            return "timeline row far off";
        QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(20, y));
        return target.date().toString("yyyy-MM-dd") + " " + time.toString("hh:mm:ss");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        const fixtures::Media main = gridtest::media(320, 240, 4);
        const fixtures::Media archive = gridtest::media(160, 120, 3);
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("main.flv"), main, &log), qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("archive.flv"), archive, &log), qPrintable(log));
        QVERIFY(server.addFile("live.flv", media.filePath("main.flv")));
        // The archive ends after 3 seconds, as a stretch of recording does.
        QVERIFY(server.addFile("archive.flv", media.filePath("archive.flv"), StreamServer::Mode::PacedFlv, false));
        QVERIFY(server.listen());
        const QJsonArray cameras = gridtest::streamCameras(server, 4);
        portal.state().insert("timeOffset", kOffset);
        QVERIFY(portallogin::startAndLogIn(portal, cameras));
    }

    void cleanupTestCase() { resetState(); }

    void init()
    {
        resetState();
        portal.state().insert("events", QJsonArray());
        portal.clearRequests();
        QVERIFY(streamsSettle(0));
    }

    void seek_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("reading");
        for (const QString type : {"0", "1"}) {
            const QByteArray reader = type == "0" ? "FFmpeg reader" : "own FLV reader";
            QTest::newRow(reader + ", calendar day") << type << "calendar" << "2024-01-15 00:00:00";
            // New York skips 02:00-03:00 on this day.
            QTest::newRow(reader + ", dialog in a summer-time gap") << type << "dialog" << "2024-03-10 02:30:15";
            // New York runs 01:00-02:00 twice on this day.
            QTest::newRow(reader + ", timeline in a twice-run hour") << type << "timeline" << "2024-11-03 01:30:00";
            QTest::newRow(reader + ", timeline, ordinary day") << type << "timeline" << "2024-06-20 16:45:00";
        }
    }

    // The portal gets the reading the operator chose (TS = reading - the
    // portal's offset, TZ = that offset) and the grid plays from it.
    void seek()
    {
        QFETCH(QString, playerType);
        QFETCH(QString, way);
        QFETCH(QString, reading);
        Helper::setSettings("player-type", playerType);
        auto window = openWindow();
        QVERIFY(window);
        const QString chosen = choose(*window, way, reading);
        QVERIFY2(chosen.startsWith("20"), qPrintable(chosen));
        QTRY_VERIFY_WITH_TIMEOUT(!archiveRequests().isEmpty(), 10000);
        const Request request = translations().last();
        QCOMPARE(request.field("TS"), tsOf(chosen));
        QCOMPARE(request.field("TZ"), QString::number(kOffset));
        QCOMPARE(request.field("Speed"), QString("1"));
        QCOMPARE(archiveRequests().size(), 1);
        QVERIFY(playsFrom(*window, chosen));
        // The panel shows the chosen day.
        QCOMPARE(panelOf(*window)->findChild<QCalendarWidget*>()->selectedDate(), wall(chosen).date());
    }

    void seekMovesEveryCell()
    {
        auto window = openWindow();
        QVERIFY(window);
        auto* bar = window->findChild<QWidget*>("grid-bar");
        QVERIFY(bar);
        QList<QPushButton*> grids;
        for (int i = 0; i < bar->layout()->count(); ++i) {
            if (auto* button = qobject_cast<QPushButton*>(bar->layout()->itemAt(i)->widget()))
                grids << button;
        }
        grids.at(1)->click();   // 2 x 2
        QVERIFY(streamsSettle(4));
        portal.clearRequests();
        QCOMPARE(choose(*window, "calendar", "2024-02-29 00:00:00"), QString("2024-02-29 00:00:00"));
        for (int camera = 1; camera <= 4; ++camera)
            QTRY_COMPARE_WITH_TIMEOUT(archiveRequests(camera), QStringList{tsOf("2024-02-29 00:00:00")}, 10000);
        QVERIFY(playsFrom(*window, "2024-02-29 00:00:00"));
        // Several players: no speed row, and the timeline loads no events.
        QVERIFY(!buttonWithText(panelOf(*window), "x1"));
        QCOMPARE(panelOf(*window)->findChild<ArchiveTimeline*>()->getCameraID(), 0);
    }

    void playerTypes_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("FFmpeg reader") << "0";
        QTest::newRow("own FLV reader") << "1";
    }

    // "онлайн" after the archive reopens the grid live.
    void onlineReturnsLive_data() { playerTypes_data(); }
    void onlineReturnsLive()
    {
        QFETCH(QString, playerType);
        auto window = openInArchive(playerType, "2024-01-15 08:00:00");
        QVERIFY(window);
        ArchivePanel* panel = panelOf(*window);
        buttonWithText(panel, "онлайн")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!translations().isEmpty(), 10000);
        QVERIFY(streamsSettle(1));
        for (const Request& r : translations()) {
            QVERIFY(!r.has("TS"));
            QCOMPARE(r.field("Speed"), QString("0"));
        }
        QVERIFY(window->gridPlayers().first()->getOpenDateTime().isNull());
        // The speed row has gone with the archive.
        for (QWidget* button : panel->findChildren<QWidget*>("speed-up-button"))
            QVERIFY(!button->isVisible());
    }

    // The speed buttons of a one-camera grid: x4 on the panel and the player
    // reopened at Speed 4 from where it was.
    void speedX4_data() { playerTypes_data(); }
    void speedX4()
    {
        QFETCH(QString, playerType);
        auto window = openInArchive(playerType, "2024-01-15 08:00:00");
        QVERIFY(window);
        ArchivePanel* panel = panelOf(*window);
        auto* up = panel->findChild<QPushButton*>("speed-up-button");
        QVERIFY(up && up->isVisible());
        up->click();
        up->click();
        QCOMPARE(panel->findChild<QLabel*>("speed-label")->text(), QString("x4"));
        QTRY_VERIFY_WITH_TIMEOUT(!translations().isEmpty() && translations().last().field("Speed") == "4", 10000);
        const Request last = translations().last();
        QVERIFY(last.has("TS"));
        QVERIFY(last.field("TS").toLongLong() >= tsOf("2024-01-15 08:00:00").toLongLong());
        QCOMPARE(last.field("TZ"), QString::number(kOffset));
        QVERIFY(streamsSettle(1));
    }

    // A one-cell archive stretch that ends goes on at the next event of the
    // camera's day; after the last one it stays.
    void endOfStretchGoesToNextEvent_data() { playerTypes_data(); }
    void endOfStretchGoesToNextEvent()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        const QDate day(2024, 3, 10);
        const auto event = [&](int id, const QString& time) {
            return QJsonObject{{"ID", id},
                               {"CameraID", kCamera},
                               {"EventSubjectID", 126},
                               {"Time", double(wall(day.toString("yyyy-MM-dd") + " " + time).toSecsSinceEpoch()
                                               - kOffset)},
                               {"Duration", 30}};
        };
        portal.state().insert("events", QJsonArray{event(1, "02:10:00"), event(2, "05:20:00"), event(3, "01:00:00")});
        auto window = openWindow();
        QVERIFY(window);
        const QString start = choose(*window, "dialog", "2024-03-10 01:30:00");
        QCOMPARE(start, QString("2024-03-10 01:30:00"));
        const QStringList expected = {tsOf("2024-03-10 01:30:00"), tsOf("2024-03-10 02:10:00"),
                                      tsOf("2024-03-10 05:20:00")};
        QTRY_VERIFY_WITH_TIMEOUT(archiveRequests().size() >= 3, 30000);
        // Each stretch asked once, in order (a reader may ask again for the
        // same stretch while it ends).
        QStringList asked = archiveRequests();
        asked.removeDuplicates();
        QCOMPARE(asked.mid(0, 3), expected);
        QTRY_COMPARE(readingOf(window->gridPlayers().first()->getOpenDateTime()), QString("2024-03-10 05:20:00"));
        // A picture of the panel with the day's events, for a look.
        QDir().mkpath(VANTREL_ARTEFACT_DIR);
        QVERIFY(window->grab().save(QString(VANTREL_ARTEFACT_DIR) + "/archive-panel-playback-" + playerType + ".png"));
        // After the last event's stretch nothing further is chosen.
        QTest::qWait(4500);
        asked = archiveRequests();
        asked.removeDuplicates();
        QCOMPARE(asked, expected);
    }

    // A row of the panel's events list reopens the grid on the event's
    // camera at its start.
    void eventRowReopensGrid_data() { playerTypes_data(); }
    void eventRowReopensGrid()
    {
        QFETCH(QString, playerType);
        const auto event = [&](int id, const QString& reading) {
            return QJsonObject{{"ID", id},
                               {"CameraID", kCamera},
                               {"EventSubjectID", 126},
                               {"Time", double(wall(reading).toSecsSinceEpoch() - kOffset)},
                               {"Duration", 30}};
        };
        // The row chosen lies before the start, where the stretches that
        // follow one another never lead.
        portal.state().insert("events", QJsonArray{event(1, "2024-03-10 00:40:10"), event(2, "2024-03-10 05:20:00")});
        auto window = openInArchive(playerType, "2024-03-10 01:30:00");
        QVERIFY(window);
        ArchivePanel* panel = panelOf(*window);
        buttonWithTip(panel, "События")->click();
        auto* list = panel->findChild<QListWidget*>("events-list");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 10000);
        QCOMPARE(list->item(0)->text(), QString("00:40:10, движение 30 с"));
        portal.clearRequests();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(archiveRequests().contains(tsOf("2024-03-10 00:40:10")), 10000);
        const Request request = translations().first();
        QCOMPARE(request.field("TS"), tsOf("2024-03-10 00:40:10"));
        QCOMPARE(request.field("TZ"), QString::number(kOffset));
        QVERIFY(playsFrom(*window, "2024-03-10 00:40:10"));
    }
};

VANTREL_TEST_MAIN(TestArchivePlayback)
#include "tst_archiveplayback.moc"
