#pragma once

#include "statuslabel.h"
#include "wizarddetector.h"

#include <QJsonObject>

class QDialog;

// Shows the state of the portal's fire-and-smoke module near the top-left
// corner of the video ("ОГОНЬ", and "ДЫМ" when the module also watches for
// smoke) with the boxes the module reported. Draws the newest state on every
// frame, whatever the frame's time; no side panel.
class FireDetector : public WizardDetector
{
    Q_OBJECT
public:
    FireDetector();
    ~FireDetector() override;

    // The base part, then the settings dialog, modal, for a real camera and label.
    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void setModuleSettings(QJsonObject settings) override;
    int getDetectorType() override { return 5; }
    void setEvent(QJsonObject event) override;
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    QDialog* getSettingsDialog() const { return settingsDialog; }

    // Draws the "Detections" boxes of a fire or smoke state: each "Rect" is
    // [x, y, width, height] in percent of the frame.
    static void drawDetections(cv::Mat* frame, const QJsonObject& state, const cv::Scalar& colour);

private slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();

private:
    QDialog* settingsDialog = nullptr;
    QJsonObject fireEvent;
    QJsonObject smokeEvent;
    bool smokeDetection = false;
    StatusLabel fireNormal{":/images/fire-normal.png"};
    StatusLabel fireWarning{":/images/fire-warning.png"};
    StatusLabel fireFire{":/images/fire-fire.png"};
    StatusLabel smokeNormal{":/images/smoke-normal.png"};
    StatusLabel smokeWarning{":/images/smoke-warning.png"};
    StatusLabel smokeSmoke{":/images/smoke-smoke.png"};
};
