#include "mainwindow.h"

#include "apiclient.h"
#include "constants.h"
#include "updatedialog.h"
#include "updateinstall.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setMinimumSize(1000, 600);
}

MainWindow::~MainWindow()
{
    delete updateCheckTimer;
    updateCheckTimer = nullptr;
    saveGeometrySettings();
}

void MainWindow::loadGeometry()
{
    QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect defaultGeometry = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, minimumSize(), screen);
    if (settings.value("MainWindowIsMaximized", 1).toInt() == 1) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    const QRect geometry = settings.value("MainWindowGeometry", defaultGeometry).toRect();
    if (geometry.width() < screen.width() && geometry.height() < screen.height())
        setGeometry(geometry);
    else
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::saveGeometrySettings()
{
    QSettings settings(APP_ORGANIZATION_NAME, APP_NAME);
    settings.setValue("MainWindowIsMaximized", isMaximized() ? 1 : 0);
    if (!isMaximized())
        settings.setValue("MainWindowGeometry", geometry());
}

// --- program update ---------------------------------------------------------

void MainWindow::checkUpdate()
{
    if (updateCheckTimer)
        updateCheckTimer->stop();

    // The request waits in a local event loop: this window may be gone after it.
    QPointer<MainWindow> self(this);
    const QJsonObject offer = APIClient::checkUpdate();
    if (!self)
        return;

    if (offer.isEmpty() || !offer.contains("DownloadUrl")) {
        startCheckUpdateTimer();
        return;
    }

    if (!updateDialog) {
        updateDialog = new UpdateDialog(this);
        connect(updateDialog, &QDialog::accepted, this, &MainWindow::onUpdate);
    }
    if (updateDialog->isVisible())
        startCheckUpdateTimer();
    else
        updateDialog->open(offer);
}

void MainWindow::startCheckUpdateTimer()
{
    if (!updateCheckTimer) {
        updateCheckTimer = new QTimer(this);
        updateCheckTimer->setObjectName("update-check-timer");
        updateCheckTimer->setInterval(3600000);
        connect(updateCheckTimer, &QTimer::timeout, this, &MainWindow::checkUpdate);
    }
    updateCheckTimer->start();
}

void MainWindow::onUpdate()
{
    if (updateDialog && updateDialog->isUpdateReady()) {
        // Every path is taken before the first rename: afterwards the running
        // program's own path may name the renamed file.
        const QString programPath = QCoreApplication::applicationFilePath();
        const QString downloadPath = updateDialog->getUpdateFilePath();
        if (updateinstall::install(downloadPath, programPath)) {
            restartEnabled = true;
            close();
            return;
        }
    }
    startCheckUpdateTimer();
}

// ---------------------------------------------------------------------------
// STAND-IN player call-backs, replaced by the camera list and grid code.

QJsonArray MainWindow::getCameras()
{
    return cameraList;
}

void MainWindow::reloadCameras()
{
}

void MainWindow::replaceCamera(FFmpegPlayer* player, int cameraID, QString name)
{
    emit cameraReplaceRequested(player, cameraID, name);
}

bool MainWindow::getIsLightStreamAvailable(int cameraID)
{
    for (const QJsonValue& value : qAsConst(cameraList)) {
        const QJsonObject camera = value.toObject();
        if (camera.value("CameraID").toInt() != cameraID)
            continue;
        if (!camera.contains("LightStream"))
            return true;
        const QJsonValue light = camera.value("LightStream");
        const double number = light.isString() ? light.toString().toDouble() : light.toDouble();
        return number != 0 && number == double(qint64(number));
    }
    return true;
}

void MainWindow::setIsLightStreamForCurrentGrid(int cameraID, bool light)
{
    Q_UNUSED(cameraID)
    Q_UNUSED(light)
}

void MainWindow::updateCamerasAnalyticsModules(int cameraID, QJsonArray modules)
{
    for (int i = 0; i < cameraList.size(); ++i) {
        QJsonObject camera = cameraList.at(i).toObject();
        if (camera.value("CameraID").toInt() != cameraID)
            continue;
        QJsonObject analytics = camera.value("Analytics").toObject();
        analytics["Modules"] = modules;
        camera["Analytics"] = analytics;
        cameraList[i] = camera;
    }
}
