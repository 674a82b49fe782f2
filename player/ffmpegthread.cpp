#include "ffmpegthread.h"

#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <mutex>

#include <opencv2/core.hpp>

#include "dewarper.h"
#include "ffmpegaudiothread.h"
#include "ffmpegvideothread.h"
#include "helper.h"
#include "networkaccess.h"
#include "streamerror.h"
#include "localdetectors.h"
#include "translationurl.h"
#include "videoanalyticsdetector.h"

extern "C" {
#include <libavutil/imgutils.h>
}

std::atomic<quint64> FFmpegThread::threadCounter{0};

namespace {

std::mutex urlFunctionMutex;
FFmpegThread::TranslationUrlFunction urlFunction;

int appSetting(const QString& key, int defaultValue)
{
    QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
    return settings.value(key, defaultValue).toInt();
}

} // namespace

void FFmpegThread::setTranslationUrlFunction(TranslationUrlFunction function)
{
    std::lock_guard<std::mutex> lock(urlFunctionMutex);
    urlFunction = std::move(function);
}

FFmpegThread::FFmpegThread(int cameraID, QDateTime dateTime, bool isLightStream, QLabel* label, bool isSound,
                           QJsonObject analytics, double speed, bool reverse)
    : cameraId(cameraID),
      dateTime(dateTime),
      videoLabel(label),
      playerWidget(label ? label->parentWidget() : nullptr),
      isLightStream(isLightStream),
      isSound(isSound),
      analytics(analytics),
      translationSpeed(speed),
      reverse(reverse)
{
    av::installLogFilter();
    threadId = ++threadCounter;

    if (Helper::getSettings("ShowVA", false)) {
        qDebug() << "cameraID=" << cameraId << ", analytics=" << analytics;
        const QJsonArray modules = analytics.value("Modules").toArray();
        for (const QJsonValue& value : modules) {
            const QJsonObject module = value.toObject();
            if (!module.contains("algorithm") || !module.contains("Settings"))
                continue;
            const QString algorithm = module.value("algorithm").toString();
            qDebug() << "algorithm=" << algorithm;
            VideoAnalyticsDetector* detector = VideoAnalyticsDetector::createDetector(algorithm);
            if (!detector)
                continue;
            detector->setModuleSettings(module.value("Settings").toObject());
            delete detectors.value(algorithm, nullptr);
            detectors.insert(algorithm, detector);
            connect(detector, &VideoAnalyticsDetector::editLabelClicked, this,
                    [this, detector] { emit onVaDetectorEdit(detector); }, Qt::DirectConnection);
        }
        for (int type : VideoAnalyticsDetector::getDrawEventOrder()) {
            const QString key = VideoAnalyticsDetector::getDetectorSettingsName(type, false).remove("DetectorSettings");
            qDebug() << "key=" << key;
            if (VideoAnalyticsDetector* detector = detectors.value(key, nullptr))
                detector->setDrawSettings(playerWidget);
        }
        for (VideoAnalyticsDetector* detector : qAsConst(detectors)) {
            if (!detector->getVaFrame())
                detector->setDrawSettings(playerWidget);
        }
    }

    if (Helper::getSettings("show-fps", false)) {
        infoTimer = new QTimer;
        infoTimer->setSingleShot(true);
        connect(infoTimer, &QTimer::timeout, this, &FFmpegThread::onInfoTimer);
        infoTimer->start(100);
        statisticsOn = true;
    }
}

FFmpegThread::~FFmpegThread()
{
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        sleepWake.notify_all();
    }
    // The owner waits for run() to end before deleting; should it not have,
    // the members must not vanish under the running thread.
    if (isRunning())
        wait();
    (void)runFinished.load(std::memory_order_acquire); // pairs with the end of run()
    freeAll(0, 0, true, 1.0, 0, 0);
}

qint64 FFmpegThread::monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1; // never 0: 0 means "not set"
}

void FFmpegThread::logMessage(const QString& message)
{
    Helper::logMessage(QString("FFmpegThread (CameraID=%2): %3").arg(cameraId).arg(message));
}

QString FFmpegThread::getPath() const
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return path;
}

unsigned long FFmpegThread::getTranslationID() const
{
    const QStringList parts = getPath().split("/");
    if (getPath().isEmpty() || parts.size() < 2)
        return 0;
    bool ok = false;
    const unsigned long id = parts.at(parts.size() - 2).toULong(&ok);
    return ok ? id : 0;
}

void FFmpegThread::setAudio(bool audio)
{
    audioEnabled = audio;
    std::lock_guard<std::mutex> lock(threadsMutex);
    if (audioThread)
        audioThread->enable(audio);
}

void FFmpegThread::setKeyFramesOnly(bool flag)
{
    keyFramesOnly = flag;
    std::lock_guard<std::mutex> lock(threadsMutex);
    if (videoThread)
        videoThread->setKeyFramesOnly(flag);
}

bool FFmpegThread::interruptibleSleep(int ms)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_lock<std::mutex> lock(sleepMutex);
    while (!stopped) {
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return true;
        sleepWake.wait_for(lock, std::chrono::milliseconds(left));
    }
    return false;
}

QString FFmpegThread::requestTranslationUrl(QString& error, bool reverseFlag)
{
    TranslationUrlFunction function;
    {
        std::lock_guard<std::mutex> lock(urlFunctionMutex);
        function = urlFunction;
    }
    if (function)
        return function(cameraId, dateTime, "H264", isLightStream, translationSpeed, error);
    return fetchTranslationUrl(cameraId, dateTime, "H264", isLightStream, translationSpeed, error, reverseFlag);
}

// ---------------------------------------------------------------- stream thread

void FFmpegThread::run()
{
    logMessage("run started");
    sharedCrossingIn = 0;
    sharedCrossingOut = 0;
    lastShownPts = 0;
    if (runTimeout > 0)
        interruptibleSleep(runTimeout);

    qDebug() << "cameraID:" << cameraId << "dateTime" << dateTime;
    QString error;
    QString url;
    if (!stopped) {
        if (dateTime.isValid()) {
            url = requestTranslationUrl(error);
        } else {
            url = liveLink;
            if (url.isEmpty())
                url = requestTranslationUrl(error);
        }
    }
    if (stopped) {
        runFinished.store(true, std::memory_order_release);
        return;
    }

    qDebug() << "path=" << av::redactUrl(url);
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        path = url;
    }
    if (url.isEmpty()) {
        error = streamerror::notFound;
    } else if (!onThreadStart()) {
        error = certificateRefused ? streamerror::untrustedCertificate : streamerror::notConnected;
        logMessage("onThreadStart failed");
    } else if (stopped) {
        onThreadFinish();
        logMessage("run finished");
        runFinished.store(true, std::memory_order_release);
        return;
    } else {
        logMessage("cycle started");
        bool started = false;
        while (!stopped) {
            reading = true;
            AVPacket* packet = av_packet_alloc();
            if (!packet || av_read_frame(formatContext.get(), packet) < 0) {
                logMessage("av_read_frame falied");
                error = streamerror::lostConnection;
                av_packet_free(&packet);
                break;
            }
            {
                std::lock_guard<std::mutex> lock(statisticsMutex);
                totalBytes += uint(packet->size);
                if (statisticsOn)
                    packetSizes.append({monotonicMs(), uint(packet->size)});
            }
            if (!started && !stopped) {
                started = true;
                const AVCodecContext* audio = audioCodecContext.get();
                emit onStarted(cameraId, streamWidth, streamHeight, audio ? audio->sample_rate : 0,
                               audio ? audio->ch_layout.nb_channels : 0);
            }
            std::lock_guard<std::mutex> lock(threadsMutex);
            if (packet->stream_index == audioStreamIndex && audioThread) {
                audioThread->addPacket(packet);
            } else if (packet->stream_index == videoStreamIndex && videoCodecContext && videoThread) {
                if (!videoThread->addPacket(packet))
                    av_packet_free(&packet);
            } else {
                av_packet_free(&packet);
            }
        }
        reading = false;
    }

    if (stopped) {
        onThreadFinish();
    } else {
        logMessage(QString("error: %1").arg(error));
        emit onError(cameraId, error);
        const bool wasStopped = stopped;
        onThreadFinish();
        if (!wasStopped && dateTime.isValid())
            emit onFinished();
    }
    logMessage("run finished");
    runFinished.store(true, std::memory_order_release);
}

bool FFmpegThread::onThreadStart()
{
    static std::once_flag networkInit;
    std::call_once(networkInit, [] { avformat_network_init(); });

    if (!openInput(isSound ? 512000 : 1024)) {
        clearVideoLabel();
        logMessage("openInput failed");
        return false;
    }

    if (audioStreamIndex >= 0) {
        for (unsigned int probe = 0; probe < 512000; probe += 102400) {
            if (stopped)
                return false;
            if (audioStreamIndex < 0 ||
                formatContext->streams[audioStreamIndex]->codecpar->sample_rate > 0)
                break;
            formatContext.reset();
            QString error;
            const QString url = requestTranslationUrl(error);
            if (stopped)
                return false;
            {
                std::lock_guard<std::mutex> lock(pathMutex);
                path = url;
            }
            if (!openInput(probe)) {
                logMessage("openInput2 failed");
                return false;
            }
        }
    }

    // Video decoder.
    AVStream* videoStream = formatContext->streams[videoStreamIndex];
    videoCodec = avcodec_find_decoder(videoStream->codecpar->codec_id);
    if (!videoCodec) {
        qDebug() << "avcodec_find_decoder: unsupported codec id: " << videoStream->codecpar->codec_id;
        logMessage("avcodec_find_decoder: unsupported codec");
        return false;
    }
    logMessage(QString("avcodec_find_decoder: supported codec=%1").arg(videoCodec->name));
    av::CodecContextPtr video(avcodec_alloc_context3(videoCodec));
    int rc = video ? avcodec_parameters_to_context(video.get(), videoStream->codecpar) : AVERROR(ENOMEM);
    if (rc >= 0) {
        video->pkt_timebase = videoStream->time_base;
        rc = avcodec_open2(video.get(), videoCodec, nullptr);
    }
    if (rc < 0) {
        logMessage(QString("avcodec_open2: error=%1").arg(rc));
        return false;
    }
    decodedFrame.reset(av_frame_alloc());
    rgbFrame.reset(av_frame_alloc());
    if (!decodedFrame || !rgbFrame) {
        logMessage("avcodec_alloc_frame returned null");
        return false;
    }
    {
        // Hand-over to the frame delivery: the video decoding thread started
        // below is the only one that reads these.
        std::lock_guard<std::mutex> lock(streamMutex);
        streamWidth = video->width;
        streamHeight = video->height;
        videoTimeBase = videoStream->time_base;
        videoCodecId = videoCodec->id;
        videoCodecContext = std::move(video);
    }

    // Audio decoder; a stream whose audio cannot be decoded plays without sound.
    av::CodecContextPtr audio;
    AVStream* audioStream = audioStreamIndex >= 0 ? formatContext->streams[audioStreamIndex] : nullptr;
    if (audioStream) {
        audioCodec = avcodec_find_decoder(audioStream->codecpar->codec_id);
        if (!audioCodec) {
            qDebug() << "avcodec_find_decoder: error (audio)";
        } else {
            audio.reset(avcodec_alloc_context3(audioCodec));
            int arc = audio ? avcodec_parameters_to_context(audio.get(), audioStream->codecpar) : AVERROR(ENOMEM);
            if (arc >= 0) {
                audio->pkt_timebase = audioStream->time_base;
                arc = avcodec_open2(audio.get(), audioCodec, nullptr);
            }
            if (arc < 0) {
                qDebug() << "avcodec_open2: error (audio)";
                audio.reset();
            } else {
                qDebug() << "avcodec_find_decoder: supported audio codec=" << audioCodec->name
                         << ", sample_rate=" << audio->sample_rate << ", sample_fmt=" << audio->sample_fmt
                         << ", channels=" << audio->ch_layout.nb_channels;
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(threadsMutex);
        videoThread = new FFmpegVideoThread(videoCodecContext.get(), videoStream->time_base, decodedFrame.get(), this);
        videoThread->setKeyFramesOnly(keyFramesOnly);
        videoThread->setIsArchive(dateTime.isValid());
        videoThread->enable(true);
        videoThread->start(QThread::InheritPriority);

        if (audio) {
            audioCodecContext = std::move(audio);
            audioBuffer.reset(static_cast<uint8_t*>(av_malloc(384000)));
            audioThread = new FFmpegAudioThread(audioCodecContext.get(), audioStream->time_base);
            audioThread->enable(audioEnabled);
            connect(audioThread, &FFmpegAudioThread::onAudioFrame, this, &FFmpegThread::onAudioFrameDecoded);
            audioThread->start(QThread::InheritPriority);
        }
    }

    emit onConnected(getPath());
    return true;
}

bool FFmpegThread::openInput(unsigned int probeSize)
{
    const QString url = getPath();
    logMessage(QString("openInput: begin %1").arg(av::redactUrl(url)));

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return false;
    context->interrupt_callback.callback = &FFmpegThread::interrupt_cb;
    context->interrupt_callback.opaque = this;

    AVDictionary* options = nullptr;
    const QString proxy = Helper::getSettings("HttpProxy", "");
    if (!proxy.isEmpty())
        av_dict_set(&options, "http_proxy", proxy.toUtf8().constData(), 0);
    av_dict_set(&options, "protocol_whitelist", av::protocolWhitelist, 0);
    av_dict_set(&options, "tls_verify", "1", 0);
    const QString caFile = networkaccess::caFile();
    if (!caFile.isEmpty())
        av_dict_set(&options, "ca_file", caFile.toUtf8().constData(), 0);

    openTimeoutS = appSetting("OpenInputTimeout", 25);
    openStartTime = monotonicMs();
    av::takeCertificateRefusal();
    const int rc = avformat_open_input(&context, url.toUtf8().constData(), nullptr, &options);
    openStartTime = 0;
    av_dict_free(&options);
    certificateRefused = rc != 0 && av::takeCertificateRefusal();
    if (certificateRefused)
        logMessage("avformat_open_input: the server's certificate was refused");
    if (rc != 0) {
        qDebug() << "avformat_open_input: error=" << rc << ", stopped=" << (stopped ? "true" : "false");
        logMessage(QString("avformat_open_input: error=%1").arg(av::errorText(rc)));
        return false;
    }
    formatContext.reset(context);
    logMessage(QString("openInput: avformat_open_input=%1").arg(av::redactUrl(url)));

    if (probeSize != 0) {
        qDebug() << "max_analyze_duration=" << context->max_analyze_duration << ", probesize=" << context->probesize;
        context->probesize = probeSize;
        qDebug() << "max_analyze_duration=" << context->max_analyze_duration << ", probesize=" << context->probesize;
    }
    if (avformat_find_stream_info(context, nullptr) < 0) {
        logMessage("avformat_find_stream_info: error");
        return false;
    }
    logMessage(QString("openInput: avformat_find_stream_info=%1").arg(av::redactUrl(url)));

    videoStreamIndex = -1;
    audioStreamIndex = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVMediaType type = context->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && videoStreamIndex < 0)
            videoStreamIndex = int(i);
        else if (type == AVMEDIA_TYPE_AUDIO && audioStreamIndex < 0)
            audioStreamIndex = int(i);
    }
    return videoStreamIndex >= 0;
}

int FFmpegThread::interrupt_cb(void* opaque)
{
    if (!opaque)
        return 0;
    auto* self = static_cast<FFmpegThread*>(opaque);
    if (self->stopped)
        return 1;
    const qint64 start = self->openStartTime;
    if (start != 0 && (monotonicMs() - start) / 1000 > self->openTimeoutS)
        return 1;
    return 0;
}

void FFmpegThread::clearVideoLabel()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (videoLabel)
                videoLabel->clear();
        },
        Qt::QueuedConnection);
}

void FFmpegThread::stop()
{
    qDebug() << "FFmpegThread::stop";
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        sleepWake.notify_all();
    }
    // A portal request in progress waits in a local event loop of the stream
    // thread: exit() ends it (and any later one) at once.
    exit(0);
    qDebug() << "before stop videoThread: cameraID=" << cameraId;
    stopDecodingThreads(300);
    qDebug() << "after stop videoThread: cameraID=" << cameraId;
}

void FFmpegThread::onThreadFinish()
{
    qDebug() << "onThreadFinish: start";
    stopDecodingThreads(1000);
    qDebug() << "onThreadFinish: stop";
}

void FFmpegThread::stopDecodingThreads(int waitMs)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    auto finish = [this, waitMs](auto* thread) {
        thread->disconnect();
        thread->stop();
        thread->exit(0);
        if (!thread->wait(waitMs)) {
            logMessage(QString("%1 did not stop within %2 ms: terminated").arg(thread->metaObject()->className()).arg(waitMs));
            thread->terminate();
            thread->wait();
        }
        (void)thread->hasRunFinished(); // pairs with the end of its run()
        delete thread;
    };
    if (videoThread) {
        finish(videoThread);
        videoThread = nullptr;
    }
    if (audioThread) {
        finish(audioThread);
        audioThread = nullptr;
    }
}

// ---------------------------------------------------------------- frame delivery

void FFmpegThread::onVideoFrameDecoded()
{
    if (statisticsOn) {
        std::lock_guard<std::mutex> lock(statisticsMutex);
        frameTimes.append(monotonicMs());
    }
    showFrame(decodedFrame.get());
}

void FFmpegThread::traceFrame(const QString& text)
{
    if (!firstFrameShown)
        emit logDebugMessage(strDebugMessage("showFrame") + text);
}

void FFmpegThread::showFrame(AVFrame* frame)
{
    if (stopped || !frame)
        return;
    std::lock_guard<std::mutex> lock(streamMutex);
    lastShownPts = double(frame->pts);

    // Without detectors to draw and without the fisheye path, which both work
    // on the RGB24 picture, the scaler writes 32-bit RGB straight into the
    // picture sent to the player: one conversion per frame, no copy.
    bool direct = fishEyeMode == 0;
    if (direct) {
        std::lock_guard<std::mutex> detectorLock(detectorMutex);
        direct = detectors.isEmpty();
    }

    // A picture of another size or pixel format than the scaler was built
    // for, or another output: build it again for this one.
    if (scaler && (frame->width != scalerSourceWidth || frame->height != scalerSourceHeight ||
                   frame->format != scalerSourceFormat || direct != scalerDirect)) {
        scaler.reset();
        rgbBuffer.reset();
    }
    if (!scaler) {
        if (!videoCodecContext || outputWidth == 0 || outputHeight == 0 || frame->width <= 0 || frame->height <= 0)
            return;
        traceFrame(": start create sws ctx");
        if (keepAspect && aspectFitPending && streamWidth != 0 && streamHeight != 0) {
            const double r = double(streamWidth) / streamHeight;
            if (r > double(outputWidth) / outputHeight)
                outputHeight = int(outputWidth / r);
            else
                outputWidth = int(r * outputHeight);
        }
        aspectFitPending = false;
        const int scaledWidth = int(outputWidth * zoom);
        const int scaledHeight = int(outputHeight * zoom);
        scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaledWidth,
                                    scaledHeight, direct ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr));
        scalerDirect = direct;
        // A direct picture at zoom 1.0 needs no intermediate buffer.
        const bool intermediate = !direct || scaledWidth != outputWidth || scaledHeight != outputHeight;
        if (scaler && !intermediate) {
            rgbBufferSize = 0;
            scalerSourceWidth = frame->width;
            scalerSourceHeight = frame->height;
            scalerSourceFormat = frame->format;
        } else if (scaler) {
            rgbBufferSize = av_image_get_buffer_size(AV_PIX_FMT_RGBA, scaledWidth, scaledHeight, 1);
            rgbBuffer.reset(static_cast<uint8_t*>(av_malloc(size_t(rgbBufferSize))));
            if (!rgbBuffer) {
                scaler.reset();
            } else {
                av_image_fill_arrays(rgbFrame->data, rgbFrame->linesize, rgbBuffer.get(), AV_PIX_FMT_RGBA,
                                     scaledWidth, scaledHeight, 1);
                scalerSourceWidth = frame->width;
                scalerSourceHeight = frame->height;
                scalerSourceFormat = frame->format;
            }
        }
        traceFrame(": end create sws ctx");
        if (!scaler)
            return;
    }
    if (direct) {
        showFrameDirect(frame);
        return;
    }
    traceFrame(": befare scale");
    const int n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, rgbFrame->data,
                            rgbFrame->linesize);
    traceFrame(": after scale");
    if (n <= 0)
        return;

    const int stride = rgbFrame->linesize[0];
    cv::Mat mat(outputHeight, outputWidth, CV_8UC3, rgbBuffer.get(), size_t(stride));
    {
        std::lock_guard<std::mutex> detectorLock(detectorMutex);
        int y = 0;
        for (auto it = detectors.cbegin(); it != detectors.cend(); ++it) {
            VideoAnalyticsDetector* detector = it.value();
            y = detector->drawEvent(&mat, y, streamWidth, streamHeight, double(frame->pts));
            QWidget* panel = detector->getVaFrame();
            if (panel && panel->isVisible())
                emit onVaDetectorUpdateFrame(detector);
        }
    }

    if (fishEyeMode) {
        showFishEyeFrame(mat);
        return;
    }

    traceFrame(": before convert to pixmap");
    // The shown window of the zoomed picture, read straight from the reused
    // buffer. The conversion to the pixmap's own format is the one copy a
    // frame gets (always a new buffer, as the formats differ); the pixmap
    // then takes that image over without copying it again.
    const uchar* window = rgbBuffer.get() + size_t(panY) * size_t(stride) + size_t(panX) * 3;
    const QImage image(window, outputWidth, outputHeight, stride, QImage::Format_RGB888);
    emitOnFrame(QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32)));
    if (!firstFrameShown) {
        traceFrame(": after convert to pixmap");
        firstFrameShown = true;
    }
}

void FFmpegThread::showFrameDirect(AVFrame* frame)
{
    // A picture that would find six others unacknowledged is dropped before
    // it costs anything.
    if (framesInFlight.load() >= 6)
        return;
    QImage image = framePool.take(outputWidth, outputHeight);
    if (image.isNull())
        return;
    traceFrame(": befare scale");
    int n = 0;
    if (!rgbBuffer) {
        uint8_t* const planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    } else {
        // Zoomed: the whole scaled picture, then its shown window.
        n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, rgbFrame->data,
                      rgbFrame->linesize);
        if (n > 0) {
            const int stride = rgbFrame->linesize[0];
            const uint8_t* window = rgbBuffer.get() + size_t(panY) * size_t(stride) + size_t(panX) * 4;
            for (int row = 0; row < outputHeight; ++row)
                memcpy(image.scanLine(row), window + size_t(row) * size_t(stride), size_t(outputWidth) * 4);
        }
    }
    traceFrame(": after scale");
    if (n <= 0)
        return;
    traceFrame(": before convert to pixmap");
    emitOnFrame(QPixmap::fromImage(std::move(image)));
    if (!firstFrameShown) {
        traceFrame(": after convert to pixmap");
        firstFrameShown = true;
    }
}

void FFmpegThread::emitOnFrame(const QPixmap& pixmap)
{
    if (framesInFlight.load() < 6) {
        ++framesInFlight;
        emit onFrame(cameraId, pixmap);
    }
}

void FFmpegThread::decrementOnFrameEmittedSignalsCount()
{
    if (framesInFlight.load() > 0)
        --framesInFlight;
}

void FFmpegThread::resize(int width, int height, bool keep)
{
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        keepAspect = keep;
        aspectFitPending = true;
    }
    freeAll(width, height, false, 1.0, 0, 0);
}

void FFmpegThread::setZoom(double newZoom, int x, int y)
{
    int newPanX = 0;
    int newPanY = 0;
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        width = outputWidth;
        height = outputHeight;
        if (width != 0 && height != 0 && zoom != 0) {
            newPanX = int((panX + x) * (width * newZoom) / (width * zoom)) - x;
            newPanY = int((panY + y) * (height * newZoom) / (height * zoom)) - y;
        }
    }
    freeAll(width, height, false, newZoom, newPanX, newPanY);
}

void FFmpegThread::setXY(int x, int y)
{
    int width = 0;
    int height = 0;
    double currentZoom = 1.0;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        width = outputWidth;
        height = outputHeight;
        currentZoom = zoom;
    }
    freeAll(width, height, false, currentZoom, x, y);
}

double FFmpegThread::getZoom()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return zoom;
}

int FFmpegThread::getWidth()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return outputWidth;
}

int FFmpegThread::getHeight()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return outputHeight;
}

QPoint FFmpegThread::getXY()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return QPoint(panX, panY);
}

void FFmpegThread::freeAll(int width, int height, bool final, double newZoom, int x, int y)
{
    // The decoding threads stop before the stream lock is taken: the video
    // thread may be waiting for that lock in the middle of a frame.
    if (final)
        stopDecodingThreads(300);

    std::lock_guard<std::mutex> lock(streamMutex);
    {
        std::lock_guard<std::mutex> dewarperLock(dewarperMutex);
        deleteDewarpersLocked();
    }
    if (crossingLineDetector) {
        const QPair<int, int> size = crossingLineDetector->getImageSize(width, height);
        width = size.first;
        height = size.second;
        long in = 0;
        long out = 0;
        crossingLineDetector->getCounters(in, out);
        crossingLineDetector->stop();
        delete crossingLineDetector;
        crossingLineDetector = nullptr;
        if (!final && crossingLineEnabled) {
            crossingLineDetector = new CrossingLineDetector;
            crossingLineDetector->start(cameraId);
            crossingLineDetector->setCounters(in, out);
        }
    }
    if (queueDetector) {
        if (!crossingLineDetector) {
            const QPair<int, int> size = queueDetector->getImageSize(width, height);
            width = size.first;
            height = size.second;
        }
        const bool debug = queueDetector->isDebugEnabled();
        queueDetector->stop();
        delete queueDetector;
        queueDetector = nullptr;
        if (!final && queueEnabled) {
            queueDetector = new QueueDetector;
            queueDetector->start(cameraId);
            queueDetector->enableDebug(debug);
        }
    }
    if (zoneActivityDetector) {
        zoneActivityDetector->stop();
        delete zoneActivityDetector;
        zoneActivityDetector = nullptr;
        if (!final && zoneActivityEnabled) {
            zoneActivityDetector = new ZoneActivityDetector;
            zoneActivityDetector->start(cameraId);
        }
    }
    if (final) {
        std::lock_guard<std::mutex> detectorLock(detectorMutex);
        for (VideoAnalyticsDetector* detector : qAsConst(detectors)) {
            qDebug() << "delete detector";
            delete detector;
        }
        detectors.clear();
    }

    zoom = newZoom;
    outputHeight = height;
    outputWidth = width;
    emit zoomChanged(newZoom);

    if (x < 0)
        panX = 0;
    else if (x + width > newZoom * width)
        panX = int(newZoom * width - width);
    else
        panX = x;
    if (y < 0)
        panY = 0;
    else if (y + height > newZoom * height)
        panY = int(newZoom * height - height);
    else
        panY = y;

    scaler.reset();
    rgbBuffer.reset();

    if (final) {
        rgbFrame.reset();
        decodedFrame.reset();
        videoCodecContext.reset();
        audioCodecContext.reset();
        audioBuffer.reset();
        formatContext.reset();
        statisticsOn = false;
        delete infoTimer;
        infoTimer = nullptr;
    }
}

void FFmpegThread::setVAData(QJsonObject event)
{
    if (event.isEmpty() || stopped)
        return;
    std::lock_guard<std::mutex> lock(detectorMutex);
    for (const QString& key : VideoAnalyticsDetector::getDetectorKeyByEvent(event)) {
        if (VideoAnalyticsDetector* detector = detectors.value(key, nullptr)) {
            detector->setEvent(event);
            return;
        }
    }
}

void FFmpegThread::onInfoTimer()
{
    if (!infoTimer)
        return;
    const qint64 now = monotonicMs();
    quint64 bytes = 0;
    int frames = 0;
    {
        std::lock_guard<std::mutex> lock(statisticsMutex);
        for (auto it = packetSizes.begin(); it != packetSizes.end();) {
            if (now - it->first >= 30000) {
                it = packetSizes.erase(it);
            } else {
                bytes += it->second;
                ++it;
            }
        }
        for (auto it = frameTimes.begin(); it != frameTimes.end();) {
            if (now - *it >= 5000)
                it = frameTimes.erase(it);
            else
                ++it;
        }
        frames = frameTimes.size();
    }
    if (frames > 0) {
        int width = 0;
        int height = 0;
        bool h265 = false;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            width = streamWidth;
            height = streamHeight;
            h265 = videoCodecId == AV_CODEC_ID_HEVC;
        }
        streamInfo = QString("%1x%2 @ %3 fps @ %4 Kbps %5%6%7")
                         .arg(width)
                         .arg(height)
                         .arg(frames / 5.0, 4, 'f', 1)
                         .arg(double(bytes) / 30 * 8 / 1000, 4, 'f', 0)
                         .arg(h265 ? "1" : "0")
                         .arg(ownReader ? "1" : "0")
                         .arg("0");
        emit onStreamInfo(streamInfo);
    }
    infoTimer->start(100);
}

double FFmpegThread::getLastShownFramePts()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    if (ownReader == 0 && videoCodecContext && videoTimeBase.den > 0)
        return lastShownPts.load() * videoTimeBase.num / videoTimeBase.den * 1000;
    if (videoCodecContext)
        return lastShownPts.load();
    return 0;
}

void FFmpegThread::onAudioFrameDecoded(QByteArray samples, int packetDuration)
{
    emit onAudioFrame(cameraId, samples, packetDuration);
}

// ---------------------------------------------------------------- local detectors

void FFmpegThread::enableCrossingLineDetector(bool on)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    crossingLineEnabled = on;
    if (on && !crossingLineDetector) {
        crossingLineDetector = new CrossingLineDetector;
        crossingLineDetector->start(cameraId);
    }
}

void FFmpegThread::enableQueueDetector(bool on)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    queueEnabled = on;
    if (on && !queueDetector) {
        queueDetector = new QueueDetector;
        queueDetector->start(cameraId);
    }
}

void FFmpegThread::enableZoneActivityDetector(bool on)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    zoneActivityEnabled = on;
    if (on && !zoneActivityDetector) {
        zoneActivityDetector = new ZoneActivityDetector;
        zoneActivityDetector->start(cameraId);
    }
}

CrossingLineDetector* FFmpegThread::getCrossingLineDetector()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return crossingLineDetector;
}

QueueDetector* FFmpegThread::getQueueDetector()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return queueDetector;
}

ZoneActivityDetector* FFmpegThread::getZoneActivityDetector()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return zoneActivityDetector;
}

void FFmpegThread::setCrossingLineDetectorCounters(long in, long out, std::vector<std::vector<double>> lines)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    sharedCrossingIn = in;
    sharedCrossingOut = out;
    sharedCrossingData = std::move(lines);
}

void FFmpegThread::setQueueCounter(int percentage, int peopleCounter, double avgPeopleCounter,
                                   std::vector<std::vector<double>> area)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    sharedQueueValue1 = percentage;
    sharedQueueValue2 = peopleCounter;
    sharedQueueValue3 = avgPeopleCounter;
    sharedQueueData = std::move(area);
}
