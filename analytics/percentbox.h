#pragma once

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Outlines of the boxes the portal's modules report as [left, top, width,
// height] in percent of the picture, drawn on the scaled RGB frame.
namespace percentbox {

// A percent position in pixels of a side of `size`, truncated toward zero;
// not a number gives 0. Values far outside the frame are held at a bound
// OpenCV can clip, so that a wild number in a report never reaches the int
// conversion or the drawing call as an overflow, even summed with another.
inline int toPixels(double percent, int size)
{
    const double pixels = percent / 100.0 * size;
    if (std::isnan(pixels))
        return 0;
    constexpr double bound = 1.0e6;
    return int(std::fmax(-bound, std::fmin(bound, pixels)));
}

// Draws the box `box` (exactly 4 numbers, a non-number reading 0) on
// `frame` in `colour` (R, G, B) with lines 3 pixels wide; anything else
// draws nothing. Never throws: the decoding thread calls it.
inline bool draw(cv::Mat* frame, const QJsonValue& box, const cv::Scalar& colour)
{
    if (!frame || frame->empty() || frame->type() != CV_8UC3 || !box.isArray())
        return false;
    const QJsonArray a = box.toArray();
    if (a.size() != 4)
        return false;
    const double left = a[0].toDouble(0), top = a[1].toDouble(0);
    const double width = a[2].toDouble(0), height = a[3].toDouble(0);
    const cv::Point from(toPixels(left, frame->cols), toPixels(top, frame->rows));
    const cv::Point to(toPixels(left + width, frame->cols), toPixels(top + height, frame->rows));
    try {
        cv::rectangle(*frame, from, to, colour, 3, cv::LINE_8, 0);
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

} // namespace percentbox
