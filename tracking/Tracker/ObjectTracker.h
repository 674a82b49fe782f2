#pragma once

// Multi-target tracker: one Kalman-filtered track per moving object, matched
// to the frame's detections by least total distance, and a counter of tracks
// that cross two detection lines in the same sense.

#include "Kalman.h"

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

struct ObjectTrackerParams {
    float dt;
    float accelNoiseMag;
    float distThres;
    size_t maxSkippedFrames;
    size_t maxTraceLength;
};

struct Track {
    Track(size_t id, cv::Point2f center, cv::Rect rect, float dt, float accelNoiseMag);

    size_t trackID;
    size_t skippedFrames = 0;
    cv::Point2f center;
    cv::Rect rect;
    int sign1 = 0;
    int sign2 = 0;
    int crossCounter = 0;
    // 0 none, 1 in, 2 out; set for the frame of the crossing only.
    int direction = 0;
    OTKalmanFilter kalman;
};

class ObjectTracker
{
public:
    enum DistType { DistCenters = 0, DistRects = 1 };

    explicit ObjectTracker(ObjectTrackerParams params);

    void SetDetectionLine(cv::Point a1, cv::Point b1, cv::Point a2, cv::Point b2);
    void Update(const std::vector<cv::Point2f>& centers, const std::vector<cv::Rect>& rects,
                DistType type);

    const std::vector<std::unique_ptr<Track>>& Tracks() const { return tracks; }

private:
    void AddTrack(cv::Point2f center, cv::Rect rect);

    std::vector<std::unique_ptr<Track>> tracks;
    float dt;
    float accelNoiseMag;
    float distThres;
    size_t maxSkippedFrames;
    size_t maxTraceLength;
    size_t nextTrackID = 0;
    bool linesSet = false;
    cv::Point line1A, line1B, line2A, line2B;
};
