#include "translationurl.h"

#include "apiclient.h"

#include <QJsonObject>

QString fetchTranslationUrl(int cameraId, const QDateTime& dateTime, const QString& format, bool isLightStream,
                            double speed, QString& error, bool reverse)
{
    return APIClient::getTranslationURL(cameraId, dateTime, 0, format, isLightStream, speed, error, reverse);
}

QString cameraLiveLink(const QJsonArray& cameras, int cameraId, bool isLightStream)
{
    for (const QJsonValue& value : cameras) {
        const QJsonObject record = value.toObject();
        if (record.value("CameraID").toInt() == cameraId)
            return record.value(isLightStream ? "LightPermanentLink" : "PermanentLink").toString();
    }
    return QString();
}
