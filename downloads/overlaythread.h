#pragma once

// Watermark transcoder of an archive download: reads the archive stream
// (http or https) with FFmpeg, decodes the video, lays a tiled copy of the
// watermark picture, turned by -45 degrees, over every frame, encodes it
// again with an encoder of the same codec, copies every other stream
// packet by packet, and writes the file `fileName` (the container follows
// its extension).
//
// The owner sets url, fileName and watermarkPath, connects the signals and
// calls start(); QThread::finished tells that resultCode is final (0: done,
// 1: the input never opened, another value: a negative FFmpeg error code).
// Setting stopFlag ends the work early; what was transcoded until then is
// a finished file.
//
// A read that waits longer than the stall time for data, while opening or
// at any point of the body, fails the work with AVERROR(ETIMEDOUT), as a
// stalled transfer of the other modes does; what was transcoded until then
// is a finished file.
// A stream without a length that ends well short of the duration it
// announced counts as cut (AVERROR(EPIPE)). Audio the output container
// cannot hold (G.711 in MP4) is left out with a line in the log.

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "avutil.h"

class OverlayThread : public QThread
{
    Q_OBJECT
public:
    // Template of the filter graph; %s is the watermark path, already
    // escaped by the owner for the graph and the movie filter's options.
    static const char* const filterDescription;

    explicit OverlayThread(QObject* parent = nullptr);
    ~OverlayThread() override;

    std::atomic<bool> stopFlag{false};
    std::atomic<int> resultCode{0};
    // Set once the work has ended because of stopFlag, before the input's end.
    std::atomic<bool> stoppedEarly{false};
    QString url;
    QString fileName;
    QString watermarkPath;

    // How often and how far apart the input is tried (60 times, a second apart).
    void setOpenAttempts(int attempts, int intervalMs)
    {
        openAttempts = attempts;
        openIntervalMs = intervalMs;
    }
    // How long a read may wait for data (300 s, as the other download modes).
    void setStallTimeout(int ms) { stallTimeoutMs = ms; }
    // With resultCode 1: the FFmpeg code of the last attempt to open the input.
    std::atomic<int> openError{0};

signals:
    void downloadProgress(qint64 bytesRecieved, qint64 bytesTotal);
    void stateChanged(QString fileName, int state);

protected:
    void run() override;

private:
    struct StreamCodecs
    {
        av::CodecContextPtr decoder;
        av::CodecContextPtr encoder; // video only; other streams are copied
    };
    struct FilteringContext
    {
        AVFilterContext* sinkContext = nullptr;
        AVFilterContext* sourceContext = nullptr;
        av::FilterGraphPtr graph;
    };

    int openInput();
    int openOutput();
    int initFilters();
    int initFilter(FilteringContext* entry, AVCodecContext* decoder, AVCodecContext* encoder,
                   const char* description);
    int filterEncodeWriteFrame(AVFrame* frame, unsigned streamIndex);
    int encodeWriteFrame(AVFrame* frame, unsigned streamIndex);
    int writePacket(AVPacket* packet);
    // Flushes and closes the output file; a negative code when a byte did not reach it.
    int closeOutput();
    bool endedShortOfDuration() const;
    int flushEncoder(unsigned streamIndex);
    void closeInput();
    void release();
    static int interrupted(void* opaque);
    // Whether the input has brought no data for the stall time (checked by
    // FFmpeg's interrupt callback while it waits for the input).
    bool inputStalled();
    // The wait for data starts afresh (a new attempt, a packet read).
    void restartStallClock();

    av::FormatContextPtr inputContext;
    av::OutputContextPtr outputContext;
    std::vector<StreamCodecs> streamCodecs;
    std::vector<FilteringContext> filterContexts;
    std::vector<int> outputIndex; // per input stream; -1: left out
    qint64 lastEndMs = 0;          // end of the latest packet read, from the input's start
    qint64 expectedBytes = 0;
    qint64 receivedBytes = 0;
    int openAttempts = 60;
    int openIntervalMs = 1000;
    int stallTimeoutMs = 300000;
    // Stall watch, on the transcoder's thread only.
    AVFormatContext* watchedInput = nullptr; // the input being opened or read
    qint64 watchedBytes = -1;                // its bytes read when last seen
    QElapsedTimer quiet;                     // since data last came
    bool stalled = false;                    // the stall ended the wait
};
