#pragma once

// What the tests of the main window's players grid share: a clean start
// (settings and camera pages) and waiting for the grid's stream connections.

#include "camerapages.h"
#include "camerascreen.h"
#include "fixtures.h"
#include "streamserver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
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

// Cameras 1..count named "Камера N", without sound, all showing the
// server's "live.flv" and "archive.flv" (live and archive).
inline QJsonArray streamCameras(const StreamServer& server, int count)
{
    QJsonArray cameras;
    for (int id = 1; id <= count; ++id) {
        cameras.append(QJsonObject{{"CameraID", id},
                                   {"Name", QString("Камера %1").arg(id)},
                                   {"Sound", 0},
                                   {"StreamURL", server.url("live.flv")},
                                   {"LightStreamURL", server.url("live.flv")},
                                   {"ArchiveURL", server.url("archive.flv")}});
    }
    return cameras;
}

// Both settings stores and the camera pages, as a first start finds them.
inline void resetState()
{
    resetWindowState();
}

// Every stream connection of the grid is up and no other is left over
// (players retired by a rebuild are deleted on the way).
inline bool streamsSettle(const StreamServer& server, int expected, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    const auto reached = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return server.activeClients() == expected;
    };
    while (QTest::qWaitFor(reached, int(qMax<qint64>(1, ms - timer.elapsed())))) {
        QTest::qWait(600); // time passes: the count must stay
        if (server.activeClients() == expected)
            return true;
        if (timer.elapsed() >= ms)
            break;
    }
    qWarning() << "active stream clients" << server.activeClients() << "expected" << expected;
    return false;
}

} // namespace gridtest
