#pragma once

#include <QString>
#include <QThread>

#include <atomic>

#include "packetqueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// Video decoding thread of one stream: waits until the start-up number of
// packets (Helper::bufferedVideoFrameCount) is queued, decodes into a frame of
// its own, paces each picture by its presentation time and hands it on with
// frameDecoded, on this thread.
class FFmpegVideoThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int maxQueuedPackets = 100;

    // `codecContext` belongs to the stream, which ends this thread before it
    // frees the decoder.
    FFmpegVideoThread(AVCodecContext* codecContext, AVRational timeBase);
    ~FFmpegVideoThread() override;

    // Queues the packet; false when 100 packets are already waiting or the
    // thread has stopped: the packet is dropped then.
    bool addPacket(av::PacketPtr packet);
    void enable(bool on) { enabled = on; }
    void setKeyFramesOnly(bool on) { keyFramesOnly = on; }
    bool isKeyFramesOnly() const { return keyFramesOnly; }
    // Archive playback may drop to key frames when it lags.
    void setIsArchive(bool archive);
    // Frees the queue and wakes the thread; run() returns within one decode step.
    void stop();
    // True once run() has returned (read after wait(): the acquire makes
    // everything run() did visible to the reader, for thread checkers too).
    bool hasRunFinished() const { return runFinished.load(std::memory_order_acquire); }

signals:
    // A decoded picture, due now. Connect it directly (Qt::DirectConnection):
    // `frame` is this thread's own and is overwritten by the next picture.
    void frameDecoded(const AVFrame* frame);
    void logDebugMessage(QString message);

protected:
    void run() override;

private:
    void trace(const QString& text);

    std::atomic<bool> stopped{false};
    std::atomic<bool> runFinished{false};
    std::atomic<bool> enabled{true};
    std::atomic<bool> isArchive{false};
    std::atomic<bool> keyFramesOnly{false};
    PacketQueue packets;
    AVCodecContext* codecContext;
    AVRational timeBase;
    av::FramePtr frame;
};
