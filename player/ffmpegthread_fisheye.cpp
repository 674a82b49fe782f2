// Fisheye mode of the stream thread: the picture is sent as a panorama of two
// halves looking in opposite directions, made by two dewarpers.

#include "ffmpegthread.h"

#include <QImage>
#include <mutex>
#include <QPixmap>

#include "dewarper.h"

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

void FFmpegThread::deleteDewarpersLocked()
{
    delete dewarpers[0];
    delete dewarpers[1];
    dewarpers[0] = dewarpers[1] = nullptr;
}

void FFmpegThread::setFishEyeAngle(int degrees)
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    fishEyeAngle = degrees;
    // The next frame builds both views anew with the new angles.
    deleteDewarpersLocked();
}

void FFmpegThread::setFishEyeViewAngle(int degrees)
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    fishEyeViewAngle = degrees;
    // The next frame builds both views anew with the new angles.
    deleteDewarpersLocked();
}

void FFmpegThread::setFishEyeTiltAngle(int degrees)
{
    std::lock_guard<std::mutex> lock(dewarperMutex);
    fishEyeTiltAngle = degrees;
    // The next frame builds both views anew with the new angles.
    deleteDewarpersLocked();
}

void FFmpegThread::showFishEyeFrame(const cv::Mat& picture)
{
    cv::Mat panorama;
    {
        std::lock_guard<std::mutex> lock(dewarperMutex);
        panorama = Dewarper::dewarpFishEye(picture, dewarpers[0], dewarpers[1], fishEyeViewAngle, fishEyeTiltAngle,
                                           fishEyeAngle);
    }
    if (panorama.empty())
        return;
    const QImage image(panorama.data, panorama.cols, panorama.rows, int(panorama.step), QImage::Format_RGB888);
    emitOnFrame(QPixmap::fromImage(image.convertToFormat(QImage::Format_RGB32)));
}
