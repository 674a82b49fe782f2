// The main window's side of the archive panel's screen profile menu.

#include "camerascreen.h"
#include "mainwindow.h"

// Passes requests about screen profiles on to CameraScreen and keeps no profile state here.
// Renaming alone does more: it reads the profile and writes its pages and cameras back unchanged
// under the new name.
QStringList MainWindow::screenProfileNames() const
{
    return CameraScreen::getProfileNames();
}

int MainWindow::currentScreenProfile() const
{
    return CameraScreen::getCurrentProfileIndex();
}

void MainWindow::setCurrentScreenProfile(int index)
{
    CameraScreen::setCurrentProfileIndex(index);
}

int MainWindow::addScreenProfile(const QString& name)
{
    return CameraScreen::addProfile(name);
}

bool MainWindow::renameScreenProfile(int index, const QString& name)
{
    const QJsonObject profile = CameraScreen::getProfile(index);
    // An empty object counts as no profile at this index: nothing is written.
    if (profile.isEmpty())
        return false;
    CameraScreen::editProfile(index, name, profile.value("CameraScreens").toArray(),
                              profile.value("Cameras").toArray());
    return true;
}

void MainWindow::deleteScreenProfile(int index)
{
    CameraScreen::deleteProfile(index);
}
