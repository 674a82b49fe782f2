#pragma once

// What the main window tests share: camera records with links, the
// application settings, and a look into the window.

#include "camerapages.h"
#include "helper.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "testcameras.h"
#include "testsettings.h"

#include <QJsonDocument>
#include <QKeySequence>
#include <QLayout>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace fixture {

// A camera with main and light links that carry access tokens.
inline QJsonObject camera(int id, const QString& name, const QJsonObject& extra = QJsonObject())
{
    QJsonObject members{{"LightPermanentLink", QString("rtmp://video.example/light/%1?token=SECRET%1").arg(id)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        members.insert(it.key(), it.value());
    return cameraRecord(id, name, QString("rtmp://video.example/live/%1?token=SECRET%1").arg(id), members);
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

inline QList<int> ids(const CameraList& cameras)
{
    return cameras.ids();
}

using testsettings::app;
using testsettings::appArray;
using testsettings::jsonText;
using testsettings::setApp;

// What a button shows: its text with "&&" shown as "&"; empty when a
// single "&" would make a shortcut of the letter after it (shown underlined).
inline QString shownText(const QAbstractButton* button)
{
    const QString text = button->text();
    if (!QKeySequence::mnemonic(text).isEmpty())
        return QString();
    return QString(text).replace("&&", "&");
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
