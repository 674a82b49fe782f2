#pragma once

// The application settings store: the program's own state (window geometry,
// camera order, pages and profiles, light streams) and the administrator's
// tuning values (time-outs, TLS CA file, frame rates), in
// $XDG_CONFIG_HOME/Vantrel/Vantrel.conf. The client settings (login, server,
// player type, ...) are another store, read through Helper::getSettings.
//
// The store is read once and held (SettingsStore); any thread may call. The stored
// forms are those earlier versions wrote and other tools read: numbers and
// flags as the file holds them, JSON as indented text (or bytes where the key
// always held bytes). Reading never fails: a missing key, or a value that is
// not of the kind asked for, gives the caller's default.

#include <QByteArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "constants.h"
#include "settingsstore.h"

class AppSettings
{
public:
    // The stored value as it is, or `defaultValue` when the key is missing.
    static QVariant value(const QString& key, const QVariant& defaultValue = QVariant())
    {
        return SettingsStore::value(SettingsStore::Application, key, defaultValue);
    }

    // An integer, stored as a number or as its text.
    static int intValue(const QString& key, int defaultValue)
    {
        bool ok = false;
        const int number = value(key).toInt(&ok);
        return ok ? number : defaultValue;
    }

    // A flag: a stored bool ("true"/"false" in the file) or an integer text
    // ("0"/"1"; any other integer counts as set).
    static bool boolValue(const QString& key, bool defaultValue)
    {
        const QVariant stored = value(key);
        if (!stored.isValid())
            return defaultValue;
        if (stored.userType() == QMetaType::Bool)
            return stored.toBool();
        bool ok = false;
        const int number = stored.toInt(&ok);
        if (ok)
            return number != 0;
        const QString text = stored.toString().trimmed().toLower();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        return defaultValue;
    }

    static QString text(const QString& key, const QString& defaultValue = QString())
    {
        const QVariant stored = value(key);
        return stored.isValid() ? stored.toString() : defaultValue;
    }

    // A JSON document stored as text or as bytes (@ByteArray in the file); a
    // null document when the key is missing or its value is no JSON.
    static QJsonDocument json(const QString& key)
    {
        const QVariant stored = value(key);
        if (!stored.isValid())
            return QJsonDocument();
        const QByteArray bytes =
            stored.userType() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
        return QJsonDocument::fromJson(bytes);
    }

    static void setValue(const QString& key, const QVariant& value)
    {
        SettingsStore::setValue(SettingsStore::Application, key, value);
    }

    // Writes `document` as indented text.
    static void setJson(const QString& key, const QJsonDocument& document)
    {
        setValue(key, QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
    }

    static void remove(const QString& key) { SettingsStore::remove(SettingsStore::Application, key); }
};
