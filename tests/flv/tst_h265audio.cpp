// Sound reaches the output device at its pitch through both player types,
// also from streams whose onMetaData names no sample rate, sample size or
// channels (GStreamer's flvmux): the rate and channels come from the AAC
// configuration or the MP3 frame header. A stereo 440 Hz tone played as mono
// would sound at 220 Hz, 48 kHz sound played at 44.1 kHz at 404 Hz.
// A PulseAudio server of the test's own with a null sink; its monitor is
// recorded and the pitch measured by zero crossings.

#include "testenv.h"

#include "h265thread.h"
#include "helper.h"
#include "pulsesink.h"
#include "streamserver.h"

#include <QLabel>
#include <QSignalSpy>

#include <cmath>
#include <memory>

class TestH265Audio : public QObject
{
    Q_OBJECT

    pulsesink::Server pulse;

private slots:
    void initTestCase()
    {
        if (!pulsesink::available())
            QSKIP("pulseaudio is not installed");
        QVERIFY(pulse.start(2));
    }

    void playsAtItsPitch_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<double>("hz");
        for (int type : {0, 1}) {
            const QString t = QString("type %1, ").arg(type);
            QTest::newRow(qPrintable(t + "ffmpeg: stereo AAC 44100 Hz")) << type << "h264_aac.flv" << 440.0;
            QTest::newRow(qPrintable(t + "flvmux: stereo AAC 48 kHz, no rate keys")) << type << "gst_h264_aac.flv" << 440.0;
            QTest::newRow(qPrintable(t + "flvmux: mono MP3 22050 Hz, no rate keys")) << type << "gst_h264_mp3.flv" << 660.0;
        }
    }
    void playsAtItsPitch()
    {
        QFETCH(int, type);
        QFETCH(QString, fixture);
        QFETCH(double, hz);
        StreamServer server;
        QVERIFY(server.addFile("tone.flv", qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + fixture));
        QVERIFY(server.listen());

        pulsesink::Recorder recorder;
        QVERIFY(recorder.start());

        Helper::setSettings("player-type", QString::number(type));
        QLabel label;
        std::unique_ptr<FFmpegThread> thread(createStreamThread([] { CameraStream s; s.cameraId = 3; s.isSound = true; return s; }(), QDateTime(), 1.0, false));
        QCOMPARE(qobject_cast<H265Thread*>(thread.get()) != nullptr, type == 1);
        thread->setLiveLink(server.url("tone.flv"));
        QObject::connect(thread.get(), qOverload<int, QPixmap>(&FFmpegThread::onFrame), &label,
                         [&](int, QPixmap) { thread->decrementOnFrameEmittedSignalsCount(); });
        QSignalSpy audio(thread.get(), &FFmpegThread::onAudioFrame);
        thread->setAudio(true);
        thread->resize(64, 48, false);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isEmpty(), 10000);

        const QByteArray pcm = recorder.recordLoud(pulsesink::sampleRate);
        thread->stop();
        if (!thread->wait(300))
            thread->wait();
        QVERIFY2(pulsesink::Recorder::loudSamples(pcm) >= pulsesink::sampleRate, "too little sound recorded");

        const double measured = pulsesink::pitchHz(pcm);
        QVERIFY2(std::fabs(measured - hz) < 5.0, qPrintable(QString("measured %1 Hz").arg(measured)));
    }
};

VANTREL_TEST_MAIN(TestH265Audio)
#include "tst_h265audio.moc"
