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

// A box as a report gives it: left, top, width and height in percent.
struct Box {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// `value` as a box when it is an array of exactly 4 elements (a non-number
// reading 0); false for anything else.
inline bool readExact(const QJsonValue& value, Box* box)
{
    if (!value.isArray())
        return false;
    const QJsonArray a = value.toArray();
    if (a.size() != 4)
        return false;
    *box = Box{a[0].toDouble(0), a[1].toDouble(0), a[2].toDouble(0), a[3].toDouble(0)};
    return true;
}

// `value` as a box whatever it is: its first 4 elements, a missing element
// or a non-number reading 0 (anything but an array is 4 zeros).
inline Box readLoose(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    const auto at = [&a](int i) { return i < a.size() ? a[i].toDouble(0) : 0.0; };
    return Box{at(0), at(1), at(2), at(3)};
}

// Draws `box` on `frame` (8-bit, three channels) in `colour` (R, G, B) with
// lines 3 pixels wide. Never throws: the decoding thread calls it.
inline bool draw(cv::Mat* frame, const Box& box, const cv::Scalar& colour)
{
    if (!frame || frame->empty() || frame->type() != CV_8UC3)
        return false;
    const cv::Point from(toPixels(box.left, frame->cols), toPixels(box.top, frame->rows));
    const cv::Point to(toPixels(box.left + box.width, frame->cols), toPixels(box.top + box.height, frame->rows));
    try {
        cv::rectangle(*frame, from, to, colour, 3, cv::LINE_8, 0);
    } catch (const cv::Exception&) {
        return false;
    }
    return true;
}

// Draws the box `box` (exactly 4 numbers, a non-number reading 0) on
// `frame` as above; anything else draws nothing.
inline bool draw(cv::Mat* frame, const QJsonValue& box, const cv::Scalar& colour)
{
    Box read;
    return frame && !frame->empty() && frame->type() == CV_8UC3 && readExact(box, &read)
           && draw(frame, read, colour);
}

} // namespace percentbox
