#pragma once

// Movement (activity) inside zones of the picture, e.g. workplaces.
//
// Live: the portal's zone activity module sends "ZoneActivityEvents"; the
// side panel lists the module's zones with "Активность: есть (N%)" or
// "Активность: нет", and every frame shows the zone outlines and, thick, the
// zones active now (the ZoneActivityOverlay).
// Local: update() measures the share of moving pixels per zone itself.
//
// The settings wizard outlines the zones and asks for the sensitivity and
// the inactivity time.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

#include "WorkplaceInterface/WorkplaceActivityDetectorInterface.h"
#include "lockedoverlaydetector.h"
#include "zoneactivityoverlay.h"

class QDialog;
class QLineEdit;

class ZoneActivityDetector : public LockedOverlayDetector<ZoneActivityOverlay>
{
    Q_OBJECT
public:
    ZoneActivityDetector();
    ~ZoneActivityDetector() override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 3; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject record) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    std::vector<double> getPercentages() const { return percentages; }
    bool isDebugEnabled() const { return debugEnabled; }
    void enableDebug(bool on);
    static cv::Scalar getAreaColor(int i);
    // Local measuring of one 8-bit 3-channel frame (B, G, R in, R, G, B out).
    void update(cv::Mat& frame, bool);
    void openAlarmThresholdDialog();
    // The wizard's dialog; made on first use when the detector was built
    // away from the GUI thread (a stream thread rebuilding its detectors).
    QDialog* getAlarmThresholdDialog();

    static std::vector<cv::Scalar> areaColors;

public slots:
    void onAlarmThresholdDialogAccepted();
    void onAlarmThresholdDialogRejected();
    void onAlarmThresholdDialogSaveButtonClicked();
    void onAlarmThresholdDialogCancelButtonClicked();

protected:
    std::vector<std::vector<cv::Point>> zones;
    std::vector<cv::Point> currentZone;
    std::vector<std::vector<std::vector<double>>> relativeZones;
    bool zonesDone = false;

private:
    void buildAlarmThresholdDialog();
    void cancelWizard();
    void showZones(const cv::Point* cursor, bool withFinished);

    WorkplaceActivityDetectorInterface measurer;
    bool initialized = false;
    std::vector<double> percentages;
    std::unique_ptr<QDialog> alarmThresholdDialog;
    QLineEdit* sensitivityEdit = nullptr;
    QLineEdit* timeoutEdit = nullptr;
    // The fields' texts while the dialog does not exist yet.
    QString sensitivityText = "95";
    QString timeoutText = "30";
    bool debugEnabled = false;
};
