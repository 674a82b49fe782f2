#pragma once

// Owns one background model, adapts the channel count of the pictures to it
// and cleans its mask with a morphological opening.

#include "VIBE.h"

class BackgroundSubtract
{
public:
    BackgroundSubtract(int channels, int samples, int radius, int distance_threshold,
                       int matching_threshold, int update_factor);
    BackgroundSubtract(const BackgroundSubtract&) = delete;
    BackgroundSubtract& operator=(const BackgroundSubtract&) = delete;

    void init(const cv::Mat& image);
    void subtract(const cv::Mat& image, cv::Mat& foreground);

private:
    // The picture with the model's channel count; false when none can be made.
    bool adapt(const cv::Mat& image, cv::Mat& adapted) const;

    std::unique_ptr<vibe::VIBE> vibe_;
    int channels_;
};
