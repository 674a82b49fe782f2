#pragma once

// Makes the analytics detectors of this library known to
// VideoAnalyticsDetector::createDetector. Called once at start-up, on the
// GUI thread, before the first camera opens.
void registerAnalyticsDetectors();
