#pragma once

#include <QDialog>

// First window of the program: logs the operator in to the portal.
class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget* parent = nullptr);
    // Runs the dialog; 1 after a successful login, 0 when it was closed.
    int Open(const QString& loginText);
};
