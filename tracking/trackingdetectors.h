#pragma once

// Makes the line-crossing (1), queue (2) and zone activity (3) detectors
// known to VideoAnalyticsDetector::createDetector. Once at start-up, on the
// GUI thread.
void registerTrackingDetectors();
