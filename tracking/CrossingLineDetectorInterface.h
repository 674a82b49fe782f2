#pragma once

// Counts objects that cross a pair of lines: finds the moving objects of each
// grey frame, tracks them and reports every track with the crossing it
// completed in this frame.

#include "Detector/ObjectDetector.h"
#include "Tracker/ObjectTracker.h"
#include "Utils.h"

class CrossingLineDetectorInterface
{
public:
    CrossingLineDetectorInterface();

    void Init(cv::Size minObjectSize);
    void SetDetectionLines(cv::Point a1, cv::Point b1, cv::Point a2, cv::Point b2);
    void Update(cv::Mat& frame, std::vector<CrossingLineEvent>& events);

    const std::vector<cv::Rect>& GetDetects() const { return detector.GetDetects(); }
    const std::vector<cv::Point2f>& GetCenters() const { return detector.GetCenters(); }

private:
    ObjectTracker tracker;
    ObjectDetector detector;
};
