#pragma once

// What the grid tests share: a demo-like portal whose cameras are streamed
// by the paced stream server (main and light links of every camera, one
// archive clip), the portal's record of what the client asked for, and a
// main window opened on a first start.

#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "streamserver.h"

#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class GridFixture : public QObject
{
protected:
    static constexpr int kCameraCount = 16;

    QTemporaryDir media;
    StreamServer server;
    fakeportal::FakePortal portal;
    int connectionsBefore = 0;

    static void resetState() { gridtest::resetState(); }

    // Before each case: settings and pages as on a first start, the
    // portal's record empty, no stream left open.
    bool freshCase()
    {
        resetState();
        portal.clearRequests();
        return streamsSettle(0);
    }

    static QList<FFmpegPlayer*> players(MainWindow& window) { return window.gridPlayers(); }

    static QList<int> cameraIDs(MainWindow& window)
    {
        QList<int> ids;
        for (FFmpegPlayer* player : players(window))
            ids << player->getCameraID();
        return ids;
    }

    // The push button at `position` of the grid-preset bar.
    static QPushButton* gridButton(MainWindow& window, int position)
    {
        auto* bar = window.findChild<QWidget*>("grid-bar");
        if (!bar || !bar->layout() || position >= bar->layout()->count())
            return nullptr;
        return qobject_cast<QPushButton*>(bar->layout()->itemAt(position)->widget());
    }

    // Players that exist anywhere in the program (retired ones included
    // until their deferred deletion has run).
    static int livingPlayers()
    {
        int count = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<FFmpegPlayer*>(widget))
                ++count;
        }
        return count;
    }

    QList<fakeportal::Request> translationRequests() const { return portal.requests("/api/getTranslationURL"); }

    // The stream requests of one camera since the record was last cleared.
    QList<fakeportal::Request> translationRequests(int cameraID) const
    {
        QList<fakeportal::Request> own;
        for (const fakeportal::Request& r : translationRequests()) {
            if (r.field("CameraID").toInt() == cameraID)
                own << r;
        }
        return own;
    }

    bool streamsSettle(int expected, int ms = 15000) { return gridtest::streamsSettle(server, expected, ms); }

    // A first start shows the one-camera grid; then the wanted grid button is
    // clicked with the requests and connections of the start behind.
    std::unique_ptr<MainWindow> openWindow(int gridButtonIndex)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        window->show();
        if (!streamsSettle(1))
            return nullptr;
        portal.clearRequests();
        connectionsBefore = server.totalConnections();
        if (gridButtonIndex != 0)
            gridButton(*window, gridButtonIndex)->click();
        return window;
    }

    // Media, the stream server and the portal with kCameraCount cameras;
    // logs in. Call from initTestCase.
    void startServers()
    {
        QVERIFY(media.isValid());
        const fixtures::Media main = gridtest::media(320, 240, 4);
        const fixtures::Media light = gridtest::media(160, 120, 4);
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("main.flv"), main, &log), qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("light.flv"), light, &log), qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("archive.flv"), light, &log), qPrintable(log));

        QJsonArray cameras;
        for (int id = 1; id <= kCameraCount; ++id) {
            QVERIFY(server.addFile(QString("cam%1.flv").arg(id), media.filePath("main.flv")));
            QVERIFY(server.addFile(QString("cam%1-light.flv").arg(id), media.filePath("light.flv")));
        }
        QVERIFY(server.addFile("archive.flv", media.filePath("archive.flv")));
        QVERIFY(server.listen());
        for (int id = 1; id <= kCameraCount; ++id) {
            // No permanent links: every stream is asked of the portal, which
            // records whether the main or the light stream was wanted.
            cameras.append(QJsonObject{{"CameraID", id},
                                       {"Name", QString("Камера %1").arg(id)},
                                       {"Sound", id % 3 == 0 ? 1 : 0},
                                       {"LightStream", 1},
                                       {"StreamURL", server.url(QString("cam%1.flv").arg(id))},
                                       {"LightStreamURL", server.url(QString("cam%1-light.flv").arg(id))},
                                       {"ArchiveURL", server.url("archive.flv")}});
        }
        QVERIFY(portallogin::startAndLogIn(portal, cameras));
    }
};
