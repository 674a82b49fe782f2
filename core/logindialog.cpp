#include "logindialog.h"

#include "constants.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {}

int LoginDialog::Open(const QString& loginText)
{
    Q_UNUSED(loginText);
    setWindowTitle(APP_NAME);
    auto* layout = new QVBoxLayout(this);
    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(APP_ICON_FILE));
    layout->addWidget(logo);
    auto* text = new QLabel("Вход в систему", this);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* close = new QPushButton("Закрыть", this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close);
    return exec() == QDialog::Accepted ? 1 : 0;
}
