/*
 * Decodes one stream's audio and plays it. run() takes queued packets and hands them to
 * decodePacket, which holds each back until its presentation time is due, brings the frames to
 * 16-bit interleaved samples and passes them to writeAudio for the device and the onAudioFrame
 * signal. The output is opened by the first decoded frame, not by the constructor, and reopened
 * when the channel count or rate changes. Other threads add packets, set flags and call stop();
 * the output, the converter and the pacing state belong to run().
 */
#include "ffmpegaudiothread.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QDebug>
#include <QElapsedTimer>

#include <utility>

#include "helper.h"
#include "threadcheck.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace {
// Capacity of the conversion buffer in samples per channel. With two channels of 2 bytes each it
// takes 4096 * 2 * 2 = 16384 bytes.
constexpr int resampleSamples = 4096;
}

FFmpegAudioThread::FFmpegAudioThread(AVCodecContext* codecContext, AVRational timeBase)
    : codecContext(codecContext), frame(av_frame_alloc()), timeBase(timeBase)
{
}

FFmpegAudioThread::~FFmpegAudioThread()
{
    // Only asks run() to end and does not wait for it. Qt aborts when a running QThread is
    // destroyed, so the owner has to wait() before deleting.
    stop();
    freeAudio();
}

void FFmpegAudioThread::addPacket(av::PacketPtr packet)
{
    packets.push(std::move(packet), 0);
}

void FFmpegAudioThread::stop()
{
    // The flag is set before the queue is stopped, so that a loop woken by the queue already finds
    // it.
    stopped = true;
    packets.stop();
}

// Describes the same samples as AV_SAMPLE_FMT_S16, whose byte order is that of the machine, so on
// a little-endian one decoded data goes out unconverted.
QAudioFormat pcm16Format(int sampleRate, int channels)
{
    QAudioFormat format;
    format.setChannelCount(channels);
    format.setSampleSize(16);
    format.setSampleRate(sampleRate);
    format.setCodec("audio/pcm");
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

void FFmpegAudioThread::initAudio(int channels, int sampleRate)
{
    VANTREL_ASSERT_THREAD(this);
    // Stored even when no device can be opened: decodePacket compares them with the next frame and
    // would otherwise try to open the output again for each one.
    outputChannels = channels;
    outputSampleRate = sampleRate;
    if (channels <= 0 || sampleRate <= 0)
        return;
    const QAudioFormat format = pcm16Format(sampleRate, channels);
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format))
        return;
    audioOutput = new QAudioOutput(device, format);
    // In bytes: at 48000 Hz stereo, 192000 bytes per second, this is about half a second of sound.
    audioOutput->setBufferSize(102400);
    audioDevice = audioOutput->start();
    outputOpen = audioDevice != nullptr;
}

void FFmpegAudioThread::freeAudio()
{
    // Stopping a PulseAudio output may run events: nothing may find it then.
    if (QAudioOutput* output = std::exchange(audioOutput, nullptr)) {
        audioDevice = nullptr;
        output->stop();
        delete output;
    }
    outputOpen = false;
    // Leftover samples have the old rate and channel count and would come out as noise on a
    // reopened output.
    pendingAudio.clear();
}

void FFmpegAudioThread::writeAudio(const char* data, int size, int packetDuration)
{
    VANTREL_ASSERT_THREAD(this);
    if (audioOutput && audioDevice) {
        const int free = audioOutput->bytesFree();
        pendingAudio.append(data, size);
        // Only what the device has room for is written; the rest stays in order for the next call.
        // With 1000 bytes free and 4096 pending, 1000 go out and 3096 remain.
        const int n = qMin(free, pendingAudio.size());
        if (n > 0) {
            const qint64 written = audioDevice->write(pendingAudio.constData(), n);
            if (written > 0)
                pendingAudio.remove(0, int(written));
        }
    }
    emit onAudioFrame(QByteArray(data, size), packetDuration);
}

void FFmpegAudioThread::decodePacket(const AVPacket* packet, bool pace)
{
    VANTREL_ASSERT_THREAD(this);
    if (avcodec_send_packet(codecContext, packet) < 0)
        return;
    while (!stopped) {
        const int rc = avcodec_receive_frame(codecContext, frame.get());
        if (rc < 0) {
            // EAGAIN only means that the decoder needs the next packet, and EOF that it is
            // drained; both end the loop normally.
            if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
                qDebug() << "audio frame not finished";
            break;
        }
        if (pace && packet->pts != AV_NOPTS_VALUE) {
            const double timeMs = double(packet->pts) * timeBase.num / timeBase.den * 1000.0;
            const double nowUs = double(clock.nsecsElapsed() / 1000);
            // The first timed packet fixes the pair of media time and clock time that later
            // packets are measured against. If it had 5000 ms at clock 200 ms, a packet of 5040 ms
            // reached at clock 210 ms waits 40 - 10 = 30 ms.
            if (baseTime < 0) {
                baseTime = timeMs;
                baseClock = nowUs;
            }
            const double delayMs = (timeMs - baseTime) - (nowUs - baseClock) / 1000.0;
            if (delayMs > 0 && !packets.sleepFor(delayMs, false))
                return;
        }
        // Everything that is not 16-bit interleaved already goes through the
        // converter, at the stream's own rate and channel count.
        const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                              : codecContext->ch_layout.nb_channels;
        // The output takes the layout and rate the decoder really produces,
        // which a decoder opened before its configuration arrived learns only
        // from the stream (the own FLV reader opens AAC with one channel).
        const int rate = frame->sample_rate > 0 ? frame->sample_rate : codecContext->sample_rate;
        if (!outputInitialised || channels != outputChannels || rate != outputSampleRate) {
            freeAudio();
            initAudio(channels, rate);
            outputInitialised = true;
            resampler.reset(); // rebuilt for the new layout below
        }
        if (frame->format == AV_SAMPLE_FMT_S16) {
            const int size = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                                        AV_SAMPLE_FMT_S16, 1);
            if (size > 0)
                writeAudio(reinterpret_cast<const char*>(frame->data[0]), size, int(packet->duration));
            continue;
        }
        if (!resampler || resamplerFormat != frame->format) {
            resampler.reset();
            SwrContext* swr = nullptr;
            AVChannelLayout layout;
            if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0 || layout.nb_channels == 0)
                av_channel_layout_default(&layout, channels);
            // Layout and rate are the same on both sides, so only the sample format changes.
            const int rc2 = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            av::SwrPtr owned(swr); // null when the options were refused
            if (rc2 < 0 || swr_init(owned.get()) < 0) {
                qDebug() << "SWR_INIT ERROR";
                continue;
            }
            resampler = std::move(owned);
            resamplerFormat = frame->format;
            resampleBuffer.assign(size_t(resampleSamples) * 2 * channels, 0);
        }
        // Interleaved output has a single plane, whatever the channel count.
        uint8_t* out[1] = {resampleBuffer.data()};
        const int n = swr_convert(resampler.get(), out, resampleSamples,
                                  const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n > 0)
            writeAudio(reinterpret_cast<const char*>(resampleBuffer.data()), n * 2 * channels,
                       int(packet->duration));
    }
}

void FFmpegAudioThread::run()
{
    clock.start();
    bool buffering = true;
    while (!stopped) {
        const av::PacketPtr packet = packets.take(Helper::bufferedVideoFrameCount, buffering);
        if (!packet) {
            packets.sleepFor(100, true);
            continue;
        }
        // Packets are still taken while the sound is off, so the queue keeps draining. The pacing
        // base stays too, and sound switched on again is in step.
        if (!enabled || packet->size == 0)
            continue;
        decodePacket(packet.get(), true);
    }
    // The output was made on this thread; it is stopped and deleted here too.
    freeAudio();
    // Last statement of the thread: the release store pairs with the acquire load in
    // hasRunFinished(), so whoever reads true also sees everything written here.
    runFinished.store(true, std::memory_order_release);
}
