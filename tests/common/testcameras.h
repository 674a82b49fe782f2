#pragma once

// Camera records of the tests: as the client's camera list holds them, and
// as the fake portal hands them out.

#include <QJsonObject>
#include <QString>

// A camera of the client's list: its id and name, its live link when one is
// given, and any further members.
inline QJsonObject cameraRecord(int cameraId, const QString& name, const QString& link = QString(),
                                const QJsonObject& extra = QJsonObject())
{
    QJsonObject record{{"CameraID", cameraId}, {"Name", name}};
    if (!link.isEmpty())
        record.insert("PermanentLink", link);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// A camera of the fake portal's list: getTranslationURL answers `streamUrl`
// for it.
inline QJsonObject portalCamera(int cameraId, const QString& streamUrl)
{
    return QJsonObject{{"CameraID", cameraId}, {"StreamURL", streamUrl}};
}
