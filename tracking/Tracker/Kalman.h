#pragma once

// Constant-velocity motion model of one track: state (x, y, vx, vy),
// measurement (x, y).

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include <memory>

class OTKalmanFilter
{
public:
    OTKalmanFilter(cv::Point2f position, float dt, float accelNoiseMag);

    // Predicts one step and corrects with the measurement, or with the
    // prediction itself when there is none; returns the corrected position.
    cv::Point2f Update(cv::Point2f measurement, bool useMeasurement);

private:
    std::unique_ptr<cv::KalmanFilter> kalman;
    float timeStep;
    cv::Point2f lastPosition;
};
