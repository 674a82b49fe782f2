#pragma once

// The camera stream a stream-thread test opens.

#include "ffmpegthread.h"

// An id and the sound switch, nothing else.
inline CameraStream testStream(int cameraId, bool isSound)
{
    CameraStream stream;
    stream.cameraId = cameraId;
    stream.isSound = isSound;
    return stream;
}
