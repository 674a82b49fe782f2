#pragma once

#include "overlaydetector.h"
#include "statusoverlay.h"
#include "wizarddetector.h"

class QDialog;

// Shows the state of the portal's camera-sabotage module ("САБОТАЖ") near
// the top-left corner of the video, from the newest record (the
// SabotageOverlay); no side panel.
class SabotageDetector : public OverlayDetector<SabotageOverlay, WizardDetector>
{
    Q_OBJECT
public:
    SabotageDetector();
    ~SabotageDetector() override;

    // The base part, then the settings dialog, modal, for a real camera and label.
    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    bool hasSettings() override { return false; }
    int getDetectorType() override { return 4; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    QDialog* getSettingsDialog() const { return settingsDialog; }

private slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();

private:
    QDialog* settingsDialog = nullptr;
};
