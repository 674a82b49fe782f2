#pragma once

// Activity in several zones: each frame is compared with the previous one,
// and every zone reports the fraction of its pixels that changed at least
// once over the last N frames.

#include <opencv2/core.hpp>

#include <vector>

enum WADetectorType : unsigned char { WA_GRAY = 0, WA_HSV_VALUE = 1, WA_COLOR = 2 };

struct ZoneInfo {
    cv::Mat mask;
    int area = 0;
};

class WorkplaceActivityDetectorInterface
{
public:
    WorkplaceActivityDetectorInterface() = default;

    void SetAlgorithmParams(unsigned threshold, unsigned blurSize, WADetectorType type);
    // Stores the zones and N, and starts afresh with the next frame.
    void SetDetectorParams(const std::vector<std::vector<cv::Point>>& zones, unsigned historyDepth);
    // The first frame after SetDetectorParams is only kept; later frames give
    // one fraction (0 to 1) per zone.
    void Update(const cv::Mat& frame, std::vector<double>& fractions);
    // Debug windows are not built into this program; the flag is kept only.
    void EnableDebugWindows(bool on) { debugWindows = on; }
    unsigned CalcArea(const cv::Mat& mask) const;

private:
    std::vector<cv::Mat> PrepareFrame(const cv::Mat& picture) const;

    std::vector<std::vector<cv::Point>> zones;
    std::vector<ZoneInfo> zoneInfos;
    std::vector<cv::Mat> previousPlanes;
    WADetectorType detectorType = WA_GRAY;
    unsigned blurSize = 15;
    unsigned threshold = 50;
    unsigned historyDepth = 10;
    std::vector<cv::Mat> history;
    bool debugWindows = false;
};
