/*
 * Runs pictures through one background model and returns an opened foreground mask. Both init and
 * subtract convert the picture with adapt first, and init has to come before subtract because it
 * sets the size that the model's update insists on.
 */
#include "BackgroundSubtract.h"

#include <opencv2/imgproc.hpp>

BackgroundSubtract::BackgroundSubtract(int channels, int samples, int radius,
                                       int distance_threshold, int matching_threshold,
                                       int update_factor)
    : vibe_(std::make_unique<vibe::VIBE>(channels, samples, radius, distance_threshold,
                                         matching_threshold, update_factor))
    , channels_(channels)
{
}

bool BackgroundSubtract::adapt(const cv::Mat& image, cv::Mat& adapted) const
{
    if (image.channels() == channels_)
        adapted = image;
    else if (image.channels() == 3)
        cv::cvtColor(image, adapted, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 1)
        cv::cvtColor(image, adapted, cv::COLOR_GRAY2BGR);
    else
        return false;
    return true;
}

void BackgroundSubtract::init(const cv::Mat& image)
{
    cv::Mat adapted;
    if (adapt(image, adapted))
        vibe_->init(adapted);
}

void BackgroundSubtract::subtract(const cv::Mat& image, cv::Mat& foreground)
{
    cv::Mat adapted;
    if (adapt(image, adapted))
        vibe_->update(adapted);
    // This shares the model's mask buffer, which the next subtract rewrites, so a caller that
    // wants to keep a mask must clone it.
    foreground = vibe_->getMask();
    // The empty kernel means a 3 x 3 rectangle, so specks smaller than that vanish.
    cv::morphologyEx(foreground, foreground, cv::MORPH_OPEN, cv::Mat());
}
