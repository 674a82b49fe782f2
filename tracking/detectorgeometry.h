#pragma once

// Positions of the portal's analytics records and module settings: percent
// (0 to 100) of the frame width (x) and height (y), truncated to pixels.

#include "percentbox.h"

#include <QJsonArray>
#include <QJsonValue>

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

namespace detectorgeometry {

// A number truncated toward zero, held inside the int range.
inline int truncated(double value)
{
    if (!(value == value))
        return 0;
    return int(std::max(-2.0e9, std::min(2.0e9, value)));
}

// [x, y] pairs of percent as frame pixels; a pair that is not an array of
// numbers gives 0 for what is missing.
inline std::vector<cv::Point> toPixels(const QJsonArray& pairs, int columns, int rows)
{
    std::vector<cv::Point> points;
    points.reserve(size_t(pairs.size()));
    for (const QJsonValue& value : pairs) {
        const QJsonArray pair = value.toArray();
        points.emplace_back(percentbox::toPixels(pair.at(0).toDouble(0), columns),
                            percentbox::toPixels(pair.at(1).toDouble(0), rows));
    }
    return points;
}

// A frame the drawing code may draw on.
inline bool drawable(const cv::Mat* frame)
{
    return frame && !frame->empty() && frame->dims == 2 && frame->depth() == CV_8U;
}

} // namespace detectorgeometry
