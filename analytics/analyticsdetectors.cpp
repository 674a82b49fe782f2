#include "analyticsdetectors.h"

#include "videoanalyticsdetector.h"

void registerAnalyticsDetectors()
{
}
