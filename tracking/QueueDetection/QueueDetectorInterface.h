#pragma once

// How full a queue zone is: the changed pixels inside the zone against a
// picture of the empty scene, each picture row weighted by perspective so
// that far (upper) rows, where people look smaller, count more.

#include <opencv2/core.hpp>

#include <vector>

enum BGDetectorType : unsigned char { BG_GRAY = 0, BG_HSV_VALUE = 1, BG_COLOR = 2 };

class QueueDetectorInterface
{
public:
    QueueDetectorInterface() = default;

    void SetAlgorithmParams(unsigned threshold, unsigned blurSize, BGDetectorType type);
    void SetMinMaxObjectHeight(unsigned minHeight, unsigned maxHeight);
    // Returns the zone's weighted pixel count.
    unsigned SetDetectorParams(const cv::Mat& background, const std::vector<cv::Point>& polygon,
                               unsigned minHeight, unsigned maxHeight);
    void Update(const cv::Mat& frame, unsigned& count);
    // Debug windows are not built into this program; the flag is kept only.
    void EnableDebugWindows(bool on) { debugWindows = on; }
    unsigned CalcArea(const cv::Mat& mask) const;

    const std::vector<double>& RowWeights() const { return rowWeights; }

private:
    std::vector<cv::Mat> PrepareFrame(const cv::Mat& picture) const;
    void InitPerspective(const cv::Mat& zoneMask);

    std::vector<cv::Point> polygon;
    unsigned weightedArea = 0;
    std::vector<cv::Mat> background;
    BGDetectorType detectorType = BG_HSV_VALUE;
    unsigned minObjectHeight = 0;
    unsigned maxObjectHeight = 0;
    double heightRatio = 1.0;
    unsigned blurSize = 15;
    unsigned threshold = 50;
    cv::Mat zoneMask;
    std::vector<double> rowWeights;
    bool debugWindows = false;
    // The zone's weights are undefined (one row only, or no near height).
    bool degenerateZone = false;
};

// The picture planes the measurers compare: blurred, then grey, the HSV value
// or the three colour planes; a one-channel picture is its own plane.
std::vector<cv::Mat> preparePlanes(const cv::Mat& picture, unsigned blurSize, int type);

// 255 where any plane differs from its reference by more than threshold.
cv::Mat changedPixels(const std::vector<cv::Mat>& planes, const std::vector<cv::Mat>& reference,
                      unsigned threshold);
