#pragma once

// Every settings key of the program, named once with its store and default.
//
// A handle is a key plus a default; get() and set() go through the store's
// accessor (AppSettings for the application settings, Helper::getSettings /
// setSettings for the client settings), so the stored names and forms are
// exactly those the program always wrote: operators' files keep working.
// Keys are never translated.
//
// Where one key is read with different defaults on purpose, each default has
// its own handle, marked SharedKey::OtherDefault (a test checks that no other
// key is named twice in one store). A default known only at run time (a
// screen's size, the session's scheme) is given to getOr() at the call.
// Keys built at run time (per camera, per detector type) have a function
// here that builds them.

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <vector>

#include "appsettings.h"
#include "constants.h"
#include "helper.h"

namespace settingkeys {

enum class Store { App, Client, AppName, Machine };

// Whether another handle names the same key in the same store with another default.
enum class SharedKey { No, OtherDefault };

struct KeyEntry {
    Store store;
    QString key;
    SharedKey shared;
};

// The handles declared below (not those built at run time).
inline std::vector<KeyEntry>& declaredKeys()
{
    static std::vector<KeyEntry> keys;
    return keys;
}

namespace detail {

class Handle
{
public:
    const QString& key() const { return name; }

protected:
    // A handle of this header: listed for the key check.
    Handle(Store store, const char* key, SharedKey shared) : name(QString::fromLatin1(key))
    {
        declaredKeys().push_back({store, name, shared});
    }
    // A handle whose key is built at run time.
    explicit Handle(const QString& key) : name(key) {}

private:
    QString name;
};

} // namespace detail

// ----------------------------------------------------------------- handle types

// Application settings ($XDG_CONFIG_HOME/Vantrel/Vantrel.conf), an int, a
// flag or a text (AppSettings::intValue / boolValue / text).
template <typename T>
class AppSetting : public detail::Handle
{
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_same_v<T, QString>,
                  "AppSetting holds an int, a bool or a QString");

public:
    AppSetting(const char* key, T defaultValue, SharedKey shared = SharedKey::No)
        : Handle(Store::App, key, shared), fallback(std::move(defaultValue))
    {
    }
    AppSetting(const QString& key, T defaultValue) : Handle(key), fallback(std::move(defaultValue)) {}

    const T& defaultValue() const { return fallback; }

    T get() const
    {
        if constexpr (std::is_same_v<T, int>)
            return AppSettings::intValue(key(), fallback);
        else if constexpr (std::is_same_v<T, bool>)
            return AppSettings::boolValue(key(), fallback);
        else
            return AppSettings::text(key(), fallback);
    }
    void set(const T& value) const { AppSettings::setValue(key(), value); }
    void remove() const { AppSettings::remove(key()); }

private:
    T fallback;
};

// Application settings: a JSON document, written as indented text.
class AppJsonSetting : public detail::Handle
{
public:
    explicit AppJsonSetting(const char* key) : Handle(Store::App, key, SharedKey::No) {}
    explicit AppJsonSetting(const QString& key) : Handle(key) {}

    // A null document when the key is missing or holds no JSON.
    QJsonDocument get() const { return AppSettings::json(key()); }
    // The stored text as it is ("" when missing).
    QString text() const { return AppSettings::text(key(), QString()); }
    void set(const QJsonDocument& document) const { AppSettings::setJson(key(), document); }
    // For the keys that always held the JSON as bytes (@ByteArray in the file).
    void setBytes(const QByteArray& json) const { AppSettings::setValue(key(), json); }
    void remove() const { AppSettings::remove(key()); }
};

// Application settings: a value kept in Qt's own form (geometry as a
// rectangle or as the bytes of saveGeometry); its default depends on the
// screen, so the caller gives it.
class AppValueSetting : public detail::Handle
{
public:
    explicit AppValueSetting(const char* key) : Handle(Store::App, key, SharedKey::No) {}

    QVariant getOr(const QVariant& fallback) const { return AppSettings::value(key(), fallback); }
    QVariant get() const { return getOr(QVariant()); }
    void set(const QVariant& value) const { AppSettings::setValue(key(), value); }
};

// Client settings ($XDG_CONFIG_HOME/Vantrel.conf), a bool, an int or a text
// (Helper::getSettings). A bool is written as "true"/"false"; an int as its
// decimal text and read back as QString::toInt reads it (text that is no
// integer, or one beyond the range of int, reads 0; a missing key gives the
// default). The "0"/"1" flags of this store are ClientFlagSetting below.
template <typename T>
class ClientSetting : public detail::Handle
{
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, bool> || std::is_same_v<T, QString>,
                  "ClientSetting holds an int, a bool or a QString");

public:
    ClientSetting(const char* key, T defaultValue, SharedKey shared = SharedKey::No)
        : Handle(Store::Client, key, shared), fallback(std::move(defaultValue))
    {
    }
    ClientSetting(const QString& key, T defaultValue) : Handle(key), fallback(std::move(defaultValue)) {}

    const T& defaultValue() const { return fallback; }

    T get() const { return getOr(fallback); }
    // With a default known only at run time.
    T getOr(const T& runTimeDefault) const { return Helper::getSettings(key(), runTimeDefault); }
    void set(const T& value) const
    {
        if constexpr (std::is_same_v<T, int>)
            Helper::setSettings(key(), QString::number(value));
        else
            Helper::setSettings(key(), value);
    }

private:
    T fallback;
};

// The store named after the running application: the client settings unless
// the machine settings file renames the application (AppName). Read only.
class AppNameIntSetting : public detail::Handle
{
public:
    AppNameIntSetting(const char* key, int defaultValue)
        : Handle(Store::AppName, key, SharedKey::No), fallback(defaultValue)
    {
    }
    int get() const
    {
        QSettings settings(QCoreApplication::applicationName(), QString());
        return settings.value(key(), fallback).toInt();
    }

private:
    int fallback;
};

// Which stored numbers set a flag. The program writes 1 and 0 only; for the
// other numbers an operator's file may hold, each flag keeps the test the
// program has always applied to it. Text that is no number reads 0.
enum class SetWhen {
    One,      // exactly 1: "2", "-1" and "true" leave it unset
    NonZero,  // any number but 0
    Positive, // a number above 0
};

constexpr bool isSet(int number, SetWhen rule)
{
    switch (rule) {
    case SetWhen::One:
        return number == 1;
    case SetWhen::NonZero:
        return number != 0;
    case SetWhen::Positive:
        return number > 0;
    }
    return false;
}

// A flag kept as the number 1 or 0 by an int handle of its store (the client
// store writes the text "1"/"0", the application store the number); read as
// that int and tested with the flag's rule. A missing key gives the default.
template <typename Number>
class FlagSetting
{
public:
    FlagSetting(const char* key, bool defaultValue, SetWhen rule)
        : number(key, defaultValue ? 1 : 0), rule(rule)
    {
    }

    const QString& key() const { return number.key(); }

    bool get() const { return isSet(number.get(), rule); }
    void set(bool on) const { number.set(on ? 1 : 0); }

private:
    Number number;
    SetWhen rule;
};

using ClientFlagSetting = FlagSetting<ClientSetting<int>>;
using AppFlagSetting = FlagSetting<AppSetting<int>>;
using AppNameFlagSetting = FlagSetting<AppNameIntSetting>;

// Client settings: a count kept as its decimal text, read as a number (text
// that is no number reads 0) and cut to a whole count.
class ClientCountSetting : public detail::Handle
{
public:
    explicit ClientCountSetting(const QString& key) : Handle(key) {}

    qint64 get() const
    {
        const double value = Helper::getSettings(key(), QString("0")).toDouble();
        return qint64(std::max(-9.0e18, std::min(9.0e18, value)));
    }
    void set(qint64 count) const { Helper::setSettings(key(), QString::number(count)); }
};

// The read-only machine settings file (Helper::getMachineSetting); "" when missing.
class MachineSetting : public detail::Handle
{
public:
    explicit MachineSetting(const char* key) : Handle(Store::Machine, key, SharedKey::No) {}
    QString get() const { return Helper::getMachineSetting(key()); }
};

// ----------------------------------------------------------------- machine settings

inline const MachineSetting appName{"AppName"};
inline const MachineSetting appServer{"AppServer"};

// ----------------------------------------------------------------- client settings

// Start-up and login.
inline const ClientSetting<QString> httpProxy{"HttpProxy", ""};
inline const ClientSetting<QString> pidFilePath{"PidFilePath", ""};
// The login form shows the stored server, else the default portal
// (getOr(APIClient::demoServerAddress)); the automatic login reads "" here.
inline const ClientSetting<QString> server{"server", "", SharedKey::OtherDefault};
// The sync button of the login dialog opens this server when none is stored.
inline const ClientSetting<QString> serverForSync{"server", "127.0.0.1", SharedKey::OtherDefault};
// Default: the session's scheme (getOr).
inline const ClientSetting<QString> serverScheme{"serverScheme", ""};
inline const ClientSetting<QString> login{"login", ""};
inline const ClientSetting<QString> password{"password", ""}; // scrambled
inline const ClientSetting<QString> users{"users", ""};       // JSON array as indented text
inline const ClientSetting<bool> rememberPassword{"RememberPassword", true};
inline const ClientSetting<bool> onExit{"onexit", false};
inline const ClientFlagSetting autoLoginIsControlled{"AutoLoginIsControlled", false, SetWhen::One};
// The login dialog logs in by itself on 1 only; the settings dialog shows and
// writes the same.
inline const ClientFlagSetting autoLoginIsEnabled{"AutoLoginIsEnabled", false, SetWhen::One};
inline const ClientFlagSetting isLoginServerHidden{"IsLoginServerHidden", false, SetWhen::One};
inline const ClientFlagSetting isLoginPasswordResetHidden{"IsLoginPasswordResetHidden", false, SetWhen::One};
inline const ClientFlagSetting isLoginCloseHidden{"IsLoginCloseHidden", false, SetWhen::One};
inline const ClientFlagSetting isLocalRegistrator{"IsLocalRegistrator", false, SetWhen::One};
inline const ClientSetting<QString> appLogo{"applogo", ""};

// Main window and screens.
inline const ClientSetting<bool> useCatTree{"use-cat-tree", false};
inline const ClientSetting<bool> keepRatio{"ratio", false};
// The main window opens full screen at start on 1 only; the settings dialog
// shows and writes the same.
inline const ClientFlagSetting fullscreenIsEnabled{"FullscreenIsEnabled", false, SetWhen::One};
inline const ClientFlagSetting updateUserActivity{"updateUserActivity", true, SetWhen::One};
inline const ClientSetting<int> tourInterval{"TourInterval", 0}; // seconds; 0 or less: no tour
inline const ClientFlagSetting tourSorting{"TourSorting", false, SetWhen::NonZero};
inline const ClientFlagSetting adminDebugMode{"adminDebugMode", false, SetWhen::NonZero};
inline const ClientSetting<int> vaServerListenPort{"VAServerListenPort", 0}; // 0: no share server
inline const ClientSetting<QString> vaServerListenAddress{"VAServerListenAddress", "127.0.0.1"};
inline const ClientSetting<int> vaServerSendIntervalMs{"VAServerSendIntervalMs", 1000};
inline const ClientSetting<QString> vaServerConnectHost{"VAServerConnectHost", ""};

// Archive panel, settings dialog, events and the alarm screen.
inline const ClientSetting<bool> isButtonHelpVisible{"IsButtonHelpVisible", true};
inline const ClientSetting<bool> isButtonLogExportVisible{"IsButtonLogExportVisible", false};
inline const ClientSetting<bool> isButtonMapVisible{"IsButtonMapVisible", true};
inline const ClientSetting<bool> isButtonEventVisible{"IsButtonEventVisible", true};
inline const ClientSetting<bool> backgroundTimelineOn{"backgroundTimelineOn", false};
inline const ClientSetting<bool> showEvents{"ShowEvents", false};
inline const ClientSetting<bool> eventNotification{"event-notification", false};
inline const ClientSetting<bool> logEnabled{"LogEnabled", false};
inline const ClientSetting<QString> logPath{"LogPath", ""};
inline const ClientFlagSetting warningScreenIsEnabled{"WarningScreenIsEnabled", false, SetWhen::One};
inline const ClientSetting<QString> warningScreenCameraIds{"WarningScreenCameraIDs", ""};  // JSON array as text
inline const ClientSetting<int> warningScreenActualTime{"WarningScreenActualTime", 30};
inline const ClientFlagSetting warningScreenIsSound{"WarningScreenIsSound", true, SetWhen::NonZero};

// Player.
inline const ClientSetting<int> playerType{"player-type", 0}; // 0: the FFmpeg reader, else the own reader
inline const ClientSetting<bool> showFps{"show-fps", false};
inline const ClientSetting<bool> audio{"audio", false};
inline const ClientSetting<int> cameraInactivityReconnectTimeout{"CameraInactivityReconnectTimeout", 0};
// Analytics results drawn over the video: the analytics dialog and the
// player's analytics owner (whether it builds the camera's detectors, at
// every open) read it unset when missing ...
inline const ClientSetting<bool> showVa{"ShowVA", false, SharedKey::OtherDefault};
// ... while the player starts the analytics event feed when it is missing.
inline const ClientSetting<bool> showVaForFeed{"ShowVA", true, SharedKey::OtherDefault};

// Local tracking.
inline const ClientSetting<int> lastQueueDetectorDebugCameraId{"LastQueueDetectorDebugCameraID", 0}; // 0: none

// The counts of the visitor counter of one camera.
inline ClientCountSetting crossingLineIn(int cameraId)
{
    return ClientCountSetting(QString("CrossingLine.In.%1").arg(cameraId));
}
inline ClientCountSetting crossingLineOut(int cameraId)
{
    return ClientCountSetting(QString("CrossingLine.Out.%1").arg(cameraId));
}

// ----------------------------------------------------------------- application-name store

inline const AppNameFlagSetting ignoreSensorMode{"IgnoreSensorMode", false, SetWhen::NonZero};

// ----------------------------------------------------------------- application settings

// Main window, grids, screens and profiles.
inline const AppValueSetting mainWindowGeometry{"MainWindowGeometry"}; // QRect
inline const AppSetting<bool> mainWindowIsMaximized{"MainWindowIsMaximized", true};
inline const AppValueSetting previewWindowGeometry{"previewWindowGeometry"}; // saveGeometry() bytes
inline const AppSetting<QString> lastGridButton{"LastGridButton", "[\":/images/4x4_3x3.png\", 4, 4, 3, 3]"};
inline const AppJsonSetting cameraOrder{"Cameras"};
inline const AppJsonSetting lightStreams{"LightStreams"}; // bytes
inline const AppJsonSetting cameraScreens{"CameraScreens"};
inline const AppJsonSetting screenProfiles{"ScreenProfiles"};
inline const AppSetting<int> currentScreenProfileIndex{"CurrentScreenProfilesIndex", -1};
inline const AppJsonSetting objectGridIndexes{"ObjectGridIndexes2"};

// Archive panel and player.
inline const AppFlagSetting hideTimer{"HideTimer", false, SetWhen::Positive}; // hides the date line and clock
inline const AppSetting<bool> hideMapButton{"HideMapButton", false};
inline const AppFlagSetting showCameraNamesInFullscreen{"ShowCameraNamesInFullscreen", false, SetWhen::Positive};
inline const AppSetting<int> demoModeTimeout{"DemoModeTimeout", 60}; // seconds
inline const AppSetting<int> frameIndexFreq{"FrameIndexFreq", 1};
inline const AppFlagSetting disableKeyFramesOnly{"DisableKeyFramesOnly", false, SetWhen::One};
inline const AppSetting<int> openInputTimeout{"OpenInputTimeout", 25}; // seconds
inline const AppSetting<QString> tlsCaFile{"TlsCaFile", ""};

// Downloads.
inline const AppSetting<QString> watermarkImage{"WatermarkImage", ""};
inline const AppFlagSetting downloadMp4Only{"DownloadMp4Only", false, SetWhen::NonZero};
inline const AppFlagSetting disableDownloadDialog{"DisableDownloadDialog", false, SetWhen::One};
inline const AppJsonSetting downloads{"Downloads"};
inline const AppSetting<QString> downloadsPath{"DownloadsPath", ""};
inline const AppValueSetting downloadManagerGeometry{"DownloadManagerGeometry"}; // QRect

inline constexpr int detectorTypeCount = 16;

// The detector settings records (a JSON array of one record per camera) of
// the analytics detector type 1..16; "" for another type.
inline QString detectorSettingsKey(int type)
{
    static const char* const names[] = {
        "CrossingLineDetectorSettings",
        "QueueDetectionDetectorSettings",
        "ZoneActivityDetectorSettings",
        "SabotageDetectionDetectorSettings",
        "FireAndSmokeDetectionDetectorSettings",
        "LoudSoundDetectionDetectorSettings",
        "ActivityIndexerDetectorSettings",
        "FaceDetectionDetectorSettings",
        "AbandonedObjectsDetection",
        "PlateDetection",
        "PlateDetectionSlow",
        "FaceRecognition",
        "FaceRecognitionWithDemographics",
        "ProductDetection",
        "Neuroscan",
        "SpekControl",
    };
    static_assert(std::size(names) == detectorTypeCount);
    if (type < 1 || type > detectorTypeCount)
        return QString();
    return QString::fromLatin1(names[type - 1]);
}

inline AppJsonSetting detectorSettings(int type)
{
    return AppJsonSetting(detectorSettingsKey(type));
}

} // namespace settingkeys
