#include "streamresources.h"

#include <QDebug>

#include <opencv2/core.hpp>

#include "dewarper.h"
#include "ffmpegaudiothread.h"
#include "ffmpegvideothread.h"

// ---------------------------------------------------------------- resources

StreamResources::StreamResources(int cameraId, std::function<void(const QString&)> log)
    : cameraId(cameraId), log(std::move(log))
{
}

StreamResources::~StreamResources()
{
    release(Release::Everything, 300);
}

void StreamResources::release(Release what, int waitMs)
{
    // The threads first: the video thread draws with the dewarpers.
    stopDecodingThreads(waitMs);
    if (what == Release::DecodingThreads)
        return;
    dropDewarpers();
}

// ---------------------------------------------------------------- decoding threads

namespace {

// The further wait for a decoding thread that is slow to stop.
constexpr int kStuckThreadWait_ms = 10000;

} // namespace

template <typename Thread>
void StreamResources::finishLocked(std::unique_ptr<Thread>& thread, int waitMs)
{
    if (!thread)
        return;
    thread->disconnect();
    thread->stop();
    thread->exit(0);
    // A decoding thread left without the processor (a loaded machine) may
    // need longer than `waitMs`; terminating it takes the whole program down
    // (its cancellation unwinds through code that may not throw), so it is
    // given a generous while more and only then terminated.
    if (!thread->wait(waitMs) && !thread->wait(kStuckThreadWait_ms)) {
        if (log)
            log(QString("%1 did not stop within %2 ms: terminated")
                    .arg(thread->metaObject()->className())
                    .arg(waitMs + kStuckThreadWait_ms));
        thread->terminate();
        thread->wait();
    }
    (void)thread->hasRunFinished(); // pairs with the end of its run()
    if (static_cast<QThread*>(thread.get()) == videoRunning.load())
        videoRunning = nullptr;
    thread.reset();
}

void StreamResources::stopDecodingThreads(int waitMs)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    finishLocked(videoThread, waitMs);
    finishLocked(audioThread, waitMs);
}

void StreamResources::startVideoThread(std::unique_ptr<FFmpegVideoThread> thread)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    finishLocked(videoThread, 300);
    if (!thread)
        return;
    thread->setKeyFramesOnly(keyFramesOnly);
    videoRunning = thread.get();
    thread->start(QThread::InheritPriority);
    videoThread = std::move(thread);
}

void StreamResources::startAudioThread(std::unique_ptr<FFmpegAudioThread> thread)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    finishLocked(audioThread, 300);
    if (!thread)
        return;
    thread->enable(audioEnabled);
    thread->start(QThread::InheritPriority);
    audioThread = std::move(thread);
}

bool StreamResources::pushVideoPacket(av::PacketPtr packet)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    return videoThread && videoThread->addPacket(std::move(packet));
}

bool StreamResources::pushAudioPacket(av::PacketPtr packet)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    if (!audioThread)
        return false;
    audioThread->addPacket(std::move(packet));
    return true;
}

void StreamResources::setAudioEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    audioEnabled = on;
    if (audioThread)
        audioThread->enable(on);
}

void StreamResources::setKeyFramesOnly(bool on)
{
    std::lock_guard<std::mutex> lock(threadsMutex);
    keyFramesOnly = on;
    if (videoThread)
        videoThread->setKeyFramesOnly(on);
}

// ---------------------------------------------------------------- fisheye

void StreamResources::setFishEyeAngle(FishEyeAngle which, double degrees)
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    switch (which) {
    case FishEyeAngle::Direction:
        fishEyeAngle = degrees;
        break;
    case FishEyeAngle::View:
        fishEyeViewAngle = degrees;
        break;
    case FishEyeAngle::Tilt:
        fishEyeTiltAngle = degrees;
        break;
    }
    dewarpers[0].reset();
    dewarpers[1].reset();
}

cv::Mat StreamResources::dewarpFishEye(const cv::Mat& picture)
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    // The dewarper creates whichever view is missing; both stay here.
    Dewarper* first = dewarpers[0].release();
    Dewarper* second = dewarpers[1].release();
    struct Keep {
        std::unique_ptr<Dewarper>* views;
        Dewarper*& first;
        Dewarper*& second;
        ~Keep()
        {
            views[0].reset(first);
            views[1].reset(second);
        }
    } keep{dewarpers, first, second};
    return Dewarper::dewarpFishEye(picture, first, second, fishEyeViewAngle, fishEyeTiltAngle, fishEyeAngle);
}

void StreamResources::dropDewarpers()
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    dewarpers[0].reset();
    dewarpers[1].reset();
}
