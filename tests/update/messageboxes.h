#pragma once

// Answers the message boxes that code under test opens with exec(): each one
// is recorded and closed with OK.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class MessageBoxCatcher : public QObject
{
public:
    explicit MessageBoxCatcher(QObject* parent = nullptr) : QObject(parent)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box && box->isVisible()) {
                    texts << box->text();
                    icons << box->icon();
                    box->done(QMessageBox::Ok);
                }
            }
        });
        timer.start();
    }

    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    QTimer timer;
};
