#pragma once

// Visitor counter: people crossing a pair of lines, in ("Вход") and out
// ("Выход").
//
// Live: the portal's line-crossing module sends records with "In"/"Out"
// counts, the boxes and tracks of the objects it follows; the detector adds
// the counts up in its side panel and draws the module's lines with their
// arrows and the latest boxes and tracks on every frame (the
// CrossingLineOverlay).
// Local: update() counts on the frames themselves with the tracker and keeps
// the counters in the client settings ("CrossingLine.In.<camera>").
//
// The settings wizard draws the two lines and the minimum object size on a
// still of the video label.

#include <QJsonObject>
#include <QMutex>

#include <opencv2/core.hpp>

#include <map>
#include <vector>

#include "CrossingLineDetectorInterface.h"
#include "Utils.h"
#include "crossinglineoverlay.h"
#include "lockedoverlaydetector.h"

class QLabel;

class CrossingLineDetector : public LockedOverlayDetector<CrossingLineOverlay>
{
    Q_OBJECT
public:
    CrossingLineDetector();
    ~CrossingLineDetector() override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 1; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject record) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    void getCounters(long& in, long& out);
    void setCounters(long& in, long& out);
    // [A.x, A.y, B.x, B.y] of line 1 and of line 2, fractions of the picture
    // as the settings record gives them.
    std::vector<std::vector<double>> getDetectionLines() const;
    // The arrow of the line a->b: from its middle 10 pixels towards the side
    // a crossing counts as "in" (left of a->b on the screen).
    static void getDirectionPoints(cv::Point a, cv::Point b, cv::Point& middle, cv::Point& tip)
    {
        CrossingLineOverlay::directionPoints(a, b, middle, tip);
    }
    // Local counting on one 8-bit 3-channel frame (B, G, R in, R, G, B out).
    void update(cv::Mat& frame);
    void setMinObjectSize();

protected:
    // Wizard state, in wizard-picture pixels.
    int minObjectRect[4] = {0, 0, 0, 0};
    DetectionLine detectionLine1;
    DetectionLine detectionLine2;

private:
    void cancelWizard();
    // The picture of the wizard's marks so far (see handleVideoMousePress).
    void drawLineWithPoints(cv::Mat& picture, const DetectionLine& line, bool arrow) const;
    void drawArrow(cv::Mat& picture, cv::Point a, cv::Point b) const;

    CrossingLineDetectorInterface measurer;
    std::vector<CrossingLineEvent> crossingEvents;
    std::map<size_t, std::vector<cv::Point>> trajectories;
    bool initialized = false;
    double relativeLines[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    double relativeMinObjectSize[2] = {0, 0};
    QLabel* inLabel = nullptr;
    QLabel* outLabel = nullptr;
    QLabel* reportLabel = nullptr;

    // `mutex` also guards lastEventTime and the overlay's counts between the
    // decoding thread (drawEvent), the local counting and the GUI thread.
};
