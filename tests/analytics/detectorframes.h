#pragma once

// Frames for the detectors that draw boxes: black pictures of a size, the
// picture a list of boxes should give, and a comparison that says where two
// pictures differ.

#include <QList>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace detectorframes {

inline cv::Mat blackFrame(int width, int height)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
}

// Outlines from corner to corner (QRect's left/top and right/bottom taken as
// the two corners), lines 3 pixels wide.
inline cv::Mat boxesFrame(int width, int height, const QList<QRect>& boxes, const cv::Scalar& colour)
{
    cv::Mat frame = blackFrame(width, height);
    for (const QRect& box : boxes)
        cv::rectangle(frame, cv::Point(box.left(), box.top()), cv::Point(box.right(), box.bottom()), colour, 3,
                      cv::LINE_8);
    return frame;
}

inline int differingPixels(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1));
}

inline bool isBlack(const cv::Mat& frame)
{
    return cv::countNonZero(frame.reshape(1)) == 0;
}

inline QString pixel(const cv::Mat& frame, int x, int y)
{
    const cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
    return QString("%1,%2,%3").arg(p[0]).arg(p[1]).arg(p[2]);
}

// Corner to corner, inclusive.
inline QRect corners(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

} // namespace detectorframes
