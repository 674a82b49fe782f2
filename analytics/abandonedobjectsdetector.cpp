/*
 * Keeps the abandoned-object settings in a modal dialog and hands video frames to the overlay for
 * drawing. startSettingsWizard() opens the dialog after the base class's own start; Save leads
 * through accept() to saveSettings(), Cancel through reject() to stopSettingsWizard() and an empty
 * settingsWizardFinished(). The edits themselves hold the values: getSettingsForSave() and
 * setSettingsAfterLoad() look them up by object name, so there is no second copy to keep in step.
 */
#include "abandonedobjectsdetector.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A caption, an edit with its default text, and a unit after it.
void addEditRow(QVBoxLayout* layout, QDialog* dialog, const QString& caption, const QString& name,
                const QString& text, const QString& unit)
{
    layout->addWidget(new QLabel(caption, dialog));
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(text, dialog);
    // editValue() and setEditValue() find the edit by this name alone, so it must be unique in the
    // dialog and spelled the same in the constructor, the save and the load.
    edit->setObjectName(name);
    row->addWidget(edit);
    row->addWidget(new QLabel(unit, dialog));
    row->addStretch();
    layout->addLayout(row);
}

// Yields 0 for a missing dialog or edit as well as for text that is not a whole number: "12" gives
// 12, "5.5" and an empty edit give 0.
int editValue(QDialog* dialog, const char* name)
{
    auto* edit = dialog ? dialog->findChild<QLineEdit*>(name) : nullptr;
    bool ok = false;
    const int value = edit ? edit->text().toInt(&ok) : 0;
    return ok ? value : 0;
}

void setEditValue(QDialog* dialog, const char* name, int value)
{
    if (auto* edit = dialog ? dialog->findChild<QLineEdit*>(name) : nullptr)
        edit->setText(QString::number(value));
}
} // namespace

AbandonedObjectsDetector::AbandonedObjectsDetector()
{
    // Has no parent widget, so the destructor must delete it; the labels, edits and buttons are
    // its children and go with it.
    settingsDialog = new QDialog;
    auto* layout = new QVBoxLayout(settingsDialog);
    addEditRow(layout, settingsDialog, "Фиксировать оставленный предмет после", "abandoned-timeout-edit", "10",
               "секунд");
    addEditRow(layout, settingsDialog, "Минимальный размер объекта", "min-object-size-edit", "5", "%");
    addEditRow(layout, settingsDialog, "Максимальный размер объекта", "max-object-size-edit", "20", "%");
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("Сохранить", settingsDialog);
    auto* cancel = new QPushButton("Отмена", settingsDialog);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(settingsDialog, &QDialog::accepted, this, &AbandonedObjectsDetector::onSettingsDialogAccepted);
    connect(settingsDialog, &QDialog::rejected, this, &AbandonedObjectsDetector::onSettingsDialogRejected);
    connect(save, &QPushButton::clicked, this, &AbandonedObjectsDetector::onSettingsDialogSaveButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &AbandonedObjectsDetector::onSettingsDialogCancelButtonClicked);
}

AbandonedObjectsDetector::~AbandonedObjectsDetector()
{
    delete settingsDialog;
}

void AbandonedObjectsDetector::startSettingsWizard(int camId, QLabel* label, QString json)
{
    OverlayDetector::startSettingsWizard(camId, label, json);
    // exec() returns only when the dialog closes, and the dialog's slots run inside it, so the
    // base class has to be started before this call.
    if (camId != 0 && label && settingsDialog)
        settingsDialog->exec();
}

void AbandonedObjectsDetector::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
}

int AbandonedObjectsDetector::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    currentPts = pts;
    overlay.draw(frame);
    return 0;
}

QJsonObject AbandonedObjectsDetector::getSettingsForSave()
{
    const int minSize = editValue(settingsDialog, "min-object-size-edit");
    const int maxSize = editValue(settingsDialog, "max-object-size-edit");
    // One percentage serves both sides: 5 in the edit is saved as width 5 and height 5. Loading
    // reads back the width only.
    return QJsonObject{
        {"AbandonedTimeout", editValue(settingsDialog, "abandoned-timeout-edit")},
        {"MinObjectSize.width", minSize},
        {"MinObjectSize.height", minSize},
        {"MaxObjectSize.width", maxSize},
        {"MaxObjectSize.height", maxSize},
    };
}

// A key that is absent or not a number puts 0 into its edit, in place of the default text.
void AbandonedObjectsDetector::setSettingsAfterLoad(QJsonObject settings)
{
    setEditValue(settingsDialog, "abandoned-timeout-edit", settings.value("AbandonedTimeout").toInt(0));
    setEditValue(settingsDialog, "min-object-size-edit", settings.value("MinObjectSize.width").toInt(0));
    setEditValue(settingsDialog, "max-object-size-edit", settings.value("MaxObjectSize.width").toInt(0));
}

void AbandonedObjectsDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void AbandonedObjectsDetector::handleVideoMouseMove(QMouseEvent* event, int x, int y)
{
    handleVideoMousePress(event, x, y);
}

bool AbandonedObjectsDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void AbandonedObjectsDetector::onSettingsDialogAccepted()
{
    saveSettings();
}

// Qt also turns Escape and the window's close button into a rejection, so these end the wizard
// just as Cancel does.
void AbandonedObjectsDetector::onSettingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void AbandonedObjectsDetector::onSettingsDialogSaveButtonClicked()
{
    settingsDialog->accept();
}

void AbandonedObjectsDetector::onSettingsDialogCancelButtonClicked()
{
    settingsDialog->reject();
}
