#pragma once

// What the main window tests share: a fake portal with a logged-in operator,
// settings and camera pages reset between cases, and a look into the window.

#include "apiclient.h"
#include "camerascreen.h"
#include "constants.h"
#include "fakeportal.h"
#include "helper.h"
#include "mainwindow.h"

#include <QJsonDocument>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace fixture {

inline QJsonObject camera(int id, const QString& name, const QJsonObject& extra = QJsonObject())
{
    QJsonObject record{{"CameraID", id},
                       {"Name", name},
                       {"PermanentLink", QString("rtmp://video.example/live/%1?token=SECRET%1").arg(id)},
                       {"LightPermanentLink", QString("rtmp://video.example/light/%1?token=SECRET%1").arg(id)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QJsonArray cameras(const QList<int>& ids)
{
    QJsonArray list;
    for (int id : ids)
        list.append(camera(id, QString("Камера %1").arg(id)));
    return list;
}

inline QList<int> ids(const QJsonArray& cameras)
{
    QList<int> list;
    for (const QJsonValue& value : cameras)
        list << value.toObject().value("CameraID").toInt();
    return list;
}

inline QVariant app(const QString& key)
{
    QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
    return settings.value(key);
}

inline void setApp(const QString& key, const QVariant& value)
{
    QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
    settings.setValue(key, value);
}

inline QString indented(const QJsonArray& array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

// Everything a run leaves behind: both settings stores and the pages.
inline void resetState()
{
    QSettings(APP_ORGANIZATION_NAME, APP_NAME).clear();
    QSettings(APP_NAME, "").clear();
    CameraScreen::screens.clear();
    CameraScreen::currentIndex = -1;
    CameraScreen::cameras = QJsonArray();
}

// Starts the portal and logs in as `login` (password "secret").
inline bool loginTo(fakeportal::FakePortal& portal, const QString& login)
{
    APIClient::setServerAddress(portal.address());
    QString error;
    return APIClient::login(login, "secret", error);
}

// The push buttons of a layout, in layout order.
inline QList<QPushButton*> buttonsOf(QLayout* layout)
{
    QList<QPushButton*> buttons;
    if (!layout)
        return buttons;
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            buttons << button;
    }
    return buttons;
}

} // namespace fixture
