#pragma once

// Both settings stores as a test sees them: read and written directly, so
// that a test looks at the stored form and not at what the program's own
// accessors make of it. The stores live in the test's private home
// (testenv::isolate).

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "constants.h"
#include "helper.h"
#include "testenv.h"

namespace testsettings {

// The application settings ($XDG_CONFIG_HOME/Vantrel/Vantrel.conf).
inline QVariant app(const QString& key)
{
    return QSettings(APP_ORGANIZATION_NAME, APP_NAME).value(key);
}

inline void setApp(const QString& key, const QVariant& value)
{
    QSettings(APP_ORGANIZATION_NAME, APP_NAME).setValue(key, value);
}

inline void removeApp(const QString& key)
{
    QSettings(APP_ORGANIZATION_NAME, APP_NAME).remove(key);
}

// An application setting that holds a JSON array as text; empty when it
// holds none.
inline QJsonArray appArray(const QString& key)
{
    return QJsonDocument::fromJson(app(key).toString().toUtf8()).array();
}

// An array in the text form the program stores JSON in (indented).
inline QString jsonText(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// The client settings ($XDG_CONFIG_HOME/Vantrel.conf).
inline QVariant client(const QString& key)
{
    return QSettings(APP_NAME, "").value(key);
}

inline void setClient(const QString& key, const QVariant& value)
{
    QSettings(APP_NAME, "").setValue(key, value);
}

inline void removeClient(const QString& key)
{
    QSettings(APP_NAME, "").remove(key);
}

inline void clearApp()
{
    QSettings(APP_ORGANIZATION_NAME, APP_NAME).clear();
}

inline void clearClient()
{
    QSettings(APP_NAME, "").clear();
}

// Empties both stores.
inline void clearAll()
{
    clearApp();
    clearClient();
}

// A scrambling key in the test's home, so that saved passwords are stored
// (the login dialog's format); false when it cannot be written.
inline bool useScramblingKey()
{
    QFile key(testenv::isolate() + "/scramble.key");
    if (!key.open(QIODevice::WriteOnly))
        return false;
    key.write("k3yK3y99");
    key.close();
    Helper::setScramblingKeyFile(key.fileName());
    return true;
}

} // namespace testsettings
