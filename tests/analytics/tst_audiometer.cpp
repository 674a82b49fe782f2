// The loud-sound detector's settings in a playing player: the module's
// settings link starts the detector's wizard, the camera keeps playing, its
// sound reaches the level meter through the player, and "Применить" hands
// the chosen level back to the player.

#include "testenv.h"

#include "analyticsdetectors.h"
#include "audiodetector.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "helper.h"
#include "mainwindow.h"
#include "modalwindows.h"
#include "portallogin.h"
#include "pulsesink.h"
#include "streamserver.h"
#include "streamsession.h"

#include <QAudioOutput>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>

#include <memory>

class TestAudioMeter : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    pulsesink::Server pulse;
    fakeportal::FakePortal portal;
    StreamServer server;

private slots:
    void initTestCase()
    {
        if (!pulsesink::available())
            QSKIP("pulseaudio is not installed");
        // Own server before Qt Multimedia looks for devices.
        QVERIFY(pulse.start(1));
        registerAnalyticsDetectors();
        fixtures::Media media;
        media.seconds = 4;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("tone.flv"), media, &log), qPrintable(log));
        QVERIFY(server.addFile("tone.flv", dir.filePath("tone.flv")));
        QVERIFY(server.listen());
        QVERIFY(portallogin::startAndLogIn(portal));
    }

    void soundReachesTheMeter()
    {
        Helper::setSettings("audio", true);
        MainWindow window;
        FFmpegPlayer player(&window);
        player.resize(400, 300);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        CameraStream stream;
        stream.cameraId = 7;
        stream.title = "Склад";
        stream.mainLink = server.url("tone.flv");
        stream.isSound = true;
        stream.analytics = QJsonObject{
            {"Modules", QJsonArray{QJsonObject{{"algorithm", "LoudSoundDetection"}, {"Settings", QJsonObject()}}}}};
        player.open(stream, QDateTime(), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!player.getVideoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);

        int peak = 0;
        bool playing = false;
        whenModal([&](QWidget* window) {
            auto* meter = window->findChild<AudioDetectorSettingsWidget*>();
            // Sound starts a second or two after the output opens.
            if (meter)
                (void)QTest::qWaitFor([&] { return meter->getPeak() > 1000; }, 15000);
            peak = meter ? meter->getPeak() : -1;
            playing = player.getStreamThread() != nullptr;
            if (auto* slider = window->findChild<QSlider*>())
                slider->setValue(40);
            if (auto* apply = window->findChild<QPushButton*>())
                apply->click();
        });
        player.vaSettingsLabelClicked("LoudSoundDetection");
        QVERIFY2(peak > 1000, qPrintable(QString::number(peak)));
        QVERIFY(playing);
        // The wizard is over: the meter gets no more sound, the video plays on.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(player.getStreamThread());
        const qint64 shown = player.getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
        QTRY_VERIFY_WITH_TIMEOUT(player.getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey() != shown, 10000);
        player.close();
        Helper::setSettings("audio", false);
    }

    // A new start replaces the sound output of the stream's session. Closing
    // a PulseAudio output runs the event loop, so sound queued for the old
    // output arrives while it goes; once the session is dropped nothing
    // queued for it arrives, whatever runs while its output closes.
    void restartWithSoundQueued()
    {
        CameraStream stream;
        stream.cameraId = 7;
        StreamSession session(new FFmpegThread(stream, QDateTime(), 1.0, false));
        QVERIFY(session.openAudioOutput(44100, 1));
        QVERIFY(session.audioOpen());
        int queued = 0;
        for (int i = 0; i < 2; ++i) {
            QMetaObject::invokeMethod(
                &session, [&] { queued += session.audioOpen() ? 1 : 0; }, Qt::QueuedConnection);
            QVERIFY(session.openAudioOutput(44100, 1));
            QCOMPARE(session.findChildren<QAudioOutput*>().size(), 1);
        }
        QCoreApplication::processEvents();
        QVERIFY(session.audioOpen());

        bool arrived = false;
        {
            StreamSession dropped(new FFmpegThread(stream, QDateTime(), 1.0, false));
            QVERIFY(dropped.openAudioOutput(44100, 1));
            QMetaObject::invokeMethod(&dropped, [&] { arrived = true; }, Qt::QueuedConnection);
        }
        QCoreApplication::processEvents();
        QVERIFY(!arrived);
    }
};

VANTREL_TEST_MAIN(TestAudioMeter)
#include "tst_audiometer.moc"
