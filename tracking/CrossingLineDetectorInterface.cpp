/*
 * Chains the detector to the tracker: the boxes and centres found in a frame feed the tracker, and
 * each of its tracks is then copied into one event. The detector sets itself up from the first
 * frame it is given.
 */
#include "CrossingLineDetectorInterface.h"

CrossingLineDetectorInterface::CrossingLineDetectorInterface()
    : tracker(ObjectTrackerParams{0.2f, 0.5f, 110.0f, 10, 50})
{
}

void CrossingLineDetectorInterface::Init(cv::Size minObjectSize)
{
    detector.SetMinObjectSize(minObjectSize);
}

void CrossingLineDetectorInterface::SetDetectionLines(cv::Point a1, cv::Point b1, cv::Point a2,
                                                      cv::Point b2)
{
    tracker.SetDetectionLine(a1, b1, a2, b2);
}

void CrossingLineDetectorInterface::Update(cv::Mat& frame, std::vector<CrossingLineEvent>& events)
{
    const std::vector<cv::Point2f>& centers = detector.Detect(frame);
    tracker.Update(centers, detector.GetDetects(), ObjectTracker::DistCenters);

    events.clear();
    for (const auto& track : tracker.Tracks()) {
        CrossingLineEvent event;
        event.center = cv::Point(cvRound(track->center.x), cvRound(track->center.y));
        const int halfWidth = track->rect.width / 2;
        const int halfHeight = track->rect.height / 2;
        // The box is rebuilt around the track's centre with integer halves and the corner is cut
        // to whole pixels: centre x 10.6 and width 5 give 10.6 - 2 = 8.6, so the left edge is 8.
        event.rect = cv::Rect(static_cast<int>(track->center.x - float(halfWidth)),
                              static_cast<int>(track->center.y - float(halfHeight)),
                              track->rect.width, track->rect.height);
        event.trackID = track->trackID;
        event.direction = track->direction;
        events.push_back(event);
    }
}
