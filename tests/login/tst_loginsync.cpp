// The login dialog's sync button: the portal's sync page in the portal
// browser, which closes itself when the portal navigates to an address that
// asks for it.

#include "buttons.h"
#include "fakeportal.h"
#include "helper.h"
#include "logindialog.h"
#include "testenv.h"
#include "testsettings.h"
#include "webbrowserdialog.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>

#include <memory>

using fakeportal::FakePortal;
using fakeportal::Reply;

// Runs one scenario per data row: a fake portal redirects the sync page to the row's address, and
// a real login dialog opens the browser on it. A polling timer finds the browser, waits for the
// final page to be requested and, where the row expects no automatic close, presses the close
// button itself. The flags and clock it sets are checked once the click returns.
class TestLoginSync : public QObject
{
    Q_OBJECT

private slots:
    void syncPageClosesOnMarker_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("closesItself");
        QTest::newRow("sync marker") << "/site/done?referer=/site/sync" << true;
        QTest::newRow("close marker") << "/site/done?x=1&referer=close" << true;
        // Same kind of marker as the row above, differing in letter case, so this row pins the
        // match as case-sensitive.
        QTest::newRow("marker in capitals") << "/site/done?REFERER=CLOSE" << false;
    }
    void syncPageClosesOnMarker()
    {
        QFETCH(QString, next);
        QFETCH(bool, closesItself);

        FakePortal portal;
        QVERIFY(portal.start());
        portal.openPaths << "/site/sync" << "/site/done" << "/favicon.ico";
        portal.setRoute("/site/sync", [next](const fakeportal::Request&) { return Reply::redirect(next); });
        portal.setRoute("/site/done", [](const fakeportal::Request&) {
            return Reply::raw("<html><body>done</body></html>", 200, "text/html");
        });

        testsettings::clearClient();
        Helper::setSettings("IsLocalRegistrator", "1");
        Helper::setSettings("server", portal.address());

        LoginDialog login;
        login.CreateNativeLoginBlock();
        login.CreateButtonsBlock();
        login.show();
        QPushButton* sync = buttonWithText(&login, "Синхронизация ", ButtonLookup::Any);
        QVERIFY(sync);

        // The click runs the portal browser modally; what happens meanwhile is
        // watched from a timer inside that run.
        QPointer<WebBrowserDialog> browser;
        QString title;
        bool closedByButton = false;
        QElapsedTimer sincePage;
        QTimer watch;
        // Captures locals by reference, which holds because the timer is declared after them and
        // is destroyed first.
        connect(&watch, &QTimer::timeout, &login, [&] {
            if (!browser) {
                browser = login.findChild<WebBrowserDialog*>();
                if (browser)
                    title = browser->windowTitle();
            }
            if (!browser || portal.count("/site/done") == 0)
                return;
            // The clock starts on the first tick that sees the final page requested, so both
            // limits below exclude the time spent getting there.
            if (!sincePage.isValid())
                sincePage.start();
            // The 700 ms give a wrongly matching page time to close itself; if it did, the button
            // is never pressed and closedByButton stays false.
            if (!closesItself && sincePage.elapsed() > 700 && browser->isVisible()) {
                closedByButton = true;
                buttonWithText(browser, "Закрыть окно", ButtonLookup::Any)->click();
            }
            if (sincePage.elapsed() > 20000)
                browser->close();   // never hang the test
        });
        // Must start before the click, which returns only after the browser has closed.
        watch.start(50);
        sync->click();
        watch.stop();

        QVERIFY(browser);
        QCOMPARE(title, QString("Синхронизация"));
        QCOMPARE(portal.requests("/site/sync").value(0).method, QString("GET"));
        QVERIFY(portal.count("/site/done") > 0);
        // For the capitals row the button must have been used (true == !false); for the marker
        // rows it must not (false == !true).
        QCOMPARE(closedByButton, !closesItself);
        // A browser closed by the 20-second fallback fails here, since the clock is already past
        // the limit.
        QVERIFY(sincePage.isValid() && sincePage.elapsed() < 20000);
        QVERIFY(!browser->isVisible());
        QVERIFY(login.isVisible());
        login.reject();
    }
};

VANTREL_TEST_MAIN(TestLoginSync)
#include "tst_loginsync.moc"
