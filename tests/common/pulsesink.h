#pragma once

// Sound tests: a PulseAudio server of the test's own (in the test's private
// XDG_RUNTIME_DIR) with a null sink as the default output, a recorder of the
// sink's monitor, and a pitch estimate by rising zero crossings.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pulsesink {

constexpr int sampleRate = 44100;

inline bool run(const QString& program, const QStringList& args, int timeout_ms = 5000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return p.exitCode() == 0;
}

inline bool available()
{
    return !QStandardPaths::findExecutable("pulseaudio").isEmpty()
           && !QStandardPaths::findExecutable("parec").isEmpty();
}

// The server; start it before Qt Multimedia looks for devices.
class Server
{
public:
    ~Server() { stop(); }

    bool start(int channels)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                     "--load=module-native-protocol-unix",
                                     QString("--load=module-null-sink sink_name=vsink rate=%1 channels=%2")
                                         .arg(sampleRate)
                                         .arg(channels)});
        if (!process.waitForStarted(5000))
            return false;
        // Until the server answers.
        if (!QTest::qWaitFor([] { return run("pactl", {"info"}); }, 10000))
            return false;
        return run("pactl", {"set-default-sink", "vsink"});
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

private:
    QProcess process;
};

// A microphone: a pipe source of the server as the default input (16-bit
// mono at `rate`) that returns exactly the bytes written into it. Start it
// after the server and before Qt Multimedia looks for devices.
class Microphone
{
public:
    bool start(int rate = 8000)
    {
        const QString fifo = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/mic.fifo";
        if (!run("pactl", {"load-module", "module-pipe-source", "source_name=mic", "file=" + fifo, "format=s16le",
                           QString("rate=%1").arg(rate), "channels=1"})
            || !run("pactl", {"set-default-source", "mic"}))
            return false;
        // The server holds the FIFO open for reading, so this does not block.
        file.setFileName(fifo);
        return file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // Keep each write below the FIFO's 64 KiB unless someone records.
    bool write(const QByteArray& pcm) { return file.write(pcm) == pcm.size(); }

private:
    QFile file;
};

// Records the sink's monitor as 16-bit mono.
class Recorder
{
public:
    bool start()
    {
        process.start("parec", {"-d", "vsink.monitor", "--format=s16le",
                                QString("--rate=%1").arg(sampleRate), "--channels=1", "--raw"});
        return process.waitForStarted(5000);
    }

    // Records until `loud` samples above the noise have arrived (sound starts
    // 1.5-2.5 s after an output opens) or `timeout_ms` has passed.
    QByteArray recordLoud(int loud, int timeout_ms = 8000)
    {
        QByteArray pcm;
        // The caller judges what came, enough or not.
        (void)QTest::qWaitFor(
            [&] {
                pcm += process.readAllStandardOutput();
                return loudSamples(pcm) >= loud;
            },
            timeout_ms);
        process.kill();
        process.waitForFinished(2000);
        return pcm;
    }

    static int loudSamples(const QByteArray& pcm)
    {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        int loud = 0;
        for (int i = 0; i < pcm.size() / 2; ++i)
            loud += std::abs(samples[i]) > 1000;
        return loud;
    }

private:
    QProcess process;
};

// Pitch from rising zero crossings steeper than `min_step`: the mean of the
// periods within 10 % of the median one, so that a gap in the recording (an
// output that ran dry for a moment, as under a sanitizer) does not bend it;
// 0 when fewer than 100 such periods were found.
inline double pitchHz(const QByteArray& pcm, int min_step = 100)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const int n = pcm.size() / 2;
    std::vector<int> periods;
    int last = -1;
    for (int i = 1; i < n; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0 && std::abs(samples[i] - samples[i - 1]) > min_step) {
            if (last >= 0)
                periods.push_back(i - last);
            last = i;
        }
    }
    if (periods.size() < 100)
        return 0.0;
    std::vector<int> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    int count = 0;
    for (int period : periods) {
        if (std::abs(period - median) <= median / 10) {
            sum += period;
            ++count;
        }
    }
    return count >= 100 ? sampleRate / (sum / count) : 0.0;
}

} // namespace pulsesink
