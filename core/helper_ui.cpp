/*
 * Builds a frameless warning box on the stack and blocks in a nested event loop until it is
 * closed, so the caller goes on only afterwards.
 */
#include "helper.h"

#include <QMessageBox>
#include <QPushButton>

void Helper::showNotification(const QString& title, const QString& text)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(text);
    // Shows markup characters in the message literally; the default format would detect rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet("QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}");
    QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
    ok->setStyleSheet(
        "QPushButton { padding: 5px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #cfcfcf);"
        " border-radius: 4px; border: 1px solid #8c8c8c; }"
        "QPushButton:hover { border: 1px solid #000000; }");
    box.exec();
}
