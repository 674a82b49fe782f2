/*
 * Defines the shared area colours and saves which camera has queue debugging on.
 */
#include "localdetectors.h"

#include "helper.h"

QList<cv::Scalar> ZoneActivityDetector::areaColors;

void QueueDetector::enableDebug(bool on)
{
    debug = on;
    Helper::setSettings("LastQueueDetectorDebugCameraID", QString::number(on ? cameraId : 0));
}
