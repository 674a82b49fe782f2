// Sound through the own HTTP-FLV reader reaches the output device at its
// pitch: the AAC decoder is opened before the stream's configuration arrives
// (one channel), so the output must follow the layout the decoder really
// produces. A stereo 440 Hz tone played as mono would sound at 220 Hz.
// A PulseAudio server of the test's own with a null sink; its monitor is
// recorded and the pitch measured by zero crossings.

#include "testenv.h"

#include "h265thread.h"
#include "helper.h"
#include "streamserver.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cmath>
#include <memory>

class TestH265Audio : public QObject
{
    Q_OBJECT

    QProcess pulse;
    bool havePulse = false;

    static bool run(const QString& program, const QStringList& args, int timeoutMs = 5000)
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(1000);
            return false;
        }
        return p.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty())
            QSKIP("pulseaudio is not installed");
        QVERIFY(!QStandardPaths::findExecutable("parec").isEmpty());
        pulse.setProcessChannelMode(QProcess::MergedChannels);
        pulse.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                   "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=vsink rate=44100 channels=2"});
        QVERIFY(pulse.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(run("pactl", {"info"}), 10000);
        QVERIFY(run("pactl", {"set-default-sink", "vsink"}));
        havePulse = true;
    }

    void cleanupTestCase()
    {
        if (havePulse) {
            pulse.terminate();
            if (!pulse.waitForFinished(5000)) {
                pulse.kill();
                pulse.waitForFinished(2000);
            }
        }
    }

    void stereoAacPlaysAtItsPitch()
    {
        StreamServer server;
        QVERIFY(server.addFile("tone.flv", qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/h264_aac.flv"));
        QVERIFY(server.listen());

        QProcess recorder;
        recorder.start("parec", {"-d", "vsink.monitor", "--format=s16le", "--rate=44100", "--channels=1", "--raw"});
        QVERIFY(recorder.waitForStarted(5000));

        Helper::setSettings("player-type", "1");
        QLabel label;
        std::unique_ptr<FFmpegThread> thread(createStreamThread(3, QDateTime(), false, &label, true, {}, 1.0, false));
        QVERIFY(qobject_cast<H265Thread*>(thread.get()));
        thread->cameras = QJsonArray{QJsonObject{{"CameraID", 3}, {"PermanentLink", server.url("tone.flv")}}};
        QObject::connect(thread.get(), qOverload<int, QPixmap>(&FFmpegThread::onFrame), &label,
                         [&](int, QPixmap) { thread->decrementOnFrameEmittedSignalsCount(); });
        QSignalSpy audio(thread.get(), &FFmpegThread::onAudioFrame);
        thread->setAudio(true);
        thread->resize(64, 48, false);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isEmpty(), 10000);

        QByteArray pcm;
        QElapsedTimer timer;
        timer.start();
        int loud = 0;
        while (timer.elapsed() < 8000 && loud < 44100) {
            QTest::qWait(100);
            pcm += recorder.readAllStandardOutput();
            loud = 0;
            const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
            for (int i = 0; i < pcm.size() / 2; ++i)
                loud += std::abs(samples[i]) > 1000;
        }
        recorder.kill();
        recorder.waitForFinished(2000);
        thread->stop();
        if (!thread->wait(300))
            thread->wait();
        QVERIFY2(loud >= 44100, qPrintable(QString("%1 loud samples").arg(loud)));

        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const int n = pcm.size() / 2;
        int first = -1, last = -1, crossings = 0;
        for (int i = 1; i < n; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0 && std::abs(samples[i] - samples[i - 1]) > 100) {
                if (first < 0)
                    first = i;
                else
                    ++crossings;
                last = i;
            }
        }
        QVERIFY2(crossings > 100, qPrintable(QString("crossings %1 n %2").arg(crossings).arg(n)));
        const double hz = crossings * 44100.0 / (last - first);
        QVERIFY2(std::fabs(hz - 440.0) < 5.0, qPrintable(QString("measured %1 Hz").arg(hz)));
    }
};

VANTREL_TEST_MAIN(TestH265Audio)
#include "tst_h265audio.moc"
