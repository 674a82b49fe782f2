#pragma once

// Answers a settings wizard's modal questions in turn, from a timer: a
// message box by the text of a button (another text closes it), the name
// dialog with a text ("<cancel>" rejects it). Records what each question
// showed.

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class WizardAnswers : public QObject
{
public:
    explicit WizardAnswers(QStringList answers) : pending(std::move(answers))
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start();
    }
    QStringList shown; // "text: button|button" or "name: label"
    QStringList pending;

private:
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || pending.isEmpty())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const QString next = pending.takeFirst();
            QStringList texts;
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                texts << b->text();
                if (b->text() == next)
                    chosen = b;
            }
            shown << box->text() + ": " + texts.join('|');
            if (chosen)
                chosen->click();
            else
                box->close();
        } else if (auto* dialog = qobject_cast<QInputDialog*>(modal)) {
            const QString next = pending.takeFirst();
            shown << "name: " + dialog->labelText();
            if (next == "<cancel>") {
                dialog->reject();
            } else {
                dialog->setTextValue(next);
                dialog->accept();
            }
        }
    }
    QTimer timer;
};
