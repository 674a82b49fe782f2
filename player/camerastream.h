#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "cameralist.h"

// What a player needs to show one camera: built once from the camera record
// by the window that owns the camera list and handed down to the player,
// which gives its stream thread the live link only.
struct CameraStream
{
    int cameraId = 0;
    QString title;
    // The record's permanent links; liveLink() picks one by isLightStream.
    QString mainLink;
    QString lightLink;
    bool isLightStream = false;
    bool isMultiScreen = false;
    bool isPTZ = false;
    QJsonArray devices;
    bool isSound = false;
    bool isFullscreen = false;
    bool isEditable = false;
    QJsonObject analytics;

    // The camera's own live link for the stream kind chosen; "" when the
    // record has none (the stream thread then asks the portal).
    QString liveLink() const { return isLightStream ? lightLink : mainLink; }

    // Whether a player plays this camera's light stream; every stream handed
    // to a player is decided here. A camera with analytics modules plays its
    // main stream, whose pictures the modules' results are drawn over; any
    // other the operator's choice for the grid where there is one, else
    // `cellDefault` (the light stream in the small cells of a larger grid).
    bool playsLightStream(std::optional<bool> operatorChoice, bool cellDefault) const;

    // A camera record of the portal: id, name as the title, links, PTZ,
    // devices, sound (on unless "Sound" says 0), IsEditable and analytics.
    // The light stream, split screen and full screen are the caller's choice.
    static CameraStream fromRecord(const QJsonObject& record);
    // The stream without its title-bar controls and analytics: no split
    // screen, PTZ, device calls, sound or analytics modules.
    CameraStream bare() const;
    // bare() on the main stream, full screen: what the alarm screen, the
    // full-screen pages, the preview window and the full-screen widget show.
    CameraStream bareFullScreen() const;

    // The record of `cameraId` in `cameras`; a camera not listed is read as
    // a record of its id alone (no links: the portal is asked).
    static CameraStream fromList(const CameraList& cameras, int cameraId);
};
