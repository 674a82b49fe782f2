// The main window opens the alarm screen: from the archive panel's button
// and at start when it was left open, with the portal's event subjects and
// its event source; leaving the screen brings the grid back.

#include "testenv.h"

#include "archivepanel.h"
#include "ffmpegplayer.h"
#include "mainwindowfixture.h"
#include "warningscreenwidget.h"

#include <QApplication>
#include <QPointer>

using fakeportal::FakePortal;
using namespace fixture;

namespace {

// Finds the screen among the application's top-level widgets and returns null if there is none.
// Visibility is not checked, so a screen that is hidden but not yet deleted still counts as open.
WarningScreenWidget* openScreen()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* screen = qobject_cast<WarningScreenWidget*>(widget))
            return screen;
    }
    return nullptr;
}

// Picks the event source's requests out of the portal's log by path. The list is empty until one
// arrives, so callers wait for its size before taking the first.
QList<fakeportal::Request> eventSourceRequests(const FakePortal& portal)
{
    QList<fakeportal::Request> list;
    for (const fakeportal::Request& request : portal.requests()) {
        if (request.path.startsWith("/events/"))
            list << request;
    }
    return list;
}

} // namespace

class TestWarningScreenWindow : public QObject
{
    Q_OBJECT
    FakePortal portal;

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        // The portal doubles as the event source: the user's address for it is the portal's own,
        // so those requests land in the log that eventSourceRequests() reads.
        portal.addUser("operator", "secret", QJsonObject{{"EventSourceAddress", portal.baseUrl()}});
        // Subject 126 is tied to cameras 2 and 3 but not 1, so a screen that selected every camera
        // would fail the checks on the selection and the request.
        portal.state().insert("eventSubjects", QJsonArray{QJsonObject{{"ID", 126}, {"Name", "Движение"}}});
        portal.state().insert("eventSubjectsWithCameras",
                              QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{2, 3}}}});
    }

    void init()
    {
        resetWindowState();
        portal.state().insert("cameras", cameras({1, 2, 3}));
        QVERIFY(portallogin::logIn(portal));
        // Cleared after the login, so that the exact request counts in the tests leave out what
        // logging in sent.
        portal.clearRequests();
    }

    void buttonOpensScreenAndEscapeBringsGridBack()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!openScreen());
        auto* panel = window.findChild<ArchivePanel*>();
        QVERIFY(panel);
        emit panel->warningScreen();

        // The pointer turns null when the widget is deleted, so the wait after Esc proves the
        // screen is destroyed and not merely hidden.
        QPointer<WarningScreenWidget> screen = openScreen();
        QVERIFY(screen);
        QVERIFY(screen->isVisible());
        QCOMPARE(testsettings::client("WarningScreenIsEnabled").toString(), QString("1"));
        QVERIFY(!screen->players().isEmpty());
        QCOMPARE(screen->getSelectedCameraIDs(), (QList<int>{2, 3}));
        QTRY_COMPARE_WITH_TIMEOUT(eventSourceRequests(portal).size(), 1, 10000);
        // Each ID in the query is followed by a comma, the last one too: cameras 2 and 3 give
        // "2,3,".
        QCOMPARE(eventSourceRequests(portal).first().target,
                 "/events/" + APIClient::getSessionID() + "?cameras=2,3,&subjects=126,");
        QCOMPARE(portal.count("/api/GetFilterEventSubjectIDs"), 1);
        QCOMPARE(portal.count("/api/GetFilterEventSubjectIDsWithCameraIDs"), 1);

        // A second press while it is open opens no second screen.
        emit panel->warningScreen();
        // Counted over all top-level widgets, because openScreen() stops at the first match and
        // would not notice a second screen.
        int screens = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            screens += qobject_cast<WarningScreenWidget*>(widget) ? 1 : 0;
        QCOMPARE(screens, 1);

        QTest::keyClick(screen, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!screen, 10000);
        QCOMPARE(testsettings::client("WarningScreenIsEnabled").toString(), QString("0"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.gridPlayers().isEmpty(), 10000);
    }

    void reopensAtStartWhenLeftOpen()
    {
        // Set before the window is constructed, as the state an earlier run would have left.
        testsettings::setClient("WarningScreenIsEnabled", "1");
        {
            MainWindow window;
            window.show();
            QTRY_VERIFY_WITH_TIMEOUT(openScreen(), 10000);
            QPointer<WarningScreenWidget> screen = openScreen();
            // Closed otherwise than by Esc or its link: it opens again next time.
            screen->close();
            QTRY_VERIFY_WITH_TIMEOUT(!screen, 10000);
            QCOMPARE(testsettings::client("WarningScreenIsEnabled").toString(), QString("1"));
        }
        // The first window left the setting at "1", so it has to be reset before the second one is
        // built.
        testsettings::setClient("WarningScreenIsEnabled", "0");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200); // proves the screen does not open
        QVERIFY(!openScreen());
    }

    void windowClosedWithScreenOpen()
    {
        // Declared outside the block to outlive the window. The check after the block runs no
        // event loop, so the screen must be deleted by the time the window's destructor returns; a
        // deferred deletion would fail it.
        QPointer<WarningScreenWidget> screen;
        {
            MainWindow window;
            window.show();
            emit window.findChild<ArchivePanel*>()->warningScreen();
            screen = openScreen();
            QVERIFY(screen);
        }
        // The screen's players belong to the window: they go with it.
        QVERIFY(!screen);
    }
};

VANTREL_TEST_XVFB_MAIN(TestWarningScreenWindow)
#include "tst_warningscreenwindow.moc"
