// Camera pages on two monitors: the monitor bar and pages restored on the
// monitors they belong to. Runs on a private Xorg with two dummy monitors;
// when that server cannot start the test fails.

#include "testenv.h"

#include "dummyxorg.h"
#include "mainwindowfixture.h"

#include "archivepanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

using fakeportal::FakePortal;
using namespace fixture;


// Each test sets up or clears the stored settings, builds a real MainWindow from them, clicks its
// buttons and reads the result back through CameraScreen's static functions and the saved
// "CameraScreens" array. The portal login is made once and shared, while init() resets the window
// state before each test and data row. The two-monitor tests have to run first, because
// missingMonitorsPageWaits() switches DUMMY1 off and nothing switches it on again.
class TestMultiMonitor : public QObject
{
    Q_OBJECT

    FakePortal portal;

    // Keeps only the checkable buttons, which leaves out the bar's last one, so that a position in
    // the result equals the screen's index. The window must have a monitor bar, as the pointer is
    // used unchecked.
    static QList<QPushButton*> monitorButtons(MainWindow& window)
    {
        QList<QPushButton*> buttons;
        for (QPushButton* button : buttonsOf(window.monitorBar->layout())) {
            if (button->isCheckable())
                buttons << button;
        }
        return buttons;
    }

private slots:
    void initTestCase()
    {
        // With any other number of screens the remaining tests mean nothing; a failure in
        // initTestCase() makes Qt Test skip them all.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.state().insert("cameras", cameras({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QVERIFY(portallogin::logIn(portal));
    }

    void init() { resetWindowState(); }

    void monitorBarAboveGridBar()
    {
        MainWindow window;
        QVERIFY(window.monitorBar);
        QVBoxLayout* day = window.archivePanel->getDayLayout();
        QCOMPARE(day->itemAt(0)->widget(), window.monitorBar);
        QCOMPARE(day->itemAt(1)->widget(), window.gridBar);
        QCOMPARE(window.monitorBar->minimumHeight(), 70);

        const QList<QPushButton*> buttons = monitorButtons(window);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons[0]->text(), QString("1"));
        QCOMPARE(buttons[1]->text(), QString("2"));
        for (QPushButton* button : buttons) {
            QVERIFY(button->autoExclusive());
            QCOMPARE(button->size(), QSize(50, 50));
        }
        // The primary monitor's button is checked.
        const int primary = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
        QVERIFY(buttons[primary]->isChecked());
        // With two screens, 1 - primary is the other index: 0 gives 1 and 1 gives 0.
        QVERIFY(!buttons[1 - primary]->isChecked());

        const QList<QPushButton*> all = buttonsOf(window.monitorBar->layout());
        // Two monitor buttons plus the uncheckable one that monitorButtons() filters out.
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.last()->toolTip(), QString("Показать камеры на выбранном экране"));
        QCOMPARE(all.last()->size(), QSize(50, 50));
    }

    void pagesRestoreOnTheirMonitors()
    {
        // The arguments are screen index, grid index and first camera index: the second record
        // puts grid 2 on screen 1, starting at camera index 3. The checks below read the same
        // numbers back from the pages.
        setApp("CameraScreens", jsonText(QJsonArray{pageRecord(0, 1, 0), pageRecord(1, 2, 3)}));
        auto window = std::make_unique<MainWindow>();
        QCOMPARE(CameraScreen::getScreens().keys(), (QList<int>{0, 1}));
        CameraScreen* first = CameraScreen::getScreens().value(0);
        CameraScreen* second = CameraScreen::getScreens().value(1);
        QCOMPARE(first->getGridIndex(), 1);
        QCOMPARE(first->getFirstCameraIndex(), 0);
        QCOMPARE(second->getGridIndex(), 2);
        QCOMPARE(second->getColumns(), 3);
        QCOMPARE(second->getFirstCameraIndex(), 3);
        // The lowest page is applied last and is the one shown.
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QVERIFY(window->gridButtons[1]->isChecked());
        // Restoring and showing the pages must leave the stored records equal to what was read.
        QCOMPARE(appArray("CameraScreens"), (QJsonArray{pageRecord(0, 1, 0), pageRecord(1, 2, 3)}));

        // The second monitor's button shows its page.
        monitorButtons(*window)[1]->click();
        QCOMPARE(CameraScreen::getCurrentIndex(), 1);
        QVERIFY(window->gridButtons[2]->isChecked());
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 3);
        // Changing it there changes only that page.
        window->gridButtons[3]->click();
        // Both pointers stay in use across the page switch, so the grid click has to change the
        // existing page 1 from grid 2 to 3 and leave page 0 at grid 1.
        QCOMPARE(second->getGridIndex(), 3);
        QCOMPARE(first->getGridIndex(), 1);
        monitorButtons(*window)[0]->click();
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QVERIFY(window->gridButtons[1]->isChecked());
        window->close();
        window.reset();

        // The second window has to get its pages from what the first one saved. From here on the
        // pages are looked up again, not reached through first and second.
        resetPages();
        window = std::make_unique<MainWindow>();
        QCOMPARE(CameraScreen::getScreens().value(0)->getGridIndex(), 1);
        QCOMPARE(CameraScreen::getScreens().value(1)->getGridIndex(), 3);
        // Grid index 3 has four columns, as grid index 2 had three above, so the column count
        // follows the restored grid.
        QCOMPARE(CameraScreen::getScreens().value(1)->getColumns(), 4);
    }

    // No record is stored for the second monitor here. Clicking its button creates page 1 with the
    // grid checked at that moment, 2, but starting at camera index 0, and both pages are then
    // saved.
    void newMonitorPageTakesCheckedGrid()
    {
        MainWindow window;
        window.gridButtons[2]->click();
        monitorButtons(window)[1]->click();
        CameraScreen* page = CameraScreen::getCurrent();
        QCOMPARE(CameraScreen::getCurrentIndex(), 1);
        QCOMPARE(page->getGridIndex(), 2);
        QCOMPARE(page->getFirstCameraIndex(), 0);
        QCOMPARE(appArray("CameraScreens").size(), 2);
    }

    // Last: takes the second monitor away. A start without page 1's monitor
    // applies page 1's record to no page and writes it back as it was read,
    // whatever it holds; the screen profile's copy too. The operator's
    // changes of page 0 are saved beside it.
    void missingMonitorsPageWaits_data()
    {
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<bool>("withProfile");
        QTest::newRow("plain page") << pageRecord(1, 2, 3) << false;
        QTest::newRow("full screen page") << pageRecord(1, 2, 3, 1, true) << false;
        // Grid 7 and first camera 50 must come back unchanged, which shows that a waiting record
        // is not clamped or corrected.
        QTest::newRow("values no page could take") << pageRecord(1, 7, 50, 4, true) << false;
        QTest::newRow("screen profile") << pageRecord(1, 3, 5, 0, true) << true;
        // Screen 5 exists neither with two monitors nor with one, so the page key is taken from
        // the record and not from the screen list.
        QTest::newRow("page of a monitor never seen") << pageRecord(5, 2, 3, 0, true) << false;
    }
    void missingMonitorsPageWaits()
    {
        QFETCH(QJsonObject, second);
        QFETCH(bool, withProfile);
        const QJsonArray records{pageRecord(0, 1, 0), second};
        setApp("CameraScreens", jsonText(records));
        if (withProfile) {
            QCOMPARE(CameraScreen::addProfile("Док"), 0);
            CameraScreen::editProfile(0, "Док", records, CameraScreen::storableCameras(cameras({3, 1, 2})));
            CameraScreen::setCurrentProfileIndex(0);
        }
        // Kept as text, so that even a rewrite with equal values but another layout would be
        // noticed.
        const QString screensBefore = app("CameraScreens").toString();
        const QString profilesBefore = app("ScreenProfiles").toString();
        // Only the first row to run switches the monitor off; later rows find one screen already.
        // Qt learns of the change through X events, hence the wait.
        if (QGuiApplication::screens().size() == 2) {
            QVERIFY(dummyxorg::xrandr({"--output", "DUMMY1", "--off"}));
            QTRY_COMPARE(QGuiApplication::screens().size(), 1);
        }

        MainWindow window;
        // With a single monitor there is no bar, and the grid bar moves up to position 0 of the
        // layout.
        QVERIFY(!window.monitorBar);
        QCOMPARE(window.archivePanel->getDayLayout()->itemAt(0)->widget(), window.gridBar);
        QTest::qWait(100); // the scheduled openings would have run
        const int secondIndex = second.value("ScreenIndex").toInt();
        QCOMPARE(CameraScreen::getScreens().keys(), (QList<int>{0, secondIndex}));
        CameraScreen* first = CameraScreen::getScreens().value(0);
        CameraScreen* waiting = CameraScreen::getScreens().value(secondIndex);
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QCOMPARE(first->getGridIndex(), 1);
        QCOMPARE(first->getFirstCameraIndex(), 0);
        // The waiting record's further values, such as full screen in most rows, must not leak
        // into page 0 or the window.
        QCOMPARE(first->getLastScreenFilterIndex(), 0);
        QVERIFY(!first->getFullscreen());
        QVERIFY(!window.isMinimized());
        QVERIFY(waiting->isWaitingForMonitor());
        QVERIFY(!waiting->getFullscreen());
        // -1 shows that no grid was applied, although the record names one, such as 2 in the first
        // row.
        QCOMPARE(waiting->getGridIndex(), -1);
        QCOMPARE(app("CameraScreens").toString(), screensBefore);
        QCOMPARE(app("ScreenProfiles").toString(), profilesBefore);

        // A change of page 0 is saved; the waiting page's record stays.
        window.gridButtons[2]->click();
        QCOMPARE(first->getGridIndex(), 2);
        const QJsonArray saved = appArray("CameraScreens");
        // Only page 0 goes from grid 1 to 2; the other record is compared as a whole object.
        QCOMPARE(saved, (QJsonArray{pageRecord(0, 2, 0), second}));
        // With a current profile the same change must reach the profile's copy as well.
        if (withProfile)
            QCOMPARE(CameraScreen::getProfile(0).value("CameraScreens").toArray(), saved);
    }
};

int main(int argc, char** argv)
{
    testenv::isolate();
    // The server has to be up before QApplication is constructed, since that is when Qt connects
    // to the display.
    if (!dummyxorg::start(2)) {
        qCritical("Xorg with two dummy monitors could not be started: %s", qPrintable(dummyxorg::error()));
        return 1;
    }
    QApplication app(argc, argv);
    // On Unix the QApplication constructor takes the locale from the environment, so the numeric
    // part is set back afterwards to keep the point as decimal separator in C functions.
    setlocale(LC_NUMERIC, "C");
    TestMultiMonitor tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_multimonitor.moc"
