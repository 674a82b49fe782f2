#pragma once

// Reader of an HTTP-FLV byte stream: takes the body chunk by chunk, however it
// is cut, and turns it into H.264 / H.265 access units (Annex-B) and AAC / MP3
// packets. Needs no widgets and no network; the owner (the HTTP-FLV stream
// thread, a test or the fuzzer) gets the results through FlvParserClient.

#include <QByteArray>
#include <QString>

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "avutil.h"

// Video codec ids of the FLV video tag and "videocodecid" of onMetaData.
constexpr int FlvVideoCodecAvc = 7;
constexpr int FlvVideoCodecHevc = 10; // not in the FLV standard; used by the cameras' servers
// "audiocodecid": 10 is AAC, every other value is taken as MP3.
constexpr int FlvAudioCodecAac = 10;
constexpr int FlvAudioCodecMp3 = 2;

// Reads the first 8 bytes as a big-endian IEEE-754 double and converts it the
// way the stream metadata is read throughout the program: the number written
// with "%g" must be a plain decimal integer, anything else gives 0
// (1920.0 -> 1920, 29.97 -> 0, 1e6 -> 0).
int doubleDataToInt(const QByteArray& bytes);

class FlvParserClient
{
public:
    virtual ~FlvParserClient() = default;

    // Set up the decoder and its decoding thread; true when both run. Called
    // while onMetaData is read; the parser reads back what it needs.
    virtual bool initVideoThread(int codecId) = 0;
    virtual bool initAudioThread(int codecId) = 0;

    // Metadata values as they are read ("width", "height", "audiosamplerate").
    virtual void setStreamWidth(int width) { (void)width; }
    virtual void setStreamHeight(int height) { (void)height; }
    virtual void setAudioSampleRate(int rate) { (void)rate; }

    // The first script data tag has been read: the stream has started.
    virtual void onPlayStarted() = 0;

    // Hand-off of one packet, which the receiver owns then. false: refused
    // (no decoding thread, full queue), the receiver dropped it.
    virtual bool addVideoPacket(av::PacketPtr packet) = 0;
    virtual bool addAudioPacket(av::PacketPtr packet) = 0;

    // The stream is malformed beyond repair; nothing more will be parsed.
    virtual void streamError(const QString& text) = 0;

    // Developer trace line of the given function ("dataRecieved", ...).
    virtual void trace(const QString& function, const QString& text) { (void)function; (void)text; }
};

class FlvParser
{
public:
    // Limits on what a peer can make this reader hold.
    static constexpr int maxDataOffset = 4096;               // FLV header incl. extensions
    static constexpr int maxTagDataSize = 8 * 1024 * 1024;  // one tag's data
    static constexpr int maxAccessUnitSize = 16 * 1024 * 1024;

    explicit FlvParser(FlvParserClient* client);
    ~FlvParser();
    FlvParser(const FlvParser&) = delete;
    FlvParser& operator=(const FlvParser&) = delete;

    // Appends the first `length` bytes of `data` and parses every complete tag.
    void dataRecieved(const QByteArray& data, int length);

    bool isPlayStarted() const { return playStarted; }
    bool isFirstVideoPacketDelivered() const { return firstVideoPacketDelivered; }
    bool hasFailed() const { return failed; }
    const QString& errorText() const { return lastError; }
    int bufferedBytes() const { return flvBuffer.size(); }
    // Codec chosen for audio once its decoder runs (AV_CODEC_ID_NONE before).
    AVCodecID audioCodecId() const { return audioCodec; }

private:
    void parseTag(int tagType, const char* data, int size, int timestamp);
    void parseScriptData(const char* data, int size);
    void readMetaData(const char* data, int size);
    void parseVideo(const char* data, int size, int timestamp);
    void readAvcSequenceHeader(const char* record, int size);
    void parseAudio(const char* data, int size, int timestamp);
    void deliverAccessUnit();
    void deliverAudio(const uint8_t* data, int size, int timestamp);
    void fail(const QString& text);

    FlvParserClient* client;

    QByteArray flvBuffer;
    bool headerParsed = false;
    int naluLengthSize = 0;
    QByteArray sequenceParameterSet;
    QByteArray pictureParameterSet;
    const QByteArray startCode{"\x00\x00\x00\x01", 4};
    QByteArray accessUnit;
    int accessUnitTimestamp = 0;
    bool accessUnitIsKey = false;
    AVCodecParserContext* audioParser = nullptr;
    AVCodecContext* audioParserContext = nullptr; // the parser's own, never the decoder's
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int audioSampleRate = 0;
    bool videoSetUp = false;  // "videocodecid" has been acted on
    bool audioSetUp = false;  // "audiocodecid" has been acted on
    bool playStarted = false;
    bool firstVideoPacketDelivered = false;
    bool failed = false;
    QString lastError;
};
