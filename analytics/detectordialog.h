#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>

// A detector's settings dialog with one check box (named `objectName`, for
// findChild) over "Сохранить", which accepts the dialog, and "Отмена", which
// rejects it. It has no parent: its detector lets it go with
// deleteSettingsDialogLater or releaseSettingsDialog.
inline QDialog* checkBoxSettingsDialog(const QString& text, const QString& objectName)
{
    auto* dialog = new QDialog;
    auto* layout = new QVBoxLayout(dialog);
    auto* check = new QCheckBox(text);
    check->setObjectName(objectName);
    layout->addWidget(check);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("Сохранить");
    auto* cancel = new QPushButton("Отмена");
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return dialog;
}

// Runs the dialog modally for a wizard on a real camera and video label.
inline void execSettingsDialog(QDialog* dialog, int cameraId, const QLabel* videoLabel)
{
    if (cameraId != 0 && videoLabel && dialog)
        dialog->exec();
}

// For a detector's destructor: the dialog may be the sender of the signal
// that ends the detector, so it goes once control is back in the event loop.
inline void deleteSettingsDialogLater(QDialog* dialog)
{
    if (dialog)
        dialog->deleteLater();
}

// Releases a detector's settings dialog. This may run inside the dialog's
// own modal loop (from its buttons or its closing): hiding ends that loop
// without further signals, and the dialog is deleted once the loop has
// returned.
inline void releaseSettingsDialog(QDialog*& dialog)
{
    if (!dialog)
        return;
    dialog->hide();
    dialog->deleteLater();
    dialog = nullptr;
}
