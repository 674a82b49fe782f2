#include "mainwindow.h"

#include "constants.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QScreen>
#include <QSettings>
#include <QStyle>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setMinimumSize(1000, 600);
}

MainWindow::~MainWindow()
{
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

void MainWindow::checkUpdate()
{
}
