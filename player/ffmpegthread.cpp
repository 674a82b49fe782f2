/*
 * Reads a camera's live or archive stream on a thread of its own and turns its packets into
 * pictures and sound for the player. run() obtains the address, opens the input, starts the
 * decoding threads and hands them packets until a stop or a failed read. Decoded video comes back
 * to showFrame() on the video decoding thread, which converts it under streamMutex and posts it to
 * the object's own thread, with at most six pictures unacknowledged. That mutex also covers the
 * geometry, zoom and filter calls of the owner. The decoding threads must end before the codec
 * contexts are freed, and the destructor waits for run() before it frees the rest.
 */
#include "ffmpegthread.h"

#include <QDebug>
#include <QImage>
#include <QTimer>

#include <mutex>

#include <opencv2/core.hpp>

#include "ffmpegaudiothread.h"
#include "ffmpegvideothread.h"
#include "helper.h"
#include "networkaccess.h"
#include "settingkeys.h"
#include "streamerror.h"
#include "threadcheck.h"
#include "translationurl.h"

std::atomic<quint64> FFmpegThread::threadCounter{0};

namespace {

// Guards urlFunction, which is shared by all stream threads and may be replaced while one of them
// is about to ask for an address.
std::mutex urlFunctionMutex;
FFmpegThread::TranslationUrlFunction urlFunction;

} // namespace

void FFmpegThread::setTranslationUrlFunction(TranslationUrlFunction function)
{
    std::lock_guard<std::mutex> lock(urlFunctionMutex);
    urlFunction = std::move(function);
}

namespace {

void logForCamera(int cameraId, const QString& message)
{
    // arg() fills the lowest numbered marker first, so %2 takes the camera ID and %3 the message.
    // The message goes in last, so a percent sign inside it is not taken for a marker.
    Helper::logMessage(QString("FFmpegThread (CameraID=%2): %3").arg(cameraId).arg(message));
}

} // namespace

FFmpegThread::FFmpegThread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse)
    : cameraId(stream.cameraId),
      liveLink(stream.liveLink()),
      dateTime(dateTime),
      isLightStream(stream.isLightStream),
      isSound(stream.isSound),
      translationSpeed(speed),
      reverse(reverse),
      resources(stream.cameraId, [id = stream.cameraId](const QString& message) { logForCamera(id, message); })
{
    av::installLogFilter();
    // Incremented before use, so the first object gets 1 and concurrent constructions still get
    // different numbers.
    threadId = ++threadCounter;
    converter.setTrace([this](const char* text) { traceFrame(text); });

    // The timer exists just when the figures are to be shown, so a null infoTimer means that no
    // statistics are collected. It is single shot, and onInfoTimer() starts it again after each
    // run.
    if (settingkeys::showFps.get()) {
        infoTimer = std::make_unique<QTimer>();
        infoTimer->setSingleShot(true);
        connect(infoTimer.get(), &QTimer::timeout, this, &FFmpegThread::onInfoTimer);
        infoTimer->start(100);
        stats.setEnabled(true);
    }
}

FFmpegThread::~FFmpegThread()
{
    VANTREL_ASSERT_THREAD(thread());
    // Set before the wait below, since the read loop, the sleeps and the interrupt callback all
    // look at this flag to end run().
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(sleepMutex);
        sleepWake.notify_all();
    }
    // The owner deletes the object once run() has ended, possibly on the
    // thread's finished signal, which comes while the thread is still
    // finishing (isRunning() is already false then): wait() covers that
    // too, and returns at once for a thread that never started.
    wait();
    (void)runFinished.load(std::memory_order_acquire); // pairs with the end of run()
    // Comes after wait(): the stream thread uses the format context and the codec contexts until
    // run() ends, and this call frees them.
    freeAll(0, 0, true, 1.0, 0, 0);
}

qint64 FFmpegThread::monotonicMs()
{
    // One clock for all objects, started on first use. Initialising a local static is thread-safe,
    // so whichever thread comes first may start it.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() + 1; // never 0: 0 means "not set"
}

void FFmpegThread::logMessage(const QString& message)
{
    logForCamera(cameraId, message);
}

QString FFmpegThread::getPath() const
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return path;
}

// The ID is the last but one part of the path: "a/457/b" gives 457. A path without a slash, or
// with something other than a number in that place, gives 0.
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
    resources.setAudioEnabled(audio);
}

void FFmpegThread::setKeyFramesOnly(bool flag)
{
    resources.setKeyFramesOnly(flag);
}

// Returns true after the full time and false as soon as the stream is stopped. The remaining time
// is computed anew on each pass, so an early wake-up neither shortens nor extends the sleep.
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
    VANTREL_ASSERT_THREAD(this);
    // The function is copied under the lock and called outside it, so a slow portal request does
    // not block setTranslationUrlFunction() or the other stream threads.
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
    VANTREL_ASSERT_THREAD(this);
    logMessage("run started");
    lastShownPts = 0;
    // The start delay can be cut short by a stop, and the check of the flag below then skips the
    // portal request.
    if (runTimeout > 0)
        interruptibleSleep(runTimeout);

    qDebug() << "cameraID:" << cameraId << "dateTime" << dateTime;
    QString error;
    QString url;
    if (!stopped) {
        // A valid date means archive, which needs an address made for that moment. Live uses the
        // camera's own link and asks the portal just when that link is empty.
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
        // getPath() may be called from other threads, so the address is changed under the lock.
        std::lock_guard<std::mutex> lock(pathMutex);
        path = url;
    }
    if (url.isEmpty()) {
        error = streamerror::notFound;
    } else if (!onThreadStart()) {
        error = certificateRefused ? streamerror::untrustedCertificate : streamerror::notConnected;
        logMessage("onThreadStart failed");
    } else if (stopped) {
        // The stop came after onThreadStart() had succeeded, so decoding threads are already
        // running and have to be ended although no packet was read.
        onThreadFinish();
        logMessage("run finished");
        runFinished.store(true, std::memory_order_release);
        return;
    } else {
        logMessage("cycle started");
        bool started = false;
        while (!stopped) {
            reading = true;
            av::PacketPtr packet(av_packet_alloc());
            const qint64 readStart = monotonicMs();
            // Arms the stall check in interrupt_cb() for this one read. The 0 after the read
            // disarms it, so time spent handing over packets does not count.
            readStartTime = readStart;
            // A failed allocation is turned into an FFmpeg error code and leaves the loop the same
            // way as a failed read.
            const int rc = packet ? av_read_frame(formatContext.get(), packet.get()) : AVERROR(ENOMEM);
            readStartTime = 0;
            if (rc < 0) {
                logMessage("av_read_frame falied");
                error = streamerror::lostConnection;
                const AVIOContext* io = formatContext->pb;
                // A stall shows up in two ways: the network layer reports its own time-out, or the
                // interrupt callback has ended the read once the bound had passed. An explicitly
                // set bound changes the reported error from a lost connection to not connected.
                const bool stalled = (io && io->error == AVERROR(ETIMEDOUT)) ||
                                     (stall.ms > 0 && monotonicMs() - readStart >= stall.ms);
                if (stalled) {
                    logMessage(QString("no data for %1 ms").arg(monotonicMs() - readStart));
                    if (stall.explicitSetting)
                        error = streamerror::notConnected;
                }
                break;
            }
            totalBytes += uint(packet->size);
            stats.addPacket(monotonicMs(), uint(packet->size));
            // onStarted goes out once, with the first packet, when the data really flow. Without
            // an audio decoder the sample rate and the channel count are 0.
            if (!started && !stopped) {
                started = true;
                const AVCodecContext* audio = audioCodecContext.get();
                emit onStarted(cameraId, streamWidth, streamHeight, audio ? audio->sample_rate : 0,
                               audio ? audio->ch_layout.nb_channels : 0);
            }
            // A packet of another stream, or one a decoding thread refuses,
            // is dropped with its owner.
            if (packet->stream_index == audioStreamIndex)
                resources.pushAudioPacket(std::move(packet));
            else if (packet->stream_index == videoStreamIndex && videoCodecContext)
                resources.pushVideoPacket(std::move(packet));
        }
        reading = false;
    }

    // A stop during the open also makes onThreadStart() fail. The error set for that is dropped
    // here, so a deliberate stop reports neither an error nor an end.
    if (stopped) {
        onThreadFinish();
    } else {
        logMessage(QString("error: %1").arg(error));
        emit onError(cameraId, error);
        // Read before the decoding threads are ended, which can take a while: a stop that arrives
        // during that time does not suppress onFinished() for an archive.
        const bool wasStopped = stopped;
        onThreadFinish();
        if (!wasStopped && dateTime.isValid())
            emit onFinished();
    }
    logMessage("run finished");
    // The last write of run(): the release order makes everything done on this thread visible to
    // the destructor, which loads the flag with acquire.
    runFinished.store(true, std::memory_order_release);
}

bool FFmpegThread::onThreadStart()
{
    VANTREL_ASSERT_THREAD(this);
    static std::once_flag networkInit;
    std::call_once(networkInit, [] { avformat_network_init(); });

    // The argument limits how many bytes FFmpeg reads to recognise the streams. A silent view gets
    // by with little and opens sooner, while sound needs more data to find its parameters.
    if (!openInput(isSound ? 512000 : 1024)) {
        emit inputOpenFailed(cameraId);
        logMessage("openInput failed");
        return false;
    }

    if (audioStreamIndex >= 0) {
        // Reopens the stream while its audio has no sample rate, with probe sizes 0, 102400,
        // 204800, 307200 and 409600, so five times at most. It ends early when a rate is found or
        // the reopened stream has no audio. The 0 leaves FFmpeg's default size in place.
        for (unsigned int probe = 0; probe < 512000; probe += 102400) {
            if (stopped)
                return false;
            if (audioStreamIndex < 0 ||
                formatContext->streams[audioStreamIndex]->codecpar->sample_rate > 0)
                break;
            // The old connection is closed before a new address is requested. openInput() reads
            // the address through getPath(), so path has to be replaced before that call.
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
    // Each step runs just if the one before succeeded, so rc holds the first error. The local
    // pointer frees the context when the method returns early.
    int rc = video ? avcodec_parameters_to_context(video.get(), videoStream->codecpar) : AVERROR(ENOMEM);
    if (rc >= 0) {
        video->pkt_timebase = videoStream->time_base;
        rc = avcodec_open2(video.get(), videoCodec, nullptr);
    }
    if (rc < 0) {
        logMessage(QString("avcodec_open2: error=%1").arg(rc));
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
    // openInput() guarantees a video stream but not an audio one, hence the index check.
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
                // Dropping the context is what makes the stream play silently: without it no audio
                // thread is started below, and onStarted reports zeros.
                audio.reset();
            } else {
                qDebug() << "avcodec_find_decoder: supported audio codec=" << audioCodec->name
                         << ", sample_rate=" << audio->sample_rate << ", sample_fmt=" << audio->sample_fmt
                         << ", channels=" << audio->ch_layout.nb_channels;
            }
        }
    }

    // The thread gets a bare pointer to a context owned by this object. This is why
    // releaseStream() ends the decoding threads before it resets the contexts.
    startVideoThread(std::make_unique<FFmpegVideoThread>(videoCodecContext.get(), videoStream->time_base));
    if (audio) {
        audioCodecContext = std::move(audio);
        auto audioThread = std::make_unique<FFmpegAudioThread>(audioCodecContext.get(), audioStream->time_base);
        connect(audioThread.get(), &FFmpegAudioThread::onAudioFrame, this, &FFmpegThread::onAudioFrameDecoded);
        resources.startAudioThread(std::move(audioThread));
    }

    emit onConnected(getPath());
    return true;
}

bool FFmpegThread::openInput(unsigned int probeSize)
{
    VANTREL_ASSERT_THREAD(this);
    const QString url = getPath();
    logMessage(QString("openInput: begin %1").arg(av::redactUrl(url)));

    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return false;
    // Set before the open, so that stop() and the time-outs can already break off the connection
    // attempt.
    context->interrupt_callback.callback = &FFmpegThread::interrupt_cb;
    context->interrupt_callback.opaque = this;

    AVDictionary* options = nullptr;
    const QString proxy = settingkeys::httpProxy.get();
    if (!proxy.isEmpty())
        av_dict_set(&options, "http_proxy", proxy.toUtf8().constData(), 0);
    av::setNetworkInputOptions(&options, networkaccess::caFile());

    // A server that keeps the connection but sends nothing must not hold a
    // frozen picture: a network read that waits longer than the stall bound
    // for data fails (here, for the open and the stream analysis), and so
    // does a packet read (the interrupt callback), reported by run().
    stall = streamerror::stallTimeout(!dateTime.isValid());
    // The option is in microseconds: 15000 ms becomes 15000000. The factor is applied in 64 bits,
    // so a long bound cannot overflow.
    if (stall.ms > 0)
        av_dict_set_int(&options, "rw_timeout", qint64(stall.ms) * 1000, 0);

    openTimeoutS = settingkeys::openInputTimeout.get();
    openStartTime = monotonicMs();
    // The result is dropped on purpose: what counts is the answer taken after a failed open below.
    av::takeCertificateRefusal();
    const int rc = avformat_open_input(&context, url.toUtf8().constData(), nullptr, &options);
    openStartTime = 0;
    av_dict_free(&options);
    certificateRefused = rc != 0 && av::takeCertificateRefusal();
    if (certificateRefused)
        logMessage("avformat_open_input: the server's certificate was refused");
    // On failure avformat_open_input() has already freed the context and cleared the pointer, so
    // there is nothing to release here.
    if (rc != 0) {
        qDebug() << "avformat_open_input: error=" << rc << ", stopped=" << (stopped ? "true" : "false");
        logMessage(QString("avformat_open_input: error=%1").arg(av::errorText(rc)));
        return false;
    }
    // Ownership passes to the member before the stream analysis, so the context is not lost if
    // that analysis fails.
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

    // Reset on every call, because a reopened stream may number its streams differently. The first
    // video and the first audio stream win, and an input without video counts as failed.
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

// FFmpeg calls this during blocking work, and a result other than 0 aborts that work. This is how
// stop() gets the stream thread out of a read that receives nothing.
int FFmpegThread::interrupt_cb(void* opaque)
{
    if (!opaque)
        return 0;
    auto* self = static_cast<FFmpegThread*>(opaque);
    if (self->stopped)
        return 1;
    const qint64 start = self->openStartTime;
    // Whole seconds are compared: with a limit of 10, an open is still allowed at 10999 ms and is
    // ended from 11000 ms. A start of 0 means that no open is in progress.
    if (start != 0 && (monotonicMs() - start) / 1000 > self->openTimeoutS)
        return 1;
    // A read that has waited the stall time-out for its packet ends, with
    // every read FFmpeg would still try for it.
    const qint64 readStart = self->readStartTime;
    // With a bound of 8000 ms, a read begun at 5000 is ended from 13000 on. A bound of 0 switches
    // the check off.
    if (readStart != 0 && self->stall.ms > 0 && monotonicMs() - readStart >= self->stall.ms)
        return 1;
    return 0;
}

// Ends the decoding but does not wait for run(). The contexts stay allocated, as the stream thread
// may still be inside a read, and the destructor frees them after its wait.
void FFmpegThread::stop()
{
    VANTREL_ASSERT_THREAD(thread());
    qDebug() << "FFmpegThread::stop";
    stopped = true;
    {
        // The flag is set first and the notification sent under the lock, so a sleeper has either
        // seen the flag or is already waiting. The wake-up cannot fall between its check and its
        // wait.
        std::lock_guard<std::mutex> lock(sleepMutex);
        sleepWake.notify_all();
    }
    // A portal request in progress waits in a local event loop of the stream
    // thread: exit() ends it (and any later one) at once.
    exit(0);
    qDebug() << "before stop videoThread: cameraID=" << cameraId;
    releaseStream(Release::DecodingThreads, 300);
    qDebug() << "after stop videoThread: cameraID=" << cameraId;
    // Nothing draws any more: the filter goes back to its owner alone.
    std::lock_guard<std::mutex> lock(streamMutex);
    frameFilter.reset();
}

void FFmpegThread::setFrameFilter(std::shared_ptr<FrameFilter> filter)
{
    VANTREL_ASSERT_THREAD(thread());
    std::lock_guard<std::mutex> lock(streamMutex);
    frameFilter = std::move(filter);
}

void FFmpegThread::onThreadFinish()
{
    VANTREL_ASSERT_THREAD(this);
    qDebug() << "onThreadFinish: start";
    releaseStream(Release::DecodingThreads, 1000);
    qDebug() << "onThreadFinish: stop";
}

void FFmpegThread::releaseStream(Release what, int waitMs)
{
    // The decoding threads go first: they use the codec contexts, the
    // converter, the frame filter and the dewarpers.
    resources.release(what == Release::Everything ? StreamResources::Release::Everything
                                                  : StreamResources::Release::DecodingThreads,
                      waitMs);
    // The stream thread and stop() end here. What follows is for the destructor, once run() is
    // over, because a read in progress still needs the format context.
    if (what == Release::DecodingThreads)
        return;
    VANTREL_ASSERT_THREAD(thread()); // the info timer is the GUI's
    std::lock_guard<std::mutex> lock(streamMutex);
    frameFilter.reset();
    converter.reset();
    videoCodecContext.reset();
    audioCodecContext.reset();
    formatContext.reset();
    stats.setEnabled(false);
    infoTimer.reset();
}

// ---------------------------------------------------------------- frame delivery

void FFmpegThread::startVideoThread(std::unique_ptr<FFmpegVideoThread> thread)
{
    thread->setIsArchive(dateTime.isValid());
    thread->enable(true);
    // Direct, so that showFrame() runs on the decoding thread while the frame behind the bare
    // pointer is still valid. This object belongs to another thread, so a default connection would
    // queue the call.
    connect(thread.get(), &FFmpegVideoThread::frameDecoded, this, &FFmpegThread::showFrame, Qt::DirectConnection);
    resources.startVideoThread(std::move(thread));
}

void FFmpegThread::traceFrame(const QString& text)
{
    if (!firstFrameShown)
        emit logDebugMessage(strDebugMessage("showFrame") + text);
}

void FFmpegThread::showFrame(const AVFrame* frame)
{
    VANTREL_ASSERT_THREAD(resources.videoDecodingThread());
    // Counted before any drop below, so the figures give the decoded frames, not the displayed
    // ones.
    stats.addFrame(monotonicMs());
    if (stopped || !frame)
        return;
    // Held for the whole conversion and drawing: a resize, a zoom or a new filter takes effect
    // between two frames and may wait for the current one.
    std::lock_guard<std::mutex> lock(streamMutex);
    // Set before any conversion, so the position advances even for frames that are dropped
    // afterwards.
    lastShownPts = double(frame->pts);
    if (!videoCodecContext)
        return;

    // Without anything to draw and without the fisheye path, which both work
    // on the RGB24 picture, the scaler writes 32-bit RGB straight into the
    // picture sent to the player: one conversion per frame, no copy.
    const bool direct = fishEyeMode == 0 && !(frameFilter && frameFilter->active());
    const auto output = direct ? FrameConverter::Output::Direct : FrameConverter::Output::Rgb24;
    if (!converter.prepare(frame, output, QSize(streamWidth, streamHeight)))
        return;

    if (direct) {
        // A picture that would find six others unacknowledged is dropped
        // before it costs anything.
        if (framesInFlight.load() >= 6)
            return;
        QImage image = converter.convertDirect(frame);
        if (image.isNull())
            return;
        traceFrame(": before convert to pixmap");
        emitOnFrame(std::move(image));
    } else {
        if (!converter.convertRgb24(frame))
            return;
        const FrameConverter::Picture picture = converter.rgb24Picture();
        // The matrix wraps the converter's buffer without copying it, so the filter draws straight
        // into the converter's picture.
        cv::Mat mat(picture.height, picture.width, CV_8UC3, picture.data, size_t(picture.stride));
        if (frameFilter)
            frameFilter->apply(mat, double(frame->pts), QSize(streamWidth, streamHeight));
        // The fisheye view is made from the whole picture after the filter has drawn on it, and it
        // sends its own output, so the normal delivery is skipped.
        if (fishEyeMode) {
            showFishEyeFrame(mat);
            return;
        }
        traceFrame(": before convert to pixmap");
        emitOnFrame(converter.rgb24Window());
    }
    if (!firstFrameShown) {
        traceFrame(": after convert to pixmap");
        firstFrameShown = true;
    }
}

void FFmpegThread::emitOnFrame(QImage image)
{
    // Covers the RGB24 path as well, which reaches this point without an earlier check. With five
    // pictures on their way one more is sent and makes six, and the next is dropped until one is
    // acknowledged.
    if (framesInFlight.load() >= 6)
        return;
    // Counted before the picture is posted, so its acknowledgement cannot arrive ahead of the
    // count.
    ++framesInFlight;
    // A pixmap belongs to the GUI thread: the picture goes there as it is,
    // and the pixmap made there takes over its pixels (the picture is 32-bit
    // RGB and used by nothing else, so nothing is converted or copied). A
    // picture still on its way when this object is deleted goes with it.
    QMetaObject::invokeMethod(
        this,
        [this, picture = std::move(image)]() mutable {
            emit onFrame(cameraId, QPixmap::fromImage(std::move(picture)));
        },
        Qt::QueuedConnection);
}

// The receiver of onFrame has to call this for each picture it has handled, or delivery ends after
// six. An acknowledgement with nothing on its way is ignored, so the count stays at zero or above.
void FFmpegThread::decrementOnFrameEmittedSignalsCount()
{
    if (framesInFlight.load() > 0)
        --framesInFlight;
}

void FFmpegThread::resize(int width, int height, bool keep)
{
    VANTREL_ASSERT_THREAD(thread());
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        converter.setKeepAspect(keep);
    }
    // A new size also resets the view: zoom 1.0 and no pan.
    freeAll(width, height, false, 1.0, 0, 0);
}

void FFmpegThread::setZoom(double newZoom, int x, int y)
{
    VANTREL_ASSERT_THREAD(thread());
    QPoint pan;
    int width = 0;
    int height = 0;
    {
        // The lock covers just the reading of the current geometry. freeAll() takes the same
        // mutex, which is not recursive, so it has to be released before that call.
        std::lock_guard<std::mutex> lock(streamMutex);
        width = converter.width();
        height = converter.height();
        pan = converter.panForZoom(newZoom, x, y);
    }
    freeAll(width, height, false, newZoom, pan.x(), pan.y());
}

void FFmpegThread::setXY(int x, int y)
{
    VANTREL_ASSERT_THREAD(thread());
    int width = 0;
    int height = 0;
    double currentZoom = 1.0;
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        width = converter.width();
        height = converter.height();
        currentZoom = converter.zoom();
    }
    // Size and zoom are passed back unchanged, as freeAll() sets the whole geometry at once and
    // just the pan is new here.
    freeAll(width, height, false, currentZoom, x, y);
}

double FFmpegThread::getZoom()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return converter.zoom();
}

int FFmpegThread::getWidth()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return converter.width();
}

int FFmpegThread::getHeight()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return converter.height();
}

QPoint FFmpegThread::getXY()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return converter.pan();
}

void FFmpegThread::freeAll(int width, int height, bool final, double newZoom, int x, int y)
{
    VANTREL_ASSERT_THREAD(thread());
    // The decoding threads stop before the stream lock is taken: the video
    // thread may be waiting for that lock in the middle of a frame.
    if (final)
        releaseStream(Release::Everything, 300);

    std::lock_guard<std::mutex> lock(streamMutex);
    if (!final) {
        resources.dropDewarpers();
        // The filter may ask for another size than the one requested, and the converter then works
        // with the filter's answer.
        if (frameFilter) {
            const QSize size = frameFilter->outputResized(QSize(width, height));
            width = size.width();
            height = size.height();
        }
    }
    converter.setGeometry(width, height, newZoom, x, y);
    // streamMutex is still held here. A directly connected slot has to take the zoom from the
    // argument, because getZoom() would lock the same mutex again.
    emit zoomChanged(newZoom);
}

void FFmpegThread::onInfoTimer()
{
    VANTREL_ASSERT_THREAD(thread());
    if (!infoTimer)
        return;
    const StreamStats::Figures figures = stats.collect(monotonicMs());
    // An interval without frames sends nothing, so the last figures stay in place, but the timer
    // is still started again below.
    if (figures.frames > 0) {
        int width = 0;
        int height = 0;
        bool h265 = false;
        {
            // The values are copied under the lock and the signal is sent after it is released, so
            // a slot may call the locking getters.
            std::lock_guard<std::mutex> lock(streamMutex);
            width = streamWidth;
            height = streamHeight;
            h265 = videoCodecId == AV_CODEC_ID_HEVC;
        }
        streamInfo = StreamStats::infoLine(width, height, figures, h265, ownReader != 0);
        emit onStreamInfo(streamInfo);
    }
    // Started again at the end of the work, so slow handling delays the next run instead of
    // letting runs pile up.
    infoTimer->start(100);
}

double FFmpegThread::getLastShownFramePts()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    // Time base units become milliseconds: with a base of 1/90000, a pts of 180000 gives 2000.
    // When ownReader is set the stored value is returned as it is, and without a video decoder the
    // result is 0.
    if (ownReader == 0 && videoCodecContext && videoTimeBase.den > 0)
        return lastShownPts.load() * videoTimeBase.num / videoTimeBase.den * 1000;
    if (videoCodecContext)
        return lastShownPts.load();
    return 0;
}

void FFmpegThread::onAudioFrameDecoded(QByteArray samples, int packetDuration)
{
    // Adds the camera ID, which the audio thread's signal does not carry.
    emit onAudioFrame(cameraId, samples, packetDuration);
}
