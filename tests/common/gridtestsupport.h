#pragma once

// What the tests of the main window's players grid share: a clean start
// (settings and camera pages) and waiting for the grid's stream connections.

#include "apiclient.h"
#include "camerascreen.h"
#include "constants.h"
#include "fakeportal.h"
#include "fixtures.h"
#include "streamserver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

namespace gridtest {

// A short H.264+AAC test clip of this size.
inline fixtures::Media media(int width, int height, double seconds)
{
    fixtures::Media clip;
    clip.width = width;
    clip.height = height;
    clip.seconds = seconds;
    return clip;
}

// Starts the portal with these cameras and logs in as its "operator".
inline bool startPortalAndLogin(fakeportal::FakePortal& portal, const QJsonArray& cameras)
{
    if (!portal.start())
        return false;
    portal.addUser("operator", "secret", QJsonObject{{"IsSensorMode", 0}});
    portal.state().insert("cameras", cameras);
    APIClient::setServerAddress(portal.address());
    QString error;
    if (!APIClient::login("operator", "secret", error)) {
        qWarning() << "login:" << error;
        return false;
    }
    return true;
}

// Both settings stores and the camera pages, as a first start finds them.
inline void resetState()
{
    QSettings(APP_ORGANIZATION_NAME, APP_NAME).clear();
    QSettings(APP_NAME, "").clear();
    qDeleteAll(CameraScreen::screens);
    CameraScreen::screens.clear();
    CameraScreen::currentIndex = -1;
    CameraScreen::cameras = QJsonArray();
}

// Every stream connection of the grid is up and no other is left over
// (players retired by a rebuild are deleted on the way).
inline bool streamsSettle(const StreamServer& server, int expected, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(100);
        if (server.activeClients() == expected) {
            QTest::qWait(600);   // and stays so
            if (server.activeClients() == expected)
                return true;
        }
    }
    qWarning() << "active stream clients" << server.activeClients() << "expected" << expected;
    return false;
}

} // namespace gridtest
