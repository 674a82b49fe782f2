/*
 * Measures movement per zone by differencing successive frames. The first Update after
 * SetDetectorParams builds the zone masks and the reference planes; later ones add a change mask
 * to the history, merge the history and count the merged pixels in each zone. Frames must keep the
 * size of that first one, since masks and planes are compared pixel by pixel.
 */
#include "WorkplaceActivityDetectorInterface.h"

#include "QueueDetection/QueueDetectorInterface.h"

#include <opencv2/imgproc.hpp>

void WorkplaceActivityDetectorInterface::SetAlgorithmParams(unsigned threshold_,
                                                            unsigned blurSize_,
                                                            WADetectorType type)
{
    threshold = threshold_;
    blurSize = blurSize_;
    detectorType = type;
}

void WorkplaceActivityDetectorInterface::SetDetectorParams(
    const std::vector<std::vector<cv::Point>>& zones_, unsigned historyDepth_)
{
    zones = zones_;
    historyDepth = historyDepth_;
    zoneInfos.clear();
    // Empty planes are what sends the next Update into its first-frame branch, where the masks are
    // rebuilt.
    previousPlanes.clear();
    history.clear();
}

std::vector<cv::Mat> WorkplaceActivityDetectorInterface::PrepareFrame(const cv::Mat& picture) const
{
    return preparePlanes(picture, blurSize, detectorType);
}

unsigned WorkplaceActivityDetectorInterface::CalcArea(const cv::Mat& mask) const
{
    // Expects a mask of 0 and 255 only: three set pixels sum to 765, and 765 / 255 = 3.
    return static_cast<unsigned>(cv::sum(mask)[0]) / 255;
}

void WorkplaceActivityDetectorInterface::Update(const cv::Mat& frame,
                                                std::vector<double>& fractions)
{
    if (previousPlanes.empty()) {
        previousPlanes = PrepareFrame(frame);
        for (const auto& zone : zones) {
            ZoneInfo info;
            info.mask = cv::Mat::zeros(frame.size(), CV_8UC1);
            if (!zone.empty())
                cv::fillConvexPoly(info.mask, zone, cv::Scalar(255), cv::LINE_8);
            info.area = static_cast<int>(CalcArea(info.mask));
            zoneInfos.push_back(info);
        }
        // fractions is left as the caller passed it, since there is nothing to compare yet.
        return;
    }

    std::vector<cv::Mat> planes = PrepareFrame(frame);
    history.push_back(changedPixels(planes, previousPlanes, threshold));
    // Cloned because the OR below writes into it and would otherwise alter the stored mask. The
    // oldest mask is dropped only after merging: with a depth of 3, the list grows to 3, is
    // merged, shrinks to 2 and is refilled by the next frame.
    cv::Mat accumulated = history.front().clone();
    for (size_t i = 1; i < history.size(); ++i)
        cv::bitwise_or(accumulated, history[i], accumulated);
    // With N = 0 nothing would ever be dropped; one frame is the least memory.
    if (history.size() >= std::max(historyDepth, 1u))
        history.erase(history.begin());

    fractions.clear();
    for (const ZoneInfo& info : zoneInfos) {
        cv::Mat inZone = cv::Mat::zeros(accumulated.size(), CV_8UC1);
        accumulated.copyTo(inZone, info.mask);
        // A zone without pixels (a degenerate polygon) has no fraction: 0.
        fractions.push_back(info.area == 0 ? 0.0 : double(CalcArea(inZone)) / info.area);
    }
    // Replaced last, as the comparison above needs the old planes.
    previousPlanes = std::move(planes);
}
