#pragma once

#include <QJsonObject>
#include <QPoint>

#include "facedetectionoverlay.h"
#include "overlaydetector.h"
#include "wizarddetector.h"

class QDialog;

// Green boxes around the faces of the latest face-detection event, kept on
// the frames while events keep coming and gone 100 ms after the last one
// (the FaceDetectionOverlay).
class FaceDetector : public OverlayDetector<FaceDetectionOverlay, WizardDetector>
{
    Q_OBJECT
public:
    FaceDetector();
    ~FaceDetector() override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    int getDetectorType() override { return 8; }
    // A record keeps its first `maxBoxes` boxes: no more are drawn.
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    // How long boxes stay after the last event arrived.
    static constexpr qint64 boxLifetimeMs = 100;
    static constexpr int maxBoxes = FaceDetectionOverlay::maxBoxes;

private slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    static bool isSet(const QPoint& p) { return p.x() >= 0 && p.y() >= 0; }
    // Shows a fresh copy of the wizard picture with the marks from the first
    // corner to `to` (none for a point not set).
    void showMarks(const QPoint& to);

    QDialog* settingsDialog = nullptr;
    QPoint firstCorner{0, 0};
    QPoint secondCorner{0, 0};
};
