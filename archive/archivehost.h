#pragma once

#include <QJsonArray>

// What the archive panel asks of the window that holds it. The main window
// implements it; the panel never includes the main window's headers.
class ArchiveHost
{
public:
    virtual ~ArchiveHost() = default;

    // The find-camera button: the dialog that finds a camera by its name.
    virtual void openFindCameraDialog() = 0;
    // The cameras the window shows now, in display order (the filtered list
    // while a camera filter is active).
    virtual QJsonArray shownCameras() const = 0;
};
