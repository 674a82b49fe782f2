// Sound through the own HTTP-FLV reader reaches the output device at its
// pitch: the AAC decoder is opened before the stream's configuration arrives
// (one channel), so the output must follow the layout the decoder really
// produces. A stereo 440 Hz tone played as mono would sound at 220 Hz.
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

    void stereoAacPlaysAtItsPitch()
    {
        StreamServer server;
        QVERIFY(server.addFile("tone.flv", qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/h264_aac.flv"));
        QVERIFY(server.listen());

        pulsesink::Recorder recorder;
        QVERIFY(recorder.start());

        Helper::setSettings("player-type", "1");
        QLabel label;
        std::unique_ptr<FFmpegThread> thread(createStreamThread(3, QDateTime(), false, &label, true, {}, 1.0, false));
        QVERIFY(qobject_cast<H265Thread*>(thread.get()));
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

        const double hz = pulsesink::pitchHz(pcm);
        QVERIFY2(std::fabs(hz - 440.0) < 5.0, qPrintable(QString("measured %1 Hz").arg(hz)));
    }
};

VANTREL_TEST_MAIN(TestH265Audio)
#include "tst_h265audio.moc"
