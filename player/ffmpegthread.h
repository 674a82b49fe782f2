#pragma once

// Stream thread of one camera open, for streams read through FFmpeg.
//
// On its own thread it obtains the stream URL (the camera record's link or the
// portal's /api/getTranslationURL), opens the input with the open time-out,
// the proxy and TLS verification, opens the decoders, starts the video and
// audio decoding threads and feeds them packets. The same object carries the
// frame delivery (FrameConverter for scaling, digital zoom and pan; the frame
// filter's drawing and fisheye; at most six frames in flight), which runs on
// the video decoding thread up to the finished picture (the pixmap is made on
// the GUI thread), and the stream information line (StreamStats).
// The decoding threads and dewarpers are owned by StreamResources. Nothing
// here touches a widget.
//
// The object lives in the GUI thread. A player (or any widget) uses it so:
//   auto* t = new FFmpegThread(stream, QDateTime(), 1.0, false);   // live: a null time
//   t->setAudio(true);
//   t->setFrameFilter(analytics);          // what is drawn over the pictures, if anything
//   connect(t, &FFmpegThread::onFrame, ...);   // GUI thread; then decrementOnFrameEmittedSignalsCount()
//   connect(t, &FFmpegThread::onError, ...);   // codes of streamerror.h
//   t->resize(label->width(), label->height(), false);
//   t->start();
//   ...
//   t->stop(); t->wait(300) (then keep waiting; never terminate); delete t;
//
// Stopping is prompt: stop() wakes every wait of the stream and decoding
// threads and makes FFmpeg's blocking calls return through the interrupt
// callback.

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "avutil.h"
#include "camerastream.h"
#include "framefilter.h"
#include "frameconverter.h"
#include "streamresources.h"
#include "streamerror.h"
#include "streamstats.h"

class FFmpegVideoThread;
class QTimer;

class FFmpegThread : public QThread
{
    Q_OBJECT
public:
    // Where a stream URL comes from when the camera record has no link, and
    // for every archive open: the portal's getTranslationURL. Returns the URL,
    // or "" with an error text.
    using TranslationUrlFunction = std::function<QString(int cameraId, const QDateTime& dateTime,
                                                         const QString& format, bool isLightStream,
                                                         double speed, QString& error)>;
    // Replaces the portal call (tests, demo); an empty function restores it.
    static void setTranslationUrlFunction(TranslationUrlFunction function);

    // The camera's stream as the player holds it (id, light choice, its own
    // live link, sound); `dateTime` null for live, else the archive position.
    FFmpegThread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse);
    ~FFmpegThread() override;

    void setAudio(bool audio);
    void setKeyFramesOnly(bool flag);
    void setRunTimeout(int ms) { runTimeout = ms; }
    quint64 getThreadID() const { return threadId; }
    double setTranslationSpeed(double speed) { return translationSpeed = speed; }
    double getTranslationSpeed() const { return translationSpeed; }
    unsigned long getTranslationID() const;
    void logMessage(const QString& message);
    // The stream URL in use (full, with its query; never log it as it is).
    QString getPath() const;

    // Frame delivery, digital zoom and pan (GUI thread).
    void resize(int width, int height, bool keepAspect);
    void setZoom(double zoom, int x, int y);
    void setXY(int x, int y);
    double getZoom();
    int getWidth();
    int getHeight();
    QPoint getXY();
    // A new output geometry; with `final`, the last clean-up: everything the
    // stream holds is released (the destructor does this).
    void freeAll(int width, int height, bool final, double zoom, int x, int y);
    void decrementOnFrameEmittedSignalsCount();
    quint64 getFramesInFlight() const { return framesInFlight.load(); }
    double getLastShownFramePts();
    QString getStreamInfo() const { return streamInfo; }

    // What is drawn over every picture (GUI thread; null: nothing). The
    // stream keeps it until stop() has ended the decoding threads.
    void setFrameFilter(std::shared_ptr<FrameFilter> filter);

    // Replaces the camera's own live link the stream was made with; empty:
    // the portal is asked. Set before start().
    void setLiveLink(const QString& link) { liveLink = link; }

    // Read by the player after a failure.
    std::atomic<bool> reading{false};
    std::atomic<quint64> totalBytes{0};

    static std::atomic<quint64> threadCounter;

signals:
    void onStarted(int cameraID, int width, int height, int audioSampleRate, int channels);
    // A picture for the screen, emitted on the GUI thread (the decoding
    // thread sends it there as an image; the pixmap shares its pixels).
    void onFrame(int cameraID, QPixmap pixmap);
    // A block of 16-bit interleaved samples (a copy the receiver may keep).
    void onAudioFrame(int cameraID, QByteArray samples, int packetDuration);
    void onError(int cameraID, QString error);
    void zoomChanged(double zoom);
    void onConnected(QString path);
    // The input could not be opened: the picture shown is stale.
    void inputOpenFailed(int cameraID);
    void onFinished();
    void onStreamInfo(QString infoString);
    void logDebugMessage(QString debugString);

public:
    // Fisheye mode (ffmpegthread_fisheye.cpp): non-zero sends, instead of the
    // zoom window, the two-half panorama of the fisheye picture.
    void setFishEyeMode(int mode);
    int getFishEyeMode();

public slots:
    // Fisheye angles in degrees (direction, view angle, tilt); each change
    // rebuilds the dewarpers at the next fisheye frame.
    void setFishEyeAngle(int degrees);
    void setFishEyeViewAngle(int degrees);
    void setFishEyeTiltAngle(int degrees);

public slots:
    virtual void stop();
    void onAudioFrameDecoded(QByteArray samples, int packetDuration);
    void onInfoTimer();

protected:
    enum class Release {
        DecodingThreads, // stop() and the end of run(): the decoding threads end
        Everything,      // the final clean-up: then the frame filter, the dewarpers, the
                         // converter and the FFmpeg contexts
    };
    // The one release step every stop path takes: the decoding threads end
    // (each within `waitMs`), then, for Everything, the rest goes.
    void releaseStream(Release what, int waitMs);

    void run() override;
    bool onThreadStart();
    void onThreadFinish();
    bool openInput(unsigned int probeSize);
    static int interrupt_cb(void* opaque);
    // The portal's address for this stream; `reverseFlag` asks for backward
    // playback (only the own HTTP-FLV reader passes it on).
    QString requestTranslationUrl(QString& error, bool reverseFlag = false);
    // Sleeps up to `ms`, returning early (false) when stopped.
    bool interruptibleSleep(int ms);

    // Starts `thread` as the video decoding thread, its pictures going to
    // showFrame.
    void startVideoThread(std::unique_ptr<FFmpegVideoThread> thread);
    // On the video decoding thread, for each picture it has decoded.
    void showFrame(const AVFrame* frame);
    // The fisheye path of showFrame, under streamMutex.
    void showFishEyeFrame(const cv::Mat& picture);
    // Sends a 32-bit picture to the GUI thread, unless six are in flight.
    void emitOnFrame(QImage image);
    void traceFrame(const QString& text);
    static qint64 monotonicMs();

    int cameraId;
    QString liveLink;
    QDateTime dateTime;
    std::mutex streamMutex;
    std::atomic<bool> stopped{false};
    std::atomic<bool> runFinished{false}; // set as run() returns
    QString path; // under pathMutex
    mutable std::mutex pathMutex;
    bool isLightStream;
    av::FormatContextPtr formatContext;
    const AVCodec* videoCodec = nullptr;
    const AVCodec* audioCodec = nullptr;
    int videoStreamIndex = -1;
    int audioStreamIndex = -1;
    av::CodecContextPtr videoCodecContext;
    av::CodecContextPtr audioCodecContext;
    FrameConverter converter; // under streamMutex
    bool isSound;
    std::shared_ptr<FrameFilter> frameFilter; // under streamMutex
    double translationSpeed;
    AVRational videoTimeBase{0, 1};
    int videoCodecId = AV_CODEC_ID_NONE;
    int streamWidth = 0;
    int streamHeight = 0;
    int fishEyeMode = 0; // under streamMutex
    std::atomic<double> lastShownPts{0};
    quint64 threadId = 0;
    std::atomic<qint64> openStartTime{0}; // monotonic ms; 0 = no open in progress
    std::atomic<int> openTimeoutS{25};
    // How long a read may wait for data (worker thread only: run() and the
    // interrupt callback it calls), and when the packet read in progress
    // began (monotonic ms; 0 = none).
    streamerror::StallTimeout stall;
    std::atomic<qint64> readStartTime{0};
    // The last open failed because the server's certificate was refused
    // (worker thread only).
    bool certificateRefused = false;
    int runTimeout = 0;
    std::atomic<quint64> framesInFlight{0};
    QString streamInfo;
    std::unique_ptr<QTimer> infoTimer;
    StreamStats stats;
    int ownReader = 0;
    bool firstFrameShown = false;
    bool reverse;
    std::mutex sleepMutex;
    std::condition_variable sleepWake;
    // Declared last: its own destructor's release runs while everything
    // above still exists.
    StreamResources resources;
};
