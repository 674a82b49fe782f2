// The settings dialog in the main window with real players: a saved player
// type rebuilds the grid with the other stream reader, logging in as a saved
// user loads that account's cameras without a restart, and a chosen screen
// profile is stored as the window's current one.

#include "apiclient.h"
#include "archivepanel.h"
#include "buttons.h"
#include "camerascreen.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "h265thread.h"
#include "helper.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "modalwindows.h"
#include "portallogin.h"
#include "streamserver.h"
#include "testenv.h"
#include "testsettings.h"

#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using fakeportal::FakePortal;

namespace {

// The ids come in the order of gridPlayers(), and the whole list is compared. An expected
// QList<int>{7} therefore also fails when a player of camera 1 is still in the grid beside the new
// one.
QList<int> gridCameras(MainWindow& window)
{
    QList<int> ids;
    for (FFmpegPlayer* player : window.gridPlayers())
        ids << player->getCameraID();
    return ids;
}

} // namespace

// Each test opens its own window on one shared stream server and one shared portal, then destroys
// the window and waits for zero streams. The members are destroyed in reverse order, so the server
// goes before the temporary directory that holds its file.
class TestSettingsApplied : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    StreamServer server;
    FakePortal portal;

    // Both stream addresses name the same file on the same server, so the stream counts don't
    // depend on which of the two a player picks.
    QJsonObject camera(int id)
    {
        return QJsonObject{{"CameraID", id},
                           {"Name", QString("Камера %1").arg(id)},
                           {"Sound", 0},
                           {"StreamURL", server.url("live.flv")},
                           {"LightStreamURL", server.url("live.flv")}};
    }

    // Returns null when the window is not exposed or its stream does not settle, so callers check
    // the pointer before using it. One stream is expected because the portal gives the account
    // logged in by init() one camera.
    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !gridtest::streamsSettle(server, 1))
            return nullptr;
        return window;
    }

    // Runs the panel's settings dialog; `inside` works it.
    static void withSettings(MainWindow& window, const std::function<void(QWidget*)>& inside)
    {
        ArchivePanel* panel = window.findChild<ArchivePanel*>();
        QVERIFY(panel);
        bool opened = false;
        // The handler has to be waiting before the button call below, which returns only after the
        // dialog has closed.
        whenModal([&](QWidget* dialog) {
            opened = true;
            inside(dialog);
            // A save or a login may have closed the dialog already. If `inside` left it open,
            // closing it here lets the button call return.
            if (dialog->isVisible())
                dialog->close();
        });
        panel->settingsButtonClicked();
        QVERIFY(opened);
    }

private slots:
    // The media file is made before the server is given it, and the server listens before camera()
    // first builds stream addresses for the portal's records.
    void initTestCase()
    {
        QVERIFY(testsettings::useScramblingKey());

        QVERIFY(media.isValid());
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("main.flv"), gridtest::media(320, 240, 4), &log), qPrintable(log));
        QVERIFY(server.addFile("live.flv", media.filePath("main.flv")));
        QVERIFY(server.listen());
        QVERIFY(portallogin::startAndLogIn(portal, QJsonArray{camera(1)}));
        // The password has to equal the one logInAsAnotherUser() stores for this account, since
        // that login is checked by the portal.
        portal.addUser("other", "pass2");
        // Every camera has its stream; the list each account sees is its own.
        portal.state().insert("cameras", QJsonArray{camera(1), camera(7)});
        // Each account has its own cameras: those of the last login.
        portal.setRoute("/api/getCameras", [this](const fakeportal::Request&) {
            // The last login is read at each request, not when the route is set. The same path
            // thus answers with camera 7 once "other" has logged in, and with camera 1 after any
            // other login.
            const bool other = portal.state().value("lastLogin").toString() == "other";
            return fakeportal::Reply::json(other ? QJsonArray{camera(7)} : QJsonArray{camera(1)});
        });
    }

    void cleanupTestCase() { gridtest::resetState(); }

    // The new login undoes what logInAsAnotherUser() leaves behind, as the camera route would
    // otherwise still answer for "other". Starting from zero streams means that the one stream
    // openWindow() waits for belongs to the new window.
    void init()
    {
        gridtest::resetState();
        QVERIFY(portallogin::logIn(portal));
        QVERIFY(gridtest::streamsSettle(server, 0));
    }

    // "Сохранить" with the other player type: every player opens again with it.
    void playerType_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("to the own FLV reader") << 0 << 1;
        QTest::newRow("to the FFmpeg reader") << 1 << 0;
    }

    // In the row 0 to 1 the window starts with a reader that is not an H265Thread and must end
    // with one that is; the row 1 to 0 goes the other way.
    void playerType()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        testsettings::setClient("player-type", QString::number(from));
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->gridPlayers().size(), 1);
        // The reader is told by its class: player type 1 gives an H265Thread, type 0 a thread for
        // which the cast yields null.
        QCOMPARE(dynamic_cast<H265Thread*>(window->gridPlayers().first()->getStreamThread()) != nullptr, from == 1);

        withSettings(*window, [&](QWidget* dialog) {
            dialog->findChild<QComboBox*>("player-type")->setCurrentIndex(to);
            buttonWithText(dialog, "Сохранить", ButtonLookup::Any)->click();
        });
        QCOMPARE(testsettings::client("player-type").toString(), QString::number(to));
        // During the rebuild the grid may be empty or its player may have no thread yet. Both are
        // tested before the cast, because a missing thread would also cast to null and pass for
        // type 0.
        QTRY_VERIFY_WITH_TIMEOUT(!window->gridPlayers().isEmpty() && window->gridPlayers().first()->getStreamThread()
                                     && (dynamic_cast<H265Thread*>(window->gridPlayers().first()->getStreamThread())
                                         != nullptr)
                                            == (to == 1),
                                 15000);
        // Exactly one stream must remain, so the old player's connection has to end as well as the
        // new one open.
        QVERIFY(gridtest::streamsSettle(server, 1));
        // The window is destroyed inside the test to check that its players let go of their
        // streams.
        window.reset();
        QVERIFY(gridtest::streamsSettle(server, 0));
    }

    // "Войти" with another saved user: its cameras, no restart.
    void logInAsAnotherUser_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("FFmpeg reader") << "0";
        QTest::newRow("own FLV reader") << "1";
    }

    void logInAsAnotherUser()
    {
        QFETCH(QString, playerType);
        testsettings::setClient("player-type", playerType);
        testsettings::setClient("login", "operator");
        // The order of this list fixes the rows of the dialog's view: "operator" is row 0 and
        // "other" row 1, the row chosen below.
        testsettings::setClient("users",
                                testsettings::jsonText({QJsonObject{{"login", "operator"},
                                                                    {"password", LoginDialog::EncodePass("secret")}},
                                                        QJsonObject{{"login", "other"},
                                                                    {"password", LoginDialog::EncodePass("pass2")}}}));
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(gridCameras(*window), QList<int>{1});

        withSettings(*window, [&](QWidget* dialog) {
            auto* view = dialog->findChild<QListView*>("usersView");
            view->setCurrentIndex(view->model()->index(1, 0));
            buttonWithText(dialog, "Войти", ButtonLookup::Any)->click();
        });
        QCOMPARE(APIClient::getSessionLogin(), QString("other"));
        QCOMPARE(testsettings::client("login").toString(), QString("other"));
        // The grid is polled because the new account's camera replaces camera 1 some time after
        // the dialog has closed.
        QTRY_COMPARE_WITH_TIMEOUT(gridCameras(*window), QList<int>{7}, 15000);
        QVERIFY(window->isVisible());
        QVERIFY(gridtest::streamsSettle(server, 1));
        window.reset();
        QVERIFY(gridtest::streamsSettle(server, 0));
    }

    // A profile added from the panel's menu becomes the current one of the
    // window's store, keeps the pages when renamed, and can be left again.
    void profiles()
    {
        auto window = openWindow();
        QVERIFY(window);
        ArchivePanel* panel = window->findChild<ArchivePanel*>();
        // A new menu is built for each choice, so it lists the profiles that exist at that moment.
        // The chosen action belongs to the menu and has to be applied before the lambda ends and
        // deletes both.
        const auto choose = [&](const QString& text, const QString& name) {
            std::unique_ptr<QMenu> menu(panel->createProfileMenu());
            QAction* chosen = nullptr;
            for (QAction* action : menu->findChildren<QAction*>()) {
                // An action that only opens a submenu is passed over even if its text matches.
                if (action->text() == text && !action->menu())
                    chosen = action;
            }
            QVERIFY2(chosen, qPrintable(text));
            // A null name means that no name dialog is expected. Otherwise the handler is set up
            // before the action is applied, since the dialog opens during that call.
            if (!name.isNull()) {
                whenModal([name](QWidget* window) {
                    if (auto* input = qobject_cast<QInputDialog*>(window)) {
                        input->setTextValue(name);
                        input->accept();
                    }
                });
            }
            panel->applyProfileAction(chosen);
        };
        choose("Добавить новый профиль...", "Дежурный");
        choose("Добавить новый профиль...", "Ночной");
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Дежурный", "Ночной"}));
        // Adding a profile also makes it the current one: after two additions the index is 1, the
        // second profile.
        QCOMPARE(CameraScreen::getCurrentProfileIndex(), 1);
        choose("Дежурный", QString());
        QCOMPARE(CameraScreen::getCurrentProfileIndex(), 0);
        // Profile 0 is current here, so this is the state that the rename below must keep apart
        // from the name.
        const QJsonObject before = CameraScreen::getProfile(0);
        choose("Изменить название...", "Дневной");
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Дневной", "Ночной"}));
        QJsonObject renamed = CameraScreen::getProfile(0);
        QCOMPARE(renamed.value("CameraScreens"), before.value("CameraScreens"));
        QCOMPARE(renamed.value("Cameras"), before.value("Cameras"));
        // The window still plays its page after each rebuild.
        QTRY_COMPARE_WITH_TIMEOUT(gridCameras(*window), QList<int>{1}, 15000);
        QVERIFY(gridtest::streamsSettle(server, 1));
        window.reset();
        QVERIFY(gridtest::streamsSettle(server, 0));
    }
};

VANTREL_TEST_MAIN(TestSettingsApplied)

#include "tst_settingsapplied.moc"
