// The main window's portal windows: the camera map, the object plans and
// the archive previews that portal pages ask for.

#include "mainwindow.h"

#include "apiclient.h"
#include "camerascreen.h"
#include "camerasmap.h"
#include "schemawidget.h"

#include <QGuiApplication>
#include <QScreen>

void MainWindow::showMaximisedOnMonitor(QWidget* window, int screenIndex)
{
    QScreen* screen = monitorOfPage(screenIndex);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        window->setGeometry(screen->availableGeometry());
    window->showMaximized();
}

void MainWindow::archivePanelMapButtonClicked()
{
    pausePlayers(false);
    auto* map = new CamerasMap(this, this);
    map->setWindowFlags(Qt::Window | (map->windowFlags() & ~(Qt::WindowMinimizeButtonHint
                                                            | Qt::WindowMaximizeButtonHint)));
    connect(map, &CamerasMap::onClose, map, [this, map] {
        map->deleteLater();
        webWindowClosed();
    });
    showMaximisedOnMonitor(map, 0);
}

void MainWindow::archivePanelSchemaButtonClicked()
{
    pausePlayers(false);
    auto* plan = new SchemaWidget(APIClient::SchemaURL(), this, this);
    plan->setWindowFlags(Qt::Window | (plan->windowFlags() & ~(Qt::WindowMinimizeButtonHint
                                                              | Qt::WindowMaximizeButtonHint)));
    connect(plan, &SchemaWidget::onClose, plan, [this, plan] {
        plan->deleteLater();
        webWindowClosed();
    });
    showMaximisedOnMonitor(plan, CameraScreen::getCurrentIndex());
}

void MainWindow::planLabelClicked(const QString&)
{
    const QObject* label = sender();
    if (!label)
        return;
    // The grid keeps playing; a closed plan only hides, and lives as long as
    // the window.
    auto* plan = new SchemaWidget(label->property("AccountGroupID").toInt(), this, this);
    plan->setWindowFlags(Qt::Window | plan->windowFlags());
    showMaximisedOnMonitor(plan, 0);
}

void MainWindow::webWindowClosed()
{
    // As after a full-screen page of the first monitor: its grid comes back
    // (another page's grid stays closed until the operator opens it), and
    // the online events go to the players again.
    fullscreenClosed();
}

void MainWindow::openArchivePreview(int cameraID, QDateTime at)
{
    emit archivePreviewRequested(cameraID, at);
    openPreviewPlayerWindow(cameraID, at, nullptr);
}
