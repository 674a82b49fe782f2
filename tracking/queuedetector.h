#pragma once

// Queue length in front of a camera.
//
// Live: the portal's queue module sends "QueueDetectionEvents"; the detector
// draws the module's queue zone on every frame and shows the length in its
// side panel ("Очередь: N", red while the module reports a queue); the
// QueueOverlay keeps the records and draws the zone.
// Local: update() measures the zone's fill against a picture of the empty
// scene, with a one-minute history of people counts.
//
// The settings wizard outlines the zone, marks a person's height at the far
// and the near edge and picks the background picture.

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <opencv2/core.hpp>

#include <map>
#include <vector>

#include "QueueDetection/QueueDetectorInterface.h"
#include "lockedoverlaydetector.h"
#include "queueoverlay.h"

class QLabel;

// A picture file as an 8-bit one-channel image; empty on any failure. The
// path is converted with the current C locale's multibyte encoding.
cv::Mat ReadImage(const wchar_t* path);

class QueueDetector : public LockedOverlayDetector<QueueOverlay>
{
    Q_OBJECT
public:
    QueueDetector();
    ~QueueDetector() override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 2; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject record) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    // Local measuring of one 8-bit 3-channel frame (B, G, R in, R, G, B
    // out); `count` gets the weighted count of changed pixels.
    void update(cv::Mat& frame, unsigned int& count, bool measure);
    double getPercentage() const;
    double getAvgPeopleCounter() const;
    double getPeopleCounter() const;
    std::vector<std::vector<double>> getRelativeSelectedArea() const;
    void setPercentage(double value);
    bool isDebugEnabled() const { return debugEnabled; }
    void enableDebug(bool on);
    void openBgFileDialog();

protected:
    // One people count measured at `second` (seconds since the epoch) into
    // the one-minute history; a later count of the same second replaces the
    // earlier one in the sum as well.
    void addToHistory(unsigned int second, int people);

    std::vector<cv::Point> zonePolygon;
    bool zoneClosed = false;
    QString bgFilePath;
    cv::Point heightPoints[4];
    std::map<unsigned int, int> history;
    int historySum = 0;
    bool initialized = false;
    double zoneArea = 0;
    double percentage = 0;
    double furthestHeight = 1;
    double nearestHeight = 1;
    double personArea = 0;
    int peopleCounter = 0;

private:
    void cancelWizard();
    void drawOpenZone(cv::Mat& picture) const;
    void drawClosedZone(cv::Mat& picture) const;
    bool heightSet(int i) const { return heightPoints[i].x >= 0 && heightPoints[i].y >= 0; }

    QueueDetectorInterface measurer;
    std::vector<std::vector<double>> relativeSelectedArea;
    bool debugEnabled = false;
    double avgPeopleCounter = 0;
    QLabel* queueLabel = nullptr;
    // `mutex` also guards the measured figures.
};
