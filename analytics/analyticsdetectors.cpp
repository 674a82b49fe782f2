/*
 * Fills the table by which VideoAnalyticsDetector creates detectors, tying the type numbers 4 to
 * 16 to functions that build the matching class. Registration itself builds no detector; a
 * function makes a new one when it is called. This is the one place here that has to know the
 * concrete classes, so a new type needs its include and its line in this function.
 */
#include "analyticsdetectors.h"

#include "abandonedobjectsdetector.h"
#include "activityindexerdetector.h"
#include "audiodetector.h"
#include "facedetector.h"
#include "facerecognizer.h"
#include "firedetector.h"
#include "neuroscan.h"
#include "platerecognizer.h"
#include "productdetection.h"
#include "sabotagedetector.h"
#include "spekcontrol.h"
#include "videoanalyticsdetector.h"

void registerAnalyticsDetectors()
{
    // The functions capture nothing and keep no pointer to what they build, so the object belongs
    // to whoever calls them.
    VideoAnalyticsDetector::setDetectorCreator(4, [] { return new SabotageDetector; });
    VideoAnalyticsDetector::setDetectorCreator(5, [] { return new FireDetector; });
    VideoAnalyticsDetector::setDetectorCreator(6, [] { return new AudioDetector; });
    // A number must agree with the class's getDetectorType(), which returns 7 for this class and 9
    // for AbandonedObjectsDetector.
    VideoAnalyticsDetector::setDetectorCreator(7, [] { return new ActivityIndexerDetector; });
    VideoAnalyticsDetector::setDetectorCreator(8, [] { return new FaceDetector; });
    VideoAnalyticsDetector::setDetectorCreator(9, [] { return new AbandonedObjectsDetector; });
    VideoAnalyticsDetector::setDetectorCreator(10, [] { return new PlateRecognizer; });
    VideoAnalyticsDetector::setDetectorCreator(11, [] { return new PlateRecognizerSlow; });
    VideoAnalyticsDetector::setDetectorCreator(12, [] { return new FaceRecognizer; });
    VideoAnalyticsDetector::setDetectorCreator(13, [] { return new FaceRecognizerWithDemographics; });
    VideoAnalyticsDetector::setDetectorCreator(14, [] { return new ProductDetection; });
    VideoAnalyticsDetector::setDetectorCreator(15, [] { return new Neuroscan; });
    VideoAnalyticsDetector::setDetectorCreator(16, [] { return new SpekControl; });
}
