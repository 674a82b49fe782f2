#include "analyticsdetectors.h"

#include "audiodetector.h"
#include "firedetector.h"
#include "sabotagedetector.h"
#include "videoanalyticsdetector.h"

void registerAnalyticsDetectors()
{
    VideoAnalyticsDetector::setDetectorCreator(4, [] { return new SabotageDetector; });
    VideoAnalyticsDetector::setDetectorCreator(5, [] { return new FireDetector; });
    VideoAnalyticsDetector::setDetectorCreator(6, [] { return new AudioDetector; });
}
