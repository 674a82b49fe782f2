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
    // Every camera of the account in display order, whatever filter is
    // active (the events lists name cameras and the events filter offers
    // them).
    virtual QJsonArray getCameras() const = 0;
};
