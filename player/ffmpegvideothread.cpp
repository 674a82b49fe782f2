/*
 * Decodes the queued packets of one video stream on its own thread and hands out each picture when
 * its presentation time comes. addPacket() fills the queue; run() takes packets from it, decodes
 * them, waits until each picture is due and emits frameDecoded. stop() sets the flag both loops of
 * run() test and stops the queue, and runFinished is set on each way out of run().
 */
#include "ffmpegvideothread.h"

#include <QDebug>
#include <QElapsedTimer>

#include "helper.h"
#include "settingkeys.h"
#include "threadcheck.h"

FFmpegVideoThread::FFmpegVideoThread(AVCodecContext* codecContext, AVRational timeBase)
    : codecContext(codecContext), timeBase(timeBase), frame(av_frame_alloc())
{
}

FFmpegVideoThread::~FFmpegVideoThread()
{
    stop();
}

bool FFmpegVideoThread::addPacket(av::PacketPtr packet)
{
    int length = 0;
    if (packets.push(std::move(packet), maxQueuedPackets, &length))
        return true;
    // A push refused after stop() is expected, so it is logged only while running.
    if (!stopped)
        emit logDebugMessage(strDebugMessage("addPacket") + "false, packets: " + QString::number(length));
    return false;
}

void FFmpegVideoThread::setIsArchive(bool archive)
{
    isArchive = archive;
}

void FFmpegVideoThread::stop()
{
    // The exchange lets only the first call through, so the destructor may call stop() again after
    // an explicit one.
    if (stopped.exchange(true))
        return;
    packets.stop();
}

void FFmpegVideoThread::trace(const QString& text)
{
    emit logDebugMessage(strDebugMessage("run") + text);
}

void FFmpegVideoThread::run()
{
    VANTREL_ASSERT_THREAD(this);
    trace(": run started");
    QElapsedTimer clock;
    clock.start();
    int frameIndexFreq = settingkeys::frameIndexFreq.get();
    const bool keyFramesFallbackDisabled = settingkeys::disableKeyFramesOnly.get();
    if (frameIndexFreq < 1)
        frameIndexFreq = 1; // no meaningful divisor: show every picture
    bool buffering = true;
    double baseTime = -1.0;
    double baseClock = -1.0;
    qint64 frameCounter = 0;
    bool firstFrame = false;

    // runFinished is set here too, so that code watching it also sees this early end.
    if (!frame) {
        runFinished.store(true, std::memory_order_release);
        return;
    }
    while (!stopped) {
        const av::PacketPtr packet = packets.take(Helper::bufferedVideoFrameCount, buffering);
        if (!packet) {
            if (!firstFrame)
                trace(": sleep cause no packets");
            packets.sleepFor(100, true);
            continue;
        }
        if (!enabled)
            continue;
        if (keyFramesOnly && !(packet->flags & AV_PKT_FLAG_KEY))
            continue;
        if (!firstFrame)
            trace(": first packet recieved");

        if (avcodec_send_packet(codecContext, packet.get()) < 0)
            continue;
        // One packet may yield no picture or several, so the decoder is drained before the next
        // packet.
        while (!stopped) {
            const int rc = avcodec_receive_frame(codecContext, frame.get());
            if (rc < 0)
                break; // EAGAIN, EOF or a decoding error: on with the next packet
            if (!firstFrame)
                trace(": first frame decoded");

            // Pacing by the picture's own presentation time in the stream's
            // time base (the packet's when the decoder gives none).
            int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE)
                ts = packet->pts;
            if (ts != AV_NOPTS_VALUE) {
                // With a time base of 1/90000, a picture 3600 ticks after the first is due at 40
                // ms; if 15 ms have passed, delayMs is 25.
                const double timeMs = double(ts) * timeBase.num / timeBase.den * 1000.0;
                const double nowUs = double(clock.nsecsElapsed() / 1000);
                // The first timed picture sets both origins, so its own delay is zero.
                if (baseTime < 0) {
                    baseTime = timeMs;
                    baseClock = nowUs;
                }
                const double delayMs = (timeMs - baseTime) - (nowUs - baseClock) / 1000.0;
                if (delayMs > 0) {
                    packets.sleepFor(delayMs, false);
                } else if (delayMs < -1000 && isArchive && !keyFramesOnly) {
                    // An archive picture over a second late makes the loop skip non-key packets
                    // from here on, to catch up.
                    if (!keyFramesFallbackDisabled)
                        keyFramesOnly = true;
                }
            }
            if (stopped)
                break;
            frame->pts = ts;
            // With a divisor of 3, pictures 0, 3 and 6 are emitted. The frame is reused by the
            // next receive, so a receiver must finish with it, or take its own reference, before
            // returning.
            if (keyFramesOnly || frameCounter % frameIndexFreq == 0)
                emit frameDecoded(frame.get());
            ++frameCounter;
            firstFrame = true;
        }
    }
    qDebug() << "video thread is finished";
    runFinished.store(true, std::memory_order_release);
}
