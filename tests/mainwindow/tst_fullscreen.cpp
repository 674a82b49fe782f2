// Camera pages full screen on their monitors, the placeholder of a page
// switch, the camera tour and its settings, and what happens when a monitor
// goes away. Runs on a private Xorg with two dummy monitors and a window
// manager, so that full-screen states take effect.

#include "testenv.h"

#include "dummyxorg.h"
#include "messageboxes.h"
#include "mainwindowfixture.h"

#include "camerascreen.h"
#include "fakeeventserver.h"
#include "ffmpegplayer.h"
#include "fullscreenwidget.h"
#include "pagewindows.h"
#include "teardowncheck.h"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

using fakeportal::FakePortal;
using namespace fixture;

namespace {

QJsonObject inGroups(QJsonObject camera, const QStringList& groups)
{
    QJsonArray list;
    for (const QString& name : groups)
        list.append(QJsonObject{{"Name", name}});
    camera.insert("AccountGroups", list);
    return camera;
}

// A camera whose stream is refused at once: the tour needs none playing.
QJsonObject quietCamera(int id, const QString& name)
{
    return cameraRecord(id, name, QString("http://127.0.0.1:9/%1.flv").arg(id));
}

// Ten cameras of one object.
QJsonArray oneObject()
{
    QJsonArray list;
    for (int id = 1; id <= 10; ++id)
        list.append(inGroups(quietCamera(id, QString("Камера %1").arg(id)), {"Склад"}));
    return list;
}

QList<int> shown(QWidget* window)
{
    QList<int> ids;
    QLayout* layout = window ? window->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            ids << player->getCameraID();
    }
    return ids;
}

} // namespace

class TestFullscreen : public QObject
{
    Q_OBJECT

    FakePortal portal;
    fakeevents::FakeEventServer events;

    static QList<QPushButton*> monitorButtons(MainWindow& window)
    {
        QList<QPushButton*> buttons;
        if (!window.monitorBar)
            return buttons;
        for (QPushButton* button : buttonsOf(window.monitorBar->layout())) {
            if (button->isCheckable())
                buttons << button;
        }
        return buttons;
    }

    // The page of monitor `index` on a grid of `gridIndex`, first camera 0.
    static void usePage(MainWindow& window, int index, int gridIndex)
    {
        monitorButtons(window)[index]->click();
        window.gridButtons[gridIndex]->click();
        QCOMPARE(CameraScreen::getCurrentIndex(), index);
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY(portal.start());
        QVERIFY(events.start());
        portal.addUser("operator", "secret", QJsonObject{{"OnlineEventServer", events.baseUrl()}});
        portal.state().insert("cameras", oneObject());
        QVERIFY(portallogin::logIn(portal));
    }

    void init() { resetWindowState(); }

    void cleanup()
    {
        QVERIFY(!pageWindowsLeft());
        // Back to two monitors, the left one primary.
        if (QGuiApplication::screens().size() != 2) {
            QVERIFY(dummyxorg::xrandr({"--output", "DUMMY1", "--auto", "--right-of", "DUMMY0"}));
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        }
    }

    // The tour walks through the cameras object by object, in the order of
    // the objects' names; a camera of two objects comes once per object.
    void tourOrder()
    {
        QJsonArray list;
        list.append(inGroups(quietCamera(1, "a"), {"Б"}));
        list.append(inGroups(quietCamera(2, "b"), {"А", "Б"}));
        list.append(quietCamera(3, "c"));
        list.append(inGroups(quietCamera(4, "d"), {"А"}));
        QCOMPARE(ids(FullscreenWidget::tourCameras(list)), (QList<int>{2, 4, 1, 2, 3}));
    }

    // A page opens full screen on its own monitor, whichever monitor is
    // the primary one; closing it rebuilds the main grid behind it.
    void pageOnItsMonitor_data()
    {
        QTest::addColumn<bool>("secondIsPrimary");
        QTest::newRow("left monitor primary") << false;
        QTest::newRow("right monitor primary") << true;
    }
    void pageOnItsMonitor()
    {
        QFETCH(bool, secondIsPrimary);
        QVERIFY(dummyxorg::xrandr({"--output", secondIsPrimary ? "DUMMY1" : "DUMMY0", "--primary"}));
        // Qt lists the primary monitor first: page 1 is then the left one.
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen()->geometry().x() > 0, secondIsPrimary, 10000);
        MainWindow window;
        window.show();
        // The main window opens on the primary monitor.
        QTRY_VERIFY(QGuiApplication::primaryScreen()->geometry().contains(window.geometry().center()));

        usePage(window, 1, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(1);
        QVERIFY(page);
        QCOMPARE(page->property("screenIndex").toInt(), 1);
        const QRect monitor = QGuiApplication::screens().at(1)->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(page->geometry(), monitor, 10000);
        QVERIFY(page->isFullScreen());
        QCOMPARE(shown(page).size(), 4);
        QCOMPARE(shown(page), (QList<int>{1, 2, 3, 4}));

        // Esc closes it; the page is the current one, so the grid comes back.
        QTest::keyClick(page, Qt::Key_Escape);
        QVERIFY(!pageWindow(1));
        QCOMPARE(window.gridPlayers().size(), 4);
        QVERIFY(dummyxorg::xrandr({"--output", "DUMMY0", "--primary"}));
    }

    // closeFullscreen(false) closes the page without rebuilding the grid;
    // closing a page of another monitor leaves the current grid alone.
    void closingRebuildsOnlyWhenAsked()
    {
        MainWindow window;
        window.show();
        usePage(window, 0, 1);
        QList<FFmpegPlayer*> grid = window.gridPlayers();
        window.openCurrentFullscreen();
        QVERIFY(pageWindow(0));
        window.closeFullscreen(false);
        QVERIFY(!pageWindow(0));
        QCOMPARE(window.gridPlayers(), grid);

        window.openCurrentFullscreen();
        window.closeFullscreen(true);
        QCOMPARE(window.gridPlayers().size(), 4);
        QVERIFY(window.gridPlayers() != grid);

        // Page 1 full screen, then page 0 current: its close keeps page 0's grid.
        usePage(window, 1, 2);
        window.openCurrentFullscreen();
        monitorButtons(window)[0]->click();
        QList<FFmpegPlayer*> before = window.gridPlayers();
        pageWindow(1)->close();
        QVERIFY(!pageWindow(1));
        QCOMPARE(window.gridPlayers(), before);
    }

    // A page window's players go after its destructor's body, in ~QWidget,
    // and report events on their way: by then none of them may still be
    // connected to the half-destroyed window.
    void destructionLeavesNoPlayerConnected()
    {
        MainWindow window;
        window.show();
        usePage(window, 0, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(0);
        QVERIFY(page);
        const QList<FFmpegPlayer*> players = page->findChildren<FFmpegPlayer*>();
        QCOMPARE(players.size(), 4);
        const TeardownCheck check = deleteCheckingPlayers(page, players);
        QCOMPARE(check.stillConnected, 0);
        // The check ran with the players still there, or they were gone
        // before the layout.
        QVERIFY(check.checked == 4 || check.checked == 0);
        QVERIFY(check.playersGone);
    }

    // The tour of the example: 4 cells, 10 cameras of one object.
    void tourSteps()
    {
        MainWindow window;
        window.show();
        usePage(window, 1, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(1);
        QVERIFY(page);
        QCOMPARE(shown(page), (QList<int>{1, 2, 3, 4}));
        page->onTourTimer();
        QCOMPARE(shown(page), (QList<int>{5, 6, 7, 8}));
        page->onTourTimer();
        QCOMPARE(shown(page), (QList<int>{9, 10, 1, 2}));
        for (FFmpegPlayer* player : page->findChildren<FFmpegPlayer*>())
            QVERIFY(!player->getKeepsPicture());
        window.closeFullscreen(true);
    }

    // Sorting by events: each batch of online events is a step, cameras
    // with events first, then the cameras after the last cell's; the events
    // shown leave the array.
    void tourSortedByOnlineEvents()
    {
        testsettings::setClient("TourInterval", "0");
        testsettings::setClient("TourSorting", "1");
        MainWindow window;
        window.show();
        usePage(window, 1, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(1);
        QVERIFY(page);
        QVERIFY(!page->tourTimer);
        // Switched on, sorting steps once at once.
        QCOMPARE(shown(page), (QList<int>{5, 6, 7, 8}));
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        events.push(fakeevents::record(QJsonObject{{"CameraID", "10"}, {"EventSubjectID", "126"}})
                    + fakeevents::record(QJsonObject{{"CameraID", "3"}, {"EventSubjectID", "126"}}));
        QTRY_COMPARE_WITH_TIMEOUT(shown(page), (QList<int>{10, 3, 9, 1}), 10000);
        QVERIFY(window.getCamerasOnlineEvents());
        QVERIFY(window.getCamerasOnlineEvents()->isEmpty());
        // The grid of the main window is not shown: nothing routes there.
        window.closeFullscreen(true);
        testsettings::setClient("TourSorting", "0");
    }

    // A single camera full screen steps to the next camera of the tour, and
    // the timer of the settings drives the steps.
    void singleCameraTourByTimer()
    {
        testsettings::setClient("TourInterval", "1");
        MainWindow window;
        window.show();
        usePage(window, 0, 2);
        window.openSingleCameraFullscreen(7);
        FullscreenWidget* page = pageWindow(0);
        QVERIFY(page);
        QCOMPARE(shown(page), QList<int>{7});
        // One cell filling the page, on the camera's main stream.
        const QList<FFmpegPlayer*> players = page->findChildren<FFmpegPlayer*>();
        QCOMPARE(players.size(), 1);
        QVERIFY(!players.first()->getIsLightStream());
        QTRY_COMPARE(players.first()->geometry(), page->rect());
        QVERIFY(page->tourTimer && page->tourTimer->isActive());
        QCOMPARE(page->tourTimer->interval(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(shown(page), QList<int>{8}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(shown(page), QList<int>{9}, 10000);
        QVERIFY(page->tourLabel->text().contains("Тур: включен"));
        window.closeFullscreen(true);
    }

    // The settings dialog: what it shows and what it stores.
    void tourSettings_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sort");
        QTest::addColumn<QString>("shownInterval");
        QTest::addColumn<QString>("storedInterval");
        QTest::addColumn<QString>("storedSorting");
        QTest::addColumn<QString>("label");
        QTest::newRow("tour off shows 60") << "0" << true << "30" << false << "60" << "30" << "0" << "включен";
        QTest::newRow("no number") << "0" << true << "abc" << false << "60" << "0" << "0" << "выключен";
        QTest::newRow("box unchecked") << "45" << false << "45" << true << "45" << "0" << "1" << "выключен";
        QTest::newRow("stored text no number") << "x" << true << "15" << false << "60" << "15" << "0" << "включен";
    }
    void tourSettings()
    {
        QFETCH(QString, interval);
        QFETCH(bool, enable);
        QFETCH(QString, typed);
        QFETCH(bool, sort);
        QFETCH(QString, shownInterval);
        QFETCH(QString, storedInterval);
        QFETCH(QString, storedSorting);
        QFETCH(QString, label);
        testsettings::setClient("TourInterval", interval);
        MainWindow window;
        window.show();
        usePage(window, 0, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(0);
        QVERIFY(page);

        QString seenInterval;
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = page->findChild<QDialog*>("settings-dialog");
            QVERIFY(dialog);
            seenInterval = dialog->findChild<QLineEdit*>("interval-edit")->text();
            dialog->findChild<QCheckBox*>("enable-checkbox")->setChecked(enable);
            dialog->findChild<QLineEdit*>("interval-edit")->setText(typed);
            dialog->findChild<QCheckBox*>("sort-checkbox")->setChecked(sort);
            dialog->findChild<QPushButton*>("apply-button")->click();
            answered = true;
        });
        page->tourLabelClicked("#");
        QVERIFY(answered);
        QCOMPARE(seenInterval, shownInterval);
        QCOMPARE(testsettings::client("TourInterval").toString(), storedInterval);
        QCOMPARE(testsettings::client("TourSorting").toString(), storedSorting);
        QVERIFY2(page->tourLabel->text().contains("Тур: " + label), qPrintable(page->tourLabel->text()));
        QCOMPARE(page->tourTimer != nullptr, storedInterval != "0");
        window.closeFullscreen(true);
    }

    // A double click on a full-screen page switches between the whole page
    // and one camera; two quick ones leave no placeholder behind.
    void doubleClickTogglesPage()
    {
        MainWindow window;
        window.show();
        usePage(window, 1, 1);
        window.openCurrentFullscreen();
        FullscreenWidget* page = pageWindow(1);
        QVERIFY(page);
        auto* third = qobject_cast<FFmpegPlayer*>(page->layout()->itemAt(2)->widget());
        QVERIFY(third);
        emit third->mouseDoubleClickEvent();
        emit third->mouseDoubleClickEvent();
        QVERIFY(window.emptyFullscreen);
        QTRY_VERIFY(!window.emptyFullscreen);
        QTRY_COMPARE(shown(pageWindow(1)), QList<int>{3});
        QTRY_COMPARE(openPages().size(), 1);

        auto* single = qobject_cast<FFmpegPlayer*>(pageWindow(1)->layout()->itemAt(0)->widget());
        emit single->mouseDoubleClickEvent();
        QTRY_COMPARE(shown(pageWindow(1)), (QList<int>{1, 2, 3, 4}));
        QTRY_COMPARE(openPages().size(), 1);
        QVERIFY(!window.emptyFullscreen);
        window.closeFullscreen(true);
    }

    // A page saved as full screen opens on its monitor at start, and the
    // main window gets out of the way.
    void savedPageOpensAtStart()
    {
        QJsonObject second = pageRecord(1, 1, 0);
        second.insert("Fullscreen", true);
        setApp("CameraScreens", jsonText(QJsonArray{second}));
        MainWindow window;
        window.show();
        QTRY_VERIFY(pageWindow(1));
        QTRY_COMPARE_WITH_TIMEOUT(pageWindow(1)->geometry(), QGuiApplication::screens().at(1)->geometry(), 10000);
        QTRY_VERIFY(window.isMinimized());
        window.closeFullscreen(true);
        CameraScreen::setCurrentIndex(1);
        window.closeFullscreen(true);
    }

    // Last: takes the second monitor away while its page is full screen.
    void monitorUnplugged()
    {
        MainWindow window;
        window.show();
        usePage(window, 1, 1);
        window.openCurrentFullscreen();
        QVERIFY(pageWindow(1));
        QVERIFY(dummyxorg::xrandr({"--output", "DUMMY1", "--off"}));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, 10000);
        // No button for a monitor that is gone.
        QVERIFY(!window.monitorBar);
        FullscreenWidget* page = pageWindow(1);
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->geometry(), QGuiApplication::screens().at(0)->geometry(), 10000);
        page->close();
        QVERIFY(!pageWindow(1));

        QVERIFY(dummyxorg::xrandr({"--output", "DUMMY1", "--auto", "--right-of", "DUMMY0"}));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        QTRY_COMPARE(monitorButtons(window).size(), 2);
    }
};

int main(int argc, char** argv)
{
    testenv::isolate();
    if (!dummyxorg::start(2, 1280, 1024, true)) {
        qCritical("Xorg with two dummy monitors could not be started: %s", qPrintable(dummyxorg::error()));
        return 1;
    }
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestFullscreen tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_fullscreen.moc"
