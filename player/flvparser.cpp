/*
 * Cuts an FLV byte stream into tags and turns them into packets for the client. dataRecieved
 * gathers chunks in flvBuffer and passes complete tags to parseTag, which picks the audio, video
 * or metadata branch. Metadata selects the audio codec that parseAudio depends on, and a video
 * sequence header must come before parseVideo takes picture data. Video collects in accessUnit and
 * leaves when a NAL unit with another timestamp arrives, while audio leaves at once. Client
 * callbacks run synchronously inside dataRecieved, and after fail() nothing more is parsed.
 */
#include "flvparser.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Every reader below is called only after the caller has checked that the
// bytes it reads lie inside the buffer.
inline quint32 readUi16(const char* p)
{
    // Plain char may be signed, and a byte such as 0xE0 would then widen to a negative number;
    // uchar prevents that. The bytes 01 2C give 300.
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 8) | u[1];
}

inline quint32 readUi24(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 16) | (quint32(u[1]) << 8) | u[2];
}

inline quint32 readUi32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

// Text of an AMF0 name or key: its bytes up to the first NUL.
QByteArray amfText(const char* p, int length)
{
    const void* nul = memchr(p, 0, size_t(length));
    return QByteArray(p, nul ? int(static_cast<const char*>(nul) - p) : length);
}

// Copies the bytes into a buffer the packet owns, so the source may be cleared or reused right
// afterwards. Null when an allocation fails.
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

constexpr int tagHeaderSize = 11;
// Taking the size field in front of a tag as part of its record lets parsing start directly behind
// the file header. Within a record the tag type is at byte 4, the data size at 5, the timestamp at
// 8 and the data at 15.
constexpr int recordHeaderSize = 4 + tagHeaderSize; // PreviousTagSize + tag header
constexpr int flvHeaderSize = 9;

} // namespace

int doubleDataToInt(const QByteArray& bytes)
{
    if (bytes.size() < 8)
        return 0;
    // Shifting puts the first byte on top whatever the byte order of the host.
    quint64 bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | uchar(bytes[i]);
    double value;
    static_assert(sizeof(value) == sizeof(bits), "IEEE-754 double expected");
    memcpy(&value, &bits, sizeof(value));
    char text[64];
    // "%g" keeps six significant digits: 48000 stays "48000", but 1234567 becomes "1.23457e+06",
    // which toInt refuses, so the result is 0.
    snprintf(text, sizeof(text), "%g", value);
    bool ok = false;
    const int result = QByteArray(text).toInt(&ok, 10);
    return ok ? result : 0;
}

FlvParser::FlvParser(FlvParserClient* client)
    : client(client)
{
}

FlvParser::~FlvParser()
{
    if (audioParser)
        av_parser_close(audioParser);
    // Accepts a null context, so a stream that set up no MP3 parser needs no check.
    avcodec_free_context(&audioParserContext);
}

// Reports the first error only. It empties flvBuffer, into which the tag pointers of the running
// parse point, so callers must return without touching their data again.
void FlvParser::fail(const QString& text)
{
    if (failed)
        return;
    failed = true;
    lastError = text;
    flvBuffer.clear();
    accessUnit.clear();
    client->streamError(text);
}

void FlvParser::dataRecieved(const QByteArray& data, int length)
{
    if (failed)
        return;
    length = std::clamp(length, 0, data.size());
    if (!firstVideoPacketDelivered)
        client->trace("dataRecieved", "start, length: " + QString::number(length));

    flvBuffer.append(data.constData(), length);
    // Taken after the append, which may move the buffer to new memory.
    const char* buffer = flvBuffer.constData();
    const int size = flvBuffer.size();

    int p = 0;
    if (!headerParsed) {
        // Refuse a body that is no FLV at all (an error page, say) at once
        // instead of buffering it until the connection ends.
        if (memcmp(buffer, "FLV", size_t(std::min(size, 3))) != 0) {
            fail(QStringLiteral("not an FLV stream"));
            return;
        }
        // A matching beginning such as "FL" passes the check above and waits here for the rest.
        if (size < flvHeaderSize)
            return;
        const quint32 dataOffset = readUi32(buffer + 5);
        // Compared as unsigned before the cast to int, so a huge offset cannot turn negative and
        // the wait for the header's extension stays bounded.
        if (dataOffset < quint32(flvHeaderSize) || dataOffset > quint32(maxDataOffset)) {
            fail(QStringLiteral("bad FLV header: data offset %1").arg(dataOffset));
            return;
        }
        if (quint32(size) < dataOffset)
            return; // the header's extension is still coming
        headerParsed = true;
        p = int(dataOffset);
    }

    while (size - p >= recordHeaderSize) {
        const int tagType = uchar(buffer[p + 4]);
        const int dataSize = int(readUi24(buffer + p + 5));
        const int timestamp = int(readUi24(buffer + p + 8));
        // The 24-bit field can announce almost 16 MB. Checking it before waiting for the data
        // keeps flvBuffer from growing towards a tag that would be refused anyway.
        if (dataSize > maxTagDataSize) {
            fail(QStringLiteral("FLV tag too large: %1 bytes").arg(dataSize));
            return;
        }
        const int d = p + recordHeaderSize;
        // p stays at the start of the record, so it is read again in full. With 20 bytes of a
        // record present and a data size of 100, 5 is less than 100 and all 20 bytes remain
        // buffered.
        if (size - d < dataSize)
            break; // completed by a later chunk
        parseTag(tagType, buffer + d, dataSize, timestamp);
        // The buffer has been emptied by fail(), so neither buffer nor p may be used from here on.
        if (failed)
            return;
        p = d + dataSize;
    }

    // Done once after the loop, so the unread tail moves a single time however many tags the chunk
    // completed.
    flvBuffer.remove(0, p);
    if (!firstVideoPacketDelivered)
        client->trace("dataRecieved", ": end");
}

void FlvParser::parseTag(int tagType, const char* data, int size, int timestamp)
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
    // Other types are skipped whole, because the caller advances by the data size in any case.
    default:
        break;
    }
}

void FlvParser::parseScriptData(const char* data, int size)
{
    qDebug() << "script Data recieved";
    client->trace("dataRecieved", ": flv script data parsed");
    try {
        readMetaData(data, size);
    } catch (...) {
        // The remaining entries are not read; the stream goes on.
    }
    // Comes after the metadata, so the client has had its size, rate and decoder calls by then.
    // Metadata that cannot be read still starts play, and later script tags do not announce it
    // again.
    if (!playStarted) {
        playStarted = true;
        client->onPlayStarted();
    }
}

void FlvParser::readMetaData(const char* data, int size)
{
    if (size < 3)
        return;
    const int nameLength = int(readUi16(data + 1));
    // Also guarantees that the marker byte tested next lies inside the tag.
    if (3 + nameLength >= size) // name and the value's marker
        return;
    if (amfText(data + 3, nameLength) != "onMetaData" || data[3 + nameLength] != 8)
        return;

    // With the ten-byte name "onMetaData" the marker is at byte 13 and the first key length at
    // byte 18. The array count is not used; the loop is bounded by the tag's size.
    int pos = 3 + nameLength + 5; // marker and ECMA array count
    while (pos < size) {
        if (size - pos < 2)
            break;
        const int keyLength = int(readUi16(data + pos));
        const int m = pos + 2 + keyLength; // the value's marker
        if (m >= size)
            break;
        const QByteArray key = amfText(data + pos + 2, keyLength);
        const int marker = uchar(data[m]);

        if (marker == 1 && key == "stereo") {
            if (size - m < 2)
                break;
            pos = m + 2;
        } else if (marker == 2 && key == "encoder") {
            if (size - m < 3)
                break;
            const int length = int(readUi16(data + m + 1));
            if (size - (m + 3) < length)
                break;
            pos = m + 3 + length;
        } else if (marker == 0 && key != "stereo" && key != "encoder") {
            if (size - (m + 1) < 8)
                break;
            const QByteArray value(data + m + 1, 8);
            // Moved on before the key is looked at, so numbers under unknown keys are stepped over
            // too.
            pos = m + 9;
            if (key == "width") {
                client->setStreamWidth(doubleDataToInt(value));
            } else if (key == "height") {
                client->setStreamHeight(doubleDataToInt(value));
            } else if (key == "audiosamplerate") {
                audioSampleRate = doubleDataToInt(value);
                client->setAudioSampleRate(audioSampleRate);
            } else if (key == "audiosamplesize") {
                (void)doubleDataToInt(value);
            } else if (key == "videocodecid") {
                // Only the first one counts: a decoder and its thread already run.
                if (!videoSetUp) {
                    // Set before the call and whatever it returns, so a refused set-up is not
                    // tried again.
                    videoSetUp = true;
                    client->initVideoThread(doubleDataToInt(value));
                }
            } else if (key == "audiocodecid") {
                if (!audioSetUp) {
                    audioSetUp = true;
                    const int codecId = doubleDataToInt(value);
                    // On failure audioCodec stays AV_CODEC_ID_NONE, which makes parseAudio drop
                    // the audio tags.
                    if (client->initAudioThread(codecId)) {
                        audioCodec = codecId == FlvAudioCodecAac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3;
                        if (audioCodec == AV_CODEC_ID_MP3) {
                            audioParser = av_parser_init(AV_CODEC_ID_MP3);
                            audioParserContext = avcodec_alloc_context3(nullptr);
                            if (audioParser)
                                audioParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
                        }
                    }
                }
            }
        } else {
            // The regular end of the array, an empty key followed by marker 9, arrives here as
            // well.
            break; // any other marker ends the entries
        }
    }
}

void FlvParser::parseVideo(const char* data, int size, int timestamp)
{
    if (size < 2)
        return;
    // The first byte holds two fields: 0x17 is frame type 1 (key frame) with codec 7, and 0x27 is
    // frame type 2 with the same codec.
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

    if (packetType == 0) {
        // A value other than 0 also records that a sequence header has come; until then picture
        // data is ignored.
        naluLengthSize = 4;
        // An HEVC stream carries its parameter sets inside the NAL unit data.
        if (codecId == FlvVideoCodecAvc && size > 5)
            readAvcSequenceHeader(data + 5, size - 5);
        return;
    }
    if (packetType != 1 || size <= 5 || naluLengthSize == 0)
        return;

    int q = 5;
    while (q < size) {
        if (size - q < naluLengthSize)
            break;
        const quint32 length = readUi32(data + q);
        // The check above keeps the left side from going negative, and the unsigned comparison
        // rejects lengths beyond the int range. In a 20-byte tag with q at 5, a length of up to 11
        // is accepted.
        if (quint32(size - q - naluLengthSize) < length)
            break; // the NAL unit runs past the tag: skip the rest
        // NAL units with equal timestamps join one access unit, even across tags. The finished
        // unit must be delivered before the two assignments, since it goes out with the old
        // timestamp and key flag.
        if (timestamp != accessUnitTimestamp) {
            deliverAccessUnit();
            accessUnitTimestamp = timestamp;
            accessUnitIsKey = false;
        }
        // Summed in 64 bits and before anything is appended. With a stored SPS of 20 bytes and PPS
        // of 8, a 100-byte NAL unit adds 20 + 8 + 4 + 100 = 132.
        const qint64 grown = qint64(accessUnit.size()) + sequenceParameterSet.size()
                           + pictureParameterSet.size() + startCode.size() + length;
        if (grown > maxAccessUnitSize) {
            fail(QStringLiteral("video frame too large"));
            return;
        }
        // The stored sets already begin with a start code, so they are appended as they are, ahead
        // of each NAL unit.
        if (!sequenceParameterSet.isEmpty())
            accessUnit.append(sequenceParameterSet);
        if (!pictureParameterSet.isEmpty())
            accessUnit.append(pictureParameterSet);
        accessUnit.append(startCode);
        accessUnit.append(data + q + naluLengthSize, int(length));
        // Raised but not lowered here, so a later tag with the same timestamp cannot take the key
        // mark away.
        if (frameType == 1)
            accessUnitIsKey = true;
        // Moves on by at least the four length bytes, so a zero-length NAL unit cannot stall the
        // loop.
        q += naluLengthSize + int(length);
    }
}

void FlvParser::readAvcSequenceHeader(const char* record, int size)
{
    if (size < 6)
        return;
    int pos = 6;
    // One list of length-prefixed parameter sets; the first one is kept.
    // False when the record ends inside the list.
    auto readSets = [&](int count, QByteArray& kept) {
        for (int i = 0; i < count; ++i) {
            if (size - pos < 2)
                return false;
            const int length = int(readUi16(record + pos));
            pos += 2;
            if (size - pos < length)
                return false;
            // Further sets are still measured and stepped over, because the PPS count is found
            // only behind the last SPS.
            if (kept.isEmpty())
                kept = startCode + QByteArray(record + pos, length);
            pos += length;
        }
        return true;
    };
    // The low five bits are the count: 0xE1 means one SPS. If the list is cut short, an SPS
    // already kept stays, but no PPS is looked for.
    if (!readSets(uchar(record[5]) & 0x1f, sequenceParameterSet))
        return;
    if (size - pos < 1)
        return;
    const int ppsCount = uchar(record[pos]);
    ++pos;
    readSets(ppsCount, pictureParameterSet);
}

void FlvParser::deliverAccessUnit()
{
    if (accessUnit.isEmpty())
        return;
    av::PacketPtr packet = makePacket(reinterpret_cast<const uint8_t*>(accessUnit.constData()),
                                      accessUnit.size(), accessUnitTimestamp, accessUnitIsKey);
    // Cleared before the null check, so a picture lost to a failed allocation does not run into
    // the next one.
    accessUnit.clear();
    if (!packet)
        return;
    // The hand-off must stand first in the condition: behind the flag it would be skipped once the
    // first packet had been accepted.
    if (client->addVideoPacket(std::move(packet)) && !firstVideoPacketDelivered) {
        firstVideoPacketDelivered = true;
        client->trace("dataRecieved", ": first video packet pushed to video thread");
    }
}

void FlvParser::deliverAudio(const uint8_t* data, int size, int timestamp)
{
    // The result is ignored, since a refused packet has already been dropped by the receiver.
    if (av::PacketPtr packet = makePacket(data, size, timestamp, false))
        client->addAudioPacket(std::move(packet));
}

void FlvParser::parseAudio(const char* data, int size, int timestamp)
{
    if (audioCodec == AV_CODEC_ID_NONE)
        return;
    if (audioCodec == AV_CODEC_ID_AAC) {
        if (size < 3)
            return;
        // The flags byte and the packet type byte are left out: a 130-byte tag gives a 128-byte
        // packet.
        deliverAudio(reinterpret_cast<const uint8_t*>(data + 2), size - 2, timestamp);
        return;
    }
    // Either pointer is null when its allocation failed during metadata reading; MP3 tags are then
    // dropped.
    if (size < 2 || !audioParser || !audioParserContext)
        return;
    // The frame parser may look a little past its input: give it padding.
    QByteArray input(size - 1 + AV_INPUT_BUFFER_PADDING_SIZE, '\0');
    memcpy(input.data(), data + 1, size_t(size - 1));
    const auto* in = reinterpret_cast<const uint8_t*>(input.constData());
    int left = size - 1;
    // A call may consume nothing and still return a frame, so one such call is allowed; a second
    // in a row ends the loop instead of spinning.
    int idle = 0;
    while (left > 0 && idle < 2) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(audioParser, audioParserContext, &out, &outSize, in, left,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
        if (used < 0)
            break;
        in += used;
        left -= used;
        idle = used == 0 ? idle + 1 : 0;
        // The output belongs to the parser or to input, and deliverAudio copies it before either
        // changes. Frames cut from one tag share its timestamp.
        if (out && outSize > 0)
            deliverAudio(out, outSize, timestamp);
    }
}
