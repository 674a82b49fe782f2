#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "cameralist.h"

// What the archive panel asks of the window that holds it. The main window
// implements it; the panel never includes the main window's headers.
class ArchiveHost
{
public:
    virtual ~ArchiveHost() = default;

    // The find-camera button: the dialog that finds a camera by its name.
    virtual void openFindCameraDialog() = 0;

    // Reloads the camera list and rebuilds every camera page and player
    // (after a change of user, of player settings or of screen profile).
    // A host without camera pages has nothing to rebuild.
    virtual void reloadScreens() {}

    // --- screen profiles (a host without pages has none) ------------------------
    virtual QStringList screenProfileNames() const { return QStringList(); }
    // -1 when no profile is current.
    virtual int currentScreenProfile() const { return -1; }
    virtual void setCurrentScreenProfile(int index) { Q_UNUSED(index); }
    // Adds a profile of the current pages; its index.
    virtual int addScreenProfile(const QString& name) { Q_UNUSED(name); return -1; }
    // Names the profile anew, keeping its pages and camera order; false when
    // there is no such profile (nothing changed).
    virtual bool renameScreenProfile(int index, const QString& name)
    {
        Q_UNUSED(index);
        Q_UNUSED(name);
        return false;
    }
    virtual void deleteScreenProfile(int index) { Q_UNUSED(index); }
    // Every camera of the account in display order, whatever filter is
    // active (the events lists name cameras and the events filter offers
    // them).
    virtual const CameraList& getCameras() const { return CameraList::none(); }
    // The cameras the window shows now, in display order (the filtered list
    // while a camera filter is active).
    virtual const CameraList& shownCameras() const { return CameraList::none(); }
    // A portal page asked for the archive of `cameraID` at `at`: an archive
    // preview of that camera.
    virtual void openArchivePreview(int cameraID, QDateTime at)
    {
        Q_UNUSED(cameraID);
        Q_UNUSED(at);
    }
};
