#pragma once

// Drawing of tracks and detection lines, and the side test of the crossing
// counter. Colours are channel triples in the order of the picture drawn on.

#include <opencv2/core.hpp>

#include <map>
#include <vector>

struct CrossingLineEvent {
    cv::Point center;
    cv::Rect rect;
    size_t trackID = 0;
    // 0 none, 1 both lines crossed towards their arrows (in), 2 against them (out).
    int direction = 0;
};

struct DetectionLine {
    cv::Point A;
    cv::Point B;
    bool hasA = false;
    bool hasB = false;

    void draw(cv::Mat& frame) const;
};

// Track colours, indexed by track number modulo 10.
extern const std::vector<cv::Scalar> Colors;

// +1 when p lies left of the directed line a->b in picture coordinates (the
// side its drawn arrow points to), -1 otherwise, on the line included.
int getSign(const cv::Point& a, const cv::Point& b, const cv::Point& p);

// Boxes, centres and trajectories of the events; a track without a trajectory
// gets an empty one.
void drawObjectsAndTrack(cv::Mat& frame, const std::vector<CrossingLineEvent>& events,
                         std::map<size_t, std::vector<cv::Point>>& trajectories);
