#pragma once

// Remuxer of an archive download: the portal's FLV stream (H.264, or H.265
// under video codec id 10; AAC or MP3), fed chunk by chunk as the HTTP reply
// arrives, becomes a file in the container its name asks for (".mp4")
// without decoding anything. Video keeps its length-prefixed NAL units and
// the first sequence header's configuration record; AAC keeps its
// AudioSpecificConfig as the stream's decoder configuration. A later video
// sequence header that differs (a camera changed its picture size) goes
// in-band: its parameter sets lead every key frame from then on.
//
//   FlvParser remuxer;
//   remuxer.setOutputFileName(path);
//   remuxer.parseData(chunk, chunk.size());   // for every chunk
//   remuxer.onStop();                          // writes the rest and the trailer
//   if (remuxer.resultCode() != 0) ...         // the download failed
//   if (remuxer.endsCutShort()) ...            // the stream stopped mid-way
//
// Audio other than AAC and MP3 (G.711 from many cameras) is left out with a
// line in the log; the video is kept. The first failure (a write refused by
// a full disk, a stream that is no FLV) stops the remux: nothing more is
// written and failed() tells it once.
//
// Runs on the thread that owns it (the download moves it to a worker of its
// own); needs no widgets and no network.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

#include "avutil.h"
#include "flvtagstream.h"

class FlvParser : public QObject
{
    Q_OBJECT
public:
    // Media held while the output waits for both kinds of stream to be
    // known; more than this and it opens with what it has.
    static constexpr qint64 maxHoldMs = 3000;

    explicit FlvParser(QObject* parent = nullptr);
    ~FlvParser() override;

    // Set before the first data.
    void setOutputFileName(const QString& fileName) { outputFileName = fileName; }

    // 0 while all goes well and after a finished file; otherwise a negative
    // FFmpeg error code. errorText() says what failed, for the log.
    int resultCode() const { return result; }
    const QString& errorText() const { return error; }
    // The output file has been created (its header written).
    bool isOutputOpen() const { return output != nullptr; }

    // After onStop: whether the stream ended part-way, as a body without a
    // length that was cut shows it: in the middle of a tag, or well short of
    // the duration its metadata announced.
    bool endsCutShort() const;
    // Length of the media handed on, and the metadata's "duration" (0: none), ms.
    qint64 mediaDurationMs() const;
    qint64 declaredDurationMs() const { return declaredMs; }

signals:
    // The first failure; nothing more is written after it.
    void failed(int code, const QString& text);
    // parseData has consumed a chunk of `bytes`.
    void chunkDone(int bytes);
    // onStop has finished the file (or found nothing to finish).
    void fileFinished();

public slots:
    // Consumes the first `dataLength` bytes of `data`.
    void parseData(const QByteArray& data, int dataLength);
    // Ends the stream: writes the units still collected and the trailer, so
    // that what was received plays. Fails the remux when no video came.
    void onStop();

private:
    enum Kind { Video = 0, Audio = 1 };
    // One access unit (video) or audio frame, collected until the next tag
    // tells its duration.
    struct Unit
    {
        QByteArray data;
        qint64 timestamp = -1; // of the FLV tag, ms
        qint64 dts = 0;        // running time, ms
        int compositionTime = 0;
        bool key = false;
        bool picture = false;  // holds a coded picture (not only SEI or delimiters)
    };
    struct Track
    {
        AVCodecID codec = AV_CODEC_ID_NONE;
        QByteArray config;      // decoder configuration record / AudioSpecificConfig
        int sampleRate = 0;
        int channels = 0;
        qint64 lastTimestamp = -1;
        qint64 runningMs = 0;
        qint64 lastDts = -1;    // of the last packet handed on, ms
        qint64 lastDuration = 0;
        Unit unit;
        AVStream* stream = nullptr;
    };

    bool handleTag(const FlvTag& tag);
    void readScriptData(const char* data, int size);
    void readVideo(const FlvTag& tag);
    void readVideoSequenceHeader(AVCodecID codec, const QByteArray& record);
    void readAudio(const FlvTag& tag);
    void collect(Kind kind, qint64 timestamp, const char* data, int size, int compositionTime, bool key,
                 bool picture);
    qint64 advance(Track& track, qint64 timestamp);
    void emitUnit(Kind kind, qint64 nextDts);
    void queuePacket(Kind kind, av::PacketPtr packet);
    bool readyToOpen() const;
    void openOutput();
    void writePacket(Kind kind, av::PacketPtr packet);
    // Flushes and closes the file; a negative code when a byte did not reach it.
    int closeOutput();
    void fail(int code, const QString& text);

    QString outputFileName;
    FlvTagStream tags;
    int metaWidth = 0;
    int metaHeight = 0;
    int metaSampleRate = 0;
    int announcedAudioCodec = -1; // "audiocodecid" of AAC or MP3, -1: none or another codec
    int refusedAudioFormat = -1;
    qint64 declaredMs = 0;        // "duration" of the metadata
    qint64 origin = -1;           // timestamp of the first media tag
    Track tracks[2];
    // The video sequence header in effect, and once it differs from the
    // track's configuration its parameter sets, length-prefixed, to lead
    // each key frame.
    QByteArray videoRecord;
    QByteArray inBandSets;
    std::deque<std::pair<Kind, av::PacketPtr>> held; // before the output opens
    av::OutputContextPtr output;
    bool outputTried = false;
    bool stopped = false;
    int result = 0;
    QString error;
};
