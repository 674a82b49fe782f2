#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>

#include "avutil.h"
#include "packetqueue.h"

class QAudioOutput;
class QIODevice;

// The sound the audio thread plays: 16-bit signed little-endian PCM.
QAudioFormat pcm16Format(int sampleRate, int channels);

// Audio decoding thread of one stream: buffers like the video thread, decodes,
// paces by the packets' presentation times, converts to 16-bit interleaved
// samples and plays them through its own Qt audio output (push mode) on the
// default output device. Without a usable device it still decodes and emits
// onAudioFrame.
class FFmpegAudioThread : public QThread
{
    Q_OBJECT
public:
    // `codecContext` belongs to the stream thread.
    FFmpegAudioThread(AVCodecContext* codecContext, AVRational timeBase);
    ~FFmpegAudioThread() override;

    // Queues the packet (dropped once the thread has stopped).
    void addPacket(av::PacketPtr packet);
    void enable(bool on) { enabled = on; }
    void stop();

    // The device the thread plays to (false until run() has opened it).
    bool hasOutput() const { return outputOpen; }
    // True once run() has returned (read after wait(), see FFmpegVideoThread).
    bool hasRunFinished() const { return runFinished.load(std::memory_order_acquire); }

signals:
    // One block of 16-bit interleaved samples as written to the device.
    void onAudioFrame(QByteArray samples, int packetDuration);

protected:
    void run() override;

private:
    // Opens the output for `channels` at `sampleRate`; called with the
    // first decoded frame and again when the stream's format changes. The
    // output belongs to this thread: initAudio, writeAudio and decodePacket
    // run on it only.
    void initAudio(int channels, int sampleRate);
    void writeAudio(const char* data, int size, int packetDuration);
    void freeAudio();
    // Decodes `packet` and plays its frames; paces them when `pace` is set.
    void decodePacket(const AVPacket* packet, bool pace);

    std::atomic<bool> stopped{false};
    std::atomic<bool> runFinished{false};
    std::atomic<bool> enabled{true};
    std::atomic<bool> outputOpen{false};
    PacketQueue packets;
    AVCodecContext* codecContext;
    av::FramePtr frame;
    av::SwrPtr resampler;
    int resamplerFormat = -1;
    std::vector<uint8_t> resampleBuffer;
    AVRational timeBase;
    QAudioOutput* audioOutput = nullptr;
    QIODevice* audioDevice = nullptr;
    QByteArray pendingAudio;
    bool outputInitialised = false;
    int outputChannels = 0;
    int outputSampleRate = 0;

    // pacing state of run()
    QElapsedTimer clock;
    double baseTime = -1.0;
    double baseClock = -1.0;
};
