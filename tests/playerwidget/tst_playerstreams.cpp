// Players against the paced stream server and the fake portal: a 2x2 grid
// playing four streams, reconnection after the server went away (with the
// back-off on a shortened clock), the hourly reopen, the speed change of an
// archive player, digital zoom, the camera tour, prompt closes, nothing of a
// closed stream reaching its player, and the failure sentence shown from the
// first failed open (both readers).

#include <QClipboard>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>

#include "apiclient.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "helper.h"
#include "h265thread.h"
#include "mainwindow.h"
#include "playerbuttons.h"
#include "playertestsupport.h"
#include "portallogin.h"
#include "portaltime.h"
#include "streamerror.h"
#include "streamserver.h"
#include "testenv.h"

class TestPlayerStreams : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<StreamServer> server;
    MainWindow* window = nullptr;
    QJsonArray cameras;

    std::unique_ptr<StreamServer> makeServer(quint16 port = 0)
    {
        auto s = std::make_unique<StreamServer>();
        for (const QString name : {"cam1.flv", "cam2.flv", "cam3.flv", "cam4.flv"})
            s->addFile(name, dir.filePath("h264.flv"));
        s->addFile("archive.flv", dir.filePath("h264.flv"));
        if (!s->listen(port))
            return nullptr;
        return s;
    }

    // Camera `id` with the links of its record in the window's list, as the
    // window hands it out, and otherwise only the flags given here.
    CameraStream camera(int id, const QString& title, bool multi = false) const
    {
        const CameraStream listed = CameraStream::fromList(window->getCameras(), id);
        CameraStream stream;
        stream.cameraId = id;
        stream.title = title;
        stream.mainLink = listed.mainLink;
        stream.lightLink = listed.lightLink;
        stream.isMultiScreen = multi;
        return stream;
    }

    void openLive(FFmpegPlayer* player, int id, bool multi = false)
    {
        player->open(camera(id, QString("Камера %1").arg(id), multi), QDateTime(), 1.0);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(APP_NAME);
        QVERIFY(dir.isValid());
        fixtures::Media media;
        media.seconds = 4;
        media.audio = false;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("h264.flv"), media, &log), qPrintable(log));
        server = makeServer();
        QVERIFY(server);
        for (int id = 1; id <= 4; ++id)
            cameras.append(cameraRecord(id, QString("Камера %1").arg(id), server->url(QString("cam%1.flv").arg(id))));
        window = new MainWindow;
        window->setCameras(cameras);
    }

    void cleanupTestCase()
    {
        delete window;
        server.reset();
    }

    void cleanup()
    {
        FFmpegThread::setTranslationUrlFunction({});
        FFmpegPlayer::setReconnectIntervalFunction({});
        Helper::setSettings("audio", false);
        if (server) {
            server->setBehaviour(StreamServer::Behaviour::Serve);
            server->setPaused(false);
        }
    }

    // Four players in a 2x2 grid each show their own stream.
    void gridOfFour()
    {
        QWidget grid;
        auto* layout = new QGridLayout(&grid);
        layout->setSpacing(2);
        QList<FFmpegPlayer*> players;
        for (int i = 0; i < 4; ++i) {
            auto* player = new FFmpegPlayer(window);
            layout->addWidget(player, i / 2, i % 2);
            players << player;
        }
        grid.resize(800, 600);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QList<std::shared_ptr<QSignalSpy>> started;
        for (int i = 0; i < 4; ++i) {
            started << std::make_shared<QSignalSpy>(players[i], &FFmpegPlayer::onStart);
            openLive(players[i], i + 1, true);
            QCOMPARE(labelText(players[i]), QString("Подключение..."));
        }
        for (int i = 0; i < 4; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(players[i]), 15000);
            QCOMPARE(started[i]->size(), 1);
            QCOMPARE(players[i]->getCameraID(), i + 1);
            const QSize picture = players[i]->getVideoLabel()->pixmap(Qt::ReturnByValue).size();
            QCOMPARE(picture, players[i]->getVideoLabel()->size() - QSize(2, 2));
        }
        // The frames keep coming: the label's picture is replaced.
        const qint64 key = players[0]->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
        QTRY_VERIFY(players[0]->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey() != key);
        QVERIFY(server->activeClients() >= 4);
        for (FFmpegPlayer* player : players)
            player->close();
        QTRY_COMPARE_WITH_TIMEOUT(server->activeClients(), 0, 5000);
    }

    // A player opened while hidden starts its stream when it is shown.
    void hiddenPlayerStartsOnShow()
    {
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        openLive(player.get(), 3);
        QTest::qWait(300); // time passes: a hidden player must not start meanwhile
        QVERIFY(player->getStreamThread());
        QVERIFY(!player->getStreamThread()->isRunning());
        QVERIFY(!labelHasPicture(player.get()));
        player->show();
        QVERIFY(player->getStreamThread()->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
    }

    // The client setting "player-type" chooses the stream reader at every
    // open: 0 the FFmpeg reader, anything else the own HTTP-FLV reader.
    void playerTypeChoosesReader()
    {
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        Helper::setSettings("player-type", "0");
        openLive(player.get(), 1);
        QVERIFY(player->getStreamThread());
        QVERIFY(!dynamic_cast<H265Thread*>(player->getStreamThread()));
        Helper::setSettings("player-type", "1");
        openLive(player.get(), 1);
        QVERIFY(dynamic_cast<H265Thread*>(player->getStreamThread()));
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        Helper::setSettings("player-type", "0");
        player->close();
    }

    // A camera with analytics modules plays its main stream even where the
    // grid chose its light stream, from the first open on; one without
    // modules plays the light stream chosen. Both player types.
    void analyticsCameraPlaysMainStream_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<bool>("modules");
        QTest::addColumn<QString>("expected");
        for (const QString type : {"0", "1"}) {
            QTest::newRow(qPrintable("modules, type " + type)) << type << true << "cam1.flv";
            QTest::newRow(qPrintable("no modules, type " + type)) << type << false << "cam2.flv";
        }
    }
    void analyticsCameraPlaysMainStream()
    {
        QFETCH(QString, playerType);
        QFETCH(bool, modules);
        QFETCH(QString, expected);
        Helper::setSettings("player-type", playerType);
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        CameraStream stream = camera(1, "Камера 1");
        stream.mainLink = server->url("cam1.flv");
        stream.lightLink = server->url("cam2.flv");
        if (modules)
            stream.analytics = QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "x"}}}}};
        stream.isLightStream = stream.playsLightStream(true, true);
        player->open(stream, QDateTime(), 1.0);
        QVERIFY(player->getStreamThread());
        QTRY_COMPARE_WITH_TIMEOUT(player->getStreamThread()->getPath(), server->url(expected), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        player->close();
        Helper::setSettings("player-type", "0");
    }

    // Sound: wanted by the setting and only in a single cell.
    void soundFollowsSettingAndGrid_data()
    {
        QTest::addColumn<bool>("audioSetting");
        QTest::addColumn<bool>("multi");
        QTest::addColumn<bool>("muted");
        QTest::newRow("single cell, sound on") << true << false << false;
        QTest::newRow("grid, sound on") << true << true << true;
        QTest::newRow("single cell, sound off") << false << false << true;
    }

    void soundFollowsSettingAndGrid()
    {
        QFETCH(bool, audioSetting);
        QFETCH(bool, multi);
        QFETCH(bool, muted);
        Helper::setSettings("audio", audioSetting);
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        openLive(player.get(), 1, multi);
        QPushButton* audio = nullptr;
        for (QPushButton* button : player->findChildren<QPushButton*>()) {
            if (button->styleSheet().contains("audio-button.png"))
                audio = button;
        }
        QVERIFY(audio);
        QCOMPARE(audio->isChecked(), muted);
        // A click on the button turns the sound over and stores the choice.
        audio->click();
        QCOMPARE(Helper::getSettings("audio", false), muted);
    }

    // Zoom by the panel's buttons and by the wheel, in steps of 0.5 within
    // 1.0 to 5.0, about the centre of the picture.
    void zoomSteps()
    {
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(402, 302);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        openLive(player.get(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        FFmpegThread* thread = player->getStreamThread();
        auto* zoom = player->findChild<ZoomButton*>();
        QCOMPARE(thread->getZoom(), 1.0);
        player->zoomButtonClicked(false);
        QCOMPARE(thread->getZoom(), 1.0);

        QList<QPushButton*> panel = zoom->popup->findChildren<QPushButton*>();
        QTest::mouseClick(panel[0], Qt::LeftButton); // plus
        QCOMPARE(thread->getZoom(), 1.5);
        QCOMPARE(zoom->text(), QString("x1.5"));
        QCOMPARE(thread->getXY(), QPoint(100, 75)); // the centre stays

        auto wheel = [&](int delta) {
            QWheelEvent event(QPointF(100, 100), player->mapToGlobal(QPoint(100, 100)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(player.get(), &event);
        };
        wheel(120);
        QCOMPARE(thread->getZoom(), 2.0);
        for (int i = 0; i < 10; ++i)
            wheel(120);
        QCOMPARE(thread->getZoom(), 5.0);
        QCOMPARE(zoom->text(), QString("x5.0"));
        wheel(-120);
        QCOMPARE(thread->getZoom(), 4.5);
        QTest::mouseClick(panel[1], Qt::LeftButton); // minus
        QCOMPARE(thread->getZoom(), 4.0);

        // A drag on the picture pans the zoomed picture with the mouse.
        const QPoint panBefore = thread->getXY();
        QTest::mousePress(player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
        QMouseEvent move(QEvent::MouseMove, QPointF(180, 90), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(player.get(), &move);
        QTest::mouseRelease(player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(180, 90));
        QCOMPARE(thread->getXY(), panBefore + QPoint(20, 10));

        // A resize puts the zoom back to 1.0.
        player->resize(300, 200);
        QCOMPARE(thread->getZoom(), 1.0);
        QCOMPARE(zoom->text(), QString("x1.0"));
    }

    // The server goes away: errors, the back-off on a shortened clock, the
    // retry text; when it comes back the picture returns and the count
    // starts again.
    void reconnectAfterServerLoss()
    {
        auto local = makeServer();
        QVERIFY(local);
        const quint16 port = local->port();
        QJsonArray records{cameraRecord(21, "Улица", local->url("cam1.flv"))};
        window->setCameras(records);
        IntervalRecorder intervals;
        intervals.install(100); // 1 s -> 10 ms, 60 s -> 600 ms; the hourly reopen stays an hour away

        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        QSignalSpy started(player.get(), &FFmpegPlayer::onStart);
        openLive(player.get(), 21);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        QCOMPARE(started.size(), 1);

        local.reset(); // the server is gone: the stream is cut, reopens are refused
        QTRY_VERIFY_WITH_TIMEOUT(player->getReconnectOnErrorAttempts() >= 11, 20000);
        QVERIFY2(labelText(player.get()).contains("Нажмите, чтобы повторить попытку"),
                 qPrintable(labelText(player.get())));
        QList<int> waits = intervals.take();
        QVERIFY(waits.size() >= 11);
        QCOMPARE(waits.mid(0, 11),
                 (QList<int>{1000, 2000, 3000, 5000, 5000, 5000, 30000, 30000, 30000, 30000, 60000}));

        local = makeServer(port);
        QVERIFY(local);
        QTRY_VERIFY_WITH_TIMEOUT(started.size() == 2, 15000);
        QCOMPARE(player->getReconnectOnErrorAttempts(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        intervals.take();

        // The next loss starts the back-off from the beginning.
        local->cutAll();
        QTRY_VERIFY_WITH_TIMEOUT(!intervals.waits.isEmpty(), 10000);
        QCOMPARE(intervals.take().first(), 1000);
        player->close();
        window->setCameras(cameras);
    }

    // A live camera that hangs: its server sends nothing more 5 s into each
    // connection and keeps it open. With default settings, within the stall
    // time-out the frozen picture gives way to the lost-connection sentence,
    // and the reopen one back-off step later moves the picture again. Beside
    // it, on the same server, an archive player left waiting (silent as at a
    // slow speed) and one the operator paused: neither is reopened.
    void stalledLiveStreamReopens_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("type 0") << "0";
        QTest::newRow("type 1") << "1";
    }
    void stalledLiveStreamReopens()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        StreamServer local;
        QVERIFY(local.addFile("cam.flv", dir.filePath("h264.flv")));
        local.setStallAfterMs(5000);
        QVERIFY(local.listen());
        window->setCameras(QJsonArray{cameraRecord(31, "Подъезд", local.url("cam.flv"))});
        FFmpegThread::setTranslationUrlFunction(
            [url = local.url("cam.flv")](int, const QDateTime&, const QString&, bool, double, QString&) {
                return url;
            });

        QWidget grid;
        auto* layout = new QGridLayout(&grid);
        auto* live = new FFmpegPlayer(window);
        auto* archive = new FFmpegPlayer(window);
        auto* paused = new FFmpegPlayer(window);
        layout->addWidget(live, 0, 0);
        layout->addWidget(archive, 0, 1);
        layout->addWidget(paused, 1, 0);
        grid.resize(640, 480);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QSignalSpy liveStarted(live, &FFmpegPlayer::onStart);
        openLive(live, 31);
        const QDateTime past = QDateTime::currentDateTime().addSecs(-600);
        archive->open(camera(31, "Архив"), past, 1.0);
        paused->open(camera(31, "Пауза"), past, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(live) && labelHasPicture(archive) && labelHasPicture(paused), 15000);
        // Each stream goes silent at most 5 s from now.
        QElapsedTimer sinceFirstPictures;
        sinceFirstPictures.start();
        paused->pause(); // the operator's pause
        QVERIFY(!paused->getStreamThread());
        const quint64 archiveThread = archive->getStreamThread()->getThreadID();
        const int connections = local.totalConnections();

        // The frozen picture is not shown as live longer than the bound.
        const int boundMs = 5000 + streamerror::liveStallTimeoutMs + 1500;
        QTRY_VERIFY_WITH_TIMEOUT(labelText(live).contains("Ошибка получения данных от сервера"), boundMs);
        qInfo("the stall was shown %lld ms after the first pictures", sinceFirstPictures.elapsed());
        QVERIFY(!labelHasPicture(live));
        QCOMPARE(liveStarted.size(), 1);

        // The reopen plays: the picture moves again.
        QTRY_COMPARE_WITH_TIMEOUT(liveStarted.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(live), 10000);
        const qint64 key = live->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
        QTRY_VERIFY(live->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey() != key);

        // Until well past the bound of their silence neither archive player
        // is reopened: the one connection since is the live reopen.
        const bool reopened = QTest::qWaitFor(
            [&] {
                return paused->getStreamThread() || !archive->getStreamThread() ||
                       archive->getStreamThread()->getThreadID() != archiveThread;
            },
            int(qMax<qint64>(0, boundMs + 1000 - sinceFirstPictures.elapsed())));
        QVERIFY(!reopened);
        QVERIFY(labelText(archive).isEmpty());
        QVERIFY(labelHasPicture(archive));
        QCOMPARE(local.totalConnections(), connections + 1);

        for (FFmpegPlayer* player : {live, archive, paused})
            player->close();
        window->setCameras(cameras);
        Helper::setSettings("player-type", "0");
    }

    // A live player reopens its stream on the hourly timer; an archive
    // player does not.
    void hourlyReopen()
    {
        IntervalRecorder intervals;
        intervals.install(1, 700); // the "hour" is 700 ms
        std::unique_ptr<FFmpegPlayer> live(new FFmpegPlayer(window));
        live->resize(160, 120);
        live->show();
        QVERIFY(QTest::qWaitForWindowExposed(live.get()));
        openLive(live.get(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(live.get()), 15000);
        const quint64 firstThread = live->getStreamThread()->getThreadID();
        QTRY_VERIFY_WITH_TIMEOUT(live->getStreamThread() && live->getStreamThread()->getThreadID() != firstThread,
                                 5000);
        // The reopen keeps the last picture until the new stream's frames.
        QVERIFY(labelHasPicture(live.get()));
        QTRY_VERIFY_WITH_TIMEOUT(intervals.hourly >= 3, 5000);
        live->close();

        fakeportal::FakePortal portal;
        QVERIFY(portallogin::startAndLogIn(portal, QJsonArray{portalCamera(3, server->url("archive.flv"))}));
        std::unique_ptr<FFmpegPlayer> archive(new FFmpegPlayer(window));
        archive->resize(160, 120);
        archive->show();
        archive->open(camera(3, "Архив"), QDateTime::currentDateTime().addSecs(-600), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(archive.get()), 15000);
        const quint64 archiveThread = archive->getStreamThread()->getThreadID();
        QTest::qWait(1600); // more than two "hours" pass without a reopen
        QCOMPARE(archive->getStreamThread()->getThreadID(), archiveThread);
        QCOMPARE(portal.count("/api/getTranslationURL"), 1);
    }

    // An archive player at speed 4: the position runs at four times the pace,
    // and a speed change reopens at the position reached.
    void archiveSpeedChange()
    {
        fakeportal::FakePortal portal;
        QVERIFY(portallogin::startAndLogIn(portal, QJsonArray{portalCamera(3, server->url("archive.flv"))}));

        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        const QDateTime opened = QDateTime::currentDateTime().addSecs(-3600);
        player->open(camera(3, "Архив"), opened, 4.0);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        // A position well past the start, so that the factor 4 shows.
        QTRY_VERIFY_WITH_TIMEOUT(player->getStreamThread()->getLastShownFramePts() > 500, 10000);
        const double pts = player->getStreamThread()->getLastShownFramePts();
        const QDateTime position = player->getCurrentTranslationDateTime();
        QVERIFY(pts > 0);
        QVERIFY(qAbs(opened.msecsTo(position) - qint64(pts * 4)) <= 200); // frames move on meanwhile

        const quint64 firstThread = player->getStreamThread()->getThreadID();
        player->setTranslationSpeed(2.0);
        QVERIFY(player->getStreamThread()->getThreadID() != firstThread);
        QCOMPARE(player->getSpeed(), 2.0);
        const qint64 movedOn = opened.msecsTo(player->getDateTime());
        QVERIFY2(movedOn >= qint64(pts * 4) && movedOn <= qint64(pts * 4) + 2000, qPrintable(QString::number(movedOn)));
        QCOMPARE(player->getOpenDateTime(), player->getDateTime());
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/getTranslationURL"), 2, 5000);
        const fakeportal::Request second = portal.requests("/api/getTranslationURL").at(1);
        QCOMPARE(second.field("Speed"), QString("2"));
        QCOMPARE(second.field("CameraID"), QString("3"));
        QVERIFY(second.field("TS") != portal.requests("/api/getTranslationURL").at(0).field("TS"));
        QTRY_VERIFY_WITH_TIMEOUT(player->getStreamThread()->getLastShownFramePts() > 0, 15000);

        // A live player continues as an archive player from the portal's
        // present, which here lies seven hours from this machine's clock.
        const QDateTime portalReading = QDateTime::currentDateTime().addSecs(7 * 3600);
        portal.state().insert("serverTime", portalReading.toString("yyyy-MM-dd HH:mm:ss"));
        portal.state().insert("timeOffset", -5 * 3600);
        QVERIFY(APIClient::getCurrentTime().isValid());
        QVERIFY(portaltime::isKnown());
        std::unique_ptr<FFmpegPlayer> live(new FFmpegPlayer(window));
        live->resize(160, 120);
        live->show();
        openLive(live.get(), 1);
        const int asked = portal.count("/api/getTranslationURL");
        live->setTranslationSpeed(2.0);
        const QDateTime from = live->getDateTime();
        QVERIFY(from.isValid());
        QVERIFY2(qAbs(portalReading.msecsTo(from)) < 5000, qPrintable(from.toString(Qt::ISODate)));
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/getTranslationURL"), asked + 1, 5000);
        const qint64 sentTs = portal.requests("/api/getTranslationURL").last().field("TS").toLongLong();
        QVERIFY(qAbs(sentTs - APIClient::tsText(portalReading).toLongLong()) < 5);
        portaltime::reset();
    }

    // Once a player has closed a stream, nothing that stream sent reaches
    // it, also what was already on its way: a reopen to another camera gets
    // no picture, error, start, end or failed open of the old stream, sent
    // as the old one was closed (from its own thread, as the stream sends).
    // The old thread, playing or waiting for data from a server gone
    // silent, goes away on its own after the close (both readers).
    void closedStreamNeverReachesThePlayer_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<bool>("silent");
        QTest::newRow("playing") << "0" << false;
        QTest::newRow("server silent, waiting in a read") << "0" << true;
        QTest::newRow("own reader, playing") << "1" << false;
        QTest::newRow("own reader, server silent") << "1" << true;
    }

    void closedStreamNeverReachesThePlayer()
    {
        QFETCH(QString, playerType);
        QFETCH(bool, silent);
        Helper::setSettings("player-type", playerType);
        IntervalRecorder intervals;
        intervals.install(1); // nominal waits: no reopen during the test
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        openLive(player.get(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        if (silent)
            server->setPaused(true);
        QPointer<FFmpegThread> old = player->getStreamThread();
        QVERIFY(old);

        // What the old stream sends just before the close, about the camera
        // the player is about to show.
        std::thread sender([stream = old.data()] {
            emit stream->onStarted(2, 320, 240, 0, 0);
            emit stream->onError(2, streamerror::lostConnection);
            emit stream->inputOpenFailed(2);
            emit stream->onFinished();
        });
        sender.join();
        QSignalSpy started(player.get(), &FFmpegPlayer::onStart);
        QSignalSpy finished(player.get(), &FFmpegPlayer::onFinished);
        // Camera 2's server never answers: nothing of the new stream comes
        // during the test either.
        server->setBehaviour(StreamServer::Behaviour::Stall);
        openLive(player.get(), 2);
        QCOMPARE(labelText(player.get()), QString("Подключение..."));
        QVERIFY(player->getStreamThread() != old);

        // The old thread object goes once its thread has ended, and with it
        // any picture still queued for it.
        QTRY_VERIFY_WITH_TIMEOUT(old.isNull(), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(labelText(player.get()), QString("Подключение..."));
        QVERIFY(!labelHasPicture(player.get()));
        QCOMPARE(player->getReconnectOnErrorAttempts(), 0);
        QCOMPARE(started.size(), 0);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(player->getCameraID(), 2);
        player.reset();
        Helper::setSettings("player-type", "0");
    }

    // Closing returns promptly whatever the stream is doing.
    void closeIsPrompt_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("playerType");
        QTest::newRow("connecting to a server that never answers") << "stall" << "0";
        QTest::newRow("portal call that never answers") << "portal" << "0";
        QTest::newRow("playing") << "playing" << "0";
        QTest::newRow("deleted while playing") << "delete" << "0";
        QTest::newRow("own reader, server never answers") << "stall" << "1";
        QTest::newRow("own reader, portal never answers") << "portal" << "1";
        QTest::newRow("own reader, playing") << "playing" << "1";
        QTest::newRow("own reader, deleted while playing") << "delete" << "1";
    }

    void closeIsPrompt()
    {
        QFETCH(QString, situation);
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        fakeportal::FakePortal portal;
        QVERIFY(portallogin::startAndLogIn(portal));
        APIClient::setRequestTimeout(30000);

        QPointer<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.data()));
        if (situation == "stall") {
            server->setBehaviour(StreamServer::Behaviour::Stall);
            const int connections = server->totalConnections();
            openLive(player, 4);
            QTRY_VERIFY_WITH_TIMEOUT(server->totalConnections() > connections, 5000);
        } else if (situation == "portal") {
            fakeportal::Behaviour silent;
            silent.kind = fakeportal::Behaviour::NoAnswer;
            portal.setBehaviour("/api/getTranslationURL", silent);
            player->open(camera(3, "Архив"), QDateTime::currentDateTime().addSecs(-60), 1.0);
            QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/getTranslationURL"), 1, 5000);
        } else {
            openLive(player, 4);
            QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player), 15000);
        }
        QElapsedTimer timer;
        timer.start();
        if (situation == "delete")
            player->deleteLater();
        else
            player->close();
        QTRY_VERIFY(situation != "delete" || player.isNull());
        const qint64 ms = timer.elapsed();
        QVERIFY2(ms < 3000, qPrintable(QString("close took %1 ms").arg(ms)));
        if (player) {
            QVERIFY(!player->getStreamThread());
            delete player.data();
        }
        QTest::qWait(100); // time for queued signals of the closed stream to arrive, harmlessly
        APIClient::setRequestTimeout(10000);
        Helper::setSettings("player-type", "0");
    }

    // With the admin debug mode the trace panel shows the lines held back
    // until the first frame, in order; with show-fps the stream information.
    void tracesAndStreamInfo()
    {
        Helper::setSettings("adminDebugMode", "1");
        Helper::setSettings("show-fps", true);
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(480, 320);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        openLive(player.get(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);
        QLabel* traces = nullptr;
        QLabel* info = nullptr;
        for (QLabel* label : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->styleSheet().contains("font-size: 12px"))
                traces = label;
            else if (label->styleSheet().contains("padding: 3px"))
                info = label;
        }
        Helper::setSettings("adminDebugMode", "0");
        Helper::setSettings("show-fps", false);
        QVERIFY(traces);
        QTRY_VERIFY(traces->text().contains("first frame recieved after"));
        const QStringList lines = traces->text().split("\n");
        auto indexOf = [&lines](const QString& part) {
            for (int i = 0; i < lines.size(); ++i) {
                if (lines[i].contains(part))
                    return i;
            }
            return -1;
        };
        QVERIFY(indexOf("FFmpegPlayer after") >= 0);
        QVERIFY(indexOf("open before") > indexOf("FFmpegPlayer after"));
        QVERIFY(indexOf("open after") > indexOf("open before"));
        QVERIFY(indexOf("first frame recieved before") > indexOf("open after"));
        QVERIFY(indexOf("first frame recieved after") > indexOf("first frame recieved before"));
        QVERIFY(info);
        QTRY_VERIFY_WITH_TIMEOUT(!info->isHidden() && !info->text().isEmpty(), 5000);
        QVERIFY(info->geometry().right() < player->width());
    }

    // A camera that cannot be opened says why, in words, from the first
    // failed attempt on (the retry is far away here), with the retry link:
    // a server that refuses connections, a certificate nobody vouches for.
    void failureShownFromFirstAttempt_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("text");
        for (const QString type : {"0", "1"}) {
            QTest::addRow("type %s, connection refused", qPrintable(type))
                << type << "refused" << "Нет соединения с камерой";
            QTest::addRow("type %s, self-signed certificate", qPrintable(type))
                << type << "self-signed" << "Сертификат видеосервера не является доверенным";
        }
    }
    void failureShownFromFirstAttempt()
    {
        QFETCH(QString, playerType);
        QFETCH(QString, situation);
        QFETCH(QString, text);
        Helper::setSettings("player-type", playerType);
        FFmpegPlayer::setReconnectIntervalFunction([](int nominal) { return nominal * 100; });
        StreamServer selfSigned;
        QString link;
        if (situation == "refused") {
            link = fixtures::refusingUrl("cam.flv");
            QVERIFY(!link.isEmpty());
        } else {
            const QString certs = dir.filePath("certs");
            if (!QFile::exists(certs + "/self.pem")) {
                QString log;
                QVERIFY2(fixtures::makeCertificates(certs, &log), qPrintable(log));
            }
            QVERIFY(selfSigned.addFile("cam.flv", dir.filePath("h264.flv")));
            QVERIFY(selfSigned.listenTls(certs + "/self.pem", certs + "/self.key"));
            link = selfSigned.url("cam.flv");
        }
        window->setCameras(QJsonArray{cameraRecord(41, "Подъезд", link)});
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        openLive(player.get(), 41);
        QTRY_VERIFY_WITH_TIMEOUT(player->getReconnectOnErrorAttempts() == 1, 5000);
        QVERIFY2(labelText(player.get()).startsWith(text + "<br/>"), qPrintable(labelText(player.get())));
        QVERIFY(labelText(player.get()).contains("Нажмите, чтобы повторить попытку"));
        QVERIFY(!labelHasPicture(player.get()));
        player->close();
        window->setCameras(cameras);
        Helper::setSettings("player-type", "0");
    }

    // An event player's failure leaves a diagnostic line for the clipboard,
    // without the stream address's query or user information.
    void eventPlayerDiagnostics()
    {
        QString link = server->url("missing.flv");
        link.replace("http://", "http://viewer:PASSWORD7@");
        window->setCameras(QJsonArray{cameraRecord(31, "Ворота", link + "?token=SECRET123")});
        IntervalRecorder intervals;
        intervals.install(1);
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        player->setEventPlayer(true, 716);
        openLive(player.get(), 31);
        QTRY_VERIFY_WITH_TIMEOUT(player->getReconnectOnErrorAttempts() == 1, 10000);
        QVERIFY(labelText(player.get()).contains("Отсутствует запись"));
        QGuiApplication::clipboard()->clear();
        player->videoLabelClicked("#");
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY2(copied.startsWith("CameraID:31, Error: not_connected, Path: " + server->url("missing.flv") + " ,"),
                 qPrintable(copied));
        QVERIFY(copied.contains(" Date: "));
        QVERIFY(!copied.contains("SECRET123"));
        QVERIFY(!copied.contains("PASSWORD7"));
        player->close();
        window->setCameras(cameras);
    }

    // A PTZ camera asks the PTZ caller for its configuration; presses on the
    // arrows become portal commands; deleting the player while a command
    // waits for its answer is harmless.
    void ptzThroughPlayer()
    {
        fakeportal::FakePortal portal;
        QVERIFY(portallogin::startAndLogIn(portal));
        QJsonObject up{{"mousedown", "x?Action=MoveUp"}, {"mouseup", "x?Action=Stop"}};
        portal.state().insert("ptz", QJsonObject{{"3", QJsonObject{{"ptz", QJsonObject{{"up", up}}}}}});
        fakeportal::Behaviour slow;
        slow.kind = fakeportal::Behaviour::Delay;
        slow.delay_ms = 300;
        portal.setBehaviour("/api/PTZ", slow);

        QThread callerThread;
        apiCaller = new APICaller;
        apiCaller->moveToThread(&callerThread);
        callerThread.start();

        QPointer<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(320, 240);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.data()));
        CameraStream ptzCamera = camera(3, "Поворотная");
        ptzCamera.isPTZ = true;
        player->open(ptzCamera, QDateTime(), 1.0);
        auto* ptz = player->findChild<PtzButton*>();
        QVERIFY(ptz);
        QTRY_VERIFY_WITH_TIMEOUT(ptz->isVisible(), 5000);
        QCOMPARE(portal.requests("/api/getPTZ").first().field("CameraID"), QString("3"));
        QCOMPARE(ptz->getCameraID(), 3);

        QList<PtzActionButton*> arrows = ptz->getPopup()->findChildren<PtzActionButton*>();
        QTest::mousePress(arrows[0], Qt::LeftButton);
        QTest::mouseRelease(arrows[0], Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/PTZ"), 2, 5000);
        QCOMPARE(portal.requests("/api/PTZ")[0].field("Action"), QString("MoveUp"));
        QCOMPARE(portal.requests("/api/PTZ")[1].field("Action"), QString("Stop"));
        QTRY_COMPARE(ptz->queuedCommandCount(), 0);

        QTest::mousePress(arrows[0], Qt::LeftButton);
        QTest::mouseRelease(arrows[0], Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(portal.count("/api/PTZ"), 3, 5000);
        player->deleteLater();
        QTRY_VERIFY(player.isNull());
        QTest::qWait(600); // time for the answer to arrive for a player that is gone
        QCOMPARE(portal.count("/api/PTZ"), 3);

        callerThread.quit();
        callerThread.wait(5000);
        delete apiCaller;
        apiCaller = nullptr;
    }

    // The camera tour goes on to the next camera of the list, from the last
    // to the first, at speed 1.
    void cameraTour()
    {
        testsettings::setApp("DemoModeTimeout", 1);
        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(window));
        player->resize(160, 120);
        player->show();
        CameraStream first = camera(4, "Камера 4");
        first.isLightStream = true;
        first.isPTZ = true;
        first.isSound = true;
        first.analytics = QJsonObject{{"AllowedModules", QJsonArray{1}}};
        player->open(first, QDateTime(), 2.0);
        player->startDemoTimer();
        QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 1, 5000);
        QCOMPARE(player->getTitle(), QString("Камера 1"));
        QCOMPARE(player->getSpeed(), 1.0);
        QVERIFY(player->getIsLightStream());
        QVERIFY(player->getIsPTZ());
        QVERIFY(player->getIsSound());
        QCOMPARE(player->getAnalytics().value("AllowedModules").toArray().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 2, 5000);
        testsettings::setApp("DemoModeTimeout", 60);
    }
};

VANTREL_TEST_MAIN(TestPlayerStreams)
#include "tst_playerstreams.moc"
