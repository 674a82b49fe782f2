/*
 * Translates a portal camera record into the value a player is given, and derives plainer variants
 * from it. The functions return new values and leave their source unchanged.
 */
#include "camerastream.h"

CameraStream CameraStream::fromRecord(const QJsonObject& record)
{
    CameraStream stream;
    stream.cameraId = CameraList::idOf(record);
    stream.title = record.value("Name").toString();
    stream.mainLink = record.value("PermanentLink").toString();
    stream.lightLink = record.value("LightPermanentLink").toString();
    stream.isPTZ = record.value("PTZ").toInt() != 0;
    stream.devices = record.value("Devices").toArray();
    // A missing "Sound" means on, while a present value that is not a number reads as 0 and means
    // off.
    stream.isSound = !record.contains("Sound") || record.value("Sound").toInt() != 0;
    stream.isEditable = record.value("IsEditable").toInt() != 0;
    stream.analytics = record.value("Analytics").toObject();
    return stream;
}

bool CameraStream::playsLightStream(std::optional<bool> operatorChoice, bool cellDefault) const
{
    if (!analytics.value("Modules").toArray().isEmpty())
        return false;
    return operatorChoice.value_or(cellDefault);
}

CameraStream CameraStream::fromList(const CameraList& cameras, int cameraId)
{
    if (cameras.contains(cameraId))
        return fromRecord(cameras.find(cameraId));
    // Going through fromRecord applies its defaults, so an unlisted camera has empty links but
    // sound on.
    return fromRecord(QJsonObject{{"CameraID", cameraId}});
}

CameraStream CameraStream::bare() const
{
    CameraStream stream = *this;
    stream.isMultiScreen = false;
    stream.isPTZ = false;
    stream.devices = QJsonArray();
    stream.isSound = false;
    stream.analytics = QJsonObject();
    return stream;
}

CameraStream CameraStream::bareFullScreen() const
{
    CameraStream stream = bare();
    // bare() has already emptied the analytics, so the result comes from the false default: the
    // main stream.
    stream.isLightStream = stream.playsLightStream(std::nullopt, false);
    stream.isFullscreen = true;
    return stream;
}
