/*
 * Measures how much of a zone differs from a reference picture, with each row weighted for
 * perspective. SetDetectorParams prepares the reference planes, the zone mask and the row weights;
 * Update prepares a frame the same way, compares the planes, keeps the changes inside the zone and
 * sums them. SetAlgorithmParams has to come before SetDetectorParams, since the stored reference
 * planes depend on the blur size and the type.
 */
#include "QueueDetectorInterface.h"

#include <opencv2/imgproc.hpp>

std::vector<cv::Mat> preparePlanes(const cv::Mat& picture, unsigned blurSize, int type)
{
    cv::Mat blurred;
    const int side = static_cast<int>(blurSize);
    // With sigma 0 OpenCV derives it from the kernel size, which must therefore be odd and
    // positive.
    cv::GaussianBlur(picture, blurred, cv::Size(side, side), 0, 0);
    if (blurred.channels() == 1)
        return {blurred};

    std::vector<cv::Mat> planes;
    switch (type) {
    case 0: {
        cv::Mat grey;
        cv::cvtColor(blurred, grey, cv::COLOR_BGR2GRAY);
        planes.push_back(grey);
        break;
    }
    case 1: {
        cv::Mat hsv;
        cv::cvtColor(blurred, hsv, cv::COLOR_BGR2HSV);
        cv::split(hsv, planes);
        planes = {planes[2]};
        break;
    }
    case 2:
        cv::split(blurred, planes);
        break;
    default:
        break;
    }
    return planes;
}

cv::Mat changedPixels(const std::vector<cv::Mat>& planes, const std::vector<cv::Mat>& reference,
                      unsigned threshold)
{
    cv::Mat combined;
    for (size_t k = 0; k < planes.size(); ++k) {
        cv::Mat difference;
        cv::Mat changed;
        cv::absdiff(planes[k], reference[k], difference);
        // The comparison is strict: at threshold 30 a difference of 30 counts as unchanged and 31
        // as changed. A change in one plane is enough to mark the pixel.
        cv::threshold(difference, changed, threshold, 255, cv::THRESH_BINARY);
        if (k == 0)
            combined = changed;
        else
            cv::bitwise_or(combined, changed, combined);
    }
    return combined;
}

void QueueDetectorInterface::SetAlgorithmParams(unsigned threshold_, unsigned blurSize_,
                                                BGDetectorType type)
{
    threshold = threshold_;
    blurSize = blurSize_;
    detectorType = type;
}

void QueueDetectorInterface::SetMinMaxObjectHeight(unsigned minHeight, unsigned maxHeight)
{
    minObjectHeight = minHeight;
    maxObjectHeight = maxHeight;
    // A maxHeight of 0 gives no finite ratio here; InitPerspective catches that case before the
    // ratio is used.
    heightRatio = static_cast<double>(minHeight) / maxHeight;
}

std::vector<cv::Mat> QueueDetectorInterface::PrepareFrame(const cv::Mat& picture) const
{
    return preparePlanes(picture, blurSize, detectorType);
}

unsigned QueueDetectorInterface::SetDetectorParams(const cv::Mat& reference,
                                                   const std::vector<cv::Point>& zone,
                                                   unsigned minHeight, unsigned maxHeight)
{
    weightedArea = 0;
    polygon = zone;
    background = PrepareFrame(reference);
    SetMinMaxObjectHeight(minHeight, maxHeight);
    zoneMask = cv::Mat::zeros(reference.size(), CV_8UC1);
    if (!polygon.empty())
        cv::fillConvexPoly(zoneMask, polygon, cv::Scalar(255), cv::LINE_8);
    // Needs the mask and the height ratio set above, and must run before CalcArea, which reads the
    // row weights.
    InitPerspective(zoneMask);
    weightedArea = degenerateZone ? 0 : CalcArea(zoneMask);
    return weightedArea;
}

void QueueDetectorInterface::InitPerspective(const cv::Mat& mask)
{
    rowWeights.resize(static_cast<size_t>(mask.rows), 0.0);
    degenerateZone = false;
    auto rowEmpty = [&mask](int row) { return cv::countNonZero(mask.row(row)) == 0; };

    int top = 0;
    while (top < mask.rows && rowEmpty(top))
        ++top;
    if (top == mask.rows)
        top = 0;
    // Ends on the first empty row below the zone, or on the last row of the picture.
    int bottom = top + 1;
    while (bottom < mask.rows && !rowEmpty(bottom))
        ++bottom;
    if (bottom >= mask.rows)
        bottom = mask.rows - 1;

    // Happens only for a mask without rows.
    if (bottom < top)
        return;
    if (bottom == top || maxObjectHeight == 0) {
        // No slope can be spread over one row (a zone touching only the last
        // row), and no ratio exists without a near height: such a zone
        // measures 0 rather than an undefined number.
        degenerateZone = true;
        return;
    }
    // The weight falls in a straight line from 1 at the top row to heightRatio at the bottom row.
    // Heights 20 and 80 give 0.25; with top 100 and bottom 400 the slope is -0.0025, and row 200
    // weighs -0.5 + 1.25 = 0.75.
    const double slope = (heightRatio - 1) / (bottom - top);
    for (int i = top; i <= bottom; ++i)
        rowWeights[static_cast<size_t>(i)] = i * slope + (1 - top * slope);
}

unsigned QueueDetectorInterface::CalcArea(const cv::Mat& mask) const
{
    double sum = 0;
    for (int row = 0; row < mask.rows; ++row) {
        const double weight = rowWeights[static_cast<size_t>(row)];
        // Written as a negation so that a NaN weight is skipped as well.
        if (!(weight > 0.001))
            continue;
        sum += cv::sum(mask.row(row))[0] * weight;
    }
    // Set pixels are 255, so the division turns the sum into weighted pixels, cut to a whole
    // number: 10 pixels at weight 0.75 give 7.
    return static_cast<unsigned>(sum / 255);
}

void QueueDetectorInterface::Update(const cv::Mat& frame, unsigned& count)
{
    const std::vector<cv::Mat> planes = PrepareFrame(frame);
    const cv::Mat combined = changedPixels(planes, background, threshold);
    // Starts from zeros because the masked copy leaves pixels outside the zone untouched.
    cv::Mat inZone = cv::Mat::zeros(combined.size(), CV_8UC1);
    combined.copyTo(inZone, zoneMask);
    count = degenerateZone ? 0 : CalcArea(inZone);
}
