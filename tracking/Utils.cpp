/*
 * Supplies the geometry and drawing around detection lines. getSign and DetectionLine::draw must
 * agree on orientation: the arrow points to the side where getSign gives 1, and swapping the two
 * end points turns both round.
 */
#include "Utils.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

const std::vector<cv::Scalar> Colors = {
    cv::Scalar(255, 0, 0),     cv::Scalar(0, 255, 0),     cv::Scalar(0, 0, 255),
    cv::Scalar(255, 255, 0),   cv::Scalar(0, 255, 255),   cv::Scalar(255, 0, 255),
    cv::Scalar(255, 127, 255), cv::Scalar(127, 0, 255),   cv::Scalar(127, 0, 127),
    cv::Scalar(127, 127, 127),
};

// The sign of a cross product. For a = (0, 0), b = (0, 10) and p = (5, 3) it is 5 * 10 - 3 * 0 =
// 50, so the result is 1. Zero is never returned, which lets callers use 0 for a side not yet
// known.
int getSign(const cv::Point& a, const cv::Point& b, const cv::Point& p)
{
    const int c = (p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x);
    return c > 0 ? 1 : -1;
}

void DetectionLine::draw(cv::Mat& frame) const
{
    const cv::Scalar colour(0, 0, 255);
    cv::circle(frame, A, 4, colour, 2, cv::LINE_8);
    cv::circle(frame, B, 4, colour, 2, cv::LINE_8);
    cv::line(frame, A, B, colour, 2, cv::LINE_8);

    const cv::Point middle(A.x + (B.x - A.x) / 2, A.y + (B.y - A.y) / 2);
    cv::circle(frame, middle, 4, colour, 2, cv::LINE_8);

    // (dy, dx) is perpendicular to A->B. For A = (0, 0) and B = (0, 10) the arrow runs 30 pixels
    // towards larger x.
    const double dy = B.y - A.y;
    const double dx = A.x - B.x;
    const double length = std::sqrt(dy * dy + dx * dx);
    if (length == 0)
        return; // both points in one place: there is no side to point to
    const cv::Point arrow(middle.x + static_cast<int>(dy / length * 30),
                          middle.y + static_cast<int>(dx / length * 30));
    cv::line(frame, middle, arrow, colour, 2, cv::LINE_8);
}

void drawObjectsAndTrack(cv::Mat& frame, const std::vector<CrossingLineEvent>& events,
                         std::map<size_t, std::vector<cv::Point>>& trajectories)
{
    for (const CrossingLineEvent& event : events) {
        const cv::Scalar& colour = Colors[event.trackID % Colors.size()];
        cv::rectangle(frame, event.rect, colour, 1, cv::LINE_8);
        cv::circle(frame, event.center, 3, cv::Scalar(255, 255, 0), 2);
        // operator[] inserts the missing entry, which is why the map cannot be const.
        const std::vector<cv::Point>& trajectory = trajectories[event.trackID];
        for (size_t i = 1; i < trajectory.size(); ++i)
            cv::line(frame, trajectory[i - 1], trajectory[i], colour, 2);
    }
}
