// Camera pages on three monitors, the primary one in the middle, with the
// main window maximised and a window manager running: each page stays on
// its own monitor when monitors are switched off and on or missing at
// start, the main window stays visible on the primary monitor, and a page
// the operator closed stays closed when the pages are restored again.
// Runs on a private Xorg with three dummy monitors.

#include "testenv.h"

#include "dummyxorg.h"
#include "mainwindowfixture.h"

#include "archivepanel.h"
#include "camerascreen.h"
#include "fullscreenwidget.h"
#include "pagewindows.h"
#include "settingkeys.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <memory>

using fakeportal::FakePortal;
using namespace fixture;

namespace {

// The monitors by output: DUMMY0 on the left, DUMMY1 (the primary one) in
// the middle, DUMMY2 on the right.
const int kLeft = 0;
const int kPrimary = 1;
const int kRight = 2;

// The page of each output: the primary monitor's page is page 0, the others
// follow left to right.
int pageOfOutput(int output)
{
    return output == kPrimary ? 0 : output == kLeft ? 1 : 2;
}

QScreen* output(int index)
{
    const QString name = QString("DUMMY%1").arg(index);
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// Page 0 in the main window, the pages of the left and right monitors full
// screen.
QJsonArray sideRecords()
{
    return QJsonArray{pageRecord(0, 1, 0), pageRecord(1, 1, 4, 0, true), pageRecord(2, 2, 8, 0, true)};
}

// The same pages saved with the names of the monitors their full-screen
// windows were opened on.
QJsonArray namedSideRecords()
{
    QJsonArray records = sideRecords();
    for (int index = 1; index < 3; ++index) {
        QJsonObject record = records.at(index).toObject();
        record.insert("MonitorName", QString("DUMMY%1").arg(index == 1 ? kLeft : kRight));
        records[index] = record;
    }
    return records;
}

} // namespace

class TestThreeMonitors : public QObject
{
    Q_OBJECT

    FakePortal portal;

    // As the program starts: the stored geometry (maximised), shown, then
    // started from the event loop.
    static std::unique_ptr<MainWindow> startWindow()
    {
        auto window = std::make_unique<MainWindow>(nullptr, MainWindow::StartUp::Later);
        window->loadGeometry();
        window->show();
        MainWindow* w = window.get();
        QTimer::singleShot(0, w, [w] { w->start(); });
        return window;
    }

    // The start (or a reload) has run, and so has what it left for the
    // event loop (the scheduled full-screen openings).
    static bool settled(const std::function<bool()>& done)
    {
        if (!QTest::qWaitFor(done, 10000))
            return false;
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        return QTest::qWaitFor([&] { return ran; }, 10000);
    }

    // Every page window covers the monitor of its output; pages without a
    // window are not checked.
    static bool pagesOnOwnMonitors(const QList<QPointer<FullscreenWidget>>& pages, QString* where)
    {
        where->clear();
        for (int out = 0; out < 3; ++out) {
            const QPointer<FullscreenWidget>& page = pages.value(pageOfOutput(out));
            QScreen* screen = output(out);
            if (!page)
                continue;
            if (!screen || page->geometry() != screen->geometry() || !page->isVisible()) {
                QDebug(where) << "page" << pageOfOutput(out) << page->geometry() << "not on DUMMY" << out
                              << (screen ? screen->geometry() : QRect());
                return false;
            }
        }
        return true;
    }

    // The main window is shown maximised on the primary monitor, and no page
    // window lies over it.
    static bool mainWindowOnPrimary(MainWindow& window, QString* where)
    {
        QScreen* primary = output(kPrimary);
        where->clear();
        QDebug(where) << "main window" << window.geometry() << "maximised" << window.isMaximized()
                      << "minimised" << window.isMinimized() << "primary"
                      << (primary ? primary->geometry() : QRect());
        if (!primary || QGuiApplication::primaryScreen() != primary || !window.isVisible() || window.isMinimized()
            || !window.isMaximized() || !primary->geometry().contains(window.geometry().center()))
            return false;
        for (FullscreenWidget* page : openPages()) {
            if (page->isVisible() && page->geometry().intersects(window.geometry()))
                return false;
        }
        return true;
    }

    static QList<QPointer<FullscreenWidget>> pageWindows()
    {
        QList<QPointer<FullscreenWidget>> pages;
        for (int index = 0; index < 3; ++index)
            pages << pageWindow(index);
        return pages;
    }

    // The texts of the monitor buttons, in bar order.
    static QStringList monitorButtons(MainWindow& window)
    {
        QStringList texts;
        for (QPushButton* button : buttonsOf(window.monitorBar ? window.monitorBar->layout() : nullptr)) {
            if (button->isCheckable())
                texts << button->text();
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::screens().size(), 3);
        QCOMPARE(QGuiApplication::primaryScreen(), output(kPrimary));
        // The primary monitor lies between the other two.
        QVERIFY(output(kLeft)->geometry().x() < output(kPrimary)->geometry().x());
        QVERIFY(output(kPrimary)->geometry().x() < output(kRight)->geometry().x());
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        // Links that refuse at once: the players are not what is tested.
        QJsonArray list;
        for (int id = 1; id <= 12; ++id) {
            const QString url = QString("http://127.0.0.1:1/cam%1.flv").arg(id);
            list.append(camera(id, QString("Камера %1").arg(id),
                               QJsonObject{{"PermanentLink", url}, {"LightPermanentLink", url}}));
        }
        portal.state().insert("cameras", list);
        QVERIFY(portallogin::logIn(portal));
    }

    void init()
    {
        resetWindowState();
        settingkeys::mainWindowIsMaximized.set(true);
    }

    void cleanup()
    {
        QVERIFY(!pageWindowsLeft());
        for (int out = 0; out < 3; ++out) {
            if (!output(out))
                QVERIFY(dummyxorg::setMonitor(out, true));
        }
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::primaryScreen(), output(kPrimary), 10000);
    }

    // One monitor switched off and on, twice: meanwhile the page of a
    // monitor that is gone is shown on another one; once it is back, every
    // page is on its own monitor again, whatever order Qt now lists the
    // monitors in, and the main window is on the primary monitor, maximised
    // and uncovered. The stored pages stay as they were.
    void monitorOffAndOn_data()
    {
        QTest::addColumn<int>("monitor");
        QTest::addColumn<QJsonArray>("records");
        QTest::newRow("left") << kLeft << sideRecords();
        QTest::newRow("primary in the middle") << kPrimary << sideRecords();
        QTest::newRow("right") << kRight << sideRecords();
        QTest::newRow("left, saved with names") << kLeft << namedSideRecords();
        QTest::newRow("primary in the middle, saved with names") << kPrimary << namedSideRecords();
    }
    void monitorOffAndOn()
    {
        QFETCH(int, monitor);
        QFETCH(QJsonArray, records);
        setApp("CameraScreens", jsonText(records));
        auto window = startWindow();
        QVERIFY(settled([&] { return window->started; }));
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1) && pageWindow(2), 10000);
        const QList<QPointer<FullscreenWidget>> pages = pageWindows();
        QVERIFY(!pages[0]);
        QString where;
        QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pages, &where), qPrintable(where), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(mainWindowOnPrimary(*window, &where), qPrintable(where), 10000);

        for (int cycle = 0; cycle < 2; ++cycle) {
            QVERIFY(dummyxorg::setMonitor(monitor, false));
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
            // The page of the monitor that went covers one that is left.
            if (QPointer<FullscreenWidget> gone = pages[pageOfOutput(monitor)]) {
                QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::screenAt(gone->geometry().center())
                                             && gone->geometry()
                                                    == QGuiApplication::screenAt(gone->geometry().center())
                                                           ->geometry(),
                                         10000);
            }
            // The window manager has put the main window on a monitor that
            // is left.
            QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::screenAt(window->geometry().center()), 10000);
            QVERIFY(dummyxorg::setMonitor(monitor, true));
            QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 3, 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pages, &where), qPrintable(where), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(mainWindowOnPrimary(*window, &where), qPrintable(where), 10000);
            // Full screen again (the window system may report the geometry
            // before the state).
            for (int index = 1; index < 3; ++index)
                QTRY_VERIFY_WITH_TIMEOUT(pages[index] && pages[index]->isFullScreen(), 10000);
        }
        QCOMPARE(pageWindows(), pages);
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        QCOMPARE(appArray("CameraScreens"), records);
        window->close();
    }

    // The monitor bar numbers the monitors by their pages: while the left
    // one is off, the buttons of the other two keep their numbers and
    // select their own pages.
    void monitorBarWhileOneIsOff()
    {
        MainWindow window;
        QCOMPARE(monitorButtons(window), (QStringList{"1", "2", "3"}));
        QVERIFY(dummyxorg::setMonitor(kLeft, false));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        QTRY_COMPARE(monitorButtons(window), (QStringList{"1", "3"}));
        const QList<QPushButton*> buttons = window.monitorBar->findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            if (button->text() == "1")
                QVERIFY(button->isChecked());
            if (button->text() == "3")
                button->click();
        }
        QCOMPARE(CameraScreen::getCurrentIndex(), 2);
        QVERIFY(dummyxorg::setMonitor(kLeft, true));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 3, 10000);
        QTRY_COMPARE(monitorButtons(window), (QStringList{"1", "2", "3"}));
        QCOMPARE(CameraScreen::getCurrentIndex(), 2);
        for (QPushButton* button : window.monitorBar->findChildren<QPushButton*>())
            QCOMPARE(button->isChecked(), button->text() == "3");
    }

    // The operator opens the pages of the left and right monitors full
    // screen on all three monitors: the store remembers each with the name
    // of its monitor, and keeps them so when the program closes.
    void pagesSavedWithMonitorNames()
    {
        setApp("CameraScreens", jsonText(sideRecords()));
        auto window = startWindow();
        QVERIFY(settled([&] { return window->started; }));
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1) && pageWindow(2), 10000);
        // Restored from records without names, the pages stay without them.
        QCOMPARE(appArray("CameraScreens"), sideRecords());

        QPushButton* show = window->monitorBar->findChild<QPushButton*>("show-on-screen-button");
        QVERIFY(show);
        for (const QString& page : {QString("2"), QString("3")}) {
            for (QPushButton* button : window->monitorBar->findChildren<QPushButton*>()) {
                if (button->isCheckable() && button->text() == page)
                    button->click();
            }
            show->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1) && pageWindow(2), 10000);
        QString where;
        QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pageWindows(), &where), qPrintable(where), 10000);
        QCOMPARE(appArray("CameraScreens"), namedSideRecords());
        window->close();
        QVERIFY(!pageWindow(1) && !pageWindow(2));
        QCOMPARE(appArray("CameraScreens"), namedSideRecords());
    }

    // A start with one monitor missing: its page waits with its record,
    // the others are on their own monitors; once it is plugged in, its page
    // opens there, and the main window is on the primary one. Pages saved
    // without monitor names (by earlier versions) are placed in the order
    // of the monitors, which holds while the last one is missing; pages
    // saved with them go to their own monitors whichever one is missing.
    // The records are not rewritten.
    void startWithMonitorMissing_data()
    {
        QTest::addColumn<int>("monitor");
        QTest::addColumn<QJsonArray>("records");
        QTest::newRow("right, saved without names") << kRight << sideRecords();
        QTest::newRow("right, saved with names") << kRight << namedSideRecords();
        QTest::newRow("left, saved with names") << kLeft << namedSideRecords();
        QTest::newRow("primary in the middle, saved with names") << kPrimary << namedSideRecords();
    }
    void startWithMonitorMissing()
    {
        QFETCH(int, monitor);
        QFETCH(QJsonArray, records);
        setApp("CameraScreens", jsonText(records));
        QVERIFY(dummyxorg::setMonitor(monitor, false));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);

        auto window = startWindow();
        QVERIFY(settled([&] { return window->started; }));
        const int missing = pageOfOutput(monitor);
        for (int page = 1; page < 3; ++page) {
            if (page != missing)
                QTRY_VERIFY_WITH_TIMEOUT(pageWindow(page), 10000);
        }
        QVERIFY(!pageWindow(missing));
        QVERIFY(CameraScreen::getScreens().value(missing)->isWaitingForMonitor());
        QString where;
        QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pageWindows(), &where), qPrintable(where), 10000);
        // Without the primary monitor every monitor shows a page.
        if (monitor != kPrimary)
            QTRY_VERIFY2_WITH_TIMEOUT(mainWindowOnPrimary(*window, &where), qPrintable(where), 10000);
        QCOMPARE(appArray("CameraScreens"), records);

        QVERIFY(dummyxorg::setMonitor(monitor, true));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1) && pageWindow(2), 10000);
        const QJsonObject record = records.at(missing).toObject();
        QCOMPARE(CameraScreen::getScreens().value(missing)->getGridIndex(), record.value("GridIndex").toInt());
        QCOMPARE(CameraScreen::getScreens().value(missing)->getFirstCameraIndex(),
                 record.value("FirstCameraIndex").toInt());
        QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pageWindows(), &where), qPrintable(where), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(mainWindowOnPrimary(*window, &where), qPrintable(where), 10000);
        QTRY_COMPARE(appArray("CameraScreens"), records);
        window->close();
        QCOMPARE(appArray("CameraScreens"), records);
    }

    // The operator closes the left monitor's page: its record and the
    // screen profile's copy say so at once, and choosing the profile again
    // does not bring it back; the page left open stays open. Closing the
    // program afterwards keeps that page full screen in the store.
    void closedPageStaysClosed()
    {
        const QJsonArray records = sideRecords();
        setApp("CameraScreens", jsonText(records));
        QCOMPARE(CameraScreen::addProfile("Три монитора"), 0);
        CameraScreen::editProfile(0, "Три монитора", records, QJsonArray());
        CameraScreen::setCurrentProfileIndex(0);
        auto window = startWindow();
        QVERIFY(settled([&] { return window->started; }));
        QTRY_VERIFY_WITH_TIMEOUT(pageWindow(1) && pageWindow(2), 10000);

        QTest::keyClick(pageWindow(1), Qt::Key_Escape);
        QVERIFY(!pageWindow(1));
        QJsonArray closed = records;
        closed[1] = pageRecord(1, 1, 4, 0, false);
        QCOMPARE(appArray("CameraScreens"), closed);
        QCOMPARE(CameraScreen::getProfile(0).value("CameraScreens").toArray(), closed);

        std::unique_ptr<QMenu> menu(window->archivePanel->createProfileMenu());
        QAction* chosen = nullptr;
        for (QAction* action : menu->findChildren<QAction*>()) {
            if (action->text() == "Три монитора" && !action->menu())
                chosen = action;
        }
        QVERIFY(chosen);
        bool reloaded = false;
        QTimer::singleShot(0, window.get(), [&] {
            window->archivePanel->applyProfileAction(chosen);
            reloaded = true;
        });
        // The openings the reload scheduled have run by now.
        QVERIFY(settled([&] { return reloaded; }));
        QVERIFY(!pageWindow(1));
        QVERIFY(pageWindow(2));
        QString where;
        QTRY_VERIFY2_WITH_TIMEOUT(pagesOnOwnMonitors(pageWindows(), &where), qPrintable(where), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(mainWindowOnPrimary(*window, &where), qPrintable(where), 10000);
        QCOMPARE(appArray("CameraScreens"), closed);

        window->close();
        QVERIFY(!pageWindow(2));
        QCOMPARE(appArray("CameraScreens"), closed);
        QCOMPARE(CameraScreen::getProfile(0).value("CameraScreens").toArray(), closed);
    }
};

int main(int argc, char** argv)
{
    testenv::isolate();
    if (!dummyxorg::start(3, 1280, 1024, true, 400)) {
        qCritical("Xorg with three dummy monitors could not be started: %s", qPrintable(dummyxorg::error()));
        return 1;
    }
    if (!dummyxorg::xrandr({"--output", "DUMMY1", "--primary"})) {
        qCritical("xrandr could not make the middle monitor the primary one");
        return 1;
    }
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestThreeMonitors tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_threemonitors.moc"
