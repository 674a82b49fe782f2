#pragma once

#include <QMainWindow>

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
};
