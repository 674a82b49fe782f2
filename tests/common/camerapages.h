#pragma once

// Camera pages in the main window and grid tests: the record a page is
// saved as, and the state between cases.

#include <QJsonArray>
#include <QJsonObject>

#include "camerascreen.h"
#include "testsettings.h"

// One page as CameraScreen::save() writes it.
inline QJsonObject pageRecord(int screen, int grid, int firstCamera, int filter = 0, bool fullscreen = false)
{
    return QJsonObject{{"ScreenIndex", screen},
                       {"GridIndex", grid},
                       {"FirstCameraIndex", firstCamera},
                       {"Fullscreen", fullscreen},
                       {"lastScreenFilterIndex", filter}};
}

// The class-wide pages back to those of a first start, as in a new run of
// the program; the stores stay.
inline void resetPages()
{
    CameraScreen::clearScreens();
}

// Both settings stores emptied and the pages back to those of a first start.
inline void resetWindowState()
{
    testsettings::clearAll();
    resetPages();
}
