#pragma once

#include <QDateTime>

// What the archive panel asks of the window that holds it. The main window
// implements it; the panel never includes the main window's headers.
class ArchiveHost
{
public:
    virtual ~ArchiveHost() = default;

    // The find-camera button: the dialog that finds a camera by its name.
    virtual void openFindCameraDialog() = 0;
    // A portal page asked for the archive of `cameraID` at `at`: an archive
    // preview of that camera.
    virtual void openArchivePreview(int cameraID, QDateTime at) = 0;
    // The camera pages again, after the portal may have changed the cameras.
    virtual void reloadScreens() = 0;
};
