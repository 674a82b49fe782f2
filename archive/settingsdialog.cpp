/*
 * Shows and saves the client settings and manages the list of saved users. The constructor builds
 * three pages, then fill() loads the stored values into them; check boxes, player type and paths
 * are written back only through the save button. The user list works differently: adding, editing
 * or deleting stores it at once through writeUsers(), so the cancel button does not undo that. The
 * users array is passed in by the caller, and the user handlers use a row of the list view as an
 * index into it.
 */
#include "settingsdialog.h"

#include "apiclient.h"
#include "archivehost.h"
#include "helper.h"
#include "logindialog.h"
#include "settingkeys.h"
#include "startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace savedusers {

// Text that is not valid JSON, or whose top level is not an array, gives an empty array and no
// error.
QJsonArray parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QString text(const QJsonArray& users)
{
    return QString::fromUtf8(QJsonDocument(users).toJson(QJsonDocument::Indented));
}

// Gives one string per entry in array order, empty where an entry has no login. No entry may be
// skipped here, because the handlers use the list row as the array index.
QStringList logins(const QJsonArray& users)
{
    QStringList out;
    for (const QJsonValue& entry : users)
        out << entry.toObject().value("login").toString();
    return out;
}

// The comparison is exact and case-sensitive. The first match wins, and -1 means that no entry has
// this login.
int indexOf(const QJsonArray& users, const QString& login)
{
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i).toObject().value("login").toString() == login)
            return i;
    }
    return -1;
}

// If several entries carry the mark, the last one is returned. An empty result is what acceptUser
// takes as "nobody holds it".
QString autologinHolder(const QJsonArray& users)
{
    QString holder;
    for (const QJsonValue& entry : users) {
        if (entry.toObject().value("autologin").toBool(false))
            holder = entry.toObject().value("login").toString();
    }
    return holder;
}

} // namespace savedusers

namespace {

// The layout is returned without a parent; the caller adds it to another layout, which then owns
// it.
QHBoxLayout* row(int margin = 5, int spacing = 5)
{
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// The box has no parent until its row joins the page's layout, which hands it to the page widget.
QCheckBox* addCheckRow(QVBoxLayout* page, const QString& text, const QString& name)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    auto* line = row();
    line->addWidget(box);
    page->addLayout(line);
    return box;
}

} // namespace

// Three moves of +10 and three of -10 pixels cancel out, so the dialog ends where it began. The
// sleeps hold the calling thread for 6 x 40 = 240 ms, during which its event loop does not run.
void shakeDialog(QWidget* dialog)
{
    for (int i = 0; i < 6; ++i) {
        dialog->move(dialog->pos() + QPoint(i % 2 == 0 ? 10 : -10, 0));
        QThread::msleep(40);
    }
}

SettingsDialog::SettingsDialog(QWidget* parent, ArchiveHost* host, QJsonArray* users)
    : QDialog(parent), host(host), users(users)
{
    setWindowTitle("Настройки");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(buildMainPage(), "Основные");
    tabs->addTab(buildUsersPage(), "Пользователи");
    tabs->addTab(buildLogPage(), "Логирование");
    layout->addWidget(tabs);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("Сохранить", this);
    auto* cancel = new QPushButton("Отмена", this);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] {
        // Values are stored, and any screen reload is requested, while the dialog is still open.
        onSettingsOkButtonClicked();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Must come after the page builders, since fill() uses the widgets they create.
    fill();
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* SettingsDialog::buildMainPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    auto* typeBlock = new QVBoxLayout;
    typeBlock->addWidget(new QLabel("Тип плеера:"));
    playerTypeBox = new QComboBox;
    playerTypeBox->setObjectName(settingkeys::playerType.key());
    playerTypeBox->setView(new QListView);
    playerTypeBox->addItems({"H.264", "H.264/H.265"});
    typeBlock->addWidget(playerTypeBox);
    layout->addLayout(typeBlock);

    showFpsBox = addCheckRow(layout, "Отображать данные о видеопотоке", settingkeys::showFps.key());
    useCatTreeBox = addCheckRow(layout, "Показывать категории на экране с несколькими камерами",
                                settingkeys::useCatTree.key());
    autoLoginBox = addCheckRow(layout, "Автоматический вход", settingkeys::autoLoginIsEnabled.key());
    fullscreenBox = addCheckRow(layout, "Запускать в полноэкранном режиме", settingkeys::fullscreenIsEnabled.key());

    // Other users get no watermark field, which is why fill() and the save handler test
    // watermarkPathEdit before using it.
    if (APIClient::IsAccountUserAdmin()) {
        auto* labelBlock = new QVBoxLayout;
        labelBlock->setContentsMargins(5, 5, 5, 5);
        labelBlock->addWidget(new QLabel("Изображение для watermark:"));
        layout->addLayout(labelBlock);
        auto* pathRow = row();
        watermarkPathEdit = new QLineEdit;
        watermarkPathEdit->setObjectName("watermarkPathLineEdit");
        auto* browse = new QPushButton("Обзор");
        browse->setObjectName("watermarkBrowseButton");
        pathRow->addWidget(watermarkPathEdit);
        pathRow->addWidget(browse);
        layout->addLayout(pathRow);
        connect(browse, &QPushButton::clicked, this, [this] {
            // A cancelled chooser gives "": the field is emptied.
            watermarkPathEdit->setText(QFileDialog::getOpenFileName(this, "Выброр файла", watermarkPathEdit->text()));
        });
    }
    return page;
}

QWidget* SettingsDialog::buildUsersPage()
{
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(5);

    usersView = new QListView;
    usersView->setObjectName("usersView");
    usersModel = new QStringListModel(this);
    usersView->setModel(usersModel);
    usersView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(usersView);

    auto* column = new QVBoxLayout;
    // Each caption is paired with the member function its button calls; the order here is the
    // order on the page.
    const QList<QPair<QString, void (SettingsDialog::*)()>> buttons{{"Добавить", &SettingsDialog::onAddUser},
                                                                   {"Войти", &SettingsDialog::onChangeUser},
                                                                   {"Изменить", &SettingsDialog::onEditUser},
                                                                   {"Удалить", &SettingsDialog::onDeleteUser}};
    for (const auto& button : buttons) {
        auto* push = new QPushButton(button.first);
        connect(push, &QPushButton::clicked, this, button.second);
        column->addWidget(push);
    }
    column->addStretch();
    layout->addLayout(column);
    return page;
}

QWidget* SettingsDialog::buildLogPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    logBox = new QCheckBox("Включить логирование");
    logBox->setObjectName("logCheckBox");
    layout->addWidget(logBox);
    layout->addWidget(new QLabel("Каталог логирования:"));
    auto* pathRow = new QHBoxLayout;
    logPathEdit = new QLineEdit;
    logPathEdit->setObjectName("logLineEdit");
    logPathButton = new QPushButton("Обзор");
    logPathButton->setObjectName("logBrowseButton");
    pathRow->addWidget(logPathEdit);
    pathRow->addWidget(logPathButton);
    layout->addLayout(pathRow);
    layout->addStretch();

    connect(logBox, &QCheckBox::toggled, this, [this](bool on) {
        logPathEdit->setEnabled(on);
        logPathButton->setEnabled(on);
    });
    connect(logPathButton, &QPushButton::clicked, this, [this] {
        logPathEdit->setText(QFileDialog::getExistingDirectory(this, "Выброр папки", logPathEdit->text()));
    });
    return page;
}

void SettingsDialog::fill()
{
    playerTypeBox->setCurrentIndex(settingkeys::playerType.get());
    showFpsBox->setChecked(settingkeys::showFps.get());
    useCatTreeBox->setChecked(settingkeys::useCatTree.get());
    autoLoginBox->setChecked(settingkeys::autoLoginIsEnabled.get());
    fullscreenBox->setChecked(settingkeys::fullscreenIsEnabled.get());
    if (watermarkPathEdit)
        watermarkPathEdit->setText(settingkeys::watermarkImage.get());
    const bool logEnabled = settingkeys::logEnabled.get();
    logBox->setChecked(logEnabled);
    logPathEdit->setText(settingkeys::logPath.get());
    // The toggled signal comes only with a change. A box that was clear and stays clear emits
    // nothing, so without these two calls the path controls would stay enabled while logging is
    // off.
    logPathEdit->setEnabled(logEnabled);
    logPathButton->setEnabled(logEnabled);

    // An empty setting leaves the caller's array untouched and shows no rows. Other text replaces
    // the array, even when it parses to no users.
    const QString stored = settingkeys::users.get();
    if (!stored.isEmpty())
        *users = savedusers::parse(stored);
    usersModel->setStringList(stored.isEmpty() ? QStringList() : savedusers::logins(*users));
}

// Gives -1 when no row is current; callers must check the range before they index the array.
int SettingsDialog::currentUserRow() const
{
    const QModelIndex index = usersView->currentIndex();
    return index.isValid() ? index.row() : -1;
}

// A row outside the model gives an invalid index, which clears the current row.
void SettingsDialog::setCurrentUserRow(int row)
{
    usersView->setCurrentIndex(usersModel->index(row, 0));
}

void SettingsDialog::onSettingsOkButtonClicked()
{
    // Becomes true only when the player type, the stream data flag or the category flag has
    // changed. The other settings are saved without reloading the screens.
    bool reload = false;
    settingkeys::autoLoginIsEnabled.set(autoLoginBox->isChecked());
    settingkeys::fullscreenIsEnabled.set(fullscreenBox->isChecked());

    // A decoder chosen for the whole run overrides the setting: leave it.
    if (Helper::decoderType == -1
        && playerTypeBox->currentIndex() != settingkeys::playerType.get()) {
        settingkeys::playerType.set(playerTypeBox->currentIndex());
        reload = true;
    }
    const std::pair<QCheckBox*, const settingkeys::ClientSetting<bool>*> flags[] = {
        {showFpsBox, &settingkeys::showFps}, {useCatTreeBox, &settingkeys::useCatTree}};
    // Comparing first means that saving an unchanged dialog does not reload the screens.
    for (const auto& [box, setting] : flags) {
        if (box->isChecked() != setting->get()) {
            setting->set(box->isChecked());
            reload = true;
        }
    }
    if (watermarkPathEdit && watermarkPathEdit->text() != settingkeys::watermarkImage.get())
        settingkeys::watermarkImage.set(watermarkPathEdit->text());
    if (logBox->isChecked() != settingkeys::logEnabled.get())
        settingkeys::logEnabled.set(logBox->isChecked());
    if (logPathEdit->text() != settingkeys::logPath.get())
        settingkeys::logPath.set(logPathEdit->text());

    // Comes last so that all the new values are already stored when the host reloads. Without a
    // host the values are just saved.
    if (reload && host)
        host->reloadScreens();
}

void SettingsDialog::onSettingsPlayerTypeChanged(int value)
{
    // No control of this dialog depends on the player type.
    Q_UNUSED(value);
}

// To be called after every change to the array: it stores the whole list and rebuilds the rows in
// the same order. Setting the string list resets the model, so the view loses its current row and
// a user must be picked again before the next action.
void SettingsDialog::writeUsers()
{
    settingkeys::users.set(savedusers::text(*users));
    usersModel->setStringList(savedusers::logins(*users));
}

void SettingsDialog::onAddUser()
{
    createAddUserDialog(false, QString(), QString(), false);
}

void SettingsDialog::onEditUser()
{
    const int row = currentUserRow();
    qDebug() << "onEditUser" << row;
    // Covers both no current row (-1) and a row beyond the end of the array.
    if (row < 0 || row >= users->size())
        return;
    const QJsonObject entry = users->at(row).toObject();
    // The saved password is decoded to prefill the password field; acceptUser encodes it again
    // when the entry is stored.
    createAddUserDialog(true, entry.value("login").toString(),
                        LoginDialog::DecodePass(entry.value("password").toString()),
                        entry.value("autologin").toBool(false));
}

void SettingsDialog::onChangeUser()
{
    const int row = currentUserRow();
    qDebug() << "onChangeUser" << row;
    if (row < 0 || row >= users->size())
        return;
    const QJsonObject entry = users->at(row).toObject();
    const QString login = entry.value("login").toString();
    const QString password = LoginDialog::DecodePass(entry.value("password").toString());

    // The current session is given up only once the portal has accepted the
    // pair: a refused login leaves the operator working as before, and the
    // check and the login are one request (one new portal session).
    QPointer<SettingsDialog> self(this);
    QString error;
    const bool ok = APIClient::switchUser(login, password, error);
    // The dialog may have been destroyed by the time the request returns, so no member may be
    // touched before this test.
    if (!self)
        return;
    if (!ok) {
        Helper::logMessage("Login as a saved user failed: " + error);
        Helper::showNotification("Ошибка", error.isEmpty() ? "Не удалось войти: сервер не сообщил причину" : error);
        return;
    }
    Helper::logMessage("Logged in as a saved user: " + login);
    // Copied before accept(), because closing may lead to the dialog being destroyed. Everything
    // after accept() uses locals and settings, not members.
    ArchiveHost* const reloadHost = host;
    accept();
    // Makes this user the current one in the settings; onDeleteUser compares a removed login with
    // this value.
    settingkeys::login.set(login);
    settingkeys::password.set(LoginDialog::EncodePass(password));
    if (reloadHost)
        reloadHost->reloadScreens();
}

void SettingsDialog::onDeleteUser()
{
    const int row = currentUserRow();
    qDebug() << "onDeleteUser";
    if (row < 0 || row >= users->size())
        return;
    const QString current = settingkeys::login.get();
    // Read before removeAt(), after which the same row number means the next user or none.
    const QString removed = users->at(row).toObject().value("login").toString();
    users->removeAt(row);
    writeUsers();
    // Deleting the user whose login is the current one also ends the session. The shortened list
    // is stored before this call, so the removal is already saved when the restart is requested.
    if (removed == current)
        startup::logOutAndRestart(true);
}

// Runs one modal form for both adding and editing. When editing, the login field is locked,
// because acceptUser finds the entry to replace by its login. Nothing is returned: acceptUser
// itself changes and stores the list, and cancelling leaves it as it was.
void SettingsDialog::createAddUserDialog(bool edit, QString login, QString password, bool autologin)
{
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName("userDialog");
    dialog->setWindowTitle(edit ? "Изменить" : "Добавить");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);

    auto* prompt = new QLabel(edit ? "Введите новый пароль:" : "Введите имя пользователя и пароль:");
    prompt->setObjectName("userPrompt");
    // Refusals quote the portal: never read as markup.
    prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt);
    layout->addStretch(5);

    auto* loginRow = row();
    auto* loginEdit = new QLineEdit(login);
    loginEdit->setObjectName("userLogin");
    loginEdit->setEnabled(!edit);
    loginRow->addWidget(new QLabel("Логин:"));
    loginRow->addStretch(5);
    loginRow->addWidget(loginEdit);
    layout->addLayout(loginRow);

    auto* passwordRow = row();
    auto* passwordEdit = new QLineEdit(password);
    passwordEdit->setObjectName("userPassword");
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(new QLabel("Пароль:"));
    passwordRow->addStretch(5);
    passwordRow->addWidget(passwordEdit);
    layout->addLayout(passwordRow);

    QCheckBox* autologinBox = nullptr;
    // When the setting is off, the box pointer stays null and acceptUser has to test it.
    if (settingkeys::autoLoginIsControlled.get()) {
        qDebug() << "AutoLoginIsControlled";
        autologinBox = new QCheckBox("Автоматический вход");
        autologinBox->setObjectName("userAutologin");
        autologinBox->setChecked(edit && autologin);
        auto* boxRow = row();
        boxRow->addWidget(autologinBox);
        layout->addLayout(boxRow);
    }

    auto* buttonRow = row();
    auto* ok = new QPushButton("Ок");
    auto* cancel = new QPushButton("Отмена");
    buttonRow->addWidget(ok);
    buttonRow->addWidget(cancel);
    layout->addLayout(buttonRow);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The lambda holds a copy of the QPointer, so it can tell whether the form still exists after
    // acceptUser returns. A refused entry leaves the form open for another try.
    connect(ok, &QPushButton::clicked, dialog, [=] {
        if (acceptUser(dialog, edit, prompt, loginEdit, passwordEdit, autologinBox) && dialog)
            dialog->accept();
    });

    dialog->exec();
    // If the settings dialog was destroyed during exec(), it took this child with it; the QPointer
    // is then null and the delete does nothing.
    delete dialog;
}

// Checks the pair with the portal first, then looks for a duplicate login, then for another
// autologin holder. A refusal puts its reason into the prompt and returns false with the list
// unchanged. True means that the entry has been stored.
bool SettingsDialog::acceptUser(QDialog* dialog, bool edit, QLabel* prompt, QLineEdit* loginEdit,
                                QLineEdit* passwordEdit, QCheckBox* autologinBox)
{
    // The 30 ms delay lets the handler return and the new prompt text be painted before
    // shakeDialog blocks the thread. With the form as context object, the timer does nothing if
    // the form is destroyed first.
    const auto shake = [dialog] { QTimer::singleShot(30, dialog, [dialog] { shakeDialog(dialog); }); };
    // Spaces around both values are cut off, and the trimmed pair is what gets checked and stored.
    const QString login = loginEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();

    QPointer<QDialog> alive(dialog);
    QString error;
    const bool valid = APIClient::checkLogin(login, password, error);
    // The form's widgets are gone with it, so nothing below may run.
    if (!alive)
        return false;
    if (!valid) {
        shake();
        passwordEdit->selectAll();
        prompt->setText(error.isEmpty() ? "Не удалось войти: сервер не сообщил причину" : error);
        return false;
    }
    // Only for adding: when editing, the login is expected to be in the list already.
    if (!edit && savedusers::indexOf(*users, login) >= 0) {
        shake();
        prompt->setText("Такой пользователь уже сохранен.");
        loginEdit->selectAll();
        loginEdit->setFocus();
        passwordEdit->clear();
        return false;
    }

    bool autologin = false;
    if (autologinBox && autologinBox->isChecked()) {
        const QString holder = savedusers::autologinHolder(*users);
        // Only one user may hold the mark. If "user1" has it, editing "user1" with the box checked
        // passes, while "user2" is refused and told who the holder is.
        if (!holder.isEmpty() && holder != loginEdit->text()) {
            shake();
            prompt->setText(QString("Данный функционал\nуже проставлен у пользователя:\n%1").arg(holder));
            // The message takes three lines, so the label and then the form are resized to fit it.
            prompt->adjustSize();
            dialog->adjustSize();
            return false;
        }
        autologin = true;
    }

    const QJsonObject entry{{"login", login}, {"password", LoginDialog::EncodePass(password)}, {"autologin", autologin}};
    if (edit) {
        // The old entry is removed and the new one goes to the end, so an edited user moves:
        // editing a in [a, b, c] gives [b, c, a]. If the login is no longer found, the entry is
        // simply added.
        const int index = savedusers::indexOf(*users, login);
        if (index >= 0)
            users->removeAt(index);
    }
    users->append(entry);
    writeUsers();
    return true;
}
