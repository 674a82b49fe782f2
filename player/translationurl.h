#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QString>

// The portal's stream address for a camera: live (null time) or from the
// archive at `dateTime` and `speed` (played backwards with `reverse`).
// Returns "" with an error text on failure.
// The one place where the stream threads reach the portal client.
QString fetchTranslationUrl(int cameraId, const QDateTime& dateTime, const QString& format, bool isLightStream,
                            double speed, QString& error, bool reverse = false);

// The camera's own live link in a list of camera records: the light or the
// main permanent link of the record with `cameraId`; "" when the camera is
// not listed or has no such link (then the portal is asked).
QString cameraLiveLink(const QJsonArray& cameras, int cameraId, bool isLightStream);
