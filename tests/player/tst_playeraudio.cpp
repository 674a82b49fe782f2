// Sound of a stream reaches the default output device: a PulseAudio server
// of the test's own with a null sink; its monitor is recorded and the pitch
// of the 440 Hz test tone measured by zero crossings.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include "fixtures.h"
#include "playertestutil.h"
#include "streamserver.h"
#include "testenv.h"

class TestPlayerAudio : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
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
        // Own server in this process's own XDG_RUNTIME_DIR (set by testenv),
        // before Qt Multimedia looks for devices.
        pulse.setProcessChannelMode(QProcess::MergedChannels);
        pulse.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                   "--load=module-native-protocol-unix",
                                   "--load=module-null-sink sink_name=vsink rate=44100 channels=1"});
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

        QProcess recorder;
        recorder.start("parec", {"-d", "vsink.monitor", "--format=s16le", "--rate=44100", "--channels=1", "--raw"});
        QVERIFY(recorder.waitForStarted(5000));

        StreamUnderTest s(1, server.url("tone.flv"), QDateTime(), true);
        QSignalSpy audio(s.thread.get(), &FFmpegThread::onAudioFrame);
        s.thread->setAudio(true);
        s.thread->resize(64, 48, false);
        s.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isEmpty(), 10000);
        QCOMPARE(audio.first().at(0).toInt(), 1);

        // Record until about a second of sound has arrived (audio starts to
        // flow 1.5-2.5 s after the output opens).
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
        s.close();
        QVERIFY2(loud >= 44100, qPrintable(QString("%1 loud samples").arg(loud)));

        // Pitch by rising zero crossings over the loud part.
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const int n = pcm.size() / 2;
        int first = -1;
        int last = -1;
        int crossings = 0;
        for (int i = 1; i < n; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0 && std::abs(samples[i] - samples[i - 1]) > 200) {
                if (first < 0)
                    first = i;
                else
                    ++crossings;
                last = i;
            }
        }
        QVERIFY(crossings > 100);
        const double hz = crossings * 44100.0 / (last - first);
        qInfo() << "measured" << hz << "Hz";
        QVERIFY2(std::fabs(hz - 440.0) < 5.0, qPrintable(QString("measured %1 Hz").arg(hz)));
    }
};

VANTREL_TEST_MAIN(TestPlayerAudio)
#include "tst_playeraudio.moc"
