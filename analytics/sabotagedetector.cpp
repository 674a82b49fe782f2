/*
 * Ties a modal settings dialog to the wizard steps of the base class and hands drawing to the
 * overlay. Accepting the dialog goes on to saving, while rejecting it ends the wizard and reports
 * an empty string. The detector has no settings of its own, so the load and mouse handlers do
 * nothing.
 */
#include "sabotagedetector.h"

#include "detectordialog.h"

SabotageDetector::SabotageDetector()
{
    // The check box is shown for the operator; its state is neither saved
    // nor loaded.
    settingsDialog = checkBoxSettingsDialog("Оповещать по e-mail о саботаже", "start-notification-checkbox");
    connect(settingsDialog, SIGNAL(accepted()), this, SLOT(settingsDialogAccepted()));
    connect(settingsDialog, SIGNAL(rejected()), this, SLOT(settingsDialogRejected()));
}

SabotageDetector::~SabotageDetector()
{
    deleteSettingsDialogLater(settingsDialog);
}

void SabotageDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    // The base part comes first because the dialog is modal: its work has to be done before the
    // operator can accept or cancel.
    OverlayDetector::startSettingsWizard(id, label, settingsJson);
    execSettingsDialog(settingsDialog, id, label);
}

void SabotageDetector::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
}

int SabotageDetector::drawEvent(cv::Mat* frame, int y, int, int, double)
{
    return overlay.draw(frame, y);
}

QJsonObject SabotageDetector::getSettingsForSave()
{
    return QJsonObject();
}

void SabotageDetector::setSettingsAfterLoad(QJsonObject) {}

void SabotageDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void SabotageDetector::handleVideoMouseMove(QMouseEvent*, int, int) {}

bool SabotageDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void SabotageDetector::settingsDialogAccepted()
{
    saveSettings();
}

void SabotageDetector::settingsDialogRejected()
{
    // Stopped before the signal goes out, so a directly connected receiver finds the wizard
    // already ended.
    stopSettingsWizard();
    emit settingsWizardFinished("");
}
