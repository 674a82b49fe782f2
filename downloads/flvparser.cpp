#include "flvparser.h"

#include <QDebug>
#include <QList>

#include <algorithm>
#include <cstring>

#include "flvtagreader.h"
#include "mediaoutput.h"

namespace {

// FLV SoundFormat values the remuxer writes.
constexpr int soundFormatMp3 = 2;
constexpr int soundFormatAac = 10;
constexpr int soundFormatMp3At8kHz = 14;

// The "duration" of the metadata (seconds, an IEEE double) in milliseconds;
// 0 when it is no usable number.
qint64 metadataDoubleMs(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return 0;
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | uchar(bytes[i]);
    double seconds;
    static_assert(sizeof(seconds) == sizeof(bits), "IEEE-754 double expected");
    memcpy(&seconds, &bits, sizeof(seconds));
    if (!(seconds > 0) || seconds > 7 * 24 * 3600.0)
        return 0;
    return qint64(seconds * 1000);
}

inline qint32 readSi24(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    const quint32 v = (quint32(u[0]) << 16) | (quint32(u[1]) << 8) | u[2];
    return (v & 0x800000) ? qint32(v | 0xff000000u) : qint32(v);
}

// Whether a NAL unit carries a coded picture.
bool isPicture(AVCodecID codec, uchar header)
{
    if (codec == AV_CODEC_ID_HEVC)
        return ((header >> 1) & 0x3f) < 32;
    const int type = header & 0x1f;
    return type >= 1 && type <= 5;
}

// Length of the NAL unit length fields in a configuration record (AVC:
// byte 4, HEVC: byte 21, the low 2 bits plus one); 4 when it is too short.
int nalLengthSizeOf(AVCodecID codec, const QByteArray& record)
{
    const int at = codec == AV_CODEC_ID_HEVC ? 21 : 4;
    return record.size() > at ? (uchar(record[at]) & 3) + 1 : 4;
}

// The parameter sets of an AVC or HEVC configuration record, each after a
// big-endian length of `lengthSize` bytes; false when the record is
// malformed or a set does not fit the length field.
bool lengthPrefixedParameterSets(AVCodecID codec, const QByteArray& record, int lengthSize, QByteArray* out)
{
    QList<QByteArray> sets;
    if (codec == AV_CODEC_ID_HEVC) {
        if (!readHevcParameterSets(record.constData(), record.size(), &sets))
            return false;
    } else {
        QList<QByteArray> pps;
        if (!readAvcConfigurationRecord(record.constData(), record.size(), &sets, &pps))
            return false;
        sets += pps;
    }
    QByteArray prefixed;
    for (const QByteArray& set : qAsConst(sets)) {
        if (set.isEmpty())
            continue;
        if (lengthSize < 4 && set.size() >= (1 << (8 * lengthSize)))
            return false;
        for (int i = lengthSize - 1; i >= 0; --i)
            prefixed += char((quint32(set.size()) >> (8 * i)) & 0xff);
        prefixed += set;
    }
    if (prefixed.isEmpty())
        return false;
    *out = prefixed;
    return true;
}

av::PacketPtr makePacket(const QByteArray& data)
{
    av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), data.size()) < 0)
        return nullptr;
    if (!data.isEmpty())
        memcpy(packet->data, data.constData(), size_t(data.size()));
    packet->pos = -1;
    return packet;
}

bool setExtradata(AVCodecParameters* par, const QByteArray& config)
{
    if (config.isEmpty())
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    memcpy(par->extradata, config.constData(), size_t(config.size()));
    par->extradata_size = config.size();
    return true;
}

// Picture size from the parameter sets of the configuration record and the
// first access unit, as FFmpeg's bitstream parser reads them (no decoding);
// false when it finds none.
bool pictureSize(AVCodecID codec, const QByteArray& config, const AVPacket* unit, int* width, int* height)
{
    av::ParserPtr parser(av_parser_init(codec));
    av::CodecContextPtr context(avcodec_alloc_context3(nullptr));
    bool found = false;
    if (parser && context) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        context->codec_id = codec;
        context->codec_type = AVMEDIA_TYPE_VIDEO;
        context->extradata = static_cast<uint8_t*>(av_mallocz(size_t(config.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (context->extradata) {
            memcpy(context->extradata, config.constData(), size_t(config.size()));
            context->extradata_size = config.size();
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(parser.get(), context.get(), &out, &outSize, unit->data, unit->size, AV_NOPTS_VALUE,
                             AV_NOPTS_VALUE, -1);
            found = parser->width > 0 && parser->height > 0;
            if (found) {
                *width = parser->width;
                *height = parser->height;
            }
        }
    }
    return found;
}

} // namespace

FlvParser::FlvParser(QObject* parent)
    : QObject(parent)
{
}

// The output's owner closes a file that was never finished.
FlvParser::~FlvParser() = default;

void FlvParser::fail(int code, const QString& text)
{
    if (result != 0)
        return; // the first failure has been told; later ones follow from it
    qDebug() << "FlvParser:" << text;
    result = code;
    error = text;
    emit failed(code, text);
}

void FlvParser::parseData(const QByteArray& data, int dataLength)
{
    dataLength = std::clamp(dataLength, 0, data.size());
    // After the first failure nothing more is written: the file is lost.
    if (!stopped && result == 0 && !tags.hasFailed()) {
        const bool ok = tags.append(data.constData(), dataLength,
                                    [this](const FlvTag& tag) { return handleTag(tag) && result == 0; });
        if (!ok)
            fail(AVERROR_INVALIDDATA, tags.errorText());
    }
    emit chunkDone(dataLength);
}

qint64 FlvParser::mediaDurationMs() const
{
    qint64 end = 0;
    for (const Track& track : tracks)
        if (track.lastDts >= 0)
            end = std::max(end, track.lastDts + track.lastDuration);
    return end;
}

bool FlvParser::endsCutShort() const
{
    // After the last tag only its 4-byte PreviousTagSize may be left.
    if (tags.bufferedBytes() > 4)
        return true;
    if (declaredMs <= 0)
        return false;
    const qint64 slackMs = std::max<qint64>(2000, declaredMs / 10);
    return mediaDurationMs() + slackMs < declaredMs;
}

bool FlvParser::handleTag(const FlvTag& tag)
{
    switch (tag.type) {
    case 8:
        readAudio(tag);
        break;
    case 9:
        readVideo(tag);
        break;
    case 18:
        readScriptData(tag.data, tag.size);
        break;
    default:
        break;
    }
    if (!output && !outputTried && readyToOpen())
        openOutput();
    return true;
}

void FlvParser::readScriptData(const char* data, int size)
{
    readOnMetaData(data, size, [this](const QByteArray& key, const QByteArray& value) {
        if (key == "width")
            metaWidth = doubleDataToInt(value);
        else if (key == "height")
            metaHeight = doubleDataToInt(value);
        else if (key == "audiosamplerate")
            metaSampleRate = doubleDataToInt(value);
        else if (key == "duration" && declaredMs == 0)
            declaredMs = metadataDoubleMs(value);
        else if (key == "audiocodecid" && announcedAudioCodec < 0) {
            // Only codecs the output takes are waited for.
            const int codec = doubleDataToInt(value);
            if (codec == soundFormatAac || codec == soundFormatMp3 || codec == soundFormatMp3At8kHz)
                announcedAudioCodec = codec;
        }
    });
}

void FlvParser::readVideo(const FlvTag& tag)
{
    if (tag.size < 5)
        return;
    const int frameType = uchar(tag.data[0]) >> 4;
    const int codecId = uchar(tag.data[0]) & 0x0f;
    const AVCodecID codec = codecId == FlvVideoCodecAvc ? AV_CODEC_ID_H264
                          : codecId == FlvVideoCodecHevc ? AV_CODEC_ID_HEVC
                                                         : AV_CODEC_ID_NONE;
    if (codec == AV_CODEC_ID_NONE || frameType == 5) // 5: video info / command frame
        return;
    Track& video = tracks[Video];
    if (video.codec != AV_CODEC_ID_NONE && video.codec != codec)
        return; // one video stream per file
    const int packetType = uchar(tag.data[1]);
    if (packetType == 0) {
        const QByteArray record(tag.data + 5, tag.size - 5);
        if (!record.isEmpty())
            readVideoSequenceHeader(codec, record);
        return;
    }
    if (packetType != 1 || video.config.isEmpty())
        return; // no configuration yet: nothing a decoder could use

    // Check the NAL units: lengths inside the tag, whether one is a picture.
    const int lengthSize = nalLengthSizeOf(video.codec, video.config);
    bool picture = false;
    int end = 5; // after the last whole NAL unit: one that runs past the tag is cut off
    while (tag.size - end >= lengthSize) {
        quint32 length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | uchar(tag.data[end + i]);
        const int start = end + lengthSize;
        if (length == 0 || quint32(tag.size - start) < length)
            break;
        picture = picture || isPicture(video.codec, uchar(tag.data[start]));
        end = start + int(length);
    }
    if (end == 5)
        return;
    const bool key = frameType == 1;
    if (key && !inBandSets.isEmpty()) {
        const QByteArray data = inBandSets + QByteArray::fromRawData(tag.data + 5, end - 5);
        collect(Video, tag.timestamp, data.constData(), data.size(), readSi24(tag.data + 2), key, picture);
        return;
    }
    collect(Video, tag.timestamp, tag.data + 5, end - 5, readSi24(tag.data + 2), key, picture);
}

void FlvParser::readVideoSequenceHeader(AVCodecID codec, const QByteArray& record)
{
    Track& video = tracks[Video];
    if (!video.stream && !outputTried && video.lastTimestamp < 0) {
        // No picture has come yet: the newest record is the track's.
        video.codec = codec;
        video.config = record;
        videoRecord = record;
        return;
    }
    if (record == videoRecord)
        return;
    // An MP4 track has one configuration: the sets of a new one (a changed
    // picture size) travel in-band, ahead of each key frame, where decoders
    // take them up. Also when it returns to the track's own: the decoder
    // holds the sets last seen.
    const int lengthSize = nalLengthSizeOf(codec, video.config);
    QByteArray sets;
    if (nalLengthSizeOf(codec, record) != lengthSize
        || !lengthPrefixedParameterSets(codec, record, lengthSize, &sets)) {
        // Frames go on with the sets the decoder holds.
        qDebug() << "FlvParser: an unusable video sequence header is ignored";
        return;
    }
    videoRecord = record;
    inBandSets = sets;
}

void FlvParser::readAudio(const FlvTag& tag)
{
    if (tag.size < 2)
        return;
    const int flags = uchar(tag.data[0]);
    const int format = flags >> 4;
    Track& audio = tracks[Audio];
    const AVCodecID codec = format == soundFormatAac ? AV_CODEC_ID_AAC
                          : (format == soundFormatMp3 || format == soundFormatMp3At8kHz) ? AV_CODEC_ID_MP3
                                                                                         : AV_CODEC_ID_NONE;
    if (codec == AV_CODEC_ID_NONE) {
        // G.711 and the like: an MP4 file takes no such audio. The video is
        // what the operator came for; the audio is left out.
        if (refusedAudioFormat != format) {
            refusedAudioFormat = format;
            qInfo().noquote() << QStringLiteral("download: audio of FLV sound format %1 is left out "
                                                "(the file takes AAC or MP3 only); the video is kept")
                                     .arg(format);
        }
        return;
    }
    if (audio.codec != AV_CODEC_ID_NONE && audio.codec != codec)
        return;
    if (!audio.stream && !outputTried && audio.codec == AV_CODEC_ID_NONE) {
        static const int soundRates[] = {5512, 11025, 22050, 44100};
        audio.codec = codec;
        audio.sampleRate = format == soundFormatMp3At8kHz ? 8000
                         : metaSampleRate > 0 ? metaSampleRate : soundRates[(flags >> 2) & 3];
        audio.channels = (flags & 1) ? 2 : 1;
    }
    if (codec == AV_CODEC_ID_AAC) {
        const int packetType = uchar(tag.data[1]);
        if (packetType == 0) {
            // The AudioSpecificConfig: the stream's decoder configuration,
            // never audio data.
            const QByteArray config(tag.data + 2, tag.size - 2);
            int rate = 0;
            int channels = 0;
            if (!audio.stream && !outputTried && readAacConfig(config, &rate, &channels)) {
                audio.config = config;
                audio.sampleRate = rate;
                if (channels > 0)
                    audio.channels = channels;
            }
            return;
        }
        if (packetType != 1 || tag.size < 3)
            return;
        collect(Audio, tag.timestamp, tag.data + 2, tag.size - 2, 0, true, true);
    } else {
        collect(Audio, tag.timestamp, tag.data + 1, tag.size - 1, 0, true, true);
    }
}

qint64 FlvParser::advance(Track& track, qint64 timestamp)
{
    if (origin < 0)
        origin = timestamp;
    if (track.lastTimestamp < 0)
        track.runningMs = std::max<qint64>(0, timestamp - origin);
    else if (timestamp >= track.lastTimestamp)
        track.runningMs += timestamp - track.lastTimestamp;
    else
        track.runningMs += timestamp; // the timestamps started again from 0
    track.lastTimestamp = timestamp;
    return track.runningMs;
}

void FlvParser::collect(Kind kind, qint64 timestamp, const char* data, int size, int compositionTime, bool key,
                         bool picture)
{
    Track& track = tracks[kind];
    Unit& unit = track.unit;
    // Data without a picture (SEI, delimiters) joins the picture that comes
    // with it; every tag with a picture is a unit of its own, even when an
    // encoder with B-frames gives several the same timestamp.
    const bool join = unit.timestamp >= 0 && (kind == Video ? !unit.picture : unit.timestamp == timestamp);
    if (!join) {
        const qint64 dts = advance(track, timestamp);
        if (unit.timestamp >= 0)
            emitUnit(kind, dts);
        unit = Unit();
        unit.timestamp = timestamp;
        unit.dts = dts;
    }
    unit.data.append(data, size);
    unit.compositionTime = compositionTime;
    unit.key = unit.key || key;
    unit.picture = unit.picture || picture;
}

void FlvParser::emitUnit(Kind kind, qint64 nextDts)
{
    Track& track = tracks[kind];
    Unit unit = std::move(track.unit);
    track.unit = Unit();
    if (unit.data.isEmpty() || (kind == Video && !unit.picture))
        return;
    av::PacketPtr packet = makePacket(unit.data);
    if (!packet) {
        fail(AVERROR(ENOMEM), QStringLiteral("out of memory"));
        return;
    }
    // Decoding times must rise: frames that share a timestamp are spread 1 ms apart.
    qint64 dts = unit.dts;
    if (track.lastDts >= 0 && dts <= track.lastDts)
        dts = track.lastDts + 1;
    const qint64 duration = nextDts >= 0 ? std::max<qint64>(nextDts - dts, 1) : std::max<qint64>(track.lastDuration, 1);
    track.lastDts = dts;
    track.lastDuration = duration;
    packet->dts = dts;
    packet->pts = std::max(dts, unit.dts + unit.compositionTime);
    packet->duration = duration;
    if (unit.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    if (output)
        writePacket(kind, std::move(packet));
    else if (!outputTried)
        queuePacket(kind, std::move(packet));
}

void FlvParser::queuePacket(Kind kind, av::PacketPtr packet)
{
    held.emplace_back(kind, std::move(packet));
}

bool FlvParser::readyToOpen() const
{
    const Track& video = tracks[Video];
    const Track& audio = tracks[Audio];
    if (video.config.isEmpty() || held.empty())
        return false;
    // Audio is known once AAC brought its configuration or MP3 its first
    // frame; a stream that announces none, or sends none in time, goes on
    // without it.
    const bool audioKnown = audio.codec == AV_CODEC_ID_MP3 || !audio.config.isEmpty();
    const bool audioExpected = announcedAudioCodec >= 0 || audio.codec != AV_CODEC_ID_NONE;
    if (audioKnown || !audioExpected)
        return true;
    return held.back().second->dts - held.front().second->dts > maxHoldMs;
}

void FlvParser::openOutput()
{
    outputTried = true;
    const QByteArray name = outputFileName.toUtf8();
    int ret = 0;
    output = mediaoutput::create(name.constData(), &ret);
    if (!output) {
        fail(ret, QStringLiteral("Could not create output context"));
        return;
    }

    Track& video = tracks[Video];
    Track& audio = tracks[Audio];
    video.stream = avformat_new_stream(output.get(), nullptr);
    if (!video.stream) {
        fail(AVERROR(ENOMEM), QStringLiteral("Failed allocating output video stream"));
        closeOutput();
        return;
    }
    AVCodecParameters* vp = video.stream->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = video.codec;
    // The stream's own parameter sets tell the size; the metadata only when
    // they cannot be read.
    vp->width = metaWidth;
    vp->height = metaHeight;
    for (const auto& [kind, packet] : held) {
        if (kind == Video) {
            pictureSize(video.codec, video.config, packet.get(), &vp->width, &vp->height);
            break;
        }
    }
    video.stream->time_base = AVRational{1, 1000};
    bool ok = setExtradata(vp, video.config);

    const bool withAudio = ok && (audio.codec == AV_CODEC_ID_MP3 || !audio.config.isEmpty());
    if (withAudio) {
        audio.stream = avformat_new_stream(output.get(), nullptr);
        if (!audio.stream) {
            fail(AVERROR(ENOMEM), QStringLiteral("Failed allocating output audio stream"));
            closeOutput();
            return;
        }
        AVCodecParameters* ap = audio.stream->codecpar;
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->codec_id = audio.codec;
        ap->sample_rate = audio.sampleRate;
        av_channel_layout_default(&ap->ch_layout, std::max(audio.channels, 1));
        ap->frame_size = audio.codec == AV_CODEC_ID_AAC ? 1024 : 1152;
        audio.stream->time_base = AVRational{1, std::max(audio.sampleRate, 1)};
        ok = setExtradata(ap, audio.config);
    }
    if (!ok) {
        fail(AVERROR(ENOMEM), QStringLiteral("out of memory"));
        closeOutput();
        return;
    }

    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&output->pb, name.constData(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            fail(ret, QStringLiteral("Could not open output file: ") + av::errorText(ret));
            closeOutput();
            return;
        }
    }
    ret = avformat_write_header(output.get(), nullptr);
    if (ret < 0) {
        // No packet goes into a half-open muxer: the transfer has failed.
        fail(ret, QStringLiteral("Error occurred when opening output file: ") + av::errorText(ret));
        closeOutput();
        return;
    }
    while (!held.empty()) {
        auto [kind, packet] = std::move(held.front());
        held.pop_front();
        if (kind == Video || withAudio)
            writePacket(kind, std::move(packet));
    }
}

void FlvParser::writePacket(Kind kind, av::PacketPtr packet)
{
    AVStream* stream = tracks[kind].stream;
    if (!output || !stream)
        return;
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet.get(), AVRational{1, 1000}, stream->time_base);
    if (result != 0)
        return; // the file is lost already; nothing more goes to the disk
    const int ret = mediaoutput::writePacket(output.get(), packet.get());
    if (ret < 0)
        fail(ret, QStringLiteral("Failed to mux packet: ") + av::errorText(ret));
}

void FlvParser::onStop()
{
    if (stopped)
        return;
    stopped = true;
    if (!output && !outputTried && !tracks[Video].config.isEmpty()) {
        // The last units count as received: hand them on, then open with what came.
        emitUnit(Video, -1);
        emitUnit(Audio, -1);
        if (!held.empty())
            openOutput();
    } else if (output) {
        emitUnit(Video, -1);
        emitUnit(Audio, -1);
    }
    held.clear();
    if (!output) {
        if (result == 0)
            fail(AVERROR_INVALIDDATA, QStringLiteral("the stream brought no video"));
        emit fileFinished();
        return;
    }
    int ret = av_write_trailer(output.get());
    if (ret < 0)
        fail(ret, QStringLiteral("Could not finish the output file: ") + av::errorText(ret));
    // The file counts only once every byte has left the buffers.
    ret = closeOutput();
    if (ret < 0)
        fail(ret, QStringLiteral("Could not write the output file: ") + av::errorText(ret));
    emit fileFinished();
}

int FlvParser::closeOutput()
{
    const int ret = mediaoutput::close(output);
    tracks[Video].stream = nullptr;
    tracks[Audio].stream = nullptr;
    return ret;
}
