#pragma once

#include <QDateTime>
#include <QString>

// The portal's stream address for a camera: live (null time) or from the
// archive at `dateTime` and `speed` (played backwards with `reverse`).
// Returns "" with an error text on failure.
// The one place where the stream threads reach the portal client.
QString fetchTranslationUrl(int cameraId, const QDateTime& dateTime, const QString& format, bool isLightStream,
                            double speed, QString& error, bool reverse = false);
