// The main window on a private X server against the fake portal: its frame,
// geometry, keyboard, camera list order, up/down moves, filters, the find
// dialog, camera pages and screen profiles.

#include "testenv.h"

#include "mainwindowfixture.h"

#include "archivepanel.h"

#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

using fakeportal::Behaviour;
using fakeportal::FakePortal;
using namespace fixture;

// Builds real MainWindow objects against one fake portal and compares what they show, what they
// store in the settings and what the portal was asked. Before each test, init() resets the window
// state and the portal's answers, so a test sets up just what differs from three plain cameras.
// That setup has to come before the window is constructed, because the constructor already reads
// settings, pages and cameras. Restart tests close and destroy the window and build another; the
// pages live in static CameraScreen state that outlives a window, so those tests also clear it to
// force a read from the settings.
class TestMainWindow : public QObject
{
    Q_OBJECT

    FakePortal portal;

    // Changes what the portal will answer from now on. A window that already exists keeps its list
    // until reloadCameras() or reloadScreens() asks again.
    void setPortalCameras(const QJsonArray& list) { portal.state().insert("cameras", list); }

    // The IDs come in layout order, so comparing the list checks the order of the sidebar as well
    // as its contents.
    static QList<int> sidebarIDs(MainWindow& window)
    {
        QList<int> list;
        for (QPushButton* button : buttonsOf(window.sidebarWidget->layout())) {
            // A missing property would read as 0 through toInt(), so buttons that stand for no
            // camera are skipped by validity and not by value.
            if (button->property("cameraid").isValid())
                list << button->property("cameraid").toInt();
        }
        return list;
    }

    // Gives nullptr when the camera has no button. The callers use the result at once, so they
    // need a grid on which the sidebar lists cameras, and an ID that is in the list.
    static QPushButton* sidebarButton(MainWindow& window, int cameraID)
    {
        for (QPushButton* button : buttonsOf(window.sidebarWidget->layout())) {
            if (button->property("cameraid").isValid() && button->property("cameraid").toInt() == cameraID)
                return button;
        }
        return nullptr;
    }

    // Returns the first checked button in layout order, or nullptr when none is checked.
    static QPushButton* checkedSidebarButton(MainWindow& window)
    {
        for (QPushButton* button : buttonsOf(window.sidebarWidget->layout())) {
            if (button->isChecked())
                return button;
        }
        return nullptr;
    }

    static QPushButton* topBarButton(MainWindow& window, const QString& name)
    {
        return window.sidebarTopBar->findChild<QPushButton*>(name);
    }

    // Runs `inside` while the find dialog's modal loop runs; the dialog is
    // closed afterwards unless `inside` closed it. Returns whether it opened.
    static bool withFindDialog(MainWindow& window, const std::function<void(QDialog*)>& open,
                               const std::function<void()>& inside)
    {
        // Both flags are captured by reference in the queued lambda, which is why the function
        // waits for the lambda to run before it returns.
        bool opened = false;
        bool looked = false;
        // Queued before open() is called, since open() may block in the dialog's modal loop. The
        // zero timer then fires in whichever event loop runs first: the dialog's, or the wait
        // below when no dialog came up.
        QTimer::singleShot(0, &window, [&] {
            looked = true;
            // Fetched here and not before open(), because opening may be what creates the dialog.
            QDialog* dialog = window.findCameraDialog.get();
            opened = dialog && dialog->isVisible();
            if (!opened)
                return;
            inside();
            // Looked up again after inside(), which may have closed the dialog, for example by
            // choosing a camera. Without the reject() a dialog still open would keep open() from
            // returning.
            if (window.findCameraDialog && window.findCameraDialog->isVisible())
                window.findCameraDialog->reject();
        });
        // Blocks until the lambda above has ended the modal loop. For a key that opens nothing it
        // returns at once with `looked` still false.
        open(window.findCameraDialog.get());
        // When nothing opened a modal loop, the look is still to come.
        const bool lookRan = QTest::qWaitFor([&] { return looked; }, 5000);
        // A look that did not happen within the five seconds counts as not opened.
        return lookRan && opened;
    }

private slots:
    // The second user differs by IsSensorMode, which gives the window a category filter button in
    // place of the Back button; objectFilterInSensorMode() logs in as that user.
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.addUser("sensor", "secret", QJsonObject{{"IsSensorMode", 1}});
    }

    // Logs in afresh before each test, because a test may have switched to the sensor user.
    void init()
    {
        resetWindowState();
        // A failed check leaves a test early and can leave its portal error in place, so errors
        // are cleared before the login below needs the portal.
        portal.clearBehaviours();
        setPortalCameras(cameras({1, 2, 3}));
        QVERIFY(portallogin::logIn(portal));
    }

    // --- the frame ----------------------------------------------------------------------

    // Each window owns its PTZ caller and the caller's thread: both end with
    // the window, and a later window has its own.
    void ptzCallerEndsWithWindow()
    {
        // QPointer turns null when its object is destroyed, so both can be examined after the
        // window's scope has ended.
        QPointer<APICaller> first;
        QPointer<QThread> firstThread;
        {
            MainWindow window;
            first = apiCaller;
            QVERIFY(first);
            // Taken while the caller is alive; after the scope there is no object left to ask for
            // its thread.
            firstThread = first->thread();
            QVERIFY(firstThread->isRunning());
        }
        // The global pointer must be reset too, not just the object destroyed; the two checks
        // below cover the object and its thread.
        QVERIFY(!apiCaller);
        QVERIFY(first.isNull());
        QVERIFY(firstThread.isNull());

        MainWindow second;
        QVERIFY(apiCaller);
        QVERIFY(apiCaller->thread()->isRunning());
    }

    // The window is not shown here, so what is checked comes from construction alone.
    void frameIsBuiltInOrder()
    {
        portal.clearRequests();   // what earlier windows asked does not count here
        MainWindow window;
        // The PTZ caller's thread exists and runs apart from the GUI thread.
        QVERIFY(apiCaller);
        // A caller living in the GUI thread would have its queued slots run there, so the check
        // compares the object's thread with that of the application object.
        QVERIFY(apiCaller->thread() != QCoreApplication::instance()->thread());
        QVERIFY(apiCaller->thread()->isRunning());

        // Grid-preset bar at the top of the archive panel; one screen: no monitor bar.
        QVERIFY(!window.monitorBar);
        QVERIFY(!window.findChild<QWidget*>("monitor-bar"));
        // Item 0 of the day layout, so the bar has to be inserted above whatever else the panel
        // puts there.
        QCOMPARE(window.archivePanel->getDayLayout()->itemAt(0)->widget(), window.gridBar);
        QCOMPARE(window.gridBar->minimumHeight(), 70);
        const QList<QPushButton*> bar = buttonsOf(window.gridBar->layout());
        QCOMPARE(bar.size(), 5);
        // The same button pointers in the same order: other tests pick a grid by its index in
        // gridButtons, such as 1 for 2 x 2.
        QCOMPARE(window.gridButtons, bar);
        // Compared as text, so the spacing counts too. The same text is the key under which light
        // stream choices are stored, see lightStreamChoicePerGrid().
        const QStringList grids{"[1, 1, 0, 0]", "[2, 2, 0, 0]", "[3, 3, 0, 0]", "[4, 4, 0, 0]", "[4, 4, 3, 3]"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(bar[i]->property("grid").toString(), grids[i]);
            QVERIFY(bar[i]->isCheckable());
            QVERIFY(bar[i]->autoExclusive());
            QCOMPARE(bar[i]->size(), QSize(50, 50));
            // Just the last button, whose preset comes from a setting, asks for a custom context
            // menu.
            QCOMPARE(bar[i]->contextMenuPolicy(), i == 4 ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
        }
        QCOMPARE(window.singleGridButton, bar[0]);
        QVERIFY(bar[4]->styleSheet().contains("url(:/images/4x4_3x3.png)"));

        // The three columns: panel, players, sidebar.
        QVERIFY(window.isAncestorOf(window.archivePanel));
        QVERIFY(window.isAncestorOf(window.playersArea));
        QCOMPARE(window.playersArea->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QVERIFY(topBarButton(window, "up-button"));
        QCOMPARE(topBarButton(window, "up-button")->property("mode").toString(), QString("up"));
        QCOMPARE(topBarButton(window, "down-button")->property("mode").toString(), QString("down"));
        QVERIFY(window.backButton);
        // isHidden() tells that the button itself was hidden. isVisible() would be false for any
        // child here, as the window has not been shown.
        QVERIFY(window.backButton->isHidden());
        QCOMPARE(window.backButton->text(), QString("< Назад"));
        QVERIFY(!window.objectFilterButton);
        QVERIFY(window.sidebarScrollArea->widget()->isAncestorOf(window.sidebarWidget));

        // Timers.
        QCOMPARE(window.clock->translationTimer->interval(), 1000);
        QCOMPARE(window.clock->currentTimeTimer->interval(), 1000);
        // Intervals are in milliseconds: 300000 is 5 minutes, 900000 is 15 minutes, and the 60000
        // of the activity timer is one minute.
        QCOMPARE(window.sessionTimer->interval(), 300000);
        QCOMPARE(window.syncTimer->interval(), 900000);
        QVERIFY(window.userActivityTimer);
        QCOMPARE(window.userActivityTimer->interval(), 60000);
        // A single-shot timer would also be active at this point, so repetition is checked
        // separately.
        for (QTimer* timer : {window.clock->translationTimer.get(), window.clock->currentTimeTimer.get(), window.sessionTimer.get(),
                              window.syncTimer.get(), window.userActivityTimer.get()}) {
            QVERIFY(timer->isActive());
            QVERIFY(!timer->isSingleShot());
        }
        // These two timers must not even exist with the settings of a fresh start.
        QVERIFY(!window.vaSendTimer);
        QVERIFY(!window.updateCheckTimer);

        // The clock starts at the portal's time; the first start shows the 1x1 grid.
        QVERIFY(window.clock->translationTime.isValid());
        QVERIFY(window.clock->isOnline);
        QVERIFY(bar[0]->isChecked());
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), 0);
        QCOMPARE(CameraScreen::getCurrent()->getColumns(), 1);
        QCOMPARE(CameraScreen::getCurrent()->getRows(), 1);
        // The window's camera list, asked once: the archive panel takes it
        // from the window.
        QCOMPARE(portal.count("/api/getCameras"), 1);
        // A lower bound, unlike the camera list above: asking for the time more than once is
        // allowed.
        QVERIFY(portal.count("/api/getCurrentTime") >= 1);
    }

    void activityTimerFollowsSetting()
    {
        // Set before construction, since the constructor decides whether to create the timer. With
        // the setting left alone the timer exists, as frameIsBuiltInOrder() checks.
        Helper::setSettings("updateUserActivity", "0");
        MainWindow window;
        QVERIFY(!window.userActivityTimer);
    }

    // A stored preset is a JSON array of an image path and up to four grid numbers. At least two
    // numbers are needed, and the last two count only as a pair: with 5, 4, 2 the lone 2 is
    // dropped and the grid is [5, 4, 0, 0].
    void presetButtonFromSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("grid");   // null: no grid property
        QTest::addColumn<QString>("icon");
        QTest::newRow("default") << QVariant() << "[4, 4, 3, 3]" << ":/images/4x4_3x3.png";
        QTest::newRow("one by two") << QVariant("[\":/images/1x2.png\", 1, 2, 0, 0]") << "[1, 2, 0, 0]"
                                    << ":/images/1x2.png";
        QTest::newRow("three elements") << QVariant("[\":/images/5x5.png\", 5, 5]") << "[5, 5, 0, 0]"
                                        << ":/images/5x5.png";
        QTest::newRow("four elements") << QVariant("[\":/images/5x4.png\", 5, 4, 2]") << "[5, 4, 0, 0]"
                                       << ":/images/5x4.png";
        // One grid number is too few, so this row expects the same as unreadable text: a button
        // without grid or icon. The null QString is what the test takes as its sign for that.
        QTest::newRow("two elements") << QVariant("[\":/images/5x4.png\", 5]") << QString() << QString();
        QTest::newRow("not json") << QVariant("4x4") << QString() << QString();
    }

    void presetButtonFromSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, grid);
        QFETCH(QString, icon);
        // The invalid QVariant of the default row means that nothing is written, so the window has
        // to fall back on its built-in preset.
        if (stored.isValid())
            setApp("LastGridButton", stored);
        MainWindow window;
        const QList<QPushButton*> bar = buttonsOf(window.gridBar->layout());
        QCOMPARE(bar.size(), 5);
        QCOMPARE(bar[4]->contextMenuPolicy(), Qt::CustomContextMenu);
        // Tests for null and not for empty, since the null string marks the rows without a usable
        // preset.
        if (grid.isNull()) {
            QVERIFY(!bar[4]->property("grid").isValid());
            QVERIFY(bar[4]->styleSheet().isEmpty());
            // The button stays in the bar but leaves gridButtons, so index 4 is out of range there
            // after a broken setting.
            QCOMPARE(window.gridButtons.size(), 4);
            QVERIFY(!window.gridButtons.contains(bar[4]));
        } else {
            QCOMPARE(bar[4]->property("grid").toString(), grid);
            QVERIFY(bar[4]->styleSheet().contains("url(" + icon + ")"));
            QCOMPARE(window.gridButtons.size(), 5);
        }
    }

    // --- geometry ----------------------------------------------------------------------------

    void firstStartIsMaximisedAndSavedOnQuit()
    {
        // Held by pointer so that the window can be destroyed and built again within one test, as
        // at a restart.
        auto window = std::make_unique<MainWindow>();
        window->loadGeometry();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->isMaximized());
        window->close();
        // Destroyed before the settings are read, so that whatever is saved on closing or in the
        // destructor has been written.
        window.reset();
        QCOMPARE(app("MainWindowIsMaximized").toBool(), true);
        QVERIFY(app("MainWindowGeometry").toRect().isValid());

        // The next start reads the saved state back as maximised.
        window = std::make_unique<MainWindow>();
        window->loadGeometry();
        // Read without showing the window: loadGeometry() alone has to set the state.
        QVERIFY(window->windowState() & Qt::WindowMaximized);
    }

    void storedGeometry_data()
    {
        // The rows are derived from the actual screen, so they hold at any resolution that has
        // room for the 1200 x 700 of the first row.
        const QSize screen = QGuiApplication::primaryScreen()->size();
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<QRect>("placed");
        const QRect fits(100, 80, 1200, 700);
        QTest::newRow("fits") << QVariant(fits) << false << fits;
        // With no rectangle stored the window gets 1000 x 600 in the middle. On a screen of 1920 x
        // 1080 that would be the position (460, 240).
        QTest::newRow("missing: centred minimum")
            << QVariant() << false
            << QRect((screen.width() - 1000) / 2, (screen.height() - 600) / 2, 1000, 600);
        // One dimension equal to the screen's is enough to maximise; the height of 700 here would
        // fit. The empty rectangle is not compared in such rows.
        QTest::newRow("as wide as the screen") << QVariant(QRect(0, 0, screen.width(), 700)) << true << QRect();
        QTest::newRow("as high as the screen") << QVariant(QRect(0, 0, 1200, screen.height())) << true << QRect();
    }

    void storedGeometry()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, maximised);
        QFETCH(QRect, placed);
        // A start without any stored state is maximised, as the test above shows, so the flag has
        // to be stored as off for the rectangle to matter.
        setApp("MainWindowIsMaximized", 0);
        if (stored.isValid())
            setApp("MainWindowGeometry", stored);
        auto window = std::make_unique<MainWindow>();
        window->loadGeometry();
        QCOMPARE(bool(window->windowState() & Qt::WindowMaximized), maximised);
        if (!maximised) {
            QCOMPARE(window->geometry(), placed);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            // Moved away from the loaded place, for example from (100, 80) to (130, 100), so that
            // the check after closing tells a newly saved rectangle from the old stored one.
            window->setGeometry(placed.translated(30, 20));
            // Retried because a move of a shown window goes through the X server and may be
            // reported back later.
            QTRY_COMPARE(window->geometry(), placed.translated(30, 20));
            const QRect last = window->geometry();
            window->close();
            window.reset();
            QCOMPARE(app("MainWindowGeometry").toRect(), last);
            QCOMPARE(app("MainWindowIsMaximized").toBool(), false);
        }
    }

    // --- keyboard -------------------------------------------------------------------------------

    void findShortcut_data()
    {
        // Key and modifiers travel as plain int and are cast back to the Qt types when the key is
        // sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << int(Qt::ControlModifier) << true;
        // Ctrl has to be among the modifiers, but Shift beside it does no harm. The rows below
        // take away Ctrl or change the key.
        QTest::newRow("Ctrl+Shift+F") << int(Qt::Key_F) << int(Qt::ControlModifier | Qt::ShiftModifier) << true;
        QTest::newRow("F") << int(Qt::Key_F) << int(Qt::NoModifier) << false;
        QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << false;
        QTest::newRow("Ctrl+M") << int(Qt::Key_M) << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+G") << int(Qt::Key_G) << int(Qt::ControlModifier) << false;
    }

    void findShortcut()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, opens);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The key goes to the window itself. For rows that open nothing, withFindDialog() waits
        // for its queued look and gives false.
        const bool opened = withFindDialog(
            window, [&](QDialog*) { QTest::keyClick(&window, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); },
            [] {});
        QCOMPARE(opened, opens);
    }

    // --- camera list --------------------------------------------------------------------------

    void storedOrderIsApplied_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QList<int>>("profile");   // order of the current profile; empty: no profile
        QTest::addColumn<QList<int>>("expected");
        // Stored cameras come first, in stored order, and the rest follow in the portal's order.
        // The portal has 1, 2, 3, so the stored 7 is dropped and 2 is appended, giving 3, 1, 2.
        QTest::newRow("stored [3, 1, 7]") << QList<int>{3, 1, 7} << QList<int>() << QList<int>{3, 1, 2};
        QTest::newRow("nothing stored") << QList<int>() << QList<int>() << QList<int>{1, 2, 3};
        // A repeated ID counts at its first place: 2, 2, 1 gives 2, 1 and then the 3 that was not
        // stored.
        QTest::newRow("twice stored") << QList<int>{2, 2, 1} << QList<int>() << QList<int>{2, 1, 3};
        // The profile's order replaces the stored one and is not merged with it: 2 comes first,
        // then 1 and 3 in the portal's order and not as 3, 1.
        QTest::newRow("profile wins") << QList<int>{3, 1, 2} << QList<int>{2} << QList<int>{2, 1, 3};
    }

    void storedOrderIsApplied()
    {
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, profile);
        QFETCH(QList<int>, expected);
        if (!stored.isEmpty())
            setApp("Cameras", jsonText(cameras(stored)));
        // The profile must be added, filled and made current before the window is built, as the
        // window orders its cameras during construction.
        if (!profile.isEmpty()) {
            CameraScreen::addProfile("Дежурный");
            CameraScreen::editProfile(0, "Дежурный", QJsonArray(), cameras(profile));
            CameraScreen::setCurrentProfileIndex(0);
        }
        MainWindow window;
        QCOMPARE(ids(window.getCameras()), expected);
        // The records are the portal's fresh ones.
        QCOMPARE(window.getCameras().at(0).value("PermanentLink").toString(),
                 camera(expected[0], "").value("PermanentLink").toString());
        // The first start shows one camera per cell, so the sidebar lists cameras.
        QCOMPARE(sidebarIDs(window), expected);
    }

    void brokenStoredOrderKeepsServerOrder()
    {
        // The array is cut off after the comma, so it does not parse. The readable part, camera 3,
        // must not be moved to the front.
        setApp("Cameras", "[{\"CameraID\": 3},");
        MainWindow window;
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3}));
    }

    // An HTTP error for the camera list must still leave a usable window, and the same window
    // recovers on a reload once the portal answers again.
    void portalFailureLeavesListEmpty()
    {
        Behaviour broken;
        broken.kind = Behaviour::HttpError;
        portal.setBehaviour("/api/getCameras", broken);
        MainWindow window;
        QVERIFY(window.getCameras().isEmpty());
        QVERIFY(sidebarIDs(window).isEmpty());
        portal.clearBehaviours();
        window.reloadScreens();
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3}));
        QCOMPARE(sidebarIDs(window), (QList<int>{1, 2, 3}));
    }

    void upDownSurvivesRestart()
    {
        auto window = std::make_unique<MainWindow>();
        QCOMPARE(sidebarIDs(*window), (QList<int>{1, 2, 3}));
        // The click makes camera 1 the checked button, which is the one that the up and down
        // buttons move.
        sidebarButton(*window, 1)->click();
        topBarButton(*window, "down-button")->click();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 1, 3}));
        QCOMPARE(sidebarIDs(*window), (QList<int>{2, 1, 3}));
        // The selection follows the camera and does not stay at the old position, so that repeated
        // clicks keep moving the same camera.
        QCOMPARE(checkedSidebarButton(*window)->property("cameraid").toInt(), 1);
        // On a one-cell page the shown camera moves with its button.
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 1);

        // The ends do not move.
        sidebarButton(*window, 2)->click();
        // Camera 2 is first in 2, 1, 3 and camera 3 is last, so neither click has a neighbour to
        // swap with. The order must not wrap around.
        topBarButton(*window, "up-button")->click();
        sidebarButton(*window, 3)->click();
        topBarButton(*window, "down-button")->click();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 1, 3}));

        // From 2, 1, 3 camera 3 moves up to give 2, 3, 1. It now has index 1, which the page must
        // bring back after the restart.
        sidebarButton(*window, 3)->click();
        topBarButton(*window, "up-button")->click();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 3, 1}));
        window->close();
        window.reset();

        // Saved records keep the order but none of the stream addresses.
        const QString stored = app("Cameras").toString();
        QVERIFY(stored.contains("\"CameraID\""));
        QVERIFY(!stored.contains("SECRET"));
        QVERIFY(!stored.contains("PermanentLink"));

        // Pages are static and survive the window. Without this the new window would find the old
        // page in memory and the test would not show that it was saved.
        CameraScreen::clearScreens();
        window = std::make_unique<MainWindow>();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 3, 1}));
        QCOMPARE(sidebarIDs(*window), (QList<int>{2, 3, 1}));
        // The page comes back with the camera it showed.
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 1);
        // The page stores a position, not an ID: index 1 in the restored order 2, 3, 1 is camera
        // 3.
        QCOMPARE(checkedSidebarButton(*window)->property("cameraid").toInt(), 3);
    }

    void swapEdgeCases()
    {
        MainWindow window;
        // Removes the stored order, so that the check after the next swap proves that a swap of a
        // camera with itself still writes the list.
        setApp("Cameras", QVariant());
        window.swapCameras(2, 2);
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3}));
        QCOMPARE(ids(appArray("Cameras")), (QList<int>{1, 2, 3}));
        // An unknown ID on either side leaves the order as it is.
        window.swapCameras(2, 99);
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3}));
        // The two cameras exchange places and nothing between them shifts: 1, 2, 3 becomes 3, 2, 1
        // and not 3, 1, 2.
        window.swapCameras(3, 1);
        QCOMPARE(ids(window.getCameras()), (QList<int>{3, 2, 1}));
        QCOMPARE(ids(appArray("Cameras")), (QList<int>{3, 2, 1}));
    }

    // --- filters ------------------------------------------------------------------------------

    void camerasFilterByObject()
    {
        // A camera's object comes from AccountGroups or from AccountObjectName. Cameras 1 and 3
        // name the same object in different ways and must share one entry; camera 4 has no object
        // and is listed under all cameras alone.
        setPortalCameras(QJsonArray{
            camera(1, "Ворота", {{"AccountGroups", QJsonArray{QJsonObject{{"Name", "Склад"}}}}}),
            camera(2, "Касса", {{"AccountObjectName", "Офис"}}),
            camera(3, "Рампа", {{"AccountObjectName", "Склад"}}),
            camera(4, "Улица")});
        MainWindow window;
        window.gridButtons[1]->click();   // 2 x 2: the sidebar lists pages and the filter box
        QVERIFY(window.camerasFilter);
        QComboBox* box = window.camerasFilter;
        // The entry for all cameras plus two distinct objects, sorted by name.
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QString("Все камеры"));
        QCOMPARE(box->itemText(1), QString("Офис"));
        QCOMPARE(box->itemText(2), QString("Склад"));

        box->setCurrentIndex(2);
        // While a filter is active `cameras` holds the filtered list, and getCameras() still gives
        // the complete one.
        QTRY_COMPARE(ids(window.cameras), (QList<int>{1, 3}));
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3, 4}));
        // Read from the window again and not through `box`, since applying a filter may rebuild
        // the sidebar and its controls.
        QVERIFY(window.camerasFilter);
        QCOMPARE(window.camerasFilter->currentText(), QString("Склад"));

        // A swap while filtered stores the complete order.
        window.swapCameras(1, 3);
        // Both lists change: the filtered 1, 3 becomes 3, 1 and the complete 1, 2, 3, 4 becomes 3,
        // 2, 1, 4. Storing the filtered list instead would lose the places of 2 and 4.
        QCOMPARE(ids(window.cameras), (QList<int>{3, 1}));
        QCOMPARE(ids(appArray("Cameras")),
                 (QList<int>{3, 2, 1, 4}));

        window.camerasFilter->setCurrentIndex(0);
        QTRY_COMPARE(ids(window.cameras), (QList<int>{3, 2, 1, 4}));
        // allCameras holds the complete list during filtering and is empty otherwise, so emptiness
        // is the sign that no filter is active.
        QVERIFY(window.allCameras.isEmpty());
    }

    // Reloading the cameras while a filter is active (a renamed camera, a
    // change of user) must not bring the old list back when the filter ends.
    void reloadWhileFiltered()
    {
        setPortalCameras(QJsonArray{camera(1, "Ворота", {{"AccountObjectName", "Склад"}}),
                                    camera(2, "Касса", {{"AccountObjectName", "Офис"}}),
                                    camera(3, "Рампа", {{"AccountObjectName", "Склад"}})});
        MainWindow window;
        window.gridButtons[1]->click();
        window.camerasFilter->setCurrentIndex(window.camerasFilter->findText("Склад"));
        QTRY_COMPARE(ids(window.cameras), (QList<int>{1, 3}));

        // Covers three changes at once: camera 2 is gone, camera 3 has a new name, and camera 4 is
        // new but belongs to another object.
        setPortalCameras(QJsonArray{camera(1, "Ворота", {{"AccountObjectName", "Склад"}}),
                                    camera(3, "Рампа 2", {{"AccountObjectName", "Склад"}}),
                                    camera(4, "Двор", {{"AccountObjectName", "Офис"}})});
        // The filter outlives this reload and is applied to the new records, so 4 is missing from
        // the filtered list but present in the complete one.
        window.reloadCameras();
        QCOMPARE(ids(window.cameras), (QList<int>{1, 3}));
        QCOMPARE(window.cameras.at(1).value("Name").toString(), QString("Рампа 2"));
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 3, 4}));
        // Ending the filter has to show the newly loaded list. A complete list kept from before
        // the reload would bring camera 2 back.
        window.clearCamerasFilter();
        QCOMPARE(ids(window.cameras), (QList<int>{1, 3, 4}));

        // Likewise after a change of user, which reloads the pages.
        window.gridButtons[1]->click();
        window.camerasFilter->setCurrentIndex(window.camerasFilter->findText("Склад"));
        QTRY_COMPARE(ids(window.cameras), (QList<int>{1, 3}));
        setPortalCameras(cameras({7, 8}));
        // Unlike reloadCameras(), this ends with the complete list shown; neither new camera
        // belongs to the object that was chosen.
        window.reloadScreens();
        QCOMPARE(ids(window.getCameras()), (QList<int>{7, 8}));
        QCOMPARE(ids(window.cameras), (QList<int>{7, 8}));
    }

    // An object of at most four cameras moves a 4 x 4 page to the 2 x 2 grid. Five cameras do not
    // fit there, and a 3 x 3 page stays as it is even for three.
    void smallObjectOnLargeGrid_data()
    {
        QTest::addColumn<int>("gridButton");
        QTest::addColumn<int>("objectCameras");
        QTest::addColumn<bool>("switches");
        QTest::newRow("4x4, three cameras") << 3 << 3 << true;
        QTest::newRow("4x4, four cameras") << 3 << 4 << true;
        QTest::newRow("4x4, five cameras") << 3 << 5 << false;
        QTest::newRow("3x3, three cameras") << 2 << 3 << false;
    }

    void smallObjectOnLargeGrid()
    {
        QFETCH(int, gridButton);
        QFETCH(int, objectCameras);
        QFETCH(bool, switches);
        QJsonArray list;
        for (int i = 1; i <= objectCameras; ++i)
            list.append(camera(i, QString("Склад %1").arg(i), {{"AccountObjectName", "Склад"}}));
        // Twenty cameras of another object keep the complete list larger than the 16 cells of a 4
        // x 4 page, so just the filtered count can cause the switch.
        for (int i = 50; i < 70; ++i)
            list.append(camera(i, QString("Офис %1").arg(i), {{"AccountObjectName", "Офис"}}));
        setPortalCameras(list);
        MainWindow window;
        window.gridButtons[gridButton]->click();
        QVERIFY(window.camerasFilter);
        window.camerasFilter->setCurrentIndex(window.camerasFilter->findText("Склад"));
        // Grid index 1 is 2 x 2; without a switch the grid chosen above stays.
        const int expectedGrid = switches ? 1 : gridButton;
        QTRY_COMPARE(ids(window.cameras).size(), objectCameras);
        QTRY_COMPARE(CameraScreen::getCurrent()->getGridIndex(), expectedGrid);
        QTRY_VERIFY(window.gridButtons[expectedGrid]->isChecked());
        QTest::qWait(200); // time passes: nothing may switch the grid back
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), expectedGrid);
        // The switch of the grid must not drop the filter that caused it, neither from the list
        // nor from the box.
        QCOMPARE(ids(window.cameras).size(), objectCameras);
        QVERIFY(window.camerasFilter);
        QCOMPARE(window.camerasFilter->currentText(), QString("Склад"));
    }

    void objectFilterInSensorMode()
    {
        // Replaces the operator's session from init(). The window chooses between the category
        // button and the Back button when it is built, so this comes first.
        QVERIFY(portallogin::logIn(portal, "sensor"));
        setPortalCameras(QJsonArray{
            camera(1, "Вход", {{"ParentAccountGroupID", 7}, {"ParentAccountGroupName", "Торговые залы"}}),
            camera(2, "Склад", {{"ParentAccountGroupID", 5}, {"ParentAccountGroupName", "Склады"}}),
            camera(3, "Двор"),
            camera(4, "Зал 2", {{"ParentAccountGroupID", 7}, {"ParentAccountGroupName", "Залы"}})});
        MainWindow window;
        QVERIFY(window.objectFilterButton);
        QVERIFY(!window.backButton);

        window.objectFilterButton->click();
        // The dialog is open although click() has returned, so it runs without blocking and the
        // test can work on it directly.
        auto* dialog = window.findChild<QDialog*>("object-filter-dialog");
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Выбрать категорию"));
        auto* box = dialog->findChild<QComboBox*>("cameras-filter");
        QVERIFY(box);
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QString("Все камеры"));
        QCOMPARE(box->itemData(0).toInt(), 0);
        QCOMPARE(box->itemText(1), QString("Склады"));
        // Categories are ordered by ID, 5 before 7, although the portal lists 7 first and the name
        // shown for 7 would sort ahead. The entry for all cameras carries the ID 0.
        QCOMPARE(box->itemData(1).toInt(), 5);
        // A later camera's name wins for the same category.
        QCOMPARE(box->itemText(2), QString("Залы"));

        box->setCurrentIndex(2);
        // The choice is applied by the dialog's first button, which also closes it.
        buttonsOf(dialog->layout()).first()->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(ids(window.cameras), (QList<int>{1, 4}));
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2, 3, 4}));
        // The button's colour tells whether a filter is active; it changes back below when all
        // cameras are chosen.
        QVERIFY(window.objectFilterButton->styleSheet().contains("#616c75"));

        // The kept dialog comes back; "all cameras" leaves the list complete.
        window.objectFilterButton->click();
        // Still one dialog after a second opening, so `dialog` and `box` remain valid for the
        // steps below.
        QCOMPARE(window.findChildren<QDialog*>("object-filter-dialog").size(), 1);
        box->setCurrentIndex(0);
        buttonsOf(dialog->layout()).first()->click();
        QCOMPARE(ids(window.cameras), (QList<int>{1, 2, 3, 4}));
        QVERIFY(window.objectFilterButton->styleSheet().contains("#26333f"));
    }

    // --- find dialog ---------------------------------------------------------------------------

    void findCameraByName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");   // first lines of the visible buttons
        // Names sort with Latin before Cyrillic. The text is matched without regard to case,
        // Cyrillic included, against both lines of a button: the name, and the object with the
        // address.
        QTest::newRow("everything") << "" << QStringList{"Parking", "Tom & Jerry", "Вход главный", "Склад"};
        QTest::newRow("cyrillic part, lower case") << "вход" << QStringList{"Вход главный"};
        QTest::newRow("cyrillic part, upper case") << "ГЛАВ" << QStringList{"Вход главный"};
        QTest::newRow("address in the second line") << "ленина" << QStringList{"Склад"};
        QTest::newRow("object in the second line") << "база" << QStringList{"Склад"};
        QTest::newRow("latin") << "park" << QStringList{"Parking"};
        QTest::newRow("nothing") << "Камера 99" << QStringList{};
        QTest::newRow("ampersand") << "& j" << QStringList{"Tom & Jerry"};
    }

    void findCameraByName()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        setPortalCameras(QJsonArray{
            camera(1, "Вход главный"),
            camera(2, "Parking", {{"Address", "двор"}}),
            camera(3, "Склад", {{"AccountObjectName", "База"}, {"Address", "УЛ. ЛЕНИНА, 5"}}),
            camera(4, "Parking"),
            camera(5, "Tom & Jerry")});
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList visible;
        QList<int> listed;
        QString secondLine;
        const bool opened = withFindDialog(
            window, [&](QDialog*) { QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier); },
            [&] {
                QDialog* dialog = window.findCameraDialog.get();
                auto* edit = dialog->findChild<QLineEdit*>("findTextEdit");
                auto* layout = dialog->findChild<QVBoxLayout*>("camerasLayout");
                // Leaves the modal loop to be closed by withFindDialog(). The test then fails on
                // the empty `listed`, as that list is expected to hold four cameras whatever the
                // text.
                if (!edit || !layout)
                    return;
                edit->setText(text);
                // The text is set in code, and the click on the button is what starts the search.
                dialog->findChild<QPushButton*>("find-button")->click();
                // The search hides buttons and does not remove them, so `listed` gathers the same
                // cameras in every row while `visible` depends on the text.
                for (QPushButton* button : buttonsOf(layout)) {
                    listed << button->property("cameraid").toInt();
                    if (!button->isHidden())
                        visible << shownText(button).section('\n', 0, 0);
                    if (button->property("cameraid").toInt() == 3)
                        secondLine = button->text().section('\n', 1);
                }
            });
        QVERIFY(opened);
        QCOMPARE(visible, shown);
        // One button per name, sorted; of two cameras named alike, the later one.
        QCOMPARE(listed, (QList<int>{4, 5, 1, 3}));
        // Object and address are joined by a comma in the second line, as the portal gives them;
        // the upper case of the address is kept.
        QCOMPARE(secondLine, QString("База, УЛ. ЛЕНИНА, 5"));
    }

    void chooseFoundCamera()
    {
        MainWindow window;
        // Starts from 2 x 2 so that the change to the one-cell grid can be seen.
        window.gridButtons[1]->click();
        QVERIFY(!window.gridButtons[0]->isChecked());
        // The slot is called directly; it returns after the click on the found camera, or else the
        // helper's reject(), has closed the dialog.
        const bool opened = withFindDialog(
            window, [&](QDialog*) { window.openFindCameraDialog(); },
            [&] {
                QDialog* dialog = window.findCameraDialog.get();
                for (QPushButton* button : buttonsOf(dialog->findChild<QVBoxLayout*>("camerasLayout"))) {
                    if (button->property("cameraid").toInt() == 3)
                        button->click();
                }
            });
        QVERIFY(opened);
        QVERIFY(!window.findCameraDialog->isVisible());
        // The camera alone in the one-cell grid.
        QVERIFY(window.gridButtons[0]->isChecked());
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), 0);
        // Camera 3 has the zero-based index 2 in the list 1, 2, 3.
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 2);
        QCOMPARE(checkedSidebarButton(window)->property("cameraid").toInt(), 3);
    }

    // --- pages and profiles -----------------------------------------------------------------

    void profilesSaveAndRestorePages()
    {
        // Two profiles exist before the window does, and the first is current, so the window's own
        // saves go there from the start.
        CameraScreen::addProfile("Днём");
        CameraScreen::addProfile("Ночью");
        CameraScreen::setCurrentProfileIndex(0);
        setPortalCameras(cameras({1, 2, 3, 4, 5}));

        auto window = std::make_unique<MainWindow>();
        window->gridButtons[1]->click();   // day: 2 x 2
        // The click on a grid has already written the page into the current profile; no closing of
        // the window is needed.
        QCOMPARE(CameraScreen::getProfile(0).value("CameraScreens").toArray().at(0).toObject().value("GridIndex"),
                 QJsonValue(1));

        // Night: its own grid and camera order.
        CameraScreen::setCurrentProfileIndex(1);
        // Must follow the change of profile at once: the window still shows the day page, and a
        // save before the reload would write it into the night profile.
        window->reloadScreens();
        window->gridButtons[2]->click();   // 3 x 3
        // The swap is stored in the current profile: 1, 2, 3, 4, 5 becomes 5, 2, 3, 4, 1 for the
        // night.
        window->swapCameras(1, 5);
        QCOMPARE(ids(window->getCameras()), (QList<int>{5, 2, 3, 4, 1}));
        QJsonObject night = CameraScreen::getProfile(1);
        QCOMPARE(night.value("CameraScreens").toArray().at(0).toObject().value("GridIndex"), QJsonValue(2));
        QCOMPARE(ids(night.value("Cameras").toArray()), (QList<int>{5, 2, 3, 4, 1}));
        QVERIFY(!QJsonDocument(night).toJson().contains("SECRET"));

        // Back to day: its grid comes back.
        CameraScreen::setCurrentProfileIndex(0);
        window->reloadScreens();
        QVERIFY(window->gridButtons[1]->isChecked());
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), 1);
        // The two columns of the 2 x 2 grid: the page's layout is restored along with the index of
        // its button.
        QCOMPARE(CameraScreen::getCurrent()->getColumns(), 2);

        // And night again, now after a restart. (Switching profiles always
        // reloads the pages: a save writes the pages shown into the current one.)
        CameraScreen::setCurrentProfileIndex(1);
        window->reloadScreens();
        QVERIFY(window->gridButtons[2]->isChecked());
        window->close();
        window.reset();
        // Forces the pages to be read back from the settings, so the 3 x 3 grid below can come
        // from nowhere but the saved night profile.
        CameraScreen::clearScreens();
        window = std::make_unique<MainWindow>();
        QVERIFY(window->gridButtons[2]->isChecked());
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), 2);
        QCOMPARE(ids(window->getCameras()), (QList<int>{5, 2, 3, 4, 1}));
    }

    // The camera order of a profile lives in the profile: once the profile
    // is deleted the window orders its cameras as stored without one, at
    // once and after a restart alike.
    void deletedProfileTakesItsOrder()
    {
        // The stored order 2, 1, 3, the profile's 3, 1, 2 and the portal's 1, 2, 3 all differ, so
        // each check shows which source was used.
        setApp("Cameras", jsonText(cameras({2, 1, 3})));
        CameraScreen::addProfile("Ночью");
        CameraScreen::editProfile(0, "Ночью", QJsonArray(), cameras({3, 1, 2}));
        CameraScreen::setCurrentProfileIndex(0);

        auto window = std::make_unique<MainWindow>();
        QCOMPARE(ids(window->getCameras()), (QList<int>{3, 1, 2}));

        // Deleting alone does not finish the change: the window is then told that no profile is
        // current, which is what -1 means, and reloads to order its cameras anew.
        window->deleteScreenProfile(0);
        window->setCurrentScreenProfile(-1);
        window->reloadScreens();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 1, 3}));
        QCOMPARE(CameraScreen::getProfileNames(), QStringList());

        window->close();
        window.reset();
        // Clears the pages kept in memory, so that the second window starts from the settings as
        // after a real restart.
        resetPages();
        window = std::make_unique<MainWindow>();
        QCOMPARE(ids(window->getCameras()), (QList<int>{2, 1, 3}));
    }

    void savedPagesOnOneScreen_data()
    {
        QTest::addColumn<QJsonArray>("records");
        QTest::addColumn<int>("gridIndex");
        QTest::addColumn<int>("firstCameraIndex");
        QTest::addColumn<int>("filterIndex");
        // The arguments of pageRecord() are monitor, grid index, first camera index and filter
        // index, the last being optional. Here all three page values are valid and come back
        // unchanged.
        QTest::newRow("2x2 from camera 2") << QJsonArray{pageRecord(0, 1, 2, 1)} << 1 << 2 << 1;
        // A stored -1 falls back to grid 0, whereas the unknown 7 in the next row leaves the page
        // without a grid and also resets its first camera from 1 to 0.
        QTest::newRow("grid -1: the 1x1 grid") << QJsonArray{pageRecord(0, -1, 1)} << 0 << 1 << 0;
        QTest::newRow("grid 7: no grid") << QJsonArray{pageRecord(0, 7, 1)} << -1 << 0 << 0;
        // The three cameras have the indexes 0 to 2, so 9 is replaced by 0 while the grid is kept.
        QTest::newRow("first camera beyond the list") << QJsonArray{pageRecord(0, 2, 9)} << 2 << 0 << 0;
        QTest::newRow("second monitor missing")
            << QJsonArray{pageRecord(0, 1, 2), pageRecord(1, 2, 0, 3)} << 1 << 2 << 0;
        // Without a ScreenIndex the record goes to monitor 0, and the other missing values read as
        // 0.
        QTest::newRow("members missing") << QJsonArray{QJsonObject{{"GridIndex", 1}}} << 1 << 0 << 0;
    }

    void savedPagesOnOneScreen()
    {
        QFETCH(QJsonArray, records);
        QFETCH(int, gridIndex);
        QFETCH(int, firstCameraIndex);
        QFETCH(int, filterIndex);
        setApp("CameraScreens", jsonText(records));
        MainWindow window;
        CameraScreen* page = CameraScreen::getCurrent();
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QCOMPARE(page->getGridIndex(), gridIndex);
        QCOMPARE(page->getFirstCameraIndex(), firstCameraIndex);
        QCOMPARE(page->getLastScreenFilterIndex(), filterIndex);
        // A page of a missing monitor waits for it: its record is applied
        // to no page and written back as it was read.
        const QJsonArray saved = appArray("CameraScreens");
        QCOMPARE(saved.size(), records.size());
        // The first page is saved with the grid index it ended up with, not the one it was read
        // with: a stored 7 is written back as -1.
        QCOMPARE(saved.at(0).toObject().value("GridIndex").toInt(), gridIndex);
        // Starts with the page of the one real monitor; the loop adds the pages of the records
        // that have none.
        QList<int> pages{0};
        for (int i = 1; i < records.size(); ++i) {
            // The whole record is compared, so nothing in it may be normalised or lost while its
            // monitor is away.
            QCOMPARE(saved.at(i).toObject(), records.at(i).toObject());
            pages << records.at(i).toObject().value("ScreenIndex").toInt();
            QVERIFY(CameraScreen::getScreens().value(pages.last())->isWaitingForMonitor());
        }
        QCOMPARE(CameraScreen::getScreens().keys(), pages);
    }

    void closingSavesPages()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Changes the page in memory without saving, so the 4 read back below must have been
        // written by close().
        CameraScreen::getCurrent()->setLastScreenFilerIndex(4);
        // A page shown full screen on its monitor closes with the main window.
        QWidget fullscreen;
        fullscreen.show();
        // An ordinary widget takes the place of a page window here; the page just needs to know
        // that something is shown for it.
        CameraScreen::getCurrent()->setFullscreen(&fullscreen);
        window.close();
        QVERIFY(!fullscreen.isVisible());
        const QJsonArray saved = appArray("CameraScreens");
        QCOMPARE(saved.at(0).toObject().value("lastScreenFilterIndex").toInt(), 4);
        // The page is saved as full screen although close() also closed its window, so that the
        // next start can open it there again.
        QCOMPARE(saved.at(0).toObject().value("Fullscreen").toBool(), true);
        // The page is static and outlives the local widget, so the pointer is cleared before the
        // widget goes out of scope.
        CameraScreen::getCurrent()->setFullscreen(nullptr);
    }

    // --- light streams and analytics modules ---------------------------------------------------

    void lightStreamChoicePerGrid()
    {
        // The three forms of the portal's field: missing, 0 and 1.
        setPortalCameras(QJsonArray{camera(1, "a"), camera(2, "b", {{"LightStream", 0}}),
                                    camera(3, "c", {{"LightStream", 1}})});
        MainWindow window;
        window.gridButtons[1]->click();
        // Stored per grid and then per camera ID as JSON text, so the choice applies to the 2 x 2
        // grid alone.
        window.setIsLightStreamForCurrentGrid(3, true);
        const QVariant stored = app("LightStreams");
        QCOMPARE(stored.type(), QVariant::ByteArray);
        QCOMPARE(QJsonDocument::fromJson(stored.toByteArray()).object(),
                 (QJsonObject{{"[2, 2, 0, 0]", QJsonObject{{"3", true}}}}));
        QCOMPARE(window.getIsLightStreamForCurrentGrid(3, false), true);
        // The second argument is what comes back when nothing is stored for the camera, so camera
        // 1 answers false and then true. For camera 3 the stored true wins over the given false.
        QCOMPARE(window.getIsLightStreamForCurrentGrid(1, false), false);
        QCOMPARE(window.getIsLightStreamForCurrentGrid(1, true), true);
        window.gridButtons[2]->click();
        // The same camera on 3 x 3 has no entry, so the given default comes back.
        QCOMPARE(window.getIsLightStreamForCurrentGrid(3, false), false);

        QCOMPARE(window.getIsLightStreamAvailable(1), true);
        // Just an explicit 0 makes the light stream unavailable. A missing field counts as
        // available, and so does the unknown camera 99 below.
        QCOMPARE(window.getIsLightStreamAvailable(2), false);
        QCOMPARE(window.getIsLightStreamAvailable(3), true);
        QCOMPARE(window.getIsLightStreamAvailable(99), true);
    }

    void analyticsModulesReachListAndButton()
    {
        setPortalCameras(QJsonArray{camera(1, "a"), camera(2, "b", {{"Analytics", QJsonObject{{"AllowedModules", 3}}}})});
        MainWindow window;
        const QJsonArray modules{QJsonObject{{"algorithm", "FireDetection"}}};
        // The modules are merged into the camera's Analytics object: AllowedModules from the
        // portal must survive beside the new Modules member.
        window.updateCamerasAnalyticsModules(2, modules);
        const QJsonObject analytics = window.getCameras().at(1).value("Analytics").toObject();
        QCOMPARE(analytics, (QJsonObject{{"AllowedModules", 3}, {"Modules", modules}}));
        // The button carries its own copy of the analytics as a property, so the update has to
        // reach both the list and the sidebar.
        QCOMPARE(sidebarButton(window, 2)->property("analytics").toJsonObject(), analytics);
        const CameraList before = window.getCameras();
        // An unknown camera must neither change a record nor add one.
        window.updateCamerasAnalyticsModules(99, modules);
        QCOMPARE(window.getCameras(), before);
    }

    void portalTextsArePlain()
    {
        setPortalCameras(QJsonArray{camera(1, "<b>a</b>", {{"AccountObjectName", "<i>Склад</i>"}}),
                                    camera(2, "b", {{"AccountObjectName", "<i>Склад</i>"}})});
        MainWindow window;
        const QList<QLabel*> labels = window.sidebarWidget->findChildren<QLabel*>();
        // Both cameras belong to one object, so its title appears once.
        QCOMPARE(labels.size(), 1);
        // The object title is a link whose text shows the name as it stands.
        QTextDocument shown;
        // Renders the label's HTML and reads the visible text. An object name put in without
        // escaping would be taken as markup, and the tags would be missing from the plain text.
        shown.setHtml(labels[0]->text());
        QCOMPARE(shown.toPlainText(), QString("<i>Склад</i>"));
        QVERIFY(!labels[0]->openExternalLinks());
    }
};

VANTREL_TEST_XVFB_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
