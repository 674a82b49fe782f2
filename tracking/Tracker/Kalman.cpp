/*
 * Smooths the position of one track with a four-state OpenCV filter. The constructor fixes the
 * matrices for a step of dt and starts at the given point with zero velocity. Each Update then
 * moves the model on by one step, so it has to run once per step, with a measurement or without.
 */
#include "Kalman.h"

#include <cmath>

OTKalmanFilter::OTKalmanFilter(cv::Point2f position, float dt, float accelNoiseMag)
    : kalman(std::make_unique<cv::KalmanFilter>(4, 2, 0, CV_32F))
    , timeStep(dt)
    , lastPosition(position)
{
    kalman->transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, dt, 0,
                                                         0, 1, 0, dt,
                                                         0, 0, 1, 0,
                                                         0, 0, 0, 1);
    kalman->statePre = (cv::Mat_<float>(4, 1) << position.x, position.y, 0, 0);
    kalman->statePost = (cv::Mat_<float>(4, 1) << position.x, position.y, 0, 0);
    cv::setIdentity(kalman->measurementMatrix);

    // Noise of a random acceleration during one step, which shifts the position by dt²/2 and the
    // velocity by dt; the terms are products of these two. With dt = 0.2, q4 is 0.0004, q3 0.004
    // and q2 0.04.
    const float q4 = static_cast<float>(std::pow(dt, 4.0) / 4.0);
    const float q3 = static_cast<float>(std::pow(dt, 3.0) / 2.0);
    const float q2 = static_cast<float>(std::pow(dt, 2.0));
    kalman->processNoiseCov = (cv::Mat_<float>(4, 4) << q4, 0, q3, 0,
                                                        0, q4, 0, q3,
                                                        q3, 0, q2, 0,
                                                        0, q3, 0, q2);
    kalman->processNoiseCov *= accelNoiseMag;

    cv::setIdentity(kalman->measurementNoiseCov, cv::Scalar::all(0.1));
    cv::setIdentity(kalman->errorCovPost, cv::Scalar::all(0.1));
}

cv::Point2f OTKalmanFilter::Update(cv::Point2f measurement, bool useMeasurement)
{
    const cv::Mat prediction = kalman->predict();
    cv::Mat_<float> z(2, 1);
    if (useMeasurement) {
        z(0) = measurement.x;
        z(1) = measurement.y;
    } else {
        // The prediction as its own measurement leaves no residual, so the position coasts on at
        // the last velocity.
        z(0) = prediction.at<float>(0);
        z(1) = prediction.at<float>(1);
    }
    const cv::Mat estimate = kalman->correct(z);
    lastPosition = cv::Point2f(estimate.at<float>(0), estimate.at<float>(1));
    return lastPosition;
}
