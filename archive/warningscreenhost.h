#pragma once

#include "cameralist.h"

class PlayerHost;
class QGridLayout;

// What the alarm screen asks of the window that opens it. The main window
// implements it; the screen never includes the main window's headers.
class WarningScreenHost
{
public:
    virtual ~WarningScreenHost() = default;

    // The screen's grid: idle event players shaped like the current page.
    virtual QGridLayout* createPlayersLayoutForWarningScreen() = 0;
    // Every camera record of the account, in display order.
    virtual const CameraList& getCameras() const = 0;
    // The host of players that the screen makes itself (the zoom window's).
    virtual PlayerHost* warningScreenPlayerHost() = 0;
    // The monitor of the current camera page (index into the screens).
    virtual int warningScreenMonitor() const = 0;
};
