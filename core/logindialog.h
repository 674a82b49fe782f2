#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QMap>
#include <QString>

class QComboBox;
class QCompleter;
class QLayout;
class QLineEdit;
class QPushButton;
class QShowEvent;

// First window of the program: logs the operator in to the portal, with the
// saved users of the client setting `users` and automatic login.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);
    ~LoginDialog() override;

    // Builds the content, fills the fields (the login text "login:password@server"
    // last) and runs the dialog: 1 after a successful login, 0 when it was closed.
    int Open(const QString& loginText);

    void CreateNativeLoginBlock();
    void CreateButtonsBlock();
    void RegisterFieldsLayout(int id, QLayout* layout);

    // Stored form of a password and back (key: the installation's scrambling key).
    static QString EncodePass(const QString& text);
    static QString DecodePass(const QString& text);

    // Modal warning box while the dialog is disabled.
    void ShowNotification(const QString& title, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

signals:
    // A login succeeded; the dialog closes right after.
    void loginSucceeded();

public slots:
    void accept() override;
    // Closing the dialog while a login waits for the portal also ends that wait.
    void reject() override;

private slots:
    void OnLoginBlockButtonClicked(int nID);
    void OnLoginButtonClicked();
    void OnPasswordButtonClicked();
    void onButtonSync();
    void onUserChanged(int index);

private:
    void applyLoginText(const QString& loginText);

    QMap<int, QLayout*> fieldsLayouts;
    QLineEdit* serverEdit = nullptr;
    QLineEdit* loginEdit = nullptr;
    QComboBox* usersCombo = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCompleter* loginCompleter = nullptr;
    QPushButton* loginButton = nullptr;
    QJsonArray savedUsers;
    // A login is waiting for the portal; further presses are refused.
    bool loginInProgress = false;
    // The dialog was closed while the login waited.
    bool loginCancelled = false;
};

// Style sheet of the login dialog.
extern QString strStyle;
