#pragma once

// Fixtures and the stream server shared by the stream thread tests.

#include <QFile>
#include <QTemporaryDir>

#include "fixtures.h"
#include "helper.h"
#include "playertestutil.h"
#include "streamserver.h"
#include "testsettings.h"

class StreamTestBase : public QObject
{
    Q_OBJECT
protected:
    QTemporaryDir dir;
    std::unique_ptr<StreamServer> server;

    QString path(const QString& name) const { return dir.filePath(name); }

    void make(const QString& name, const fixtures::Media& media)
    {
        QString log;
        QVERIFY2(fixtures::makeMedia(path(name), media, &log), qPrintable(log));
    }

    // Makes every fixture and starts the stream server serving them.
    void prepareFixtures()
    {
        QVERIFY(dir.isValid());
        QString log;
        fixtures::Media h264;
        make("h264.flv", h264);
        fixtures::Media odd;
        odd.width = 321;
        odd.height = 241;
        odd.audio = false;
        make("odd.flv", odd);
        fixtures::Media h265;
        h265.video = fixtures::Media::Video::H265;
        h265.seconds = 10; // not looped: long enough for the pace check
        make("h265.ts", h265);
        fixtures::Media wide;
        wide.width = 192;
        wide.height = 108;
        wide.audio = false;
        make("wide.flv", wide);
        fixtures::Media shortClip;
        shortClip.seconds = 2;
        make("short.flv", shortClip);
        // A still picture (colour bars) for checking the zoom window.
        QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=4", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", "-qp", "0",
                                      "-pix_fmt", "yuv444p", "-f", "flv", path("bars.flv")},
                                     &log),
                 qPrintable(log));

        // Two clips joined: the second of another picture size, its
        // timestamps starting again from the beginning (3 s back).
        fixtures::Media first;
        first.seconds = 3;
        first.audio = false;
        make("part1.ts", first);
        fixtures::Media second = first;
        second.width = 160;
        second.height = 120;
        make("part2.ts", second);
        {
            // Byte by byte, as a camera that restarts its encoder would send it.
            QFile joined(path("joined.ts"));
            QVERIFY(joined.open(QIODevice::WriteOnly));
            for (const char* part : {"part1.ts", "part2.ts"}) {
                QFile f(path(part));
                QVERIFY(f.open(QIODevice::ReadOnly));
                joined.write(f.readAll());
            }
        }

        server = std::make_unique<StreamServer>();
        QVERIFY(server->addFile("joined.ts", path("joined.ts"), StreamServer::Mode::PacedTs));
        QVERIFY(server->addFile("h264.flv", path("h264.flv")));
        QVERIFY(server->addFile("odd.flv", path("odd.flv")));
        QVERIFY(server->addFile("wide.flv", path("wide.flv")));
        QVERIFY(server->addFile("bars.flv", path("bars.flv")));
        QVERIFY(server->addFile("short.flv", path("short.flv"), StreamServer::Mode::PacedFlv, false));
        QVERIFY(server->addFile("h265.ts", path("h265.ts"), StreamServer::Mode::PacedTs));
        QVERIFY(server->listen());
    }

    // Puts back what a test may have changed.
    void resetAfterTest()
    {
        FFmpegThread::setTranslationUrlFunction({});
        testsettings::removeApp("OpenInputTimeout");
        testsettings::removeApp("TlsCaFile");
        Helper::setSettings("show-fps", false);
        Helper::setSettings("HttpProxy", "");
        testsettings::removeApp("FrameIndexFreq");
        testsettings::removeApp("DisableKeyFramesOnly");
        Helper::bufferedVideoFrameCount = 0;
        if (server) {
            server->setBehaviour(StreamServer::Behaviour::Serve);
            server->setPaused(false);
            server->setCutAfterMs(0);
        }
    }
};
