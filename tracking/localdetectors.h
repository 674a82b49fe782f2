#pragma once

// The three local detectors a stream thread can own. They hold the values the
// player reads (counters, zone, debug flag); the measurement itself is added
// with the tracking analytics.

#include <QList>
#include <QVariantList>
#include <opencv2/core.hpp>
#include <vector>

#include "videoanalyticsdetector.h"

class LocalDetectorBase : public VideoAnalyticsDetector
{
    Q_OBJECT
public:
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
};

class CrossingLineDetector : public LocalDetectorBase
{
    Q_OBJECT
public:
    CrossingLineDetector() = default;
    int getDetectorType() override { return 1; }
    void getCounters(long& in, long& out) const
    {
        in = inCounter;
        out = outCounter;
    }
    void setCounters(long& in, long& out)
    {
        inCounter = in;
        outCounter = out;
    }
    // [A.x, A.y, B.x, B.y] of line 1 and line 2, as fractions of the image.
    QList<QList<double>> getDetectionLines() const { return lines; }

private:
    long inCounter = 0;
    long outCounter = 0;
    QList<QList<double>> lines{{0, 0, 0, 0}, {0, 0, 0, 0}};
};

class QueueDetector : public LocalDetectorBase
{
    Q_OBJECT
public:
    QueueDetector() = default;
    int getDetectorType() override { return 2; }
    double getPercentage() const { return percentage; }
    double getAvgPeopleCounter() const { return avgPeople; }
    double getPeopleCounter() const { return people; }
    std::vector<std::vector<double>> getRelativeSelectedArea() const { return area; }
    bool isDebugEnabled() const { return debug; }
    void enableDebug(bool on);

private:
    double percentage = 0;
    double avgPeople = 0;
    double people = 0;
    std::vector<std::vector<double>> area;
    bool debug = false;
};

class ZoneActivityDetector : public LocalDetectorBase
{
    Q_OBJECT
public:
    ZoneActivityDetector() = default;
    int getDetectorType() override { return 3; }
    static QList<cv::Scalar> areaColors;
};
