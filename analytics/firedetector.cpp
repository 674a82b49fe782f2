/*
 * Draws fire events through the overlay and offers one setting, smoke detection, in a check box
 * dialog. The constructor makes the dialog and startSettingsWizard runs it modally; accepting it
 * saves, rejecting it stops the wizard and reports an empty result. `smokeDetection` follows the
 * module settings, not the check box, and is passed along with each event being prepared.
 */
#include "firedetector.h"

#include "detectordialog.h"

#include <QCheckBox>

FireDetector::FireDetector()
{
    settingsDialog = checkBoxSettingsDialog("Выполнять детекцию дыма", "smoke-checkbox");
    connect(settingsDialog, SIGNAL(accepted()), this, SLOT(settingsDialogAccepted()));
    connect(settingsDialog, SIGNAL(rejected()), this, SLOT(settingsDialogRejected()));
}

FireDetector::~FireDetector()
{
    deleteSettingsDialogLater(settingsDialog);
}

void FireDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    OverlayDetector::startSettingsWizard(id, label, settingsJson);
    execSettingsDialog(settingsDialog, id, label);
}

void FireDetector::setModuleSettings(QJsonObject settings)
{
    OverlayDetector::setModuleSettings(settings);
    // A missing key or a value other than 1 turns smoke off, so the earlier value does not linger.
    smokeDetection = settings.contains("SmokeDetection") && settings.value("SmokeDetection").toInt() == 1;
}

std::any FireDetector::prepareEvent(const QJsonObject& event) const
{
    return FireOverlay::bounded(event, smokeDetection);
}

int FireDetector::drawEvent(cv::Mat* frame, int y, int, int, double)
{
    return overlay.draw(frame, y);
}

QJsonObject FireDetector::getSettingsForSave()
{
    // Without the dialog or its box the setting is given as 0.
    auto* smoke = settingsDialog ? settingsDialog->findChild<QCheckBox*>("smoke-checkbox") : nullptr;
    return QJsonObject{{"SmokeDetection", smoke && smoke->isChecked() ? 1 : 0}};
}

void FireDetector::setSettingsAfterLoad(QJsonObject settings)
{
    auto* smoke = settingsDialog ? settingsDialog->findChild<QCheckBox*>("smoke-checkbox") : nullptr;
    // Here a missing key leaves the box as it was.
    if (smoke && settings.contains("SmokeDetection"))
        smoke->setChecked(settings.value("SmokeDetection").toInt() == 1);
}

void FireDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void FireDetector::handleVideoMouseMove(QMouseEvent*, int, int) {}

bool FireDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void FireDetector::settingsDialogAccepted()
{
    saveSettings();
}

void FireDetector::settingsDialogRejected()
{
    // The wizard is stopped before the signal, so receivers find it already ended.
    stopSettingsWizard();
    emit settingsWizardFinished("");
}
