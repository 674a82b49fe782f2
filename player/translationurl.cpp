/*
 * Passes a stream address request on to the portal client, with a fixed 0 as third argument.
 */
#include "translationurl.h"

#include "apiclient.h"

QString fetchTranslationUrl(int cameraId, const QDateTime& dateTime, const QString& format, bool isLightStream,
                            double speed, QString& error, bool reverse)
{
    return APIClient::getTranslationURL(cameraId, dateTime, 0, format, isLightStream, speed, error, reverse);
}
