#include "trackingdetectors.h"

#include "crossinglinedetector.h"
#include "queuedetector.h"
#include "zoneactivitydetector.h"

void registerTrackingDetectors()
{
    VideoAnalyticsDetector::setDetectorCreator(1, [] { return new CrossingLineDetector; });
    VideoAnalyticsDetector::setDetectorCreator(2, [] { return new QueueDetector; });
    VideoAnalyticsDetector::setDetectorCreator(3, [] { return new ZoneActivityDetector; });
}
