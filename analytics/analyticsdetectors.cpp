#include "analyticsdetectors.h"

#include "neuroscan.h"
#include "productdetection.h"
#include "spekcontrol.h"
#include "videoanalyticsdetector.h"

void registerAnalyticsDetectors()
{
    VideoAnalyticsDetector::setDetectorCreator(14, [] { return new ProductDetection; });
    VideoAnalyticsDetector::setDetectorCreator(15, [] { return new Neuroscan; });
    VideoAnalyticsDetector::setDetectorCreator(16, [] { return new SpekControl; });
}
