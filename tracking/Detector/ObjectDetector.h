#pragma once

// Finds moving objects: builds the background model from the first frame,
// then turns each frame's cleaned foreground mask into boxes and centres.

#include "vibe/BackgroundSubtract.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

class ObjectDetector
{
public:
    ObjectDetector() = default;
    explicit ObjectDetector(cv::Size minObjectSize);

    void Init(cv::Mat& frame);
    void Init(cv::Mat& frame, cv::Size minObjectSize);
    void SetMinObjectSize(cv::Size size) { minObjectSize = size; }

    const std::vector<cv::Point2f>& Detect(cv::Mat& frame);
    void DetectContour();

    const std::vector<cv::Rect>& GetDetects() const { return detects; }
    const std::vector<cv::Point2f>& GetCenters() const { return centers; }
    const cv::Mat& GetForeground() const { return foreground; }

private:
    bool initialized = false;
    std::unique_ptr<BackgroundSubtract> backgroundSubtractor;
    cv::Mat foreground;
    cv::Size minObjectSize{0, 0};
    std::vector<cv::Rect> detects;
    std::vector<cv::Point2f> centers;
};
