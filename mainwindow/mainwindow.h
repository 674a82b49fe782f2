#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QString>

class FFmpegPlayer;

class QTimer;
class UpdateDialog;

// The operator's main window.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    void loadGeometry();
    bool isRestartEnabled() const { return restartEnabled; }

    // --- what players call back ----------------------------------------------
    // STAND-IN until the camera list and grids are built: the camera list is
    // whatever setCameras() stored, and a camera replacement is only announced
    // through cameraReplaceRequested().
    QJsonArray getCameras();
    void reloadCameras();
    void replaceCamera(FFmpegPlayer* player, int cameraID, QString name);
    bool getIsLightStreamAvailable(int cameraID);
    void setIsLightStreamForCurrentGrid(int cameraID, bool light);
    void updateCamerasAnalyticsModules(int cameraID, QJsonArray modules);
    void setCameras(const QJsonArray& cameras) { cameraList = cameras; }

signals:
    // STAND-IN: a player asked to show `cameraID` in its cell.
    void cameraReplaceRequested(FFmpegPlayer* player, int cameraID, QString name);

public slots:
    // Program update: asks the update service for an offer and shows it;
    // without one, asks again in an hour.
    void checkUpdate();
    void startCheckUpdateTimer();
    // Installs a ready download in place of the running program and closes
    // the window so that main starts the new program.
    void onUpdate();

private:
    void saveGeometrySettings();

    // Program update.
    QTimer* updateCheckTimer = nullptr;
    UpdateDialog* updateDialog = nullptr;
    bool restartEnabled = false;
    QJsonArray cameraList;
};
