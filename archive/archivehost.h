#pragma once

// What the archive panel asks of the window that holds it. The main window
// implements it; the panel never includes the main window's headers.
class ArchiveHost
{
public:
    virtual ~ArchiveHost() = default;

    // The find-camera button: the dialog that finds a camera by its name.
    virtual void openFindCameraDialog() = 0;
};
