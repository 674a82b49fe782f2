// Fisheye mode of the stream thread: the picture is sent as a panorama of two
// halves looking in opposite directions, made by two dewarpers (owned by the
// stream's resources).

#include "ffmpegthread.h"

#include <QImage>
#include <mutex>

#include <opencv2/core.hpp>

#include "threadcheck.h"

void FFmpegThread::setFishEyeMode(int mode)
{
    std::lock_guard<std::mutex> lock(streamMutex);
    fishEyeMode = mode;
}

int FFmpegThread::getFishEyeMode()
{
    std::lock_guard<std::mutex> lock(streamMutex);
    return fishEyeMode;
}

void FFmpegThread::setFishEyeAngle(int degrees)
{
    resources.setFishEyeAngle(StreamResources::FishEyeAngle::Direction, degrees);
}

void FFmpegThread::setFishEyeViewAngle(int degrees)
{
    resources.setFishEyeAngle(StreamResources::FishEyeAngle::View, degrees);
}

void FFmpegThread::setFishEyeTiltAngle(int degrees)
{
    resources.setFishEyeAngle(StreamResources::FishEyeAngle::Tilt, degrees);
}

void FFmpegThread::showFishEyeFrame(const cv::Mat& picture)
{
    VANTREL_ASSERT_THREAD(resources.videoDecodingThread());
    const cv::Mat panorama = resources.dewarpFishEye(picture);
    if (panorama.empty())
        return;
    const QImage image(panorama.data, panorama.cols, panorama.rows, int(panorama.step), QImage::Format_RGB888);
    emitOnFrame(image.convertToFormat(QImage::Format_RGB32));
}
