#pragma once

#include "overlaydetector.h"
#include "statusoverlay.h"
#include "wizarddetector.h"

#include <QJsonObject>

class QDialog;

// Shows the state of the portal's fire-and-smoke module near the top-left
// corner of the video ("ОГОНЬ", and "ДЫМ" when the module also watches for
// smoke) with the boxes the module reported. Draws the newest state on every
// frame, whatever the frame's time (the FireOverlay); no side panel.
class FireDetector : public OverlayDetector<FireOverlay, WizardDetector>
{
    Q_OBJECT
public:
    FireDetector();
    ~FireDetector() override;

    // The base part, then the settings dialog, modal, for a real camera and label.
    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void setModuleSettings(QJsonObject settings) override;
    int getDetectorType() override { return 5; }
    std::any prepareEvent(const QJsonObject& event) const override;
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
    bool smokeDetection = false; // window's thread: records are prepared there
};
