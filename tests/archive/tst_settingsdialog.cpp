// The settings dialog against the fake portal: the saved users (add, change,
// refusals, log in as another user), the stored form of the users list, and
// which settings saving writes and when the camera pages are rebuilt.

#include "apiclient.h"
#include "archivehost.h"
#include "archivepanel.h"
#include "buttons.h"
#include "fakeportal.h"
#include "helper.h"
#include "logindialog.h"
#include "messageboxes.h"
#include "modalwindows.h"
#include "portallogin.h"
#include "settingsdialog.h"
#include "testenv.h"
#include "testsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using fakeportal::FakePortal;

namespace {

// Stands in for the window that owns the camera pages. It only counts the requests to rebuild
// them, so a test can tell no rebuild from one or from several.
struct Host : ArchiveHost
{
    int reloads = 0;
    void openFindCameraDialog() override {}
    void reloadScreens() override { ++reloads; }
};

// Builds an entry with its password encoded by the login dialog's own function. The "autologin"
// key is present even when false.
QJsonObject user(const QString& login, const QString& password, bool autologin = false)
{
    return QJsonObject{{"login", login}, {"password", LoginDialog::EncodePass(password)}, {"autologin", autologin}};
}

// "login" or "login*" (automatic login) per entry, with the password each
// entry gives back, as "login:password".
QStringList describe(const QJsonArray& users)
{
    // An entry for "operator" with password "secret" and automatic login becomes
    // "operator*:secret". Passwords are decoded first, so the tests compare what an entry gives
    // back and not its encoded text.
    QStringList out;
    for (const QJsonValue& value : users) {
        const QJsonObject entry = value.toObject();
        out << entry.value("login").toString() + (entry.value("autologin").toBool() ? "*" : "") + ":"
                   + LoginDialog::DecodePass(entry.value("password").toString());
    }
    return out;
}

// The setting holds JSON text. A missing setting, unreadable text or a JSON object all give an
// empty array here.
QJsonArray storedUsers()
{
    return QJsonDocument::fromJson(testsettings::client("users").toString().toUtf8()).array();
}

} // namespace

Q_DECLARE_METATYPE(QJsonArray)

class TestSettingsDialog : public QObject
{
    Q_OBJECT

    FakePortal portal;
    // Shared by all the tests, so init() sets its counter back to zero.
    Host host;

private slots:
    // The portal and its accounts are set up once. The passwords given here are the ones the test
    // rows and watermark() log in with, and "admin" is the account that carries the administrator
    // flag.
    void initTestCase()
    {
        QVERIFY(testsettings::useScramblingKey());
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.addUser("other", "pass2");
        portal.addUser("admin", "adm", QJsonObject{{"IsAccountUserAdmin", 1}});
        portal.state().insert("cameras", QJsonArray{QJsonObject{{"CameraID", 1}, {"Name", "Вход"}}});
    }

    // The requests are cleared after the login, not before it, so that a test's count of
    // "/api/login" starts at zero. The login itself brings the session back to "operator" after
    // tests that switched accounts.
    void init()
    {
        testsettings::clearAll();
        host.reloads = 0;
        // This is a global that save() changes, so it is put back for each test and row.
        Helper::decoderType = -1;
        QVERIFY(portallogin::logIn(portal));
        portal.clearRequests();
    }

    // The user dialog's "Ок": what the portal, the list and the automatic
    // login allow, and the stored list afterwards.
    void userDialog_data()
    {
        QTest::addColumn<QString>("storedText");   // the "users" setting before ("" : missing)
        QTest::addColumn<bool>("controlled");      // AutoLoginIsControlled 1
        QTest::addColumn<QString>("editLogin");     // "": add, else change this entry
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("autologin");
        QTest::addColumn<QString>("refusal");      // the prompt after "Ок"; "" : saved and closed
        QTest::addColumn<QStringList>("expected");  // the stored list afterwards

        // In `two` the operator holds the automatic login; in `one` nobody does. The rows on
        // automatic login depend on that difference.
        const QString two = testsettings::jsonText({user("operator", "secret", true), user("other", "pass2")});
        const QString one = testsettings::jsonText({user("other", "pass2")});
        QTest::newRow("first user") << "" << false << "" << "other" << "pass2" << false << ""
                                    << QStringList{"other:pass2"};
        // Blanks around both the login and the password are dropped before the entry is stored.
        QTest::newRow("trimmed") << "" << false << "" << "  other " << " pass2  " << false << ""
                                 << QStringList{"other:pass2"};
        // Valid JSON of the wrong kind counts as an empty list, and the new entry then starts a
        // proper array in its place.
        QTest::newRow("list that is no array") << "{\"login\": \"x\"}" << false << "" << "other" << "pass2" << false
                                               << "" << QStringList{"other:pass2"};
        // The portal knows "operator" with another password, so the login fails there and the
        // saved list stays as it was.
        QTest::newRow("refused by the portal") << one << false << "" << "operator" << "wrong" << false
                                               << "Неверный логин или пароль" << QStringList{"other:pass2"};
        // The login and password are right on the portal, so this refusal can only come from the
        // saved list.
        QTest::newRow("already saved") << one << false << "" << "other" << "pass2" << false
                                       << "Такой пользователь уже сохранен." << QStringList{"other:pass2"};
        // A changed entry is taken out and added again at the end, so the operator moves behind
        // "other". Without the automatic-login box the entry also loses the flag it had.
        QTest::newRow("changed entry goes last") << two << false << "operator" << "operator" << "secret" << false << ""
                                                 << QStringList{"other:pass2", "operator:secret"};
        // Only one saved user may hold the automatic login. The operator has it, so "admin" is
        // refused and the prompt names the holder.
        QTest::newRow("second automatic login") << two << true << "" << "admin" << "adm" << true
                                                << "Данный функционал\nуже проставлен у пользователя:\noperator"
                                                << QStringList{"operator*:secret", "other:pass2"};
        // The entry being changed does not count as another holder, so the operator can be saved
        // again with the flag still set.
        QTest::newRow("holder keeps automatic login") << two << true << "operator" << "operator" << "secret" << true
                                                      << "" << QStringList{"other:pass2", "operator*:secret"};
        // No entry holds the flag yet, so the new one gets it.
        QTest::newRow("automatic login for the first") << one << true << "" << "admin" << "adm" << true << ""
                                                       << QStringList{"other:pass2", "admin*:adm"};
        // The row asks for the automatic login, but there is no box to tick. "other" is saved
        // without it, and the operator's flag is left alone.
        QTest::newRow("no automatic-login box without control") << two << false << "other" << "other" << "pass2"
                                                                << true << ""
                                                                << QStringList{"operator*:secret", "other:pass2"};
    }

    // Runs one add or change through the real dialog. The handler fills in the fields, presses
    // "Ок" and copies what it sees into locals; the checks follow once the modal call has
    // returned.
    void userDialog()
    {
        QFETCH(QString, storedText);
        QFETCH(bool, controlled);
        QFETCH(QString, editLogin);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, autologin);
        QFETCH(QString, refusal);
        QFETCH(QStringList, expected);

        // An empty column leaves the setting missing, which is not the same as storing an empty
        // text.
        if (!storedText.isEmpty())
            testsettings::setClient("users", storedText);
        testsettings::setClient("AutoLoginIsControlled", controlled ? 1 : 0);
        // The dialog keeps its list of users in this array, so it is declared first and outlives
        // the dialog.
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        // Taken before the user dialog opens; after a refusal the stored list must still equal it.
        const QStringList before = describe(storedUsers());

        // The dialog and its widgets may be gone by the time the checks run, so their state is
        // kept here.
        bool seen = false, boxShown = false, closed = false, loginEnabled = true;
        QString prompt, passwordAfter, shownLogin, shownPassword;
        // Has to be set up before onAddUser() or onEditUser(), which return only after the user
        // dialog has closed.
        whenModal([&](QWidget* window) {
            auto* dialog = qobject_cast<QDialog*>(window);
            if (!dialog || dialog->objectName() != "userDialog")
                return;
            seen = true;
            auto* loginEdit = dialog->findChild<QLineEdit*>("userLogin");
            auto* passwordEdit = dialog->findChild<QLineEdit*>("userPassword");
            auto* box = dialog->findChild<QCheckBox*>("userAutologin");
            boxShown = box != nullptr;
            loginEnabled = loginEdit->isEnabled();
            shownLogin = loginEdit->text();
            shownPassword = passwordEdit->text();
            // When an entry is changed the login field is fixed, so only the password is filled
            // in.
            if (editLogin.isEmpty())
                loginEdit->setText(login);
            passwordEdit->setText(password);
            if (box)
                box->setChecked(autologin);
            // Pressing "Ок" may close and delete the dialog. The guarded pointer then becomes
            // null, and the fields are read only while it is not.
            QPointer<QDialog> alive(dialog);
            buttonWithText(dialog, "Ок", ButtonLookup::Any)->click();
            closed = !alive || !alive->isVisible();
            if (alive) {
                prompt = alive->findChild<QLabel*>("userPrompt")->text();
                passwordAfter = passwordEdit->text();
                // A refusal leaves the dialog open. It is rejected here so that the modal call can
                // return to the test.
                if (alive->isVisible())
                    alive->reject();
            }
        });
        if (editLogin.isEmpty()) {
            settings.onAddUser();
        } else {
            // The array was empty before the settings dialog was built and now holds the stored
            // users in view order, so an index in it is a row. The pattern for "operator" covers
            // both "operator:secret" and "operator*:secret"; no match gives -1, which the next
            // check catches.
            settings.setCurrentUserRow(describe(users).indexOf(QRegularExpression("^" + editLogin + "\\*?:.*")));
            QVERIFY(settings.currentUserRow() >= 0);
            settings.onEditUser();
        }
        QVERIFY(seen);
        // The automatic-login box exists exactly when the setting AutoLoginIsControlled is 1.
        QCOMPARE(boxShown, controlled);
        if (!editLogin.isEmpty()) {
            // A change shows the entry's login, fixed, and its password.
            QVERIFY(!loginEnabled);
            QCOMPARE(shownLogin, editLogin);
            QVERIFY(!shownPassword.isEmpty());
        }
        QCOMPARE(closed, refusal.isEmpty());
        if (!refusal.isEmpty()) {
            QCOMPARE(prompt, refusal);
            QCOMPARE(describe(storedUsers()), before);
            // For an entry that is already saved, the dialog also empties the password field.
            if (refusal == "Такой пользователь уже сохранен.")
                QCOMPARE(passwordAfter, QString());
            // A refused row ends here, as its stored list has just been compared with the one from
            // before.
            return;
        }
        // Order counts in this comparison, which is how the rows check that new and changed
        // entries go to the end.
        QCOMPARE(describe(storedUsers()), expected);
        // The list is kept as indented JSON text, and the view follows it.
        QCOMPARE(testsettings::client("users").toString(), testsettings::jsonText(storedUsers()));
        auto* view = settings.findChild<QListView*>("usersView");
        QStringList shown;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            shown << view->model()->index(row, 0).data().toString();
        // The view shows logins only, so "operator*:secret" is cut at the colon and loses its star
        // to become "operator".
        QStringList logins;
        for (const QString& entry : expected)
            logins << entry.section(':', 0, 0).remove('*');
        QCOMPARE(shown, logins);
        // No saved password reaches the log.
        for (const QString& line : Helper::logSnapshot())
            QVERIFY2(!line.contains("pass2"), qPrintable(line));
    }

    // Without a chosen row the buttons that act on one do nothing.
    void buttonsWithoutRow()
    {
        // Two saved users give the buttons something to act on, so doing nothing can only be due
        // to the missing row.
        testsettings::setClient("users", testsettings::jsonText({user("operator", "secret"), user("other", "pass2")}));
        testsettings::setClient("login", "operator");
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        QCOMPARE(settings.currentUserRow(), -1);
        bool opened = false;
        // The returned timer waits for a modal window. It is held by a guarded pointer because it
        // may already be gone when the test deletes it, and deleting null does nothing.
        QPointer<QTimer> watch = whenModal([&](QWidget* window) {
            opened = true;
            window->close();
        });
        settings.onEditUser();
        settings.onChangeUser();
        settings.onDeleteUser();
        QTest::qWait(100); // proves no window opens
        // Ends the wait, or the handler could catch and close a window of a later test.
        delete watch;
        QVERIFY(!opened);
        QCOMPARE(describe(storedUsers()), (QStringList{"operator:secret", "other:pass2"}));
        // init() cleared the requests after its own login, so a login sent by one of the three
        // calls would show up here.
        QCOMPARE(portal.count("/api/login"), 0);
        QCOMPARE(APIClient::getSessionLogin(), QString("operator"));
    }

    // Deleting a user who is not the one logged in changes the stored list and the view, but
    // leaves the "login" setting alone and writes no "onexit".
    void deleteOtherUser()
    {
        testsettings::setClient("users", testsettings::jsonText({user("operator", "secret"), user("other", "pass2")}));
        testsettings::setClient("login", "operator");
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        // Row 1 is "other", the second entry of the list stored above.
        settings.setCurrentUserRow(1);
        settings.onDeleteUser();
        QCOMPARE(describe(storedUsers()), QStringList{"operator:secret"});
        QCOMPARE(testsettings::client("login").toString(), QString("operator"));
        QVERIFY(!testsettings::client("onexit").isValid());
        QCOMPARE(settings.findChild<QListView*>("usersView")->model()->rowCount(), 1);
    }

    // "Войти" with a saved user: the portal's answer decides; a refusal
    // keeps the session that works now.
    void logInAsSavedUser_data()
    {
        QTest::addColumn<QString>("portalPassword");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << "pass2" << true;
        QTest::newRow("password changed on the portal") << "changed" << false;
    }

    // The saved password stays "pass2" in both rows and only the portal's side differs, so the
    // portal's answer alone decides the outcome.
    void logInAsSavedUser()
    {
        QFETCH(QString, portalPassword);
        QFETCH(bool, accepted);
        QJsonArray portalUsers = portal.state().value("users").toArray();
        // JSON values are copies, so the changed entry is put back into the array and the array
        // back into the portal's state. Each row sets the password itself and does not rely on
        // what the row before left there.
        for (int i = 0; i < portalUsers.size(); ++i) {
            QJsonObject entry = portalUsers.at(i).toObject();
            if (entry.value("login").toString() == "other") {
                entry.insert("password", portalPassword);
                portalUsers.replace(i, entry);
            }
        }
        portal.state().insert("users", portalUsers);

        testsettings::setClient("users", testsettings::jsonText({user("operator", "secret"), user("other", "pass2")}));
        // The settings look as they do after a login as the operator. An accepted change must
        // replace both login and password, while a refused one must keep the login.
        testsettings::setClient("login", "operator");
        testsettings::setClient("password", LoginDialog::EncodePass("secret"));
        const QString usersBefore = testsettings::client("users").toString();
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        // Row 1 is "other", whose password on the portal was set above.
        settings.setCurrentUserRow(1);
        // Created before the call, so it is already in place when a refusal brings up its message
        // box.
        MessageBoxCatcher boxes;
        // The number of sessions and the current id are taken before the call, so the test can
        // tell a replaced session from one that was kept.
        const QStringList sessionsBefore = portal.sessions();
        const QString sessionBefore = APIClient::getSessionID();
        settings.onChangeUser();

        // One request to the portal, so one new session at most: the portal
        // has no call that would end a second one.
        QCOMPARE(portal.count("/api/login"), 1);
        if (accepted) {
            // The session of before stays on the portal beside the new one, hence one more and not
            // the same number.
            QCOMPARE(portal.sessions().size(), sessionsBefore.size() + 1);
            QCOMPARE(APIClient::getSessionID(), portal.sessions().last());
            QVERIFY(APIClient::getSessionID() != sessionBefore);
            QCOMPARE(APIClient::getSessionLogin(), QString("other"));
            QCOMPARE(testsettings::client("login").toString(), QString("other"));
            // The setting holds the encoded form, so it is decoded before it is compared.
            QCOMPARE(LoginDialog::DecodePass(testsettings::client("password").toString()), QString("pass2"));
            // The new account may have other cameras, so the pages are rebuilt, and only once.
            QCOMPARE(host.reloads, 1);
            QVERIFY(!settings.isVisible());
            QCOMPARE(settings.result(), int(QDialog::Accepted));
            QVERIFY(boxes.texts.isEmpty());
        } else {
            // Each entry is the box's title and its text joined by "|". The box is waited for,
            // since it need not be there when the call returns.
            QTRY_COMPARE_WITH_TIMEOUT(boxes.titledTexts(), QStringList{"Ошибка|Неверный логин или пароль"}, 10000);
            QCOMPARE(APIClient::getSessionLogin(), QString("operator"));
            QCOMPARE(testsettings::client("login").toString(), QString("operator"));
            QCOMPARE(host.reloads, 0);
            QVERIFY(settings.isVisible());
            // A refused login must neither add a session on the portal nor drop one.
            QCOMPARE(portal.sessions(), sessionsBefore);
            QCOMPARE(APIClient::getSessionID(), sessionBefore);
            // The session of before still answers.
            QJsonArray cameras;
            QString error;
            QVERIFY2(APIClient::getCameras(cameras, error), qPrintable(error));
            // The portal's list holds the single camera set in initTestCase().
            QCOMPARE(cameras.size(), 1);
        }
        // Logging in only reads the saved users; the text of the list stays the same in both rows.
        QCOMPARE(testsettings::client("users").toString(), usersBefore);
    }

    // What "Сохранить" writes, and when it has the camera pages rebuilt.
    void save_data()
    {
        QTest::addColumn<int>("decoderType");
        QTest::addColumn<int>("playerType");
        QTest::addColumn<bool>("showFps");
        QTest::addColumn<bool>("catTree");
        QTest::addColumn<bool>("logEnabled");
        QTest::addColumn<int>("reloads");
        QTest::addColumn<QVariantList>("stored");   // player-type, show-fps, use-cat-tree, LogEnabled, LogPath

        // An invalid value in the expected list means that the setting must not exist after the
        // save.
        const QVariant none;
        // Saving without a change leaves all five settings unwritten, so opening and saving the
        // dialog does not pin their defaults.
        QTest::newRow("nothing changed") << -1 << 0 << false << false << false << 0
                                         << QVariantList{none, none, none, none, none};
        // The combo box index is stored as text, and the changed player type needs one rebuild.
        QTest::newRow("player type") << -1 << 1 << false << false << false << 1
                                     << QVariantList{"1", none, none, none, none};
        // With decoderType 0 in place of -1, the choice in the combo box is neither stored nor
        // followed by a rebuild.
        QTest::newRow("player type with a fixed decoder") << 0 << 1 << false << false << false << 0
                                                          << QVariantList{none, none, none, none, none};
        QTest::newRow("stream information") << -1 << 0 << true << false << false << 1
                                            << QVariantList{none, "true", none, none, none};
        QTest::newRow("categories") << -1 << 0 << false << true << false << 1
                                    << QVariantList{none, none, "true", none, none};
        // The log settings are written without touching the camera pages, so no rebuild is
        // expected.
        QTest::newRow("log only") << -1 << 0 << false << false << true << 0
                                  << QVariantList{none, none, none, "true", "/var/tmp"};
    }

    // The dialog starts from cleared settings, so a setting found afterwards was written by this
    // dialog.
    void save()
    {
        QFETCH(int, decoderType);
        QFETCH(int, playerType);
        QFETCH(bool, showFps);
        QFETCH(bool, catTree);
        QFETCH(bool, logEnabled);
        QFETCH(int, reloads);
        QFETCH(QVariantList, stored);
        // Set before the dialog is built, so that the dialog sees this value from its start.
        Helper::decoderType = decoderType;
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.findChild<QComboBox*>("player-type")->setCurrentIndex(playerType);
        settings.findChild<QCheckBox*>("show-fps")->setChecked(showFps);
        settings.findChild<QCheckBox*>("use-cat-tree")->setChecked(catTree);
        settings.findChild<QCheckBox*>("logCheckBox")->setChecked(logEnabled);
        if (logEnabled)
            settings.findChild<QLineEdit*>("logLineEdit")->setText("/var/tmp");
        settings.show();
        buttonWithText(&settings, "Сохранить", ButtonLookup::Any)->click();
        QVERIFY(!settings.isVisible());

        // The count is exact: a save that rebuilt the pages twice would fail as well as one that
        // did not rebuild them.
        QCOMPARE(host.reloads, reloads);
        // The order has to match that of the "stored" column, because the two lists are walked by
        // the same index.
        const QStringList keys{"player-type", "show-fps", "use-cat-tree", "LogEnabled", "LogPath"};
        for (int i = 0; i < keys.size(); ++i) {
            const QVariant value = testsettings::client(keys[i]);
            // A missing setting is compared as "-", which keeps it apart from one stored as an
            // empty text.
            QCOMPARE(value.isValid() ? value.toString() : QString("-"),
                     stored[i].isValid() ? stored[i].toString() : QString("-"));
        }
        // These two are written on every save.
        QCOMPARE(testsettings::client("AutoLoginIsEnabled").toString(), QString("0"));
        QCOMPARE(testsettings::client("FullscreenIsEnabled").toString(), QString("0"));
    }

    // The controls start from the stored values; "0"/"1" texts read as numbers,
    // the two flags set by 1 only.
    void fill_data()
    {
        QTest::addColumn<QString>("flagText");
        QTest::addColumn<bool>("checked");
        QTest::newRow("1") << "1" << true;
        // The login dialog and the main window act on 1 only: the boxes show
        // what they do.
        QTest::newRow("2") << "2" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("no number") << "yes" << false;
    }

    // Checks the way in and the way out: the stored values set the controls, then a save writes
    // back what the controls show.
    void fill()
    {
        QFETCH(QString, flagText);
        QFETCH(bool, checked);
        testsettings::setClient("player-type", "1");
        testsettings::setClient("show-fps", true);
        testsettings::setClient("AutoLoginIsEnabled", flagText);
        testsettings::setClient("FullscreenIsEnabled", flagText);
        // Only the folder is stored and the log switch is not, so the field must show the path and
        // still be disabled.
        testsettings::setClient("LogPath", "/var/log/x");
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        QCOMPARE(settings.findChild<QComboBox*>("player-type")->currentIndex(), 1);
        QVERIFY(settings.findChild<QCheckBox*>("show-fps")->isChecked());
        // This setting was never stored, so its box starts unticked.
        QVERIFY(!settings.findChild<QCheckBox*>("use-cat-tree")->isChecked());
        QCOMPARE(settings.findChild<QCheckBox*>("AutoLoginIsEnabled")->isChecked(), checked);
        QCOMPARE(settings.findChild<QCheckBox*>("FullscreenIsEnabled")->isChecked(), checked);
        auto* logBox = settings.findChild<QCheckBox*>("logCheckBox");
        auto* logPath = settings.findChild<QLineEdit*>("logLineEdit");
        QCOMPARE(logPath->text(), QString("/var/log/x"));
        // The folder follows the log switch.
        QVERIFY(!logPath->isEnabled());
        logBox->setChecked(true);
        QVERIFY(logPath->isEnabled());
        logBox->setChecked(false);
        QVERIFY(!logPath->isEnabled());

        // Saving writes what the boxes show: a "2", which never logged in by
        // itself, does not become a "1" that does.
        buttonWithText(&settings, "Сохранить", ButtonLookup::Any)->click();
        // "1" ticks the box and is written back as "1". "2" and "yes" leave it unticked and come
        // back as "0", so a save replaces those texts.
        const QString written = checked ? "1" : "0";
        QCOMPARE(testsettings::client("AutoLoginIsEnabled").toString(), written);
        QCOMPARE(testsettings::client("FullscreenIsEnabled").toString(), written);
    }

    // The watermark image is an account administrator's choice only.
    void watermark_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("chooserCancelled");
        QTest::addColumn<QString>("expected");
        QTest::newRow("administrator") << "admin" << true << false << "/new/mark.png";
        // Cancelling the chooser empties the path, and saving then stores the empty text in place
        // of the old image.
        QTest::newRow("administrator, chooser cancelled") << "admin" << true << true << "";
        // The operator gets no field for the image, and saving must leave the stored path as it
        // is.
        QTest::newRow("operator") << "operator" << false << false << "/old/mark.png";
    }

    void watermark()
    {
        QFETCH(QString, login);
        QFETCH(bool, shown);
        QFETCH(bool, chooserCancelled);
        QFETCH(QString, expected);
        QString error;
        // Replaces the session made by init(). It comes before the dialog is built, because the
        // account decides whether the path field exists.
        QVERIFY(APIClient::login(login, login == "admin" ? "adm" : "secret", error));
        testsettings::setApp("WatermarkImage", "/old/mark.png");
        QJsonArray users;
        SettingsDialog settings(nullptr, &host, &users);
        settings.show();
        auto* path = settings.findChild<QLineEdit*>("watermarkPathLineEdit");
        QCOMPARE(path != nullptr, shown);
        if (path) {
            QCOMPARE(path->text(), QString("/old/mark.png"));
            path->setText("/new/mark.png");
        }
        // Only a row in which the path field is shown may set this, as the checks inside use the
        // field.
        if (chooserCancelled) {
            bool chooser = false;
            whenModal([&](QWidget* window) {
                // Records that the modal window really is a file chooser, then cancels it so that
                // the click below can return.
                chooser = qobject_cast<QFileDialog*>(window) != nullptr;
                qobject_cast<QDialog*>(window)->reject();
            });
            settings.findChild<QPushButton*>("watermarkBrowseButton")->click();
            QVERIFY(chooser);
            // The field held "/new/mark.png" a moment ago, so an empty text shows that cancelling
            // clears it and does not keep the last path.
            QCOMPARE(path->text(), QString());
        }
        // The slot is called directly, and all three rows go through it whether or not the image
        // field exists.
        settings.onSettingsOkButtonClicked();
        QCOMPARE(testsettings::app("WatermarkImage").toString(), expected);
    }

    // The panel's settings button runs the dialog and forgets it when closed.
    void panelButton()
    {
        testsettings::setClient("users", testsettings::jsonText({user("operator", "secret")}));
        ArchivePanel panel(&host);
        QString title;
        // Stays -1 if the view is not found, which keeps that case apart from an empty list.
        int rows = -1;
        bool held = false;
        // The dialog exists only during the button call, so its title, rows and owner are noted
        // from inside it.
        whenModal([&](QWidget* window) {
            title = window->windowTitle();
            if (auto* view = window->findChild<QListView*>("usersView"))
                rows = view->model()->rowCount();
            // While the dialog runs, the panel must hand out this very window as its settings
            // dialog.
            held = panel.getSettingsDialog() == window;
            qobject_cast<QDialog*>(window)->reject();
        });
        panel.settingsButtonClicked();
        QCOMPARE(title, QString("Настройки"));
        QVERIFY(held);
        QCOMPARE(rows, 1);
        // After the call the panel holds no pointer to the closed dialog, and the next check makes
        // sure that no hidden dialog is left among its children.
        QCOMPARE(panel.getSettingsDialog(), static_cast<QDialog*>(nullptr));
        QVERIFY(panel.findChildren<SettingsDialog*>().isEmpty());
    }
};

VANTREL_TEST_MAIN(TestSettingsDialog)

#include "tst_settingsdialog.moc"
