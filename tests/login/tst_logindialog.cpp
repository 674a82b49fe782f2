// The login dialog as a widget: its layout under the settings that shape it,
// how it fills its fields, and the login flow against the fake portal (saved
// users, automatic login, warnings, the reminder page).

#include "apiclient.h"
#include "buttons.h"
#include "fakeportal.h"
#include "helper.h"
#include "logindialog.h"
#include "messageboxes.h"
#include "testenv.h"
#include "testsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSettings>
#include <QTcpServer>

#include <functional>
#include <memory>

using fakeportal::Behaviour;
using fakeportal::FakePortal;
using testsettings::client;
using testsettings::setClient;

namespace {

// Eight ASCII characters, so each scrambled byte stays easy to work out by hand. initTestCase
// writes them to the key file with a newline after them, while expected values use kKey alone, so
// the stored passwords match only if that newline is not part of the key.
const QString kKey = "Key12345";
// The password holds each character that a form body would misread if sent raw: plus, blank,
// ampersand, equals and percent, and a two-byte UTF-8 letter at the end. The run "%41" would turn
// into "A" if the percent sign went out unescaped.
const QString kProbe = QString::fromUtf8("a+b c&d=e%41f ü");
// kProbe as the portal must receive it: the plus becomes %2B, a blank %20 and not a plus, "%41"
// becomes "%2541", and the last letter its UTF-8 bytes C3 BC. Bodies are compared byte for byte,
// so another valid encoding also fails.
const QByteArray kProbeWire = "a%2Bb%20c%26d%3De%2541f%20%C3%BC";
// Ends the expected request bodies below. The order of the fields counts, because the tests
// compare whole bodies and not parsed fields.
const QByteArray kClientFields = "UserAgent=Windows&UserAgentVersion=2&bits=x64";

// Gives the exact text expected in the "users" setting: toJson() indents by default, ends with a
// newline and writes an object's keys in sorted order, so "login" comes before "password" however
// the object was built.
QString usersJson(const QJsonArray& users)
{
    return QString::fromUtf8(QJsonDocument(users).toJson());
}

// Stands in for the desktop browser. QDesktopServices calls its handler by slot name, so the class
// needs Q_OBJECT and the slot must keep the name that is passed to setUrlHandler.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace

// Each test, and each data row of a test, gets a fresh portal, working directory and client
// settings from init(); only the key directory lasts for the whole run. The request time-out and
// the key file are process-wide, so a test that changes them must have them put back for the next
// one.
class TestLoginDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir keyDir;
    // Held by pointer so that cleanup() decides when the directory is deleted, which has to come
    // after the process has left it.
    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<FakePortal> portal;

    // Searches all descendants, so it also finds the line edit inside the saved-users box, which
    // is the one with the placeholder "Имя". Returns null when nothing matches, and most callers
    // use the result unchecked, so a changed placeholder must be changed here in the tests too.
    static QLineEdit* edit(QWidget* d, const QString& placeholder)
    {
        for (QLineEdit* e : d->findChildren<QLineEdit*>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    static QPushButton* button(QWidget* d, const QString& text) { return buttonWithText(d, text, ButtonLookup::Any); }
    static QCheckBox* remember(QWidget* d) { return d->findChild<QCheckBox*>("checkBoxRememberPassword"); }

    // A dialog built as Open builds it, shown without a modal run.
    static std::unique_ptr<LoginDialog> build()
    {
        // No event loop is started here. The caller shows the dialog, clicks its buttons and reads
        // the outcome from result(), in contrast to runOpen, which gets it as the return value of
        // Open.
        auto d = std::make_unique<LoginDialog>();
        d->CreateNativeLoginBlock();
        d->CreateButtonsBlock();
        return d;
    }

    // Runs Open(text); `whileOpen` runs inside the modal run, which is then
    // ended (rejected) unless it ended already. A watchdog ends it anyway.
    static int runOpen(LoginDialog& d, const QString& text, const std::function<void()>& whileOpen)
    {
        // Open blocks, so the work is queued first and starts when the modal event loop runs. The
        // lambda refers to `whileOpen` and `d` of the caller, which stay valid because Open does
        // not return before the modal run ends.
        QTimer::singleShot(0, &d, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(d.isVisible(), 5000);
            // A failed check inside `whileOpen` returns from that function only, so the dialog is
            // still closed below. If the wait for visibility above fails, this lambda itself
            // returns early, and the watchdog has to end the run.
            whileOpen();
            if (d.isVisible())
                d.reject();
        });
        // A local object, so it stops when Open returns. Its 30 s exceed the longest wait a test
        // makes inside the modal run (10 s in automaticLogin), so it does not cut a slow but
        // passing test short.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &d, &QDialog::reject);
        watchdog.start(30000);
        return d.Open(text);
    }

    // Sets the texts as given, without trimming, so that tests can check what the dialog does with
    // blanks. The login goes straight into the box's line edit and need not be one of the saved
    // users.
    void fill(LoginDialog* d, const QString& server, const QString& login, const QString& password)
    {
        edit(d, "Сервер")->setText(server);
        edit(d, "Имя")->setText(login);
        edit(d, "Пароль")->setText(password);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(keyDir.isValid());
        QFile keyFile(keyDir.filePath("scramble.key"));
        QVERIFY(keyFile.open(QIODevice::WriteOnly));
        // The newline imitates a key file written by hand or by a shell, and makes each comparison
        // with kKey prove that it is ignored.
        keyFile.write(kKey.toLatin1() + "\n");
        // Closing flushes the key to disk before Helper is pointed at the path.
        keyFile.close();
        Helper::setScramblingKeyFile(keyFile.fileName());
        // Below the 5 s that the QTRY macros wait by default, so a request that goes unanswered
        // fails in time for the test to see its result. Tests that change the value set it back to
        // 3000.
        APIClient::setRequestTimeout(3000);
    }

    void init()
    {
        testsettings::clearClient();
        workDir = std::make_unique<QTemporaryDir>();
        // Relative paths used during the test resolve inside the fresh directory and vanish with
        // it.
        QVERIFY(QDir::setCurrent(workDir->path()));
        portal = std::make_unique<FakePortal>();
        QVERIFY(portal->start());
        portal->addUser("op", kProbe, QJsonObject{{"IsSensorMode", 0}});
        // Repeated before each test because noKeyStoresNoPassword points Helper at a file that
        // does not exist.
        Helper::setScramblingKeyFile(keyDir.filePath("scramble.key"));
    }

    void cleanup()
    {
        portal.reset();
        // Leaves the directory before it is deleted; otherwise the process would sit in a
        // directory that no longer exists.
        QDir::setCurrent(QDir::tempPath());
        workDir.reset();
    }

    // --- layout -------------------------------------------------------------------

    void layoutFollowsSettings_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("appServer");
        QTest::addColumn<QStringList>("shown");
        // The names stand in order from top to bottom, and the test compares the order as well as
        // the presence. "sync" is left out because it shows only with "IsLocalRegistrator".
        const QStringList all{"logo", "server", "users", "password", "remember", "login", "reminder", "close"};
        QTest::newRow("defaults") << QVariantMap() << QString() << all;
        QTest::newRow("server hidden") << QVariantMap{{"IsLoginServerHidden", "1"}} << QString()
                                       << QStringList{"logo", "users", "password", "remember", "login", "reminder", "close"};
        // The hiding settings are compared with the text "1": "true", "yes" and "0" all leave the
        // full layout.
        QTest::newRow("only 1 hides") << QVariantMap{{"IsLoginServerHidden", "true"}, {"IsLoginPasswordResetHidden", "yes"},
                                                     {"IsLoginCloseHidden", "0"}}
                                      << QString() << all;
        QTest::newRow("buttons hidden, sync") << QVariantMap{{"IsLoginPasswordResetHidden", "1"}, {"IsLoginCloseHidden", "1"},
                                                             {"IsLocalRegistrator", "1"}}
                                              << QString()
                                              << QStringList{"logo", "server", "users", "password", "remember", "login", "sync"};
        // A server given in the machine settings hides the server field without
        // "IsLoginServerHidden", and wins over the one saved by the user: the hidden field must
        // hold forced.example:2, not saved.example:1.
        QTest::newRow("machine server") << QVariantMap{{"server", "saved.example:1"}} << "forced.example:2"
                                        << QStringList{"logo", "users", "password", "remember", "login", "reminder", "close"};
    }
    void layoutFollowsSettings()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, appServer);
        QFETCH(QStringList, shown);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            setClient(it.key(), it.value());
        if (!appServer.isEmpty()) {
            // The object lives only in this block, so its destructor writes the value to disk
            // before the dialog is built and reads it.
            QSettings machine(MACHINE_SETTINGS_FILE, QSettings::NativeFormat);
            machine.setValue("AppServer", appServer);
        }

        LoginDialog d;
        // Filled inside the modal run, since isVisible() is false for every child once the dialog
        // has closed. The comparison comes after the run, where a failure ends the test itself and
        // not just the lambda.
        QStringList visible;
        QString serverText;
        runOpen(d, QString(), [&] {
            // A QMap iterates by key, so keying by vertical position gives the names from top to
            // bottom. Two widgets at the same height would replace one another, and the missing
            // name would fail the comparison.
            QMap<int, QString> byY;
            const auto put = [&](QWidget* w, const QString& name) {
                // Hidden widgets and ones never created count alike as not shown. The position is
                // mapped to the dialog because y() alone is relative to the direct parent.
                if (w && w->isVisible())
                    byY.insert(w->mapTo(&d, QPoint(0, 0)).y(), name);
            };
            put(d.findChild<QLabel*>(), "logo");
            put(edit(&d, "Сервер"), "server");
            put(d.findChild<QComboBox*>(), "users");
            put(edit(&d, "Пароль"), "password");
            put(remember(&d), "remember");
            put(button(&d, "ВОЙТИ"), "login");
            put(button(&d, "Забыли пароль?"), "reminder");
            put(button(&d, "Закрыть"), "close");
            put(button(&d, "Синхронизация "), "sync");
            visible = byY.values();
            serverText = edit(&d, "Сервер")->text();
        });
        QCOMPARE(visible, shown);
        // A hidden server field still holds the server the login will use.
        QCOMPARE(serverText, !appServer.isEmpty() ? appServer
                                                  : settings.value("server", APIClient::demoServerAddress).toString());
    }

    void widgetsAndStyle()
    {
        LoginDialog d;
        runOpen(d, QString(), [&] {
            QCOMPARE(d.objectName(), QString("default"));
            QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(d.styleSheet().contains("QDialog#default{background: #ffffff;border: 2px solid #eeeeee;}"));
            QCOMPARE(edit(&d, "Пароль")->echoMode(), QLineEdit::Password);
            QCOMPARE(edit(&d, "Сервер")->objectName(), QString("default"));
            QCOMPARE(button(&d, "ВОЙТИ")->objectName(), QString("default"));
            QComboBox* users = d.findChild<QComboBox*>();
            // The box itself carries no object name, unlike the fields and buttons, so style rules
            // written for "#default" do not match it; its line edit is the "Имя" field.
            QVERIFY(users->objectName().isEmpty());
            QCOMPARE(users->lineEdit(), edit(&d, "Имя"));
            QVERIFY(remember(&d)->isChecked());
            QVERIFY(edit(&d, "Имя")->completer());
            // The dialog sits in the middle of the first screen.
            const QSize screen = QGuiApplication::screens().first()->size();
            // Integer division as in the dialog: on a screen 1280 wide, a dialog 401 wide stands
            // at x = (1280 - 401) / 2 = 439.
            QCOMPARE(d.pos(), QPoint((screen.width() - d.width()) / 2, (screen.height() - d.height()) / 2));
        });
    }

    // --- filling the fields --------------------------------------------------------

    void fieldsFromSettings_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("items");
        // The second entry has no login. It is not skipped but appears in the box as an empty
        // item, so the items keep the same indexes as the saved list.
        const QString users = usersJson({QJsonObject{{"login", "first"}, {"password", Helper::scramblePassword(kProbe, kKey)}},
                                         QJsonObject{{"password", "x"}}});
        // The saved login and password take precedence over the first saved user: the box lists
        // "first", yet the fields hold "op" and "pw1". The next row drops the saved login, and the
        // first user fills the fields instead.
        QTest::newRow("saved login") << QVariantMap{{"login", "op"}, {"password", Helper::scramblePassword("pw1", kKey)},
                                                    {"users", users}}
                                     << "op" << "pw1" << QStringList{"first", ""};
        QTest::newRow("first saved user") << QVariantMap{{"users", users}} << "first" << kProbe << QStringList{"first", ""};
        QTest::newRow("nothing saved") << QVariantMap() << "" << "" << QStringList();
        // Valid JSON whose top level is an object, not an array, counts as an empty list and must
        // not fill a field.
        QTest::newRow("users not an array") << QVariantMap{{"users", "{\"login\":\"x\"}"}} << "" << "" << QStringList();
        QTest::newRow("remember off") << QVariantMap{{"RememberPassword", false}} << "" << "" << QStringList();
    }
    void fieldsFromSettings()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QStringList, items);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            setClient(it.key(), it.value());
        // The dialog is never shown here: the fields must already be filled once the blocks have
        // been created.
        auto d = build();
        QCOMPARE(edit(d.get(), "Имя")->text(), login);
        QCOMPARE(edit(d.get(), "Пароль")->text(), password);
        QComboBox* combo = d->findChild<QComboBox*>();
        QStringList shownItems;
        for (int i = 0; i < combo->count(); ++i)
            shownItems << combo->itemText(i);
        QCOMPARE(shownItems, items);
        // Without a saved "RememberPassword" the box is ticked, hence the default of true.
        QCOMPARE(remember(d.get())->isChecked(), settings.value("RememberPassword", true).toBool());
    }

    void loginText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::newRow("full") << "u:p@host:8080" << "host:8080" << "u" << "p";
        // Text without an "@", and in the next row without a ":", is ignored as a whole: all three
        // fields keep the saved values, and no part of the text is taken over.
        QTest::newRow("no at") << "u:p" << "saved:1" << "op" << "pw1";
        QTest::newRow("no colon") << "u@host" << "saved:1" << "op" << "pw1";
        // The first "@" parts "a:b:c" from "h@x", then the first ":" parts "a" from "b:c". A
        // password may therefore contain a colon but no "@".
        QTest::newRow("split at first") << "a:b:c@h@x" << "h@x" << "a" << "b:c";
        // Blanks stay in the fields at this stage; trimming happens only when the login button is
        // pressed, as rememberedLoginSavesUser shows.
        QTest::newRow("blanks kept") << " a : b @ h " << " h " << " a " << " b ";
        QTest::newRow("probe password") << "op:" + kProbe + "@127.0.0.1:1" << "127.0.0.1:1" << "op" << kProbe;
    }
    void loginText()
    {
        QFETCH(QString, text);
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(QString, password);
        // Saved values that differ from those in the texts tell a field filled from the login text
        // from one that fell back to the settings.
        setClient("server", "saved:1");
        setClient("login", "op");
        setClient("password", Helper::scramblePassword("pw1", kKey));
        LoginDialog d;
        runOpen(d, text, [&] {
            QCOMPARE(edit(&d, "Сервер")->text(), server);
            QCOMPARE(edit(&d, "Имя")->text(), login);
            QCOMPARE(edit(&d, "Пароль")->text(), password);
        });
    }

    void loginTextBeatsMachineServer()
    {
        // The temporary is destroyed at the end of the statement, which writes the value out
        // before the dialog reads it. Order of precedence: login text, then machine settings, then
        // the user's saved server.
        QSettings(MACHINE_SETTINGS_FILE, QSettings::NativeFormat).setValue("AppServer", "forced:2");
        LoginDialog d;
        runOpen(d, "u:p@given:3", [&] { QCOMPARE(edit(&d, "Сервер")->text(), QString("given:3")); });
    }

    // --- login -------------------------------------------------------------------------

    void rememberedLoginSavesUser()
    {
        portal->addUser("asc", "pw");
        auto d = build();
        d->show();
        // Blanks surround the server, precede the login and follow the password. All three must be
        // gone from the request, while the saved password must be the scrambled "pw", not "pw "
        // with its blank.
        fill(d.get(), "  " + portal->address() + " ", " asc", "pw ");
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        // 1 is QDialog::Accepted, the value by which a caller tells a successful login from a
        // closed dialog.
        QCOMPARE(d->result(), 1);

        // Trimmed fields, exact portal requests.
        QCOMPARE(edit(d.get(), "Сервер")->text(), portal->address());
        QCOMPARE(edit(d.get(), "Имя")->text(), QString("asc"));
        QCOMPARE(portal->requests("/api/settings").size(), 1);
        QCOMPARE(portal->requests("/api/settings")[0].body, kClientFields);
        QCOMPARE(portal->requests("/api/login")[0].body, "Login=asc&Password=pw&" + kClientFields);
        const QString session = portal->sessions().value(0);
        QCOMPARE(portal->requests("/api/GetUserSettings")[0].body, "SessionID=" + session.toLatin1() + "&" + kClientFields);

        // "pw" scrambled with "Key12345": 'p'^'K' = ';', 'w'^'e' = 0x12.
        QCOMPARE(client("users").toString(), QString("[\n"
                                                      "    {\n"
                                                      "        \"login\": \"asc\",\n"
                                                      "        \"password\": \";\\u0012\"\n"
                                                      "    }\n"
                                                      "]\n"));
        QCOMPARE(client("server").toString(), portal->address());
        QCOMPARE(client("login").toString(), QString("asc"));
        QCOMPARE(client("password").toString(), QString(";") + QChar(0x12));
        QCOMPARE(client("RememberPassword").toBool(), true);
    }

    void rememberedLoginUpdatesUsersList()
    {
        // "op" occurs twice to show that every entry with that login gets the new password. The
        // fields "autologin" and "note" must survive the rewrite, and the entry of "other" must
        // stay as it was, even though "keep" is not in scrambled form.
        const QJsonArray before{
            QJsonObject{{"login", "op"}, {"password", "old"}, {"autologin", true}, {"note", 7}},
            QJsonObject{{"login", "other"}, {"password", "keep"}},
            QJsonObject{{"login", "op"}, {"password", "old2"}},
        };
        setClient("users", usersJson(before));
        auto d = build();
        d->show();
        fill(d.get(), portal->address(), "op", kProbe);
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(portal->requests("/api/login")[0].body, "Login=op&Password=" + kProbeWire + "&" + kClientFields);

        const QString stored = Helper::scramblePassword(kProbe, kKey);
        const QJsonArray after{
            QJsonObject{{"login", "op"}, {"password", stored}, {"autologin", true}, {"note", 7}},
            QJsonObject{{"login", "other"}, {"password", "keep"}},
            QJsonObject{{"login", "op"}, {"password", stored}},
        };
        QCOMPARE(client("users").toString(), usersJson(after));

        // A login not in the list is appended with login and password only.
        portal->addUser("new", "pw2");
        // A second dialog starts from the list that the first one has just saved, so this also
        // proves that the rewritten text can be read back. The new entry goes to the end and the
        // order of the others is kept.
        auto again = build();
        again->show();
        fill(again.get(), portal->address(), "new", "pw2");
        button(again.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!again->isVisible());
        QJsonArray appended = after;
        appended.append(QJsonObject{{"login", "new"}, {"password", Helper::scramblePassword("pw2", kKey)}});
        QCOMPARE(client("users").toString(), usersJson(appended));
    }

    void loginWithoutRememberKeepsNothing()
    {
        // Existing values show the difference between leaving and clearing: the users list stays
        // untouched, while the single saved login and password are emptied. The server is still
        // remembered.
        setClient("users", "[]");
        setClient("password", "previous");
        auto d = build();
        d->show();
        fill(d.get(), portal->address(), "op", kProbe);
        remember(d.get())->setChecked(false);
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), 1);
        QCOMPARE(client("login").toString(), QString());
        QCOMPARE(client("password").toString(), QString());
        QCOMPARE(client("RememberPassword").toBool(), false);
        QCOMPARE(client("server").toString(), portal->address());
        QCOMPARE(client("users").toString(), QString("[]"));
    }

    void failedLoginWarnsAndKeepsPassword()
    {
        setClient("password", "previous");
        auto d = build();
        // Given the dialog, the catcher also notes whether it was disabled when the message box
        // appeared, which `watchedDisabled` checks below. Each caught box reads as "title|text".
        MessageBoxCatcher boxes(d.get());
        d->show();
        fill(d.get(), portal->address(), "op", "wrong");
        button(d.get(), "ВОЙТИ")->click();
        QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|Неверный логин или пароль"});
        QCOMPARE(boxes.watchedDisabled, QList<bool>{true});
        // The dialog becomes usable only after the box has gone, so this has to wait instead of
        // checking once.
        QTRY_VERIFY(d->isEnabled());
        QVERIFY(d->isVisible());
        QVERIFY(d->result() != 1);
        // The typed password is not kept; server and login are.
        QCOMPARE(client("password").toString(), QString("previous"));
        QCOMPARE(client("login").toString(), QString("op"));
        // Invalid means the key was never written: a refused login must not even create an empty
        // list.
        QVERIFY(!client("users").isValid());

        // The dialog can be used again.
        edit(d.get(), "Пароль")->setText(kProbe);
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), 1);
    }

    void portalErrorIsPlainText()
    {
        // The error text comes from the portal, so it must reach the box unchanged and in
        // PlainText format. With automatic detection Qt would treat these tags as rich text and
        // render them instead of showing them.
        portal->setRoute("/api/login", [](const fakeportal::Request&) {
            return fakeportal::Reply::json(QJsonObject{{"ErrorCode", 1}, {"Error", "<b>Доступ</b> <img src=x>"}});
        });
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), portal->address(), "op", "pw");
        button(d.get(), "ВОЙТИ")->click();
        QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|<b>Доступ</b> <img src=x>"});
        QCOMPARE(boxes.formats, QList<Qt::TextFormat>{Qt::PlainText});
    }

    // Answers that refuse without saying why, or that cannot be read, still
    // give a sentence of ours; Qt's texts stay in the log.
    void refusalWithoutReason_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("neither session nor error") << QByteArray("{}")
                                                   << "Не удалось войти: сервер не сообщил причину";
        QTest::newRow("not JSON") << QByteArray("<html>proxy error</html>")
                                  << "Сервер прислал ответ, который не удалось прочитать";
    }
    void refusalWithoutReason()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        // The body is captured by copy, because the route keeps the function beyond this
        // statement.
        portal->setRoute("/api/login", [body](const fakeportal::Request&) { return fakeportal::Reply::raw(body); });
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), portal->address(), "op", "pw");
        button(d.get(), "ВОЙТИ")->click();
        QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|" + warning});
    }

    void emptyFieldsWarn_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("focus");
        // Each row leaves one field blank (spaces or a tab), so the warning and the focus can only
        // come from that field. The address "h:1" is never contacted.
        QTest::newRow("server") << "  " << "op" << "pw" << "Пожалуйста, укажите сервер" << "Сервер";
        QTest::newRow("login") << "h:1" << " " << "pw" << "Пожалуйста, укажите имя" << "Имя";
        QTest::newRow("password") << "h:1" << "op" << "\t" << "Пожалуйста, укажите пароль" << "Пароль";
    }
    void emptyFieldsWarn()
    {
        QFETCH(QString, server);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, warning);
        QFETCH(QString, focus);
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), server, login, password);
        button(d.get(), "ВОЙТИ")->click();
        QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|" + warning});
        // The login field's focus goes to its saved-users box.
        QLineEdit* field = edit(d.get(), focus);
        // The line edit of an editable QComboBox has the box as its focus proxy, so focusWidget()
        // reports the box. The other two fields have no proxy and are compared directly.
        QCOMPARE(d->focusWidget(), field->focusProxy() ? field->focusProxy() : field);
        QVERIFY(d->isVisible());
        QCOMPARE(portal->requests().size(), 0);
        // Server and login are saved, trimmed, even though the login goes no further; a server of
        // two blanks is stored as an empty text.
        QCOMPARE(client("server").toString(), server.trimmed());
        QCOMPARE(client("login").toString(), login.trimmed());
    }

    void deadPortalGivesError_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("warning");
        QTest::newRow("nothing listens") << false << "Ошибка|Сервер отказал в соединении";
        QTest::newRow("never answers") << true << "Ошибка|Сервер не ответил вовремя";
    }
    void deadPortalGivesError()
    {
        QFETCH(bool, listening);
        QFETCH(QString, warning);
        QString address;
        if (listening) {
            Behaviour silent;
            silent.kind = Behaviour::NoAnswer;
            // Both calls hang, so the time-out can strike twice in one login. The user must still
            // see a single warning, which the size check below confirms.
            portal->setBehaviour("/api/settings", silent);
            portal->setBehaviour("/api/login", silent);
            address = portal->address();
        } else {
            // Listening without a port number lets the system pick a free one. The server closes
            // at the end of this block, so a connection to the noted port is refused at once.
            QTcpServer reserve;
            QVERIFY(reserve.listen(QHostAddress::LocalHost));
            address = QString("127.0.0.1:%1").arg(reserve.serverPort());
        }
        // Shortens the wait for the row that never answers. The 15 s limit below leaves room for
        // more than one request to time out in turn.
        APIClient::setRequestTimeout(1000);
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), address, "op", "pw");
        button(d.get(), "ВОЙТИ")->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titledTexts().size(), 1, 15000);
        APIClient::setRequestTimeout(3000);
        // Qt's English text stays in the log.
        QCOMPARE(boxes.titledTexts()[0], warning);
        QVERIFY(d->isVisible());
        QTRY_VERIFY(d->isEnabled());
        QVERIFY(button(d.get(), "ВОЙТИ")->isEnabled());
    }

    void secondPressWhileWaitingIsIgnored()
    {
        Behaviour slow;
        slow.kind = Behaviour::Delay;
        slow.delay_ms = 500;
        portal->setBehaviour("/api/login", slow);
        auto d = build();
        d->show();
        fill(d.get(), portal->address(), "op", kProbe);
        // Fires 150 ms into an answer that takes 500 ms, while click() below is still waiting in
        // its own event loop. The slot is called by name because a disabled button would swallow a
        // second click, and the test would then prove nothing about the slot itself.
        QTimer::singleShot(150, d.get(), [&] { QMetaObject::invokeMethod(d.get(), "OnLoginButtonClicked"); });
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        QTest::qWait(100); // time for a second request that must not come
        QCOMPARE(portal->count("/api/login"), 1);
        QCOMPARE(d->result(), 1);
    }

    // A waiting login shows that it waits; closing the dialog meanwhile ends
    // the wait at once, logs nothing in and leaves no warning behind.
    void closingWhileWaitingEndsWithoutLogin_data()
    {
        QTest::addColumn<QString>("hangingPath");
        // The login makes its calls in sequence, settings first. Hanging the first one checks that
        // closing also stops the calls that would follow.
        QTest::newRow("portal settings") << "/api/settings";
        QTest::newRow("login") << "/api/login";
    }
    void closingWhileWaitingEndsWithoutLogin()
    {
        QFETCH(QString, hangingPath);
        Behaviour silent;
        silent.kind = Behaviour::NoAnswer;
        portal->setBehaviour(hangingPath, silent);
        // Far longer than the test takes, so the wait can end only because the dialog was closed
        // and not through a time-out.
        APIClient::setRequestTimeout(30000);
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), portal->address(), "op", kProbe);
        // Taken before the click, because the text changes to "Подождите..." during the wait and a
        // search for "ВОЙТИ" would then find nothing.
        QPushButton* login = button(d.get(), "ВОЙТИ");
        // Once the hanging request has arrived, the operator closes the dialog.
        bool closedWhileWaiting = false;
        bool waitShown = false;
        QTimer watcher;
        // login->click() blocks below, so a timer does the operator's part from inside its event
        // loop. It polls until the portal has counted the hanging request; closing earlier would
        // not test an interrupted wait.
        connect(&watcher, &QTimer::timeout, d.get(), [&] {
            if (closedWhileWaiting || portal->count(hangingPath) != 1)
                return;
            waitShown = !login->isEnabled() && login->text() == "Подождите...";
            // Set before the click, so that a tick arriving while the dialog closes cannot press
            // the button again.
            closedWhileWaiting = true;
            button(d.get(), "Закрыть")->click();
        });
        watcher.start(20);
        QSignalSpy succeeded(d.get(), &LoginDialog::loginSucceeded);
        login->click(); // returns once the wait has ended
        APIClient::setRequestTimeout(3000);
        QVERIFY(closedWhileWaiting);
        QVERIFY(waitShown);
        QVERIFY(!d->isVisible());
        QCOMPARE(d->result(), 0);
        // With the settings call hanging, the login request must never be sent; with the login
        // call hanging, it was sent once and not repeated.
        QCOMPARE(portal->count("/api/login"), hangingPath == "/api/login" ? 1 : 0);
        QCOMPARE(succeeded.size(), 0);
        QTest::qWait(200); // proves no message follows
        QVERIFY(boxes.titledTexts().isEmpty());
        QVERIFY(!client("users").isValid());
        // The interruption is recorded in the log only; the check above has shown that no message
        // box reports it.
        QVERIFY(Helper::logSnapshot().join('\n').contains("Запрос прерван"));
    }

    // A portal over TLS: its address names the scheme; the authorities of
    // "TlsCaFile" are trusted; a certificate nobody vouches for is named so,
    // and the password is never sent to it.
    void portalOverTls_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("test CA in TlsCaFile") << true;
        QTest::newRow("no TlsCaFile") << false;
    }
    void portalOverTls()
    {
        QFETCH(bool, trusted);
        QTemporaryDir certDir;
        const fakeportal::TestCertificates certs = fakeportal::generateTestCertificates(certDir.path());
        QVERIFY2(certs.ok, qPrintable(certs.error));
        FakePortal secure;
        // Serves HTTPS with a certificate issued by the test's own authority, which the system
        // does not know. Whether the login succeeds thus depends on "TlsCaFile" alone.
        QVERIFY(secure.startTls(certs.server, certs.serverKey));
        secure.addUser("op", kProbe);
        testsettings::setApp("TlsCaFile", trusted ? certs.caFile : QString());
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        fill(d.get(), "https://127.0.0.1:" + QString::number(secure.port()) + "/", "op", kProbe);
        button(d.get(), "ВОЙТИ")->click();
        if (trusted) {
            QTRY_VERIFY(!d->isVisible());
            QCOMPARE(d->result(), 1);
            QCOMPARE(secure.count("/api/login"), 1);
            // The address is kept with its scheme but without the trailing slash that was typed.
            QCOMPARE(APIClient::getServerAddress(), "https://127.0.0.1:" + QString::number(secure.port()));
        } else {
            QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|Сертификат сервера не является доверенным"});
            QVERIFY(secure.requests().isEmpty()); // not even the password's request arrived
        }
        // This is an application setting and not one of the client's, so the test removes it
        // itself.
        testsettings::removeApp("TlsCaFile");
    }

    void noKeyStoresNoPassword()
    {
        // A missing key must not prevent the login. The user is still saved, with an empty
        // password in place of an unscrambled one.
        Helper::setScramblingKeyFile(keyDir.filePath("missing.key"));
        auto d = build();
        d->show();
        fill(d.get(), portal->address(), "op", kProbe);
        button(d.get(), "ВОЙТИ")->click();
        QTRY_VERIFY(!d->isVisible());
        QCOMPARE(d->result(), 1);
        QCOMPARE(client("password").toString(), QString());
        QCOMPARE(client("users").toString(), usersJson({QJsonObject{{"login", "op"}, {"password", ""}}}));
        // Guards the search below: an empty settings file would pass it without proving anything.
        QVERIFY(!QSettings(APP_NAME, "").allKeys().isEmpty());
        const QString all = Helper::logSnapshot().join('\n');
        QVERIFY(all.contains("Scrambling key file is missing: saved passwords are not stored"));
        // Nothing of the password reached the settings file or the log.
        QFile file(QSettings(APP_NAME, "").fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // Searches for the middle of the probe, which is plain ASCII, because the file format
        // could write the last letter in an escaped form and hide a match for the whole password.
        QVERIFY(!raw.contains("d=e%41f"));
        QVERIFY(!all.contains("d=e%41f"));
    }

    void choosingSavedUserFillsPassword()
    {
        // The third user has no saved password. Choosing it must empty the field, or the password
        // of the user chosen before would remain under another name.
        setClient("users", usersJson({QJsonObject{{"login", "a"}, {"password", Helper::scramblePassword("pa", kKey)}},
                                       QJsonObject{{"login", "b"}, {"password", Helper::scramblePassword(kProbe, kKey)}},
                                       QJsonObject{{"login", "c"}}}));
        auto d = build();
        d->show();
        QComboBox* combo = d->findChild<QComboBox*>();
        QCOMPARE(combo->count(), 3);
        QCOMPARE(edit(d.get(), "Пароль")->text(), QString("pa"));
        // activated() is the signal Qt sends for a choice made by the user, not for a change made
        // in code, so the test emits it with the row number instead of setting the index.
        emit combo->activated(1);
        QCOMPARE(edit(d.get(), "Пароль")->text(), kProbe);
        emit combo->activated(2);
        QCOMPARE(edit(d.get(), "Пароль")->text(), QString());
    }

    // --- automatic login ----------------------------------------------------------------

    void automaticLogin_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        QTest::addColumn<QString>("expectedLogin");   // "" = no automatic login
        const QString pw = Helper::scramblePassword(kProbe, kKey);
        const QVariantMap saved{{"login", "op"}, {"password", pw}};
        // Only the JSON value true marks a user: the number 1 of "n2" and the text "true" of "n3"
        // do not count. Two users are marked properly, and the first in the list, "op", wins over
        // "n4".
        const QString users = usersJson({QJsonObject{{"login", "n1"}, {"password", "x"}},
                                         QJsonObject{{"login", "n2"}, {"password", "x"}, {"autologin", 1}},
                                         QJsonObject{{"login", "n3"}, {"password", "x"}, {"autologin", "true"}},
                                         QJsonObject{{"login", "op"}, {"password", pw}, {"autologin", true}},
                                         QJsonObject{{"login", "n4"}, {"password", "x"}, {"autologin", true}}});
        // Takes the base map by value, so `saved` stays unchanged for the next row. A key present
        // in both maps gets its value from `more`.
        auto with = [](QVariantMap m, const QVariantMap& more) {
            for (auto it = more.cbegin(); it != more.cend(); ++it)
                m.insert(it.key(), it.value());
            return m;
        };
        QTest::newRow("enabled") << with(saved, {{"AutoLoginIsEnabled", "1"}}) << "op";
        // "onexit" holds back the login made through "AutoLoginIsEnabled", but not the controlled
        // one, as the row "controlled, after log-out" shows.
        QTest::newRow("enabled, after log-out") << with(saved, {{"AutoLoginIsEnabled", "1"}, {"onexit", true}}) << "";
        QTest::newRow("enabled, no password") << QVariantMap{{"AutoLoginIsEnabled", "1"}, {"login", "op"}} << "";
        QTest::newRow("not enabled") << with(saved, {{"AutoLoginIsEnabled", "true"}}) << "";
        QTest::newRow("controlled") << QVariantMap{{"AutoLoginIsControlled", 1}, {"users", users}} << "op";
        QTest::newRow("controlled, after log-out")
            << QVariantMap{{"AutoLoginIsControlled", 1}, {"users", users}, {"onexit", true}} << "op";
        // Controlled mode replaces the ordinary one: with no user marked there is no login,
        // although "AutoLoginIsEnabled" is "1" and a login and password are saved.
        QTest::newRow("controlled, none marked")
            << with(saved, {{"AutoLoginIsControlled", 1}, {"AutoLoginIsEnabled", "1"},
                            {"users", usersJson({QJsonObject{{"login", "op"}, {"password", pw}}})}})
            << "";
    }
    void automaticLogin()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QString, expectedLogin);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            setClient(it.key(), it.value());
        setClient("server", portal->address());

        LoginDialog d;
        // If the dialog logs in, it closes itself and Open returns 1. If not, runOpen rejects it
        // after the half second and the result is 0.
        const int result = runOpen(d, QString(), [&] {
            if (expectedLogin.isEmpty())
                QTest::qWait(500); // time for an automatic login that must not happen
            else
                QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 10000);
        });
        // Cleared in every row, whether a login took place or not, so a log-out holds back one
        // start only.
        QCOMPARE(client("onexit").toBool(), false);
        if (expectedLogin.isEmpty()) {
            QCOMPARE(result, 0);
            QCOMPARE(portal->count("/api/login"), 0);
            return;
        }
        QCOMPARE(result, 1);
        QCOMPARE(portal->count("/api/login"), 1);
        QCOMPARE(portal->requests("/api/login")[0].field("Login"), expectedLogin);
        // Proves that the stored password was unscrambled correctly before sending, down to the
        // special characters of the probe.
        QCOMPARE(portal->requests("/api/login")[0].body, "Login=op&Password=" + kProbeWire + "&" + kClientFields);
    }

    // --- reminder -------------------------------------------------------------------------

    void reminderOpensDesktopBrowser()
    {
        UrlRecorder recorder;
        // Sends http addresses to the recorder's slot, so the button opens no browser and the
        // exact address can be compared.
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        auto d = build();
        MessageBoxCatcher boxes;
        d->show();
        edit(d.get(), "Сервер")->setText("  portal.example:8080 ");
        button(d.get(), "Забыли пароль?")->click();
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl("http://portal.example:8080/reminder")});
        // The address is trimmed for the link only; the text in the field stays as the user typed
        // it.
        QCOMPARE(edit(d.get(), "Сервер")->text(), QString("  portal.example:8080 "));

        // An address with its scheme keeps it.
        UrlRecorder secure;
        QDesktopServices::setUrlHandler("https", &secure, "open");
        edit(d.get(), "Сервер")->setText("https://portal.example:8443/");
        button(d.get(), "Забыли пароль?")->click();
        // The slash typed at the end is not doubled, and https is kept. The handler for http gets
        // no call here, which the count at the end confirms.
        QCOMPARE(secure.urls, QList<QUrl>{QUrl("https://portal.example:8443/reminder")});
        // The recorders are local objects, so each handler is withdrawn before its recorder is
        // destroyed.
        QDesktopServices::unsetUrlHandler("https");

        edit(d.get(), "Сервер")->setText(" ");
        button(d.get(), "Забыли пароль?")->click();
        QTRY_COMPARE(boxes.titledTexts(), QStringList{"Ошибка|Пожалуйста, укажите сервер"});
        // Still the one address from the first press: a blank server gives a warning and opens
        // nothing.
        QCOMPARE(recorder.urls.size(), 1);
        QDesktopServices::unsetUrlHandler("http");
    }
};

VANTREL_TEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
