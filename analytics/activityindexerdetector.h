#pragma once

#include <QJsonObject>

#include "activityoverlay.h"
#include "overlaydetector.h"
#include "paneldetector.h"

class GradientPalette;
class QDialog;
class QLabel;

// The activity heat map: each report of the portal's activity indexer (one
// byte of activity per 16 x 16 block of the decoded picture) becomes a
// semi-transparent map over the whole shown picture, green where there was
// little activity through yellow and orange to red where there was most.
// Nothing is drawn into the frames: the map lives in the detector's panel,
// made transparent and laid over the video. The reports wait in the
// ActivityOverlay, which also renders the map.
class ActivityIndexerDetector : public OverlayDetector<ActivityOverlay>
{
    Q_OBJECT
public:
    ActivityIndexerDetector();
    ~ActivityIndexerDetector() override;

    void startSettingsWizard(int camId, QLabel* label, QString json) override;
    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 7; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

private slots:
    void applyButtonClicked();
    void settingsDialogRejected();
    void accumulationDepthValueChanged(int value);

private:
    QDialog* settingsDialog = nullptr;
    GradientPalette* palette = nullptr; // the window's thread only
    QLabel* heatmapLabel = nullptr;
};
