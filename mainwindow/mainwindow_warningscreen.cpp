// The main window's side of the alarm screen: opening it on the monitor of
// the current page and bringing the grid back when it closes.

#include "mainwindow.h"

#include "apiclient.h"
#include "camerascreen.h"
#include "helper.h"
#include "settingkeys.h"
#include "warningscreenwidget.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

void MainWindow::archivePanelWarningScreenButtonClicked()
{
    if (warningScreen) {
        warningScreen->raise();
        warningScreen->activateWindow();
        return;
    }
    pausePlayers(false);
    settingkeys::warningScreenIsEnabled.set(true);

    QPointer<MainWindow> self(this);
    auto* screen = new WarningScreenWidget(nullptr, this);
    warningScreen.reset(screen);
    const QList<QScreen*> monitors = QGuiApplication::screens();
    const int monitor = warningScreenMonitor();
    if (monitor >= 0 && monitor < monitors.size())
        screen->setGeometry(monitors.at(monitor)->geometry());

    // The portal calls wait in local loops; a window that goes meanwhile
    // takes the screen with it.
    QPointer<WarningScreenWidget> guard(screen);
    const QJsonArray subjects = APIClient::GetFilterEventSubjectIDs();
    const QJsonArray subjectsWithCameras = APIClient::GetFilterEventSubjectIDsWithCameraIDs();
    if (!self || !guard)
        return;
    screen->setEventSubjectIDs(subjects);
    screen->setEventSubjectIDsWithCameraIDs(subjectsWithCameras);
    connect(screen, &WarningScreenWidget::onClose, this, [this, screen] {
        // Deleted once its own signal has returned.
        if (warningScreen.get() == screen)
            warningScreen.release();
        screen->deleteLater();
        fullscreenClosed();
    });
    screen->showFullScreen();
}

PlayerHost* MainWindow::warningScreenPlayerHost()
{
    return this;
}

int MainWindow::warningScreenMonitor() const
{
    return CameraScreen::getCurrentIndex();
}
