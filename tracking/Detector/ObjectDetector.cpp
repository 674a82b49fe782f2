/*
 * Keeps the mask, the boxes and the centres as members that the next Detect call overwrites, so a
 * returned reference shows the newest frame only. The first call builds the background model from
 * its own frame, and DetectContour then reads the mask left by the subtraction.
 */
#include "ObjectDetector.h"

#include <opencv2/imgproc.hpp>

ObjectDetector::ObjectDetector(cv::Size minObjectSize)
    : minObjectSize(minObjectSize)
{
}

void ObjectDetector::Init(cv::Mat& frame)
{
    foreground = frame.clone();
    backgroundSubtractor = std::make_unique<BackgroundSubtract>(frame.channels(), 10, 1, 37, 2, 10);
    backgroundSubtractor->init(frame);
    initialized = true;
}

void ObjectDetector::Init(cv::Mat& frame, cv::Size size)
{
    Init(frame);
    minObjectSize = size;
}

const std::vector<cv::Point2f>& ObjectDetector::Detect(cv::Mat& frame)
{
    if (!initialized)
        Init(frame);
    backgroundSubtractor->subtract(frame, foreground);
    DetectContour();
    return centers;
}

void ObjectDetector::DetectContour()
{
    detects.clear();
    centers.clear();
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(foreground, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        // One side below the minimum is enough to drop a box; a box of exactly the minimum stays.
        // Box and centre are pushed together, so equal indices belong to one object.
        if (box.width < minObjectSize.width || box.height < minObjectSize.height)
            continue;
        detects.push_back(box);
        // cvRound rounds half to even, so the centre of a 3-wide box at x = 0 is 2.
        centers.emplace_back(static_cast<float>(cvRound((2.0 * box.x + box.width) * 0.5)),
                             static_cast<float>(cvRound((2.0 * box.y + box.height) * 0.5)));
    }
}
