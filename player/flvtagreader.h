#pragma once

// Reader of an HTTP-FLV byte stream: takes the body chunk by chunk, however it
// is cut, and turns it into H.264 / H.265 access units (Annex-B) and AAC / MP3
// packets. Needs no widgets and no network; the owner (the HTTP-FLV stream
// thread, a test or the fuzzer) gets the results through FlvTagReaderClient.
//
// Streams from any muxer: every video tag with NAL units is one access unit;
// every sequence header replaces the parameter sets kept (AVC record, HEVC
// record); the video decoder is set up from "videocodecid" or else from the
// first video tag; the audio decoder waits for what tells its rate and
// channels (the AAC AudioSpecificConfig, the first MP3 frame header, else
// "audiosamplerate" and the tag's SoundRate/SoundType bits).

#include <QByteArray>
#include <QList>
#include <QString>

#include "flvtagstream.h"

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

// What the audio decoder is opened with.
struct FlvAudioConfig
{
    int codecId = 0;      // "audiocodecid"
    int sampleRate = 0;   // Hz
    int channels = 0;
    QByteArray extradata; // AAC: the AudioSpecificConfig of the sequence header
};

// Rate and channels of an AAC AudioSpecificConfig (ISO/IEC 14496-3); false
// when it is too short or names no known rate. Channels 0: not in the
// config's channel field (a program config element).
bool readAacConfig(const QByteArray& config, int* sampleRate, int* channels);

// Parameter sets of an HEVCDecoderConfigurationRecord (ISO/IEC 14496-15):
// every VPS, SPS and PPS of its arrays, each after a 4-byte start code, in
// the record's order. False, with *sets untouched, when a count or length
// runs past the end of the record.
bool readHevcConfigurationRecord(const char* record, int size, QByteArray* sets);
// The same sets as NAL units alone (no start code), empty ones left out.
bool readHevcParameterSets(const char* record, int size, QList<QByteArray>* sets);

// Parameter sets of an AVCDecoderConfigurationRecord: every SPS and every
// PPS as NAL units alone, in the record's order. False, with both lists
// untouched, when the record is cut short or a count or length runs past
// its end.
bool readAvcConfigurationRecord(const char* record, int size, QList<QByteArray>* sps, QList<QByteArray>* pps);

// Reads the first 8 bytes as a big-endian IEEE-754 double and converts it the
// way the stream metadata is read throughout the program: the number written
// with "%g" must be a plain decimal integer, anything else gives 0
// (1920.0 -> 1920, 29.97 -> 0, 1e6 -> 0).
int doubleDataToInt(const QByteArray& bytes);

class FlvTagReaderClient
{
public:
    virtual ~FlvTagReaderClient() = default;

    // Set up the decoder and its decoding thread; true when both run. Video:
    // once, at "videocodecid" or at the first video tag, whichever comes
    // first. Audio: once, when its rate and channels are known.
    virtual bool initVideoThread(int codecId) = 0;
    virtual bool initAudioThread(const FlvAudioConfig& config) = 0;

    // Metadata values as they are read ("width", "height").
    virtual void setStreamWidth(int width) { (void)width; }
    virtual void setStreamHeight(int height) { (void)height; }

    // The stream has started: a script data tag has been read and the audio
    // decoder that onMetaData announced is open (or has failed, or has not
    // come within FlvTagReader::maxAudioWaitMs of video).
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

class FlvTagReader
{
public:
    // Limits on what a peer can make this reader hold.
    static constexpr int maxDataOffset = FlvTagStream::maxDataOffset;
    static constexpr int maxTagDataSize = FlvTagStream::maxTagDataSize;
    static constexpr int maxAccessUnitSize = 16 * 1024 * 1024;
    // Video time the start waits for an announced audio decoder.
    static constexpr int maxAudioWaitMs = 1000;

    explicit FlvTagReader(FlvTagReaderClient* client);
    ~FlvTagReader();
    FlvTagReader(const FlvTagReader&) = delete;
    FlvTagReader& operator=(const FlvTagReader&) = delete;

    // Appends the first `length` bytes of `data` and parses every complete tag.
    void dataRecieved(const QByteArray& data, int length);

    bool isPlayStarted() const { return playStarted; }
    bool isFirstVideoPacketDelivered() const { return firstVideoPacketDelivered; }
    bool hasFailed() const { return failed; }
    const QString& errorText() const { return lastError; }
    int bufferedBytes() const { return tags.bufferedBytes(); }
    // Codec chosen for audio once its decoder runs (AV_CODEC_ID_NONE before).
    AVCodecID audioCodecId() const { return audioCodec; }

private:
    void parseTag(int tagType, const char* data, int size, int timestamp);
    void parseScriptData(const char* data, int size);
    void readMetaData(const char* data, int size);
    void announceAudio(int codecId);
    void parseVideo(const char* data, int size, int timestamp);
    void readAvcSequenceHeader(const char* record, int size);
    void parseAudio(const char* data, int size, int timestamp);
    void parseMp3(const char* data, int size, int timestamp, int tagFlags);
    bool openAudio(FlvAudioConfig config, int tagFlags);
    void deliverAccessUnit(const QByteArray& accessUnit, int timestamp, bool key);
    void deliverAudio(const uint8_t* data, int size, int timestamp);
    // Reports the start once it is due; `videoTimestamp`: a video access
    // unit with this timestamp is being handed on.
    void startIfReady(int videoTimestamp = -1);
    void fail(const QString& text);

    FlvTagReaderClient* client;

    FlvTagStream tags;
    int naluLengthSize = 0;
    QByteArray sequenceParameterSet;  // AVC, from the newest sequence header
    QByteArray pictureParameterSet;
    QByteArray hevcParameterSets;     // VPS, SPS, PPS of the newest HEVC record
    bool keyFrameSeen = false;        // video before the first key frame is dropped
    av::ParserPtr audioParser;
    av::CodecContextPtr audioParserContext; // the parser's own, never the decoder's
    int announcedAudioCodecId = -1;   // "audiocodecid" (-1: none read)
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    int audioSampleRate = 0;          // "audiosamplerate" (0: none)
    bool videoSetUp = false;  // the video decoder has been asked for
    bool audioSetUp = false;  // the audio decoder has been asked for
    bool startPending = false; // a script data tag came, the start waits for audio
    int firstVideoTimestamp = -1; // of the first access unit while the start waited
    bool playStarted = false;
    bool firstVideoPacketDelivered = false;
    bool failed = false;
    QString lastError;
};
