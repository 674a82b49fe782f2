// Camera pages on two monitors, the primary one on the right, with real
// streams: the main window's grid plays beside a page restored full screen
// on the other monitor, closing the page the main window was minimised for
// brings the main window back, a start with a monitor missing keeps every
// saved page as it was, and pages go back to their monitors when they
// return. Runs on a private Xorg with two dummy monitors and a window
// manager; the cameras stream from a local stream server.

#include "testenv.h"

#include "dummyxorg.h"
#include "mainwindowfixture.h"

#include "camerascreen.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "fullscreenwidget.h"
#include "pagewindows.h"
#include "settingkeys.h"
#include "streamserver.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <memory>

using fakeportal::FakePortal;
using namespace fixture;

namespace {

const int kCameras = 8;

QList<FFmpegPlayer*> playersOf(QWidget* window)
{
    QList<FFmpegPlayer*> players;
    QLayout* layout = window ? window->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            players << player;
    }
    return players;
}

QList<int> cameraIds(const QList<FFmpegPlayer*>& players)
{
    QList<int> ids;
    for (FFmpegPlayer* player : players)
        ids << player->getCameraID();
    return ids;
}

// Every player of a camera shows a picture of its stream.
bool allPlaying(const QList<FFmpegPlayer*>& players)
{
    if (players.isEmpty())
        return false;
    for (FFmpegPlayer* player : players) {
        if (player->getCameraID() > 0 && player->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull())
            return false;
    }
    return true;
}

QRect monitor(int index)
{
    return QGuiApplication::screens().at(index)->geometry();
}

// The left monitor (DUMMY0, not the primary one) off and on again. The
// primary monitor is page 0's, so the left one is page 1's.
bool unplugLeft()
{
    return dummyxorg::xrandr({"--output", "DUMMY0", "--off"});
}

bool plugLeft()
{
    return dummyxorg::xrandr({"--output", "DUMMY0", "--mode", "1280x1024", "--left-of", "DUMMY1"});
}

// Records as the store holds them: the raw texts.
struct Stored {
    QString screens;
    QString profiles;
    bool operator==(const Stored& other) const { return screens == other.screens && profiles == other.profiles; }
};

Stored stored()
{
    return Stored{testsettings::app("CameraScreens").toString(), testsettings::app("ScreenProfiles").toString()};
}

} // namespace

class TestMonitorPages : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<StreamServer> streams;
    FakePortal portal;

    QJsonArray streamCameras() const
    {
        QJsonArray list;
        for (int id = 1; id <= kCameras; ++id) {
            const QString url = streams->url(QString("cam%1.flv").arg(id));
            list.append(camera(id, QString("Камера %1").arg(id),
                               QJsonObject{{"PermanentLink", url}, {"LightPermanentLink", url}}));
        }
        return list;
    }

    // As the program starts: shown first, then started from the event loop.
    static std::unique_ptr<MainWindow> startWindow(bool maximised = false)
    {
        auto window = std::make_unique<MainWindow>(nullptr, MainWindow::StartUp::Later);
        if (maximised) {
            settingkeys::mainWindowIsMaximized.set(true);
            window->loadGeometry();
        } else {
            window->resize(1000, 700);
        }
        window->show();
        MainWindow* w = window.get();
        QTimer::singleShot(0, w, [w] { w->start(); });
        return window;
    }

    // The start has run, and so has what it left for the event loop (the
    // scheduled full-screen openings).
    static bool startSettled(MainWindow& window)
    {
        if (!QTest::qWaitFor([&] { return window.started; }, 10000))
            return false;
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        return QTest::qWaitFor([&] { return ran; }, 10000);
    }

    static void addPlayerTypeRows()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("FFmpeg reader") << "0";
        QTest::newRow("own HTTP-FLV reader") << "1";
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        // The primary monitor is the right one, and Qt lists it first.
        QVERIFY(QGuiApplication::screens().at(0)->geometry().x() > QGuiApplication::screens().at(1)->geometry().x());
        QVERIFY(dir.isValid());
        fixtures::Media media;
        media.width = 160;
        media.height = 120;
        media.fps = 10;
        media.gop = 10;
        media.seconds = 4;
        media.audio = false;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("h264.flv"), media, &log), qPrintable(log));
        streams = std::make_unique<StreamServer>();
        for (int id = 1; id <= kCameras; ++id)
            QVERIFY(streams->addFile(QString("cam%1.flv").arg(id), dir.filePath("h264.flv")));
        QVERIFY(streams->listen());
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.state().insert("cameras", streamCameras());
        QVERIFY(portallogin::logIn(portal));
    }

    void init() { resetWindowState(); }

    void cleanup()
    {
        QVERIFY(!pageWindowsLeft());
        Helper::setSettings("player-type", "0");
        if (QGuiApplication::screens().size() != 2) {
            QVERIFY(plugLeft());
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(streams->activeClients(), 0, 10000);
    }

    // Page 0 in the main window and page 1 saved full screen: at start page
    // 1 opens on its monitor and both grids play; the store then says so.
    void mainGridPlaysBesideRestoredPage_data() { addPlayerTypeRows(); }
    void mainGridPlaysBesideRestoredPage()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        const QJsonArray records{pageRecord(0, 1, 0), pageRecord(1, 1, 4, 0, true)};
        setApp("CameraScreens", jsonText(records));
        auto window = startWindow();
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1), 10000);
        QVERIFY(startSettled(*window));
        QTRY_COMPARE_WITH_TIMEOUT(pageWindow(1)->geometry(), monitor(1), 10000);
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QVERIFY(!window->isMinimized());
        QVERIFY(!pageWindow(0));

        QCOMPARE(cameraIds(window->gridPlayers()), (QList<int>{1, 2, 3, 4}));
        QCOMPARE(cameraIds(playersOf(pageWindow(1))), (QList<int>{5, 6, 7, 8}));
        QTRY_VERIFY_WITH_TIMEOUT(allPlaying(window->gridPlayers()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(allPlaying(playersOf(pageWindow(1))), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(streams->activeClients(), 8, 10000);
        // Saved after the opening: page 1 is full screen in the store.
        QCOMPARE(appArray("CameraScreens"), records);

        // Closing page 1 leaves the main grid as it is, playing.
        const QList<FFmpegPlayer*> grid = window->gridPlayers();
        QTest::keyClick(pageWindow(1), Qt::Key_Escape);
        QVERIFY(!pageWindow(1));
        QCOMPARE(window->gridPlayers(), grid);
        QTRY_COMPARE_WITH_TIMEOUT(streams->activeClients(), 4, 10000);
        QVERIFY(allPlaying(grid));
        window->close();
    }

    // Page 0 saved full screen minimises the main window at start; Esc on
    // that page brings the main window back with its grid playing. Opening
    // a page full screen is saved at once.
    void escOnMinimisingPageBringsMainWindowBack()
    {
        const QJsonArray records{pageRecord(0, 1, 0, 0, true), pageRecord(1, 1, 4)};
        setApp("CameraScreens", jsonText(records));
        auto window = startWindow();
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(0), 10000);
        QVERIFY(startSettled(*window));
        QTRY_COMPARE_WITH_TIMEOUT(pageWindow(0)->geometry(), monitor(0), 10000);
        QTRY_VERIFY(window->isMinimized());
        QCOMPARE(appArray("CameraScreens"), records);
        QTRY_VERIFY_WITH_TIMEOUT(allPlaying(playersOf(pageWindow(0))), 20000);

        QTest::keyClick(pageWindow(0), Qt::Key_Escape);
        QVERIFY(!pageWindow(0));
        QTRY_VERIFY(!window->isMinimized());
        QTRY_VERIFY_WITH_TIMEOUT(window->windowHandle()->isExposed(), 10000);
        QCOMPARE(cameraIds(window->gridPlayers()), (QList<int>{1, 2, 3, 4}));
        QTRY_VERIFY_WITH_TIMEOUT(allPlaying(window->gridPlayers()), 20000);

        // The monitor bar's button opens the current page full screen, and
        // the store follows at once, with the name of the page's monitor.
        window->openCurrentFullscreen();
        QVERIFY(pageWindow(0));
        QJsonArray opened = records;
        QJsonObject named = records.at(0).toObject();
        named.insert("MonitorName", QGuiApplication::primaryScreen()->name());
        opened[0] = named;
        QCOMPARE(appArray("CameraScreens"), opened);
        // A page closed on the operator's own later opening does not bring
        // back a main window the operator minimised.
        window->showMinimized();
        QTRY_VERIFY(window->isMinimized());
        QTest::keyClick(pageWindow(0), Qt::Key_Escape);
        QTest::qWait(200); // proves nothing changes
        QVERIFY(window->isMinimized());
        window->close();
    }

    // A start with page 1's monitor missing: page 1's record and the screen
    // profile's copy stay byte for byte as the two-monitor run saved them,
    // nothing opens full screen, and page 0 shows and plays its own record.
    // When the monitor comes back, page 1 takes its record and opens there.
    void startWithMonitorMissing_data()
    {
        QTest::addColumn<bool>("secondFullscreen");
        QTest::addColumn<bool>("withProfile");
        QTest::newRow("page 1 full screen") << true << false;
        QTest::newRow("page 1 in the main window") << false << false;
        QTest::newRow("page 1 full screen, screen profile") << true << true;
    }
    void startWithMonitorMissing()
    {
        QFETCH(bool, secondFullscreen);
        QFETCH(bool, withProfile);
        const QJsonArray records{pageRecord(0, 1, 0), pageRecord(1, 2, 4, 0, secondFullscreen)};
        setApp("CameraScreens", jsonText(records));
        if (withProfile) {
            QCOMPARE(CameraScreen::addProfile("Два монитора"), 0);
            CameraScreen::setCurrentProfileIndex(0);
        }
        // The run on two monitors that saved the layout.
        {
            auto window = startWindow();
            QVERIFY(startSettled(*window));
            QTRY_COMPARE(pageWindow(1) != nullptr, secondFullscreen);
            window->close();
        }
        QTest::qWait(0);
        const Stored before = stored();
        QCOMPARE(appArray("CameraScreens"), records);
        if (withProfile)
            QCOMPARE(CameraScreen::getProfile(0).value("CameraScreens").toArray(), records);

        QVERIFY(unplugLeft());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, 10000);
        resetPages();
        auto window = startWindow();
        QVERIFY(startSettled(*window));
        QTest::qWait(200); // proves no page opens full screen
        QVERIFY(openPages().isEmpty());
        QVERIFY(!window->isMinimized());
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        CameraScreen* first = CameraScreen::getScreens().value(0);
        QCOMPARE(first->getGridIndex(), 1);
        QCOMPARE(first->getFirstCameraIndex(), 0);
        QVERIFY(window->gridButtons[1]->isChecked());
        QCOMPARE(cameraIds(window->gridPlayers()), (QList<int>{1, 2, 3, 4}));
        QTRY_VERIFY_WITH_TIMEOUT(allPlaying(window->gridPlayers()), 20000);
        QVERIFY(stored() == before);

        // The operator's change of page 0 is saved; page 1's record stays.
        window->gridButtons[2]->click();
        QCOMPARE(first->getGridIndex(), 2);
        QCOMPARE(appArray("CameraScreens").at(1).toObject(), records.at(1).toObject());
        QCOMPARE(appArray("CameraScreens").at(0).toObject().value("GridIndex").toInt(), 2);

        QVERIFY(plugLeft());
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        CameraScreen* second = CameraScreen::getScreens().value(1);
        QTRY_COMPARE(second->getGridIndex(), 2);
        QCOMPARE(second->getFirstCameraIndex(), 4);
        QVERIFY(!second->isWaitingForMonitor());
        if (secondFullscreen) {
            QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(pageWindow(1)->geometry(), monitor(1), 10000);
            QCOMPARE(cameraIds(playersOf(pageWindow(1))).mid(0, 4), (QList<int>{5, 6, 7, 8}));
            QTRY_VERIFY_WITH_TIMEOUT(allPlaying(window->gridPlayers()), 20000);
        }
        QTRY_COMPARE(appArray("CameraScreens").at(1).toObject(), pageRecord(1, 2, 4, 0, secondFullscreen));
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        window->close();
    }

    // Pages full screen on both monitors: when the left one goes, its page
    // moves to the remaining monitor, and each goes back to its own when the
    // monitor returns, cycle after cycle. With page 0 in the main window
    // instead, its grid plays throughout, and the main window (maximised or
    // not) is back on the primary monitor, clear of the returning page,
    // after every cycle.
    void pagesReturnToTheirMonitors_data()
    {
        QTest::addColumn<bool>("firstFullscreen");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("page 0 in the main window") << false << false;
        QTest::newRow("page 0 in the maximised main window") << false << true;
        QTest::newRow("both pages full screen") << true << false;
    }
    void pagesReturnToTheirMonitors()
    {
        QFETCH(bool, firstFullscreen);
        QFETCH(bool, maximised);
        const QJsonArray records{pageRecord(0, 1, 0, 0, firstFullscreen), pageRecord(1, 1, 4, 0, true)};
        setApp("CameraScreens", jsonText(records));
        auto window = startWindow(maximised);
        const auto onPrimary = [&] {
            const QRect primary = QGuiApplication::primaryScreen()->geometry();
            return window->isVisible() && !window->isMinimized() && window->isMaximized() == maximised
                   && primary.contains(window->geometry())
                   && !window->geometry().intersects(pageWindow(1)->geometry());
        };
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1), 10000);
        QVERIFY(startSettled(*window));
        QCOMPARE(pageWindow(0) != nullptr, firstFullscreen);
        QList<QPointer<FullscreenWidget>> pages;
        for (int index = 0; index < 2; ++index)
            pages << pageWindow(index);
        const QRect own[2] = {monitor(0), monitor(1)};
        const auto onOwnMonitors = [&] {
            for (int index = 0; index < 2; ++index) {
                if (pages[index] && pages[index]->geometry() != own[index])
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onOwnMonitors(), 10000);
        for (int cycle = 0; cycle < 3; ++cycle) {
            QVERIFY(unplugLeft());
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, 10000);
            // The remaining monitor may have moved to the left edge.
            QTRY_VERIFY_WITH_TIMEOUT(pages[1]->geometry() == monitor(0) && pages[1]->isFullScreen(), 10000);
            if (pages[0])
                QTRY_VERIFY_WITH_TIMEOUT(pages[0]->geometry() == monitor(0) && pages[0]->isFullScreen(), 10000);
            QVERIFY(plugLeft());
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
            QCOMPARE(monitor(1), own[1]);
            // Back on its own monitor, and full screen there (the window
            // system may report the geometry before the state).
            QTRY_VERIFY_WITH_TIMEOUT(onOwnMonitors() && pages[1]->isFullScreen(), 10000);
            if (!firstFullscreen)
                QTRY_VERIFY_WITH_TIMEOUT(onPrimary(), 10000);
        }
        for (int index = 0; index < 2; ++index)
            QCOMPARE(pageWindow(index), pages[index].data());
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QCOMPARE(window->isMinimized(), firstFullscreen);
        QCOMPARE(appArray("CameraScreens"), records);
        if (!firstFullscreen)
            QTRY_VERIFY_WITH_TIMEOUT(allPlaying(window->gridPlayers()), 20000);
        window->close();
    }

};

int main(int argc, char** argv)
{
    testenv::isolate();
    if (!dummyxorg::start(2, 1280, 1024, true, 400)) {
        qCritical("Xorg with two dummy monitors could not be started: %s", qPrintable(dummyxorg::error()));
        return 1;
    }
    // The primary monitor on the right.
    if (!dummyxorg::xrandr({"--output", "DUMMY1", "--primary"})) {
        qCritical("xrandr could not make the right monitor the primary one");
        return 1;
    }
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestMonitorPages tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_monitorpages.moc"
