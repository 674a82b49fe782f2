#pragma once

#include <QJsonArray>
#include <QString>

#include "cameralist.h"
#include "camerastream.h"

class FFmpegPlayer;

// What a player asks of the window that holds it: the window owns the
// camera list, the grid and its light-stream choices. The main window
// implements it; a player without a host (null) skips these requests.
class PlayerHost
{
public:
    virtual ~PlayerHost() = default;

    // The cell of `player` is to show `cameraId` (drop, context menu).
    virtual void replaceCamera(FFmpegPlayer* player, int cameraId, QString name) = 0;
    // The camera list changed on the portal (a camera was renamed); false
    // when it could not be loaded (the host says so and asks again).
    virtual bool reloadCameras() = 0;
    // The camera's analytics modules were set on the portal.
    virtual void updateCamerasAnalyticsModules(int cameraId, QJsonArray modules) = 0;
    virtual bool getIsLightStreamAvailable(int cameraId) const = 0;
    virtual void setIsLightStreamForCurrentGrid(int cameraId, bool isLight) = 0;

    // Every camera record in display order: the context menu lists them.
    virtual const CameraList& menuCameras() const = 0;
    // The camera's name; "" when it is not listed.
    virtual QString cameraName(int cameraId) const = 0;
    // The camera after `cameraId` in display order (after the last, the
    // first) for the camera tour; cameraId 0 when `cameraId` is not listed.
    virtual CameraStream nextTourCamera(int cameraId) const = 0;
};
