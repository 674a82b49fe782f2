#include "h265thread.h"

#include "avutil.h"
#include "ffmpegaudiothread.h"
#include "ffmpegvideothread.h"
#include "flvcodecs.h"
#include "helper.h"
#include "settingkeys.h"
#include "streamerror.h"

#include <QDateTime>
#include <QDebug>

#include <cstdio>
#include <mutex>

FFmpegThread* createStreamThread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse)
{
    const int type = Helper::decoderType == -1 ? settingkeys::playerType.get() : Helper::decoderType;
    if (type != 0)
        return new H265Thread(stream, dateTime, speed, reverse);
    return new FFmpegThread(stream, dateTime, speed, reverse);
}

H265Thread::H265Thread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse)
    : FFmpegThread(stream, dateTime, speed, reverse)
{
    trace("H265Thread", ": start");
    ownReader = 1;
    // Emitted on the worker thread, so the GET is made on the GUI thread.
    connect(this, &H265Thread::httpConnect, &reader, [this](const QString& address) {
        if (stopped) { // stopped before the request went out: never send it
            httpReady = true;
            return;
        }
        reader.onHttpConnect(address);
    });
    connect(&reader, &HttpFlvReader::connected, this, [this](const QString& address) { emit onConnected(address); });
    connect(&reader, &HttpFlvReader::finished, this, [this] {
        replyEnded = true;
        httpFailure = int(reader.failure());
        httpReady = true;
    });
    connect(&reader, &HttpFlvReader::inactive, this, [this] {
        if (!stopped)
            emit onError(cameraId, streamerror::notConnected);
    });
    // A live stream that goes silent is given up after the stall time-out
    // (unless the inactivity setting rules): its reply ends, and run()
    // reports it lost as a cut connection.
    reader.setStallTimeoutMs(dateTime.isValid() ? 0 : streamerror::liveStallTimeoutMs);
    connect(&reader, &HttpFlvReader::stalled, this, [this] {
        logMessage(QString("no data for %1 ms").arg(streamerror::liveStallTimeoutMs));
    });
    connect(&reader, &HttpFlvReader::chunkReceived, this, &H265Thread::onChunkReceived);
    connect(&reader, &HttpFlvReader::trace, this, &H265Thread::trace);
    trace("H265Thread", ": end");
}

H265Thread::~H265Thread()
{
    reader.disconnect(this);
    if (!stopped)
        FFmpegThread::stop(); // wakes run() and stops the decoding threads
    // run() reads this object's flags: it must have ended before they go.
    wait(); // also through the end of the thread's finishing (see FFmpegThread)
    (void)runFinished.load(std::memory_order_acquire); // pairs with the end of run()
    // The members (reader with its reply, parser) go next, then
    // FFmpegThread's final clean-up.
}

void H265Thread::trace(const QString& function, const QString& text)
{
    emit logDebugMessage(strDebugMessage(function) + text);
}

void H265Thread::waitStep(int ms)
{
    interruptibleSleep(ms);
}

void H265Thread::run()
{
    // Whichever way run() ends, the destructor's acquire sees all it did.
    struct Finished {
        std::atomic<bool>& flag;
        ~Finished() { flag.store(true, std::memory_order_release); }
    } finished{runFinished};
    logMessage("run started");
    lastShownPts = 0;
    if (runTimeout > 0)
        interruptibleSleep(runTimeout);

    QString error;
    QString url;
    if (!stopped) {
        if (dateTime.isValid()) {
            // Unlike FFmpegThread, the player's direction goes to the portal.
            trace("run", ": before getTranslationURL");
            url = requestTranslationUrl(error, reverse);
            trace("run", ": after getTranslationURL");
        } else {
            url = liveLink;
            trace("run", isLightStream ? ": use LightPermanentLink" : ": use PermanentLink");
            if (url.isEmpty()) {
                trace("run", ": before getTranslationURL");
                url = requestTranslationUrl(error);
                trace("run", ": after getTranslationURL");
            }
        }
    }
    if (stopped)
        return;

    qDebug() << "path=" << av::redactUrl(url);
    {
        std::lock_guard<decltype(pathMutex)> lock(pathMutex);
        path = url;
    }
    {
        std::lock_guard<decltype(streamMutex)> lock(streamMutex);
        emit httpConnect(url);
    }

    // Until the stream has started or the reply has ended.
    while (!httpReady && !stopped)
        waitStep(100);

    if (playStarted) {
        // Until stopped, or until the reply ends or fails (the server went
        // away or silent, the body ended or went bad). As FFmpegThread at
        // the end of its input, the stream is lost once: the player's
        // back-off reopens a live stream, and an archive goes on after its
        // stretch.
        reading = true;
        while (!stopped && !replyEnded)
            waitStep(100);
        reading = false;
        if (!stopped) {
            logMessage("error: lost_connection");
            emit onError(cameraId, streamerror::lostConnection);
        }
    } else {
        reading = false;
        if (!stopped) {
            // A GET that failed, or a body that was no FLV stream, could not
            // be opened; without an address the portal's error text (if any)
            // goes to the player as it is, so that a nearest-archive answer
            // reaches it.
            const auto failure = HttpFlvReader::Failure(httpFailure.load());
            if (failure == HttpFlvReader::Failure::Certificate)
                error = streamerror::untrustedCertificate;
            else if (failure == HttpFlvReader::Failure::Network || parserFailed)
                error = streamerror::notConnected;
            else if (url.isEmpty() && error.isEmpty())
                error = streamerror::notFound;
            logMessage(QString("error: %1").arg(error));
            emit onError(cameraId, error);
        }
    }

    // The reply belongs to the GUI thread: have it closed there.
    QMetaObject::invokeMethod(&reader, "stop", Qt::QueuedConnection);

    onThreadFinish();
    if (!stopped && dateTime.isValid())
        emit onFinished();
    logMessage("run finished");
}

void H265Thread::stop()
{
    FFmpegThread::stop();
    reader.stop();
}

void H265Thread::onChunkReceived(int bytes)
{
    stats.addPacket(monotonicMs(), uint(bytes));
}

void H265Thread::setStreamWidth(int width)
{
    std::lock_guard<decltype(streamMutex)> lock(streamMutex);
    streamWidth = width;
}

void H265Thread::setStreamHeight(int height)
{
    std::lock_guard<decltype(streamMutex)> lock(streamMutex);
    streamHeight = height;
}

void H265Thread::onPlayStarted()
{
    playStarted = true;
    httpReady = true;
    qDebug() << "play started: " << "true" << " httpReady: " << "true" << QDateTime::currentDateTime();
    trace("dataRecieved", ": play started");
    if (stopped)
        return;
    qDebug() << "emit started";
    int width = 0;
    int height = 0;
    {
        std::lock_guard<decltype(streamMutex)> lock(streamMutex);
        width = streamWidth;
        height = streamHeight;
    }
    const AVCodecContext* audio = audioCodecContext.get();
    emit onStarted(cameraId, width, height, audio ? audio->sample_rate : 0, audio ? audio->ch_layout.nb_channels : 0);
}

void H265Thread::streamError(const QString& text)
{
    // The reader gives the reply up by itself; run() reports the end.
    logMessage(QString("stream error: %1").arg(text));
    parserFailed = true;
}

bool H265Thread::addVideoPacket(av::PacketPtr packet)
{
    return !stopped && resources.pushVideoPacket(std::move(packet));
}

bool H265Thread::addAudioPacket(av::PacketPtr packet)
{
    return !stopped && resources.pushAudioPacket(std::move(packet));
}

bool H265Thread::initVideoThread(int codecId)
{
    trace("initVideoThread", ": before");
    if (stopped)
        return false;
    videoCodec = flvcodecs::findVideoDecoder(codecId);
    if (!videoCodec) {
        qDebug() << "avcodec_find_decoder: unsupported codec";
        logMessage("avcodec_find_decoder: unsupported codec");
        return false;
    }
    qDebug() << "avcodec_find_decoder: supported codec=" << videoCodec->name;
    logMessage(QString("avcodec_find_decoder: supported codec=%1").arg(videoCodec->name));

    int error = 0;
    av::CodecContextPtr context(flvcodecs::openVideoDecoder(videoCodec, &error));
    {
        std::lock_guard<decltype(streamMutex)> lock(streamMutex);
        qDebug() << "videoCodecCtx: codec_name=" << videoCodec->name << ", codec_id=" << videoCodec->id
                 << ", pix_fmt=" << AV_PIX_FMT_YUV420P << ", width=" << streamWidth << ", height=" << streamHeight;
    }
    if (!context) {
        printf("avcodec_open2: error\n");
        fflush(stdout);
        logMessage(QString("avcodec_open2: error=%1").arg(error));
        return false;
    }
    qDebug() << "avcodec_open2: ok=" << videoCodec->name;

    {
        std::lock_guard<decltype(streamMutex)> lock(streamMutex);
        videoTimeBase = AVRational{1, 1000};
        videoCodecId = videoCodec->id;
        videoCodecContext = std::move(context);
    }
    auto videoThread = std::make_unique<FFmpegVideoThread>(videoCodecContext.get(), AVRational{1, 1000});
    connect(videoThread.get(), &FFmpegVideoThread::logDebugMessage, this, &FFmpegThread::logDebugMessage);
    startVideoThread(std::move(videoThread));
    trace("initVideoThread", ": after");
    return true;
}

bool H265Thread::initAudioThread(const FlvAudioConfig& config)
{
    trace("initAudioThread", ": before");
    if (stopped)
        return false;
    audioCodec = flvcodecs::findAudioDecoder(config.codecId);
    if (!audioCodec) {
        qDebug() << "avcodec_find_decoder: error (audio)";
        return false;
    }
    av::CodecContextPtr context(flvcodecs::openAudioDecoder(audioCodec, config));
    if (!context) {
        qDebug() << "avcodec_open2: error (audio)";
        return false;
    }
    qDebug() << "avcodec_find_decoder: supported audio codec=" << audioCodec->name
             << ", sample_rate=" << context->sample_rate << ", sample_fmt=" << context->sample_fmt
             << ", channels=" << context->ch_layout.nb_channels;
    audioCodecContext = std::move(context);
    auto audioThread = std::make_unique<FFmpegAudioThread>(audioCodecContext.get(), AVRational{1, 1000});
    connect(audioThread.get(), &FFmpegAudioThread::onAudioFrame, this, &FFmpegThread::onAudioFrameDecoded);
    resources.startAudioThread(std::move(audioThread));
    trace("initAudioThread", ": after");
    return true;
}
