/*
 * Turns the FLV parser's callbacks into text events in call order, so a test can compare a whole
 * parse with a list of strings. Accepted packets are also copied in full, for what the events
 * leave out. With decoding on, the init callbacks open the decoders, and the packets that follow
 * go straight to them, while their frames are just counted and measured. Decoders hold frames
 * back, so flush() has to run after the last packet and before the totals are read.
 */
#pragma once

// A parser client that records everything the FLV parser hands out, and can
// decode it with the decoders the stream thread would open.

#include "flvcodecs.h"
#include "flvtagreader.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavutil/frame.h>
}

struct RecordedPacket
{
    QByteArray data;
    qint64 pts = 0;
    qint64 dts = 0;
    bool key = false;
    // Includes dts, which no event shows.
    bool operator==(const RecordedPacket& o) const
    {
        return data == o.data && pts == o.pts && dts == o.dts && key == o.key;
    }
};

class RecordingClient : public FlvTagReaderClient
{
public:
    explicit RecordingClient(bool decode = false) : decode(decode) {}

    bool initVideoThread(int codecId) override
    {
        events << QString("video-init %1").arg(codecId);
        // The context stays null here, and the packet methods take that as the sign not to decode.
        if (!decode)
            return true;
        videoContext = flvcodecs::openVideoDecoder(flvcodecs::findVideoDecoder(codecId));
        return videoContext != nullptr;
    }
    bool initAudioThread(const FlvAudioConfig& config) override
    {
        events << QString("audio-init %1 %2 %3%4")
                      .arg(config.codecId)
                      .arg(config.sampleRate)
                      .arg(config.channels)
                      .arg(config.extradata.isEmpty() ? QString() : " " + QString(config.extradata.toHex()));
        if (!decode)
            return true;
        audioContext = flvcodecs::openAudioDecoder(flvcodecs::findAudioDecoder(config.codecId), config);
        return audioContext != nullptr;
    }
    void setStreamWidth(int w) override { width = w; events << QString("width %1").arg(w); }
    void setStreamHeight(int h) override { height = h; events << QString("height %1").arg(h); }
    void onPlayStarted() override { ++started; events << "started"; }
    void streamError(const QString& text) override { errors << text; events << "error"; }

    bool addVideoPacket(av::PacketPtr packet) override
    {
        // A refused packet leaves no event and no record.
        if (refuseVideo)
            return false;
        const RecordedPacket p = record(packet.get());
        video << p;
        events << QString("V %1%2 %3").arg(p.pts).arg(p.key ? " key" : "").arg(QString(p.data.toHex()));
        if (videoContext)
            decodeVideo(packet.get());
        return true;
    }
    bool addAudioPacket(av::PacketPtr packet) override
    {
        const RecordedPacket p = record(packet.get());
        audio << p;
        events << QString("A %1 %2").arg(p.pts).arg(QString(p.data.left(8).toHex()));
        if (audioContext)
            decodeAudio(packet.get());
        return true;
    }

    // Drains both decoders at the end of the stream.
    void flush()
    {
        if (videoContext)
            decodeVideo(nullptr);
        if (audioContext)
            decodeAudio(nullptr);
    }

    bool decode;
    bool refuseVideo = false;
    int width = 0, height = 0, started = 0;
    QStringList events, errors;
    QList<RecordedPacket> video, audio;
    bool paddingZeroed = true;

    av::CodecContextPtr videoContext;
    av::CodecContextPtr audioContext;
    // Size of the last frame decoded, so after a size change the new one stays.
    int videoFrames = 0, frameWidth = 0, frameHeight = 0;
    qint64 audioSamples = 0;
    int audioChannels = 0, audioRate = 0;

private:
    RecordedPacket record(const AVPacket* packet)
    {
        RecordedPacket p;
        // A deep copy, as the packet belongs to the caller's pointer and may go once that call
        // returns.
        p.data = QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
        p.pts = packet->pts;
        p.dts = packet->dts;
        p.key = packet->flags & AV_PKT_FLAG_KEY;
        // FFmpeg's bit readers may run past the data, so it asks for this many zero bytes after
        // it; one other value clears the flag for good.
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            if (packet->data[packet->size + i] != 0)
                paddingZeroed = false;
        return p;
    }
    AVFrame* getFrame()
    {
        if (!frame)
            frame.reset(av_frame_alloc());
        return frame.get();
    }
    void decodeVideo(AVPacket* packet)
    {
        // A null packet starts draining, after which the decoder takes no more packets.
        if (avcodec_send_packet(videoContext.get(), packet) < 0)
            return;
        // One packet can give no frame or several, so the decoder is emptied before the next send.
        while (avcodec_receive_frame(videoContext.get(), getFrame()) == 0) {
            ++videoFrames;
            frameWidth = frame->width;
            frameHeight = frame->height;
            av_frame_unref(frame.get());
        }
    }
    void decodeAudio(AVPacket* packet)
    {
        if (avcodec_send_packet(audioContext.get(), packet) < 0)
            return;
        while (avcodec_receive_frame(audioContext.get(), getFrame()) == 0) {
            audioSamples += frame->nb_samples;
            audioChannels = frame->ch_layout.nb_channels;
            audioRate = frame->sample_rate;
            av_frame_unref(frame.get());
        }
    }
    av::FramePtr frame;
};

// Gives an empty array when the file can't be opened, so callers must check for that.
inline QByteArray readFixture(const QString& name)
{
    QFile file(qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
