#pragma once

// Answers the message boxes that code under test opens with exec(): each one
// is recorded and closed with its first button (the program's boxes have one
// button, OK), as an operator would close it.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class MessageBoxCatcher : public QObject
{
public:
    // `watched`: a window whose enabled state is recorded with every box
    // (a dialog that should be disabled while its box is shown).
    explicit MessageBoxCatcher(QWidget* watched = nullptr, QObject* parent = nullptr)
        : QObject(parent), watched(watched)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible() || box->buttons().isEmpty())
                    continue;
                titles << box->windowTitle();
                texts << box->text();
                icons << box->icon();
                formats << box->textFormat();
                watchedDisabled << (this->watched && !this->watched->isEnabled());
                box->buttons().first()->click();
            }
        });
        timer.start();
    }

    // "title|text" of every box so far.
    QStringList titledTexts() const
    {
        QStringList out;
        for (int i = 0; i < texts.size(); ++i)
            out << titles[i] + "|" + texts[i];
        return out;
    }

    QStringList titles;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<Qt::TextFormat> formats;
    QList<bool> watchedDisabled;

private:
    QPointer<QWidget> watched;
    QTimer timer;
};
