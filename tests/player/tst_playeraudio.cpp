// Sound of a stream reaches the default output device: a PulseAudio server
// of the test's own with a null sink; its monitor is recorded and the pitch
// of the 440 Hz test tone measured by zero crossings. The session of a stream
// owns the output the player opens for it.

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

#include "fixtures.h"
#include "pulsesink.h"
#include "playertestutil.h"
#include "streamserver.h"
#include "streamsession.h"
#include "testenv.h"

class TestPlayerAudio : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    pulsesink::Server pulse;

    // Four seconds of a 440 Hz tone with video, served as `name`.
    bool serveTone(StreamServer& server, const QString& name)
    {
        fixtures::Media media;
        media.seconds = 4;
        media.toneHz = 440;
        QString log;
        if (!fixtures::makeMedia(dir.filePath(name), media, &log)) {
            qWarning().noquote() << log;
            return false;
        }
        return server.addFile(name, dir.filePath(name)) && server.listen();
    }

private slots:
    void initTestCase()
    {
        if (!pulsesink::available())
            QSKIP("pulseaudio is not installed");
        // Own server before Qt Multimedia looks for devices.
        QVERIFY(pulse.start(1));
    }

    void toneReachesTheSinkAtItsPitch()
    {
        StreamServer server;
        QVERIFY(serveTone(server, "tone.flv"));

        pulsesink::Recorder recorder;
        QVERIFY(recorder.start());

        StreamUnderTest s(1, server.url("tone.flv"), QDateTime(), true);
        QSignalSpy audio(s.thread.get(), &FFmpegThread::onAudioFrame);
        s.thread->setAudio(true);
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isEmpty(), 10000);
        QCOMPARE(audio.first().at(0).toInt(), 1);

        // About a second of sound.
        const QByteArray pcm = recorder.recordLoud(pulsesink::sampleRate);
        s.close();
        QVERIFY2(pulsesink::Recorder::loudSamples(pcm) >= pulsesink::sampleRate, "too little sound recorded");

        const double hz = pulsesink::pitchHz(pcm, 200);
        qInfo() << "measured" << hz << "Hz";
        QVERIFY2(std::fabs(hz - 440.0) < 5.0, qPrintable(QString("measured %1 Hz").arg(hz)));
    }

    // The sound output a stream opens belongs to its session: opened when
    // the stream reports its audio, gone with the session, and nothing the
    // stream sent reaches the session's users after the drop.
    void sessionOwnsTheSoundOutput()
    {
        StreamServer server;
        QVERIFY(serveTone(server, "session.flv"));

        auto* thread = new FFmpegThread(testStream(1, true), QDateTime(), 1.0, false);
        thread->setLiveLink(server.url("session.flv"));
        thread->setAudio(true);
        thread->resize(64, 48, false);
        QPointer<FFmpegThread> watched(thread);
        auto session = std::make_unique<StreamSession>(thread);
        bool opened = false;
        int sound = 0;
        session->onThread(&FFmpegThread::onStarted, [&](int, int, int, int rate, int channels) {
            opened = session->openAudioOutput(rate, channels);
        });
        session->onThread(&FFmpegThread::onAudioFrame, [&](int, QByteArray, int) { ++sound; });
        session->start(QThread::InheritPriority);
        QTRY_VERIFY_WITH_TIMEOUT(opened, 10000);
        QVERIFY(session->audioOpen());
        QTRY_VERIFY_WITH_TIMEOUT(sound > 0, 10000);

        session.reset();
        const int atDrop = sound;
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 5000);
        QCOMPARE(sound, atDrop);

        // No rate, no output.
        StreamSession silent(new FFmpegThread(testStream(2, false), QDateTime(), 1.0, false));
        QVERIFY(!silent.openAudioOutput(0, 1));
        QVERIFY(!silent.audioOpen());
    }
};

VANTREL_TEST_MAIN(TestPlayerAudio)
#include "tst_playeraudio.moc"
