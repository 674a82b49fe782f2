/*
 * Asks the operator for server, login and password and logs in to the portal. Open builds the
 * widgets, fills them from the settings or the given login text, and runs the dialog modally;
 * showEvent may then queue an automatic login through the same handler as the button. That handler
 * waits in a nested event loop, so loginInProgress, loginCancelled and a QPointer to the dialog
 * guard what may happen meanwhile. A successful login stores or clears the credentials before
 * loginSucceeded is emitted and the dialog accepted. The saved users and the combo box share their
 * indexes.
 */
#include "logindialog.h"

#include "apiclient.h"
#include "constants.h"
#include "helper.h"
#include "settingkeys.h"
#include "webbrowserdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// Outside the unnamed namespace, so it has external linkage; the constructor appends its rules to
// whatever the string already holds and applies the whole.
QString strStyle;

namespace {

const int buildNumber = 1279;

const char* const transparentButtonStyle =
    "* { color: #000000; background-color: rgba(0,125,0,0); border: 0px; font-weight: normal; font-size: 12px; }";
const char* const whiteTransparentButtonStyle =
    "* { color: #ffffff; background-color: rgba(0,125,0,0); border: 0px; font-weight: normal; font-size: 12px; }";

// A page of the portal's web site: over the scheme the address names, else
// plain HTTP.
QString portalPage(const QString& server, const QString& path)
{
    const bool hasScheme = server.startsWith("http://", Qt::CaseInsensitive)
                           || server.startsWith("https://", Qt::CaseInsensitive);
    QString base = hasScheme ? server : "http://" + server;
    // The path brings its own leading slash, so trailing ones go first; "host/" would otherwise
    // give a double slash.
    while (base.endsWith('/'))
        base.chop(1);
    return base + path;
}

// Texts of the link-like buttons turn white over a background picture.
QString linkButtonStyle()
{
    // The picture is looked for beside the executable, whatever the working directory is.
    const QString background = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()
                               + QDir::separator() + "bg.png";
    return QString::fromUtf8(QFile::exists(background) ? whiteTransparentButtonStyle : transparentButtonStyle);
}

} // namespace

// The argument is ignored and QDialog gets nullptr: the dialog is a top-level window that no
// parent deletes, so whoever creates it must also dispose of it.
LoginDialog::LoginDialog(QWidget* parent) : QDialog(nullptr)
{
    Q_UNUSED(parent);
    // The "#default" selectors below match on this object name, and the fields and buttons that
    // want the same look carry it too.
    setObjectName(tr("default"));
    strStyle += "QDialog#default{background: #ffffff;border: 2px solid #eeeeee;}"
                "QLineEdit#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                "QComboBox#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                "QPushButton#default{padding: 5px;background: #1b2935;color: #ffffff;font-size: 14px;"
                "border: 0px;border-radius: 2px;}";
    setStyleSheet(strStyle);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    // Must stay a QVBoxLayout: Open and both block builders static_cast layout() to that type
    // without a check.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(50, 50, 50, 50);
    layout->setSpacing(20);
    layout->setAlignment(Qt::AlignCenter);
}

LoginDialog::~LoginDialog() = default;

// Returns the dialog code: Accepted after a successful login, Rejected when the dialog is closed.
// Call it once per dialog, since each call adds another logo, field block and button block to the
// same layout.
int LoginDialog::Open(const QString& loginText)
{
    qDebug().noquote() << "open app build: " + QString::number(buildNumber);

    auto* logo = new QLabel(this);
    const QString logoFile = settingkeys::appLogo.get();
    qDebug().noquote() << "load ico file: " + logoFile;
    if (!logoFile.isEmpty() && QFile::exists(logoFile)) {
        logo->setPixmap(QPixmap(logoFile));
    } else {
        logo->setWordWrap(true);
        logo->setTextFormat(Qt::RichText);
        logo->setText(QString("<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr>"
                              "<td style=\"text-align: center; vertical-align: middle; width: 100%\">"
                              "<img src=\"%1\" align=\"center\"></td></tr></table>")
                          .arg(APP_ICON_FILE));
    }
    static_cast<QVBoxLayout*>(layout())->addWidget(logo);

    CreateNativeLoginBlock();
    CreateButtonsBlock();

    // Comes after both blocks, because it writes into their edits and has to win over the saved
    // values just filled in.
    if (!loginText.isEmpty())
        applyLoginText(loginText);

    return exec();
}

void LoginDialog::CreateNativeLoginBlock()
{
    auto* blockLayout = new QVBoxLayout;
    blockLayout->setSpacing(5);
    auto* fields = new QVBoxLayout;
    fields->setSpacing(5);
    fields->setContentsMargins(0, 0, 0, 0);

    serverEdit = new QLineEdit(this);
    serverEdit->setPlaceholderText(tr("Сервер"));
    serverEdit->setObjectName(tr("default"));
    serverEdit->setAlignment(Qt::AlignHCenter);
    if (!settingkeys::isLoginServerHidden.get()) {
        fields->addWidget(serverEdit);
        fields->addSpacing(10);
    } else {
        // Kept out of the layout, but still filled and used by the login.
        serverEdit->hide();
    }

    usersCombo = new QComboBox(this);
    connect(usersCombo, QOverload<int>::of(&QComboBox::activated), this, &LoginDialog::onUserChanged);

    QStringList logins;
    const QString users = settingkeys::users.get();
    if (!users.isEmpty()) {
        // Text that is not a JSON array gives an empty list, which leaves the combo box without
        // items.
        savedUsers = QJsonDocument::fromJson(users.toUtf8()).array();
        for (const QJsonValue& entry : qAsConst(savedUsers)) {
            const QString login = entry.toObject().value("login").toString();
            // An entry without a login still adds an empty item, so that item i of the combo box
            // remains entry i of savedUsers; onUserChanged relies on this.
            logins.append(login);
            usersCombo->addItem(login);
        }
    }

    loginCompleter = new QCompleter(logins, this);
    loginEdit = new QLineEdit(this);
    loginEdit->setCompleter(loginCompleter);
    loginEdit->setPlaceholderText(tr("Имя"));
    loginEdit->setObjectName(tr("default"));
    loginEdit->setAlignment(Qt::AlignHCenter);
    // Makes the combo box editable through this edit and hands it ownership, so picking a saved
    // login and typing a new one fill the same field.
    usersCombo->setLineEdit(loginEdit);
    // The box would otherwise put a completer of its own on its line edit and
    // add every typed login as an item on Enter.
    loginEdit->setCompleter(loginCompleter);
    usersCombo->setInsertPolicy(QComboBox::NoInsert);
    usersCombo->setStyleSheet("*{border: 1px solid #c5c5c5; min-height: 20px; padding: 3px;} "
                              "QComboBox::drop-down{border: 0px solid #c5c5c5;} "
                              "QComboBox::down-arrow{image: url(:/images/down-arrow_blk.png)} ");
    fields->addWidget(usersCombo);
    fields->addSpacing(10);

    passwordEdit = new QLineEdit(this);
    passwordEdit->setPlaceholderText(tr("Пароль"));
    passwordEdit->setObjectName(tr("default"));
    passwordEdit->setAlignment(Qt::AlignHCenter);
    passwordEdit->setEchoMode(QLineEdit::Password);
    fields->addWidget(passwordEdit);
    fields->addSpacing(10);

    auto* remember = new QCheckBox("Запомнить пароль", this);
    // No pointer to the box is kept: the login handler finds it again by this name, so the two
    // must agree.
    remember->setObjectName(tr("checkBoxRememberPassword"));
    remember->setChecked(settingkeys::rememberPassword.get());
    fields->addWidget(remember);

    blockLayout->addLayout(fields);
    // Only the inner layout is registered, so switching blocks never touches the buttons or the
    // logo.
    RegisterFieldsLayout(0, fields);
    static_cast<QVBoxLayout*>(layout())->addLayout(blockLayout);

    serverEdit->setText(settingkeys::server.getOr(APIClient::demoServerAddress));

    const QString savedLogin = settingkeys::login.get();
    // Login and password are taken as a pair from one source: the last saved login, else the first
    // saved user, else blank. Without a usable scrambling key DecodePass gives an empty password,
    // and the operator has to type it.
    if (!savedLogin.isEmpty()) {
        loginEdit->setText(savedLogin);
        passwordEdit->setText(DecodePass(settingkeys::password.get()));
    } else if (!savedUsers.isEmpty()) {
        const QJsonObject first = savedUsers.at(0).toObject();
        loginEdit->setText(first.value("login").toString());
        passwordEdit->setText(DecodePass(first.value("password").toString()));
    } else {
        loginEdit->setText(QString());
        passwordEdit->setText(QString());
    }

    const QString appServer = settingkeys::appServer.get();
    // A configured application server replaces the address set above, so this must run after it.
    // The edit is hidden but still holds the text the login reads; login text passed to Open can
    // replace it later.
    if (!appServer.isEmpty()) {
        serverEdit->setText(appServer);
        serverEdit->hide();
    }
}

void LoginDialog::CreateButtonsBlock()
{
    auto* buttons = new QVBoxLayout;
    const QString linkStyle = linkButtonStyle();

    loginButton = new QPushButton(this);
    connect(loginButton, &QPushButton::clicked, this, &LoginDialog::OnLoginButtonClicked);
    loginButton->setMinimumWidth(80);
    loginButton->setObjectName(tr("default"));
    loginButton->setText(tr("ВОЙТИ"));
    buttons->addWidget(loginButton, 1);

    auto* reminder = new QPushButton(this);
    connect(reminder, &QPushButton::clicked, this, &LoginDialog::OnPasswordButtonClicked);
    reminder->setMinimumWidth(80);
    reminder->setObjectName(tr("default"));
    reminder->setText(tr("Забыли пароль?"));
    reminder->setStyleSheet(linkStyle);
    // A button left out of the layout is still a child of the dialog and would appear at its top
    // left corner when the dialog is shown, hence the explicit hide. The close button below is
    // treated the same way.
    if (!settingkeys::isLoginPasswordResetHidden.get())
        buttons->addWidget(reminder, 1);
    else
        reminder->hide();

    auto* close = new QPushButton(this);
    // Goes through reject, so closing during a login also cancels the portal request.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    close->setMinimumWidth(80);
    close->setObjectName(tr("default"));
    close->setText(tr("Закрыть"));
    close->setStyleSheet(linkStyle);
    if (!settingkeys::isLoginCloseHidden.get())
        buttons->addWidget(close, 1);
    else
        close->hide();

    if (settingkeys::isLocalRegistrator.get()) {
        auto* row = new QHBoxLayout;
        auto* sync = new QPushButton(this);
        connect(sync, &QPushButton::clicked, this, &LoginDialog::onButtonSync);
        sync->setMinimumWidth(80);
        sync->setText(tr("Синхронизация "));
        sync->setStyleSheet(QString::fromUtf8(transparentButtonStyle));
        row->addWidget(sync, 1);
        buttons->addLayout(row, 1);
    }

    static_cast<QVBoxLayout*>(layout())->addLayout(buttons);
}

void LoginDialog::RegisterFieldsLayout(int id, QLayout* layout)
{
    // Keeps a plain pointer; the layout belongs to the layout tree it is added to.
    fieldsLayouts.insert(id, layout);
}

// Hides the widgets of every registered block, then shows those of block nID. An unknown id leaves
// all of them hidden.
void LoginDialog::OnLoginBlockButtonClicked(int nID)
{
    // Painting is held until the switch is complete, so the half-hidden state is not drawn.
    setUpdatesEnabled(false);
    for (QLayout* block : qAsConst(fieldsLayouts)) {
        for (int i = 0; i < block->count(); ++i) {
            if (QWidget* widget = block->itemAt(i)->widget())
                widget->hide();
        }
    }
    if (QLayout* block = fieldsLayouts.value(nID, nullptr)) {
        bool focused = false;
        for (int i = 0; i < block->count(); ++i) {
            QWidget* widget = block->itemAt(i)->widget();
            // The spacing items of a layout have no widget.
            if (!widget)
                continue;
            widget->show();
            if (!focused && widget->objectName() == "default-edit") {
                widget->setFocus(Qt::OtherFocusReason);
                focused = true;
            }
        }
    }
    setUpdatesEnabled(true);
}

void LoginDialog::applyLoginText(const QString& loginText)
{
    // Expects "login:password@server" and changes nothing when '@' or ':' is missing. The first
    // '@' ends the credentials and the first ':' in them ends the login: "ann:a:b@host:8080" gives
    // "ann", "a:b" and "host:8080". A password may therefore hold a colon but not an '@'.
    const int at = loginText.indexOf('@');
    if (at < 0)
        return;
    const QString credentials = loginText.left(at);
    const QString server = loginText.mid(at + 1);
    const int colon = credentials.indexOf(':');
    if (colon < 0)
        return;
    const QString login = credentials.left(colon);
    const QString password = credentials.mid(colon + 1);
    // The password is left out of the trace.
    qDebug().noquote() << "server=" + server << "login=" + login;
    serverEdit->setText(server);
    loginEdit->setText(login);
    passwordEdit->setText(password);
}

void LoginDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A window brought back from the task bar is not a new start; a dialog
    // shown before Open built its fields has nothing to log in with.
    if (event->spontaneous() || !loginEdit || !passwordEdit)
        return;

    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!screens.isEmpty()) {
        const QSize screen = screens.first()->size();
        // Centres the dialog: on a screen 1920 wide, a dialog 500 wide goes to x = (1920 - 500) /
        // 2 = 710.
        move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }

    const QString server = settingkeys::server.get();
    const QString login = settingkeys::login.get();
    const QString password = settingkeys::password.get();
    const bool onexit = settingkeys::onExit.get();
    // The flag works once: its value is kept in the local, then cleared, so it holds back the
    // ordinary automatic login for this start only.
    if (onexit)
        settingkeys::onExit.set(false);
    // Traces only whether the values are empty, so no credentials are printed.
    qDebug() << server.isEmpty() << login.isEmpty() << password.isEmpty() << onexit;

    // In this mode the saved users alone decide: the first entry marked autologin is used, and
    // neither onexit nor autoLoginIsEnabled is consulted. With no such entry the dialog just waits
    // for the operator.
    if (settingkeys::autoLoginIsControlled.get()) {
        const QString users = settingkeys::users.get();
        if (users.isEmpty())
            return;
        savedUsers = QJsonDocument::fromJson(users.toUtf8()).array();
        for (const QJsonValue& value : qAsConst(savedUsers)) {
            const QJsonObject entry = value.toObject();
            const QJsonValue autologin = entry.value("autologin");
            // Only a JSON true counts; a number 1 or the text "true" does not.
            if (!autologin.isBool() || !autologin.toBool())
                continue;
            loginEdit->setText(entry.value("login").toString());
            passwordEdit->setText(DecodePass(entry.value("password").toString()));
            // Queued rather than called: the login blocks in its own event loop and must not do so
            // inside the show event. With the dialog as context, the call is dropped if the dialog
            // is destroyed first.
            QTimer::singleShot(0, this, &LoginDialog::OnLoginButtonClicked);
            break;
        }
        return;
    }

    // The settings only decide whether to log in. What is sent comes from the fields, which login
    // text passed to Open may have replaced.
    if (settingkeys::autoLoginIsEnabled.get() && !server.isEmpty() && !login.isEmpty() && !password.isEmpty()
        && !onexit)
        QTimer::singleShot(0, this, &LoginDialog::OnLoginButtonClicked);
}

void LoginDialog::OnLoginButtonClicked()
{
    // The portal call below waits in a local event loop: a second press (or a
    // queued automatic login) must not start a login inside the first one.
    if (loginInProgress)
        return;

    const QString server = serverEdit->text().trimmed();
    const QString login = loginEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();
    // The trimmed values are written back so that the fields show exactly what is sent; spaces
    // around the password are dropped as well.
    serverEdit->setText(server);
    loginEdit->setText(login);
    passwordEdit->setText(password);

    // The password is kept only after a successful login with
    // "Запомнить пароль" checked (below).
    settingkeys::server.set(server);
    // Saved before the checks and the portal call, so a failed attempt still fills in its server
    // and login at the next start.
    settingkeys::login.set(login);

    if (server.isEmpty()) {
        ShowNotification(tr("Ошибка"), tr("Пожалуйста, укажите сервер"));
        serverEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (login.isEmpty()) {
        ShowNotification(tr("Ошибка"), tr("Пожалуйста, укажите имя"));
        loginEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (password.isEmpty()) {
        ShowNotification(tr("Ошибка"), tr("Пожалуйста, укажите пароль"));
        passwordEdit->setFocus(Qt::OtherFocusReason);
        return;
    }

    Helper::logMessage("Login to " + server + " as " + login);
    // The dialog may be deleted while the nested loop runs; this pointer then turns null, and no
    // member may be touched after that.
    QPointer<LoginDialog> self(this);
    // The wait is visible, and closing the dialog meanwhile ends it (reject).
    loginInProgress = true;
    // A cancellation left from an earlier attempt must not end this one.
    loginCancelled = false;
    loginButton->setEnabled(false);
    loginButton->setText(tr("Подождите..."));
    QString error;
    // Set first, because the login call is given no address of its own.
    APIClient::setServerAddress(server);
    bool ok = self && !loginCancelled && APIClient::login(login, password, error);
    if (!self)
        return;
    // The state is restored before the cancellation check, so that a cancelled dialog which is
    // shown again can start a new login.
    loginInProgress = false;
    loginButton->setEnabled(true);
    loginButton->setText(tr("ВОЙТИ"));
    // Closed while the portal was answering: the operator chose to leave,
    // and no warning outlives the dialog.
    if (loginCancelled || !isVisible())
        return;

    if (!ok) {
        Helper::logMessage("Login failed: " + error);
        // A refusal without a reason (an answer with neither session nor
        // error) still says that the login failed.
        ShowNotification(tr("Ошибка"), error.isEmpty() ? tr("Не удалось войти: сервер не сообщил причину") : error);
        return;
    }

    auto* remember = findChild<QCheckBox*>("checkBoxRememberPassword");
    // A box that is not found counts as unchecked, and the stored login is then cleared.
    if (remember && remember->isChecked()) {
        settingkeys::rememberPassword.set(true);
        // Without a scrambling key no password is stored (scramblingKey logs why).
        const QString key = Helper::scramblingKey();
        const QString stored = Helper::scramblePassword(password, key);
        // Without a key `stored` is empty, so this clears the single saved password, while an
        // existing entry in the users list keeps its own.
        settingkeys::password.set(stored);
        bool found = false;
        // The loop does not stop at the first match: every entry with this login gets the new
        // password.
        for (int i = 0; i < savedUsers.size(); ++i) {
            QJsonObject entry = savedUsers.at(i).toObject();
            if (entry.value("login").toString() != login)
                continue;
            found = true;
            // A password saved under a key that is missing now is left alone.
            if (!key.isEmpty()) {
                entry.insert("password", stored);
                // at() returned a copy, so the change reaches the list only through replace; the
                // entry's other keys, such as autologin, are carried over.
                savedUsers.replace(i, entry);
            }
        }
        // A new login is listed even without a key, then with an empty password.
        if (!found)
            savedUsers.append(QJsonObject{{"login", login}, {"password", stored}});
        settingkeys::users.set(QString::fromUtf8(QJsonDocument(savedUsers).toJson()));
    } else {
        // The users list and the server stay as they are: a login remembered earlier is still
        // offered, and with no last login the first saved user fills the fields next time.
        settingkeys::rememberPassword.set(false);
        settingkeys::login.set(QString());
        settingkeys::password.set(QString());
    }
    // Whatever comes next is put on screen before this dialog goes.
    emit loginSucceeded();
    // A slot connected to the signal may have deleted the dialog.
    if (self)
        accept();
}

void LoginDialog::accept()
{
    qDebug() << "accept";
    QDialog::accept();
}

void LoginDialog::reject()
{
    if (loginInProgress) {
        // The portal is still being asked: the request ends now, not at its
        // time-out.
        loginCancelled = true;
        // The flag is set before the abort, so that when the login call returns, its handler sees
        // a cancellation and leaves without a warning.
        APIClient::abortRequests();
    }
    QDialog::reject();
}

QString LoginDialog::EncodePass(const QString& text)
{
    if (text.isEmpty())
        return text;
    return Helper::scramblePassword(text, Helper::scramblingKey());
}

QString LoginDialog::DecodePass(const QString& text)
{
    // Returning early spares reading the key file, which scramblingKey opens on each call and
    // whose absence it logs.
    if (text.isEmpty())
        return text;
    return Helper::unscramblePassword(text, Helper::scramblingKey());
}

void LoginDialog::onUserChanged(int index)
{
    // The combo box is connected before the password edit is created, hence the null check.
    if (savedUsers.isEmpty() || !passwordEdit)
        return;
    // An index outside the saved users gives an empty entry, which clears the password instead of
    // leaving the previous user's in place.
    const QJsonObject entry = index >= 0 && index < savedUsers.size() ? savedUsers.at(index).toObject() : QJsonObject();
    passwordEdit->setText(DecodePass(entry.value("password").toString()));
}

void LoginDialog::OnPasswordButtonClicked()
{
    // Uses the address now in the field, even if it was never saved.
    const QString server = serverEdit->text().trimmed();
    if (server.isEmpty()) {
        ShowNotification(tr("Ошибка"), tr("Пожалуйста, укажите сервер"));
        serverEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDesktopServices::openUrl(QUrl(portalPage(server, "/reminder"), QUrl::TolerantMode));
}

void LoginDialog::onButtonSync()
{
    // The synchronisation has a server setting of its own; the server field is not consulted.
    const QString server = settingkeys::serverForSync.get();
    const QString address = portalPage(server, "/site/sync");
    // Stays a child of the login dialog; every press makes a new one.
    auto* browser = new WebBrowserDialog(this);
    browser->setWindowTitle(tr("Синхронизация"));
    browser->openUrl(address);
}

void LoginDialog::ShowNotification(const QString& title, const QString& text)
{
    QPointer<LoginDialog> self(this);
    // The box has no parent, so the dialog is disabled by hand while the box is open.
    setEnabled(false);
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    // The text may come from the portal: never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // The button added below is then the only one, and Qt lets a lone button answer Escape too.
    box.setStandardButtons(QMessageBox::NoButton);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet("QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}");
    QPushButton* ok = box.addButton("OK", QMessageBox::ActionRole);
    ok->setStyleSheet("QPushButton{padding: 5px;"
                      "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, stop: 1.0 #cfcfcf);"
                      "border-top-left-radius: 4px;border-bottom-left-radius: 4px;"
                      "border-top-right-radius: 4px;border-bottom-right-radius: 4px;"
                      "border: 1px solid #8c8c8c;}"
                      "QPushButton:hover{border: 1px solid #000000;}");
    box.exec();
    // The dialog may be gone after the nested loop; the box, unparented and on the stack, is
    // unaffected by that.
    if (self)
        setEnabled(true);
}
