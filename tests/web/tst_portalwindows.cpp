// The map and plan windows and the main window's ways to open them, and the
// archive panel's portal browser, against the fake portal's pages on a
// private X server.

#include "testenv.h"

#include "webtestsupport.h"

#include "../mainwindow/mainwindowfixture.h"

#include "apiclient.h"
#include "archivepanel.h"
#include "buttons.h"
#include "camerasmap.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "previewplayerwindow.h"
#include "schemawidget.h"
#include "webbrowser.h"
#include "webbrowserdialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

using namespace fixture;
using fakeportal::FakePortal;
using webtest::click;
using webtest::waitForPage;

namespace {

const QString kMapPath = "/account/map/embed";
const QString kPlanPath = "/account/schema/";

// What the map's players column holds: camera ids, then "stretch".
QStringList column(QBoxLayout* layout)
{
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (auto* player = qobject_cast<FFmpegPlayer*>(item->widget()))
            out << QString("%1:%2").arg(player->getCameraID()).arg(player->getTitle());
        else if (item->spacerItem())
            out << "stretch";
        else
            out << "?";
    }
    return out;
}

} // namespace

class TestPortalWindows : public QObject
{
    Q_OBJECT

    FakePortal portal;

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret", QJsonObject{{"SchemaURL", "/account/schema/?plan=main"}});
    }

    void init()
    {
        resetWindowState();
        portal.state().insert("cameras", QJsonArray{camera(1, "Вход"), camera(2, "Склад"), camera(3, "Двор")});
        QVERIFY(portallogin::logIn(portal));
        portal.clearRequests();
    }

    // --- the map window ------------------------------------------------------------------------

    void mapLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("players");
        QTest::newRow("#cams,1,2,3") << "cams" << QStringList{"1:Вход", "2:Склад", "3:Двор", "stretch"};
        QTest::newRow("bare #") << "none" << QStringList{"stretch"};
        QTest::newRow("#close") << "close" << QStringList{"stretch"};
    }

    // The map opens logged in at its embedded page; a link with "#" empties
    // the players column, fills it with live players of the cameras it
    // lists, and does not navigate.
    void mapLinks()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, players);
        MainWindow window;
        CamerasMap map(&window, nullptr);
        map.show();
        QWebEngineView* view = map.browser()->view();
        QVERIFY(waitForPage(view, kMapPath, "cams"));
        const QList<fakeportal::Request> posts = portal.requests("/login");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QString("POST"));
        QCOMPARE(posts[0].body, QByteArray("User[Login]=operator&User[Password]=secret"
                                           "&returnUrl=%2Faccount%2Fmap%2Fembed"));

        // A first list, which the link then replaces.
        click(view, "cams");
        QTRY_COMPARE_WITH_TIMEOUT(column(map.playerLayout()).size(), 4, 20000);
        QList<QPointer<FFmpegPlayer>> first;
        for (FFmpegPlayer* player : map.findChildren<FFmpegPlayer*>()) {
            QVERIFY(player->getStreamThread());
            first << player;
        }
        click(view, link);
        // The first players go; the column then holds the link's.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(first.cbegin(), first.cend(),
                                             [](const QPointer<FFmpegPlayer>& player) { return player.isNull(); }),
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(column(map.playerLayout()), players, 20000);
        // The navigation was cancelled: the page stays, without the fragment.
        QTRY_VERIFY_WITH_TIMEOUT(!view->url().hasFragment(), 10000);
        QCOMPARE(view->url().path(), kMapPath);
        QVERIFY(map.isVisible());
        QCOMPARE(portal.count(kMapPath), 1);
    }

    // --- the plan window -----------------------------------------------------------------------

    void planWindow_data()
    {
        QTest::addColumn<int>("group");      // 0: the plan address of the settings
        QTest::addColumn<QByteArray>("returnUrl");
        QTest::addColumn<QString>("query");
        QTest::newRow("group 5") << 5 << QByteArray("%2Faccount%2Fschema%2F%3FAccountGroupID%3D5%26app%3Dwin")
                                 << "AccountGroupID=5&app=win";
        QTest::newRow("plan address") << 0 << QByteArray("%2Faccount%2Fschema%2F%3Fplan%3Dmain") << "plan=main";
    }

    // The plan opens logged in at its page; the page's "#close" link closes
    // the window.
    void planWindow()
    {
        QFETCH(int, group);
        QFETCH(QByteArray, returnUrl);
        QFETCH(QString, query);
        MainWindow window;
        std::unique_ptr<SchemaWidget> plan(group ? new SchemaWidget(group, &window, nullptr)
                                                 : new SchemaWidget(APIClient::SchemaURL(), &window, nullptr));
        QSignalSpy closed(plan.get(), &SchemaWidget::onClose);
        plan->show();
        QWebEngineView* view = plan->browser()->view();
        QVERIFY(waitForPage(view, kPlanPath, "close"));
        QCOMPARE(view->url().query(), query);
        const QList<fakeportal::Request> posts = portal.requests("/login");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].body, "User[Login]=operator&User[Password]=secret&returnUrl=" + returnUrl);

        click(view, "close");
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 20000);
        QVERIFY(!plan->isVisible());
    }

    // --- the main window's buttons -----------------------------------------------------------------

    void mainWindowOpens_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::newRow("map") << "Карта" << kMapPath;
        QTest::newRow("plan") << "Планы объекта" << kPlanPath;
    }

    // The archive panel's map and plan buttons close the grid and open their
    // window; closing it deletes it and brings the grid of the first page
    // back.
    void mainWindowOpens()
    {
        QFETCH(QString, button);
        QFETCH(QString, path);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<FFmpegPlayer*> grid = window.gridPlayers();
        QVERIFY(!grid.isEmpty());
        QPushButton* open = buttonWithTip(window.archivePanel, button);
        QVERIFY(open);
        open->click();

        QWidget* shown = window.findChild<CamerasMap*>();
        if (!shown)
            shown = window.findChild<SchemaWidget*>();
        QVERIFY(shown);
        QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), 10000);
        QVERIFY(shown->isWindow());
        for (FFmpegPlayer* player : grid)
            QVERIFY(!player->getStreamThread());
        QVERIFY(waitForPage(shown->findChild<WebBrowser*>()->view(), path, "close"));

        QPointer<QWidget> closing(shown);
        shown->close();
        QTRY_VERIFY_WITH_TIMEOUT(!closing, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.gridPlayers().isEmpty() && window.gridPlayers() != grid, 10000);
        QVERIFY(window.gridPlayers().first()->getStreamThread());
    }

    // A plan label of the sidebar opens its group's plan while the grid
    // plays on; closing it only hides it.
    void planLabel()
    {
        MainWindow window;
        window.show();
        const QList<FFmpegPlayer*> grid = window.gridPlayers();
        QLabel label("<a href=\"#\">План</a>");
        label.setProperty("AccountGroupID", 7);
        connect(&label, &QLabel::linkActivated, &window, &MainWindow::planLabelClicked);
        emit label.linkActivated("#");

        SchemaWidget* plan = window.findChild<SchemaWidget*>();
        QVERIFY(plan);
        QTRY_VERIFY_WITH_TIMEOUT(plan->isVisible(), 10000);
        QVERIFY(waitForPage(plan->browser()->view(), kPlanPath, "close"));
        QCOMPARE(plan->browser()->view()->url().query(), QString("AccountGroupID=7&app=win"));
        QCOMPARE(window.gridPlayers(), grid);
        for (FFmpegPlayer* player : grid)
            QCOMPARE(!!player->getStreamThread(), player->getCameraID() != 0);

        click(plan->browser()->view(), "close");
        QTRY_VERIFY_WITH_TIMEOUT(!plan->isVisible(), 20000);
        QTest::qWait(200); // proves the closed plan is kept, not deleted
        QCOMPARE(window.findChild<SchemaWidget*>(), plan);
    }

    // The server-access button opens the portal browser logged in on the
    // start page; an archive link there asks the main window for a preview
    // while the browser stays open; the camera pages are reloaded after.
    void serverAccessButton()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy preview(&window, &MainWindow::archivePreviewRequested);
        QPushButton* access = buttonWithTip(window.archivePanel, "Доступ к серверу");
        QVERIFY(access);
        const QList<FFmpegPlayer*> grid = window.gridPlayers();

        bool stayedOpen = false;
        QWidget* parentOfBrowser = nullptr;
        // The preview plays the camera in a window of its own until closed.
        int previewCamera = 0;
        QTimer closePreview;
        connect(&closePreview, &QTimer::timeout, &window, [&] {
            if (auto* shown = window.findChild<PreviewPlayerWindow*>()) {
                if (shown->isVisible()) {
                    previewCamera = shown->player()->getCameraID();
                    shown->reject();
                }
            }
        });
        closePreview.start(50);
        QTimer::singleShot(0, &window, [&] {
            QPointer<WebBrowserDialog> browser;
            QTRY_VERIFY_WITH_TIMEOUT((browser = window.findChild<WebBrowserDialog*>()), 10000);
            auto closeAfter = qScopeGuard([&] {
                if (browser)
                    browser->close();
            });
            parentOfBrowser = browser->parentWidget();
            QVERIFY(waitForPage(browser->view(), "/account/admin/cameras.html", "archive-2"));
            click(browser->view(), "archive-2");
            QTRY_COMPARE_WITH_TIMEOUT(preview.size(), 1, 20000);
            QTest::qWait(200); // proves the browser does not close after the link
            stayedOpen = browser->isVisible();
        });
        access->click();

        QCOMPARE(parentOfBrowser, static_cast<QWidget*>(&window));
        QVERIFY(stayedOpen);
        QCOMPARE(preview.value(0).value(0).toInt(), 2);
        QCOMPARE(previewCamera, 2);
        QCOMPARE(preview.value(0).value(1).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        QCOMPARE(portal.requests("/login").value(0).body,
                 QByteArray("User[Login]=operator&User[Password]=secret&returnUrl=%2Faccount%2Fadmin%2Fcameras.html"));
        QVERIFY(!window.findChild<WebBrowserDialog*>());
        QVERIFY(window.gridPlayers() != grid);
    }
};

VANTREL_TEST_XVFB_MAIN(TestPortalWindows)
#include "tst_portalwindows.moc"
