// Sound of a stream reaches the default output device: a PulseAudio server
// of the test's own with a null sink; its monitor is recorded and the pitch
// of the 440 Hz test tone measured by zero crossings.

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

#include "fixtures.h"
#include "pulsesink.h"
#include "playertestutil.h"
#include "streamserver.h"
#include "testenv.h"

class TestPlayerAudio : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    pulsesink::Server pulse;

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
        fixtures::Media media;
        media.seconds = 4;
        media.toneHz = 440;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("tone.flv"), media, &log), qPrintable(log));
        StreamServer server;
        QVERIFY(server.addFile("tone.flv", dir.filePath("tone.flv")));
        QVERIFY(server.listen());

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
};

VANTREL_TEST_MAIN(TestPlayerAudio)
#include "tst_playeraudio.moc"
