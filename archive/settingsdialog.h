#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QString>
#include <QStringList>

class ArchiveHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStringListModel;

// The saved users of the client setting "users": a JSON array, as indented
// text, of {"login", "password" (scrambled as the login dialog stores it),
// "autologin"}. The list and its passwords are never logged.
namespace savedusers {

// The stored list; text that is no JSON array gives an empty list.
QJsonArray parse(const QString& text);
QString text(const QJsonArray& users);
QStringList logins(const QJsonArray& users);
// The index of the entry with this login, or -1.
int indexOf(const QJsonArray& users, const QString& login);
// The login of the last entry whose "autologin" is true, or "".
QString autologinHolder(const QJsonArray& users);

} // namespace savedusers

// "Настройки": the player and display options ("Основные"), the saved users
// ("Пользователи") and the log switch ("Логирование"). Saving writes the
// client and application settings and, when the players are concerned, has
// the host rebuild its camera pages.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    // `users` is the panel's copy of the users list, kept between openings
    // and refreshed from the setting here.
    SettingsDialog(QWidget* parent, ArchiveHost* host, QJsonArray* users);

    // The users view's current row (-1: none), for tests and the buttons.
    int currentUserRow() const;
    void setCurrentUserRow(int row);

public slots:
    // "Сохранить" before the dialog closes.
    void onSettingsOkButtonClicked();
    void onSettingsPlayerTypeChanged(int value);

    // The buttons of "Пользователи".
    void onAddUser();
    void onChangeUser();
    void onEditUser();
    void onDeleteUser();

    // Runs the add (edit false) or change dialog of one saved user.
    void createAddUserDialog(bool edit, QString login, QString password, bool autologin);

private:
    QWidget* buildMainPage();
    QWidget* buildUsersPage();
    QWidget* buildLogPage();
    void fill();
    void writeUsers();
    // The user dialog's "Ок": true when the entry was saved.
    bool acceptUser(QDialog* dialog, bool edit, QLabel* prompt, QLineEdit* loginEdit, QLineEdit* passwordEdit,
                    QCheckBox* autologinBox);

    ArchiveHost* host;
    QJsonArray* users;
    QComboBox* playerTypeBox = nullptr;
    QCheckBox* showFpsBox = nullptr;
    QCheckBox* useCatTreeBox = nullptr;
    QCheckBox* autoLoginBox = nullptr;
    QCheckBox* fullscreenBox = nullptr;
    QCheckBox* logBox = nullptr;
    QLineEdit* logPathEdit = nullptr;
    QPushButton* logPathButton = nullptr;
    QLineEdit* watermarkPathEdit = nullptr;
    QListView* usersView = nullptr;
    QStringListModel* usersModel = nullptr;
};

// Moves `dialog` 10 px right and left, six moves that end where it started,
// after a refusal.
void shakeDialog(QWidget* dialog);
