#include "flvtagreader.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Every reader below is called only after the caller has checked that the
// bytes it reads lie inside the buffer.
inline quint32 readUi16(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 8) | u[1];
}

inline quint32 readUi32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

av::PacketPtr makePacket(const uint8_t* data, int size, int timestamp, bool key)
{
    av::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0) // zeroed padding after the data
        return nullptr;
    if (size > 0)
        memcpy(packet->data, data, size_t(size));
    packet->pts = timestamp;
    packet->dts = timestamp;
    packet->pos = -1;
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

constexpr int hevcRecordHeaderSize = 23; // 22 bytes of fields, then numOfArrays

const QByteArray& annexBStartCode()
{
    static const QByteArray code("\x00\x00\x00\x01", 4);
    return code;
}

// Reads `count` parameter sets of a decoder configuration record from `pos`
// on, each a 16-bit length and the NAL unit, and hands each to `take`. False
// when the record ends inside the list.
template <typename Take>
bool readParameterSets(const char* record, int size, int& pos, int count, Take take)
{
    for (int i = 0; i < count; ++i) {
        if (size - pos < 2)
            return false;
        const int length = int(readUi16(record + pos));
        pos += 2;
        if (size - pos < length)
            return false;
        take(record + pos, length);
        pos += length;
    }
    return true;
}

// Rate and channel count of an MPEG audio frame header; false when `p` does
// not start with one.
bool readMp3Header(const uint8_t* p, int size, int* sampleRate, int* channels)
{
    if (size < 4 || p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return false;
    const int version = (p[1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int index = (p[2] >> 2) & 3;
    if (version == 1 || index == 3)
        return false;
    static const int rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    *sampleRate = rates[version == 3 ? 2 : version == 2 ? 1 : 0][index];
    *channels = ((p[3] >> 6) & 3) == 3 ? 1 : 2;
    return true;
}

} // namespace

bool readAacConfig(const QByteArray& config, int* sampleRate, int* channels)
{
    const auto* bytes = reinterpret_cast<const uchar*>(config.constData());
    const int bitCount = config.size() * 8;
    int pos = 0;
    auto read = [&](int n, quint32* value) {
        if (bitCount - pos < n)
            return false;
        quint32 v = 0;
        for (int i = 0; i < n; ++i, ++pos)
            v = (v << 1) | ((bytes[pos >> 3] >> (7 - (pos & 7))) & 1);
        *value = v;
        return true;
    };
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    quint32 objectType = 0, index = 0, rate = 0, channelConfig = 0;
    if (!read(5, &objectType))
        return false;
    if (objectType == 31 && !read(6, &objectType)) // escape: 32 + the next 6 bits
        return false;
    if (!read(4, &index))
        return false;
    if (index == 15) {
        if (!read(24, &rate))
            return false;
    } else if (index < sizeof(rates) / sizeof(rates[0])) {
        rate = quint32(rates[index]);
    }
    if (rate == 0 || !read(4, &channelConfig))
        return false;
    *sampleRate = int(rate);
    *channels = channelConfig >= 1 && channelConfig <= 6 ? int(channelConfig) : channelConfig == 7 ? 8 : 0;
    return true;
}

bool readHevcParameterSets(const char* record, int size, QList<QByteArray>* sets)
{
    if (size < hevcRecordHeaderSize)
        return false;
    const int arrayCount = uchar(record[hevcRecordHeaderSize - 1]);
    int pos = hevcRecordHeaderSize;
    QList<QByteArray> found;
    for (int a = 0; a < arrayCount; ++a) {
        if (size - pos < 3)
            return false;
        const int nalType = uchar(record[pos]) & 0x3f;
        const int nalCount = int(readUi16(record + pos + 1));
        pos += 3;
        const bool parameterSet = nalType >= 32 && nalType <= 34; // VPS, SPS, PPS
        if (!readParameterSets(record, size, pos, nalCount, [&](const char* nal, int length) {
                if (parameterSet && length > 0)
                    found << QByteArray(nal, length);
            }))
            return false;
    }
    *sets = found;
    return true;
}

bool readHevcConfigurationRecord(const char* record, int size, QByteArray* sets)
{
    QList<QByteArray> nalUnits;
    if (!readHevcParameterSets(record, size, &nalUnits))
        return false;
    QByteArray joined;
    for (const QByteArray& nal : qAsConst(nalUnits))
        joined += annexBStartCode() + nal;
    *sets = joined;
    return true;
}

bool readAvcConfigurationRecord(const char* record, int size, QList<QByteArray>* sps, QList<QByteArray>* pps)
{
    // Five bytes of fields, then the SPS count (low 5 bits), the SPSs, the
    // PPS count and the PPSs, each set after a 16-bit length.
    if (size < 6)
        return false;
    int pos = 6;
    QList<QByteArray> spsFound;
    QList<QByteArray> ppsFound;
    auto readSets = [&](int count, QList<QByteArray>& found) {
        return readParameterSets(record, size, pos, count,
                                 [&](const char* nal, int length) { found << QByteArray(nal, length); });
    };
    if (!readSets(uchar(record[5]) & 0x1f, spsFound))
        return false;
    if (size - pos < 1)
        return false;
    const int ppsCount = uchar(record[pos]);
    ++pos;
    if (!readSets(ppsCount, ppsFound))
        return false;
    *sps = spsFound;
    *pps = ppsFound;
    return true;
}

int doubleDataToInt(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return 0;
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | uchar(bytes[i]);
    double value;
    static_assert(sizeof(value) == sizeof(bits), "IEEE-754 double expected");
    memcpy(&value, &bits, sizeof(value));
    char text[64];
    snprintf(text, sizeof(text), "%g", value);
    bool ok = false;
    const int result = QByteArray(text).toInt(&ok, 10);
    return ok ? result : 0;
}

FlvTagReader::FlvTagReader(FlvTagReaderClient* client)
    : client(client)
{
}

FlvTagReader::~FlvTagReader() = default;

void FlvTagReader::fail(const QString& text)
{
    if (failed)
        return;
    failed = true;
    lastError = text;
    tags.close(text);
    client->streamError(text);
}

void FlvTagReader::dataRecieved(const QByteArray& data, int length)
{
    if (failed)
        return;
    length = std::clamp(length, 0, data.size());
    if (!firstVideoPacketDelivered)
        client->trace("dataRecieved", "start, length: " + QString::number(length));

    const bool intact = tags.append(data.constData(), length, [this](const FlvTag& tag) {
        parseTag(tag.type, tag.data, tag.size, int(tag.timestamp));
        return !failed;
    });
    if (!intact) {
        fail(tags.errorText());
        return;
    }
    if (failed)
        return;
    if (!firstVideoPacketDelivered)
        client->trace("dataRecieved", ": end");
}

void FlvTagReader::parseTag(int tagType, const char* data, int size, int timestamp)
{
    switch (tagType) {
    case 8:
        parseAudio(data, size, timestamp);
        break;
    case 9:
        parseVideo(data, size, timestamp);
        break;
    case 18:
        parseScriptData(data, size);
        break;
    default:
        break;
    }
}

void FlvTagReader::parseScriptData(const char* data, int size)
{
    qDebug() << "script Data recieved";
    client->trace("dataRecieved", ": flv script data parsed");
    try {
        readMetaData(data, size);
    } catch (...) {
        // The remaining entries are not read; the stream goes on.
    }
    if (!playStarted) {
        startPending = true;
        startIfReady();
    }
}

void FlvTagReader::startIfReady(int videoTimestamp)
{
    if (!startPending)
        return;
    // The start carries the audio decoder's rate and channels: it waits for
    // the decoder that onMetaData announced (the first MP3 frame may follow
    // a few video frames), but not for longer than maxAudioWaitMs of video.
    const bool audioPending = announcedAudioCodecId >= 0 && !audioSetUp;
    if (audioPending) {
        if (videoTimestamp < 0)
            return;
        if (firstVideoTimestamp < 0)
            firstVideoTimestamp = videoTimestamp;
        const int waited = videoTimestamp - firstVideoTimestamp;
        if (waited >= 0 && waited < maxAudioWaitMs)
            return;
    }
    startPending = false;
    playStarted = true;
    client->onPlayStarted();
}

void FlvTagReader::readMetaData(const char* data, int size)
{
    readOnMetaData(data, size, [this](const QByteArray& key, const QByteArray& value) {
        if (key == "width") {
            client->setStreamWidth(doubleDataToInt(value));
        } else if (key == "height") {
            client->setStreamHeight(doubleDataToInt(value));
        } else if (key == "audiosamplerate") {
            audioSampleRate = doubleDataToInt(value);
        } else if (key == "videocodecid") {
            // Only the first one counts: a decoder and its thread already run.
            if (!videoSetUp) {
                videoSetUp = true;
                client->initVideoThread(doubleDataToInt(value));
            }
        } else if (key == "audiocodecid") {
            announceAudio(doubleDataToInt(value));
        }
    });
}

void FlvTagReader::announceAudio(int codecId)
{
    // Only the first one counts. The decoder opens once the stream tells its
    // rate and channels (parseAudio).
    if (announcedAudioCodecId >= 0)
        return;
    announcedAudioCodecId = codecId;
    if (codecId != FlvAudioCodecAac) {
        audioParser.reset(av_parser_init(AV_CODEC_ID_MP3));
        audioParserContext.reset(avcodec_alloc_context3(nullptr));
        if (audioParser)
            audioParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
}

void FlvTagReader::parseVideo(const char* data, int size, int timestamp)
{
    if (size < 2)
        return;
    const int frameType = uchar(data[0]) >> 4;
    const int codecId = uchar(data[0]) & 0x0f;
    if (codecId == FlvVideoCodecAvc) {
        if (frameType != 1 && frameType != 2)
            return;
    } else if (codecId != FlvVideoCodecHevc) {
        return;
    }

    const int packetType = uchar(data[1]);
    if (!firstVideoPacketDelivered)
        client->trace("dataRecieved", ":first  video parsed, type:" + QString::number(packetType));

    if (!videoSetUp) {
        // onMetaData has named no video codec (a live muxer may list its
        // audio keys only): the tag's own codec id chooses the decoder.
        videoSetUp = true;
        client->initVideoThread(codecId);
    }

    if (packetType == 0) {
        naluLengthSize = 4;
        // Every sequence header replaces the parameter sets kept: a new one
        // comes with a new picture size.
        if (size > 5) {
            if (codecId == FlvVideoCodecAvc)
                readAvcSequenceHeader(data + 5, size - 5);
            else
                readHevcConfigurationRecord(data + 5, size - 5, &hevcParameterSets);
        }
        return;
    }
    if (packetType != 1 || size <= 5 || naluLengthSize == 0)
        return;
    const bool key = frameType == 1;
    if (!key && !keyFrameSeen)
        return; // joined between key frames: nothing to decode from yet

    // Each tag is one access unit, whatever its timestamp: an encoder with
    // B-frames may give several frames the same one.
    QByteArray accessUnit;
    if (key)
        accessUnit = hevcParameterSets; // ahead of the key frame, as in-band sets would be
    bool hasNalUnits = false;
    int q = 5;
    while (q < size) {
        if (size - q < naluLengthSize)
            break;
        const quint32 length = readUi32(data + q);
        if (quint32(size - q - naluLengthSize) < length)
            break; // the NAL unit runs past the tag: skip the rest
        const qint64 grown = qint64(accessUnit.size()) + sequenceParameterSet.size()
                           + pictureParameterSet.size() + annexBStartCode().size() + length;
        if (grown > maxAccessUnitSize) {
            fail(QStringLiteral("video frame too large"));
            return;
        }
        if (!sequenceParameterSet.isEmpty())
            accessUnit.append(sequenceParameterSet);
        if (!pictureParameterSet.isEmpty())
            accessUnit.append(pictureParameterSet);
        accessUnit.append(annexBStartCode());
        accessUnit.append(data + q + naluLengthSize, int(length));
        hasNalUnits = true;
        q += naluLengthSize + int(length);
    }
    if (!hasNalUnits)
        return;
    if (key)
        keyFrameSeen = true;
    deliverAccessUnit(accessUnit, timestamp, key);
}

void FlvTagReader::readAvcSequenceHeader(const char* record, int size)
{
    // A record cut short changes nothing; of each list the first set is kept.
    QList<QByteArray> sps;
    QList<QByteArray> pps;
    if (!readAvcConfigurationRecord(record, size, &sps, &pps))
        return;
    sequenceParameterSet = sps.isEmpty() ? QByteArray() : annexBStartCode() + sps.first();
    pictureParameterSet = pps.isEmpty() ? QByteArray() : annexBStartCode() + pps.first();
}

void FlvTagReader::deliverAccessUnit(const QByteArray& accessUnit, int timestamp, bool key)
{
    startIfReady(timestamp);
    av::PacketPtr packet = makePacket(reinterpret_cast<const uint8_t*>(accessUnit.constData()),
                                      accessUnit.size(), timestamp, key);
    if (!packet)
        return;
    if (client->addVideoPacket(std::move(packet)) && !firstVideoPacketDelivered) {
        firstVideoPacketDelivered = true;
        client->trace("dataRecieved", ": first video packet pushed to video thread");
    }
}

void FlvTagReader::deliverAudio(const uint8_t* data, int size, int timestamp)
{
    if (av::PacketPtr packet = makePacket(data, size, timestamp, false))
        client->addAudioPacket(std::move(packet));
}

bool FlvTagReader::openAudio(FlvAudioConfig config, int tagFlags)
{
    // What the codec's own configuration leaves open: the rate from
    // onMetaData, else from the tag's SoundRate bits; the channels from its
    // SoundType bit.
    static const int soundRates[] = {5512, 11025, 22050, 44100};
    if (config.sampleRate <= 0)
        config.sampleRate = audioSampleRate > 0 ? audioSampleRate : soundRates[(tagFlags >> 2) & 3];
    if (config.channels <= 0)
        config.channels = (tagFlags & 1) ? 2 : 1;
    config.codecId = announcedAudioCodecId;
    audioSetUp = true;
    const bool open = client->initAudioThread(config);
    if (open)
        audioCodec = announcedAudioCodecId == FlvAudioCodecAac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
    startIfReady();
    return open;
}

void FlvTagReader::parseAudio(const char* data, int size, int timestamp)
{
    if (announcedAudioCodecId < 0 || size < 1)
        return;
    const int tagFlags = uchar(data[0]);
    if (announcedAudioCodecId != FlvAudioCodecAac) {
        parseMp3(data, size, timestamp, tagFlags);
        return;
    }
    if (size < 2)
        return;
    const int packetType = uchar(data[1]);
    if (packetType == 0) {
        // The AudioSpecificConfig: the decoder's extradata, never audio data.
        FlvAudioConfig config;
        config.extradata = QByteArray(data + 2, size - 2);
        if (!audioSetUp && readAacConfig(config.extradata, &config.sampleRate, &config.channels))
            openAudio(config, tagFlags);
        return;
    }
    if (packetType != 1 || size < 3)
        return;
    if (!audioSetUp)
        openAudio(FlvAudioConfig(), tagFlags); // no usable configuration came first
    if (audioCodec == AV_CODEC_ID_AAC)
        deliverAudio(reinterpret_cast<const uint8_t*>(data + 2), size - 2, timestamp);
}

void FlvTagReader::parseMp3(const char* data, int size, int timestamp, int tagFlags)
{
    if (!audioParser || !audioParserContext) {
        if (!audioSetUp) { // no frame parser: no MP3 decoder either
            audioSetUp = true;
            startIfReady();
        }
        return;
    }
    if (size < 2)
        return;
    // The frame parser may look a little past its input: give it padding.
    QByteArray input(size - 1 + AV_INPUT_BUFFER_PADDING_SIZE, '\0');
    memcpy(input.data(), data + 1, size_t(size - 1));
    const auto* in = reinterpret_cast<const uint8_t*>(input.constData());
    int left = size - 1;
    int idle = 0;
    while (left > 0 && idle < 2) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(audioParser.get(), audioParserContext.get(), &out, &outSize, in, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
        if (used < 0)
            break;
        in += used;
        left -= used;
        idle = used == 0 ? idle + 1 : 0;
        if (!out || outSize <= 0)
            continue;
        if (!audioSetUp) { // the first frame's header tells rate and channels
            FlvAudioConfig config;
            readMp3Header(out, outSize, &config.sampleRate, &config.channels);
            openAudio(config, tagFlags);
        }
        if (audioCodec == AV_CODEC_ID_MP3)
            deliverAudio(out, outSize, timestamp);
    }
}
