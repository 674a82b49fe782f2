#pragma once

#include <QMainWindow>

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
    void checkUpdate();

private:
    void saveGeometrySettings();

    bool restartEnabled = false;
};
