#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

#include "cameralist.h"
#include "constants.h"

// Camera device type of an intercom.
constexpr int IntercomDeviceType = CameraList::intercomDeviceType;

// Process-wide helpers: settings stores, the in-memory log, password
// scrambling and camera grouping. Never instantiated.
class Helper : public QObject
{
    Q_OBJECT
public:
    // Client settings (organisation APP_NAME, no application name).
    static bool getSettings(const QString& key, bool defaultValue);
    static QString getSettings(const QString& key, const QString& defaultValue);
    static QString getSettings(const QString& key, const char* defaultValue)
    {
        return getSettings(key, QString::fromUtf8(defaultValue));
    }
    // An integer kept as its decimal text: text that is no integer, or one
    // beyond the range of int, reads 0.
    static int getSettings(const QString& key, int defaultValue);
    static void setSettings(const QString& key, bool value);
    static void setSettings(const QString& key, const QString& value);
    static void setSettings(const QString& key, const char* value)
    {
        setSettings(key, QString::fromUtf8(value));
    }

    // Reads a key of the read-only machine settings file.
    static QString getMachineSetting(const QString& key);

    // In-memory log: the last 500 lines.
    static void logMessage(const QString& message);

    // Replaces the record of `cameraId` in the array of detector settings
    // records stored under `settingsName` (application settings); an empty
    // `settings` removes it. GUI thread.
    static void setCameraAnalyticsSettings(int cameraId, const QString& settingsName, QJsonObject settings);
    static QStringList logSnapshot();
    static constexpr int maxLogLines = 500;

    // Password scrambling; the same call unscrambles.
    static QString XOR(const QString& text, const QString& key);
    // The installation's scrambling key, or "" when none is usable.
    static QString scramblingKey();
    // Where the key is read from; tests point it elsewhere.
    static void setScramblingKeyFile(const QString& path);

    // Stored form of a saved password (client setting `password`, the
    // passwords of the users list) and back. Both give "" for an empty
    // password and for an empty key: without a key nothing is stored.
    static QString scramblePassword(const QString& password, const QString& key);
    static QString unscramblePassword(const QString& stored, const QString& key);
    // Marks the stored form of a password whose scrambled bytes are not UTF-8.
    static const QString scrambledBytesPrefix;

    // Pid file written while the main window runs.
    static void setPid(const QString& path);
    static void resetPid(const QString& path);

    static void parseCameras(const QJsonArray& cameras, QMap<QString, QList<int>>& groups,
                             QList<int>& ungrouped);
    static bool checkCameraAccountGroup(const QJsonObject& camera, const QString& name);
    static bool isIntercomCamera(const QJsonObject& camera);
    static bool isPlaySoundCamerasAvalible(const QJsonArray& cameras);

    // Modal warning box with one "OK" button (widgets library).
    static void showNotification(const QString& title, const QString& text);

    static int bufferedVideoFrameCount;
    static int decoderType;
    static bool useLocalAnalytics;
    static QStringList logMessages;
    static QMutex logMessagesMutex;
};

// Time prefix for developer traces: "HH:mm:ss.zzz message ".
QString strDebugMessage(const QString& message);
