#pragma once

// What one open stream holds besides its FFmpeg contexts: the two decoding
// threads and the fisheye dewarpers, each behind the lock that guards it. This object alone owns them, and release() is the one
// way they go, the step every stop path of the stream thread takes (stop, the
// end of run(), the final clean-up and the destructor).

#include <QSize>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "avutil.h"

class FFmpegVideoThread;
class FFmpegAudioThread;
class Dewarper;
namespace cv {
class Mat;
}

class StreamResources
{
public:
    enum class Release {
        DecodingThreads, // the decoding threads end and go
        Everything,      // and the dewarpers
    };
    enum class FishEyeAngle { Direction, View, Tilt };

    // `log` gets the lines worth the application log (a decoding thread
    // that had to be terminated).
    StreamResources(int cameraId, std::function<void(const QString&)> log);
    ~StreamResources();
    StreamResources(const StreamResources&) = delete;
    StreamResources& operator=(const StreamResources&) = delete;

    // The one release step. Each decoding thread is stopped and given
    // `waitMs` to end (terminated as a last resort, which is logged).
    void release(Release what, int waitMs);

    // ---- decoding threads
    // Starts `thread` as the video (audio) decoding thread, ending a previous
    // one first; it takes the key-frame (sound) switch below.
    void startVideoThread(std::unique_ptr<FFmpegVideoThread> thread);
    void startAudioThread(std::unique_ptr<FFmpegAudioThread> thread);
    // Hands a packet on; false when there is no such thread or it refused
    // the packet (dropped then).
    bool pushVideoPacket(av::PacketPtr packet);
    bool pushAudioPacket(av::PacketPtr packet);
    void setAudioEnabled(bool on);
    void setKeyFramesOnly(bool on);
    // The running video decoding thread (for thread checks); null when none.
    QThread* videoDecodingThread() const { return videoRunning.load(); }

    // ---- fisheye
    // Sets one angle in degrees; both views are built anew at the next frame.
    void setFishEyeAngle(FishEyeAngle which, double degrees);
    // The two-half panorama of `picture` (Dewarper::dewarpFishEye).
    cv::Mat dewarpFishEye(const cv::Mat& picture);
    void dropDewarpers();

private:
    void stopDecodingThreads(int waitMs);
    template <typename Thread>
    void finishLocked(std::unique_ptr<Thread>& thread, int waitMs);

    const int cameraId;
    std::function<void(const QString&)> log;

    std::mutex threadsMutex; // guards the two threads and their switches
    std::unique_ptr<FFmpegVideoThread> videoThread;
    std::unique_ptr<FFmpegAudioThread> audioThread;
    std::atomic<QThread*> videoRunning{nullptr};
    bool audioEnabled = false;
    bool keyFramesOnly = false;

    std::mutex dewarperMutex; // guards the angles and both views
    std::unique_ptr<Dewarper> dewarpers[2];
    double fishEyeAngle = 0;
    double fishEyeViewAngle = 0;
    double fishEyeTiltAngle = 0;
};
