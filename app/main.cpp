#include "analyticsdetectors.h"
#include "constants.h"
#include "helper.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "settingkeys.h"
#include "settingsstore.h"
#include "startup.h"
#include "trackingdetectors.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPointer>
#include <QTextCodec>
#include <QTimer>

#include <clocale>
#include <memory>

int main(int argc, char** argv)
{
    // The command line is read before Qt strips its own options from it.
    Helper::bufferedVideoFrameCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    const QString loginText = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString programPath = QString::fromLocal8Bit(argv[0]);

    auto app = std::make_unique<QApplication>(argc, argv);
    // Qt applied the user's locale; numbers handed to FFmpeg and OpenCV must read "0.5".
    setlocale(LC_NUMERIC, "C");
    qDebug() << "bufferedVideoFrameCount" << Helper::bufferedVideoFrameCount;

    registerAnalyticsDetectors();
    registerTrackingDetectors();

    startup::applyProxySetting();

    const QString appName = settingkeys::appName.get();
    QCoreApplication::setApplicationName(appName.isEmpty() ? APP_NAME : appName);

    const QString iconFile = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath()
                             + QDir::separator() + "app-icon.png";
    QApplication::setWindowIcon(QIcon(QFile::exists(iconFile) ? iconFile : ":/images/app-icon.png"));

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("utf-8"));

    // A settings file that did not read whole was kept as a copy; the
    // operator hears what was lost before logging in.
    const QString settingsTitle = QString::fromUtf8("Ошибка файла настроек");
    const QString settingsReport = SettingsStore::loadReport();
    if (!settingsReport.isEmpty()) {
        qDebug().noquote() << settingsReport;
        Helper::showNotification(settingsTitle, settingsReport);
    }
    QObject::connect(
        SettingsStore::notifier(), &SettingsStoreNotifier::writeFailed, app.get(),
        [settingsTitle](const QString& text) { Helper::showNotification(settingsTitle, text); },
        Qt::QueuedConnection);

    int exitCode = 0;
    auto login = std::make_unique<LoginDialog>();
    // The main window is on screen before the login dialog goes, so that a
    // window is visible at every moment; it fills itself once shown.
    std::unique_ptr<MainWindow> window;
    QObject::connect(login.get(), &LoginDialog::loginSucceeded, [&window] {
        window = std::make_unique<MainWindow>(nullptr, MainWindow::StartUp::Later);
        const QStringList arguments = QCoreApplication::arguments();
        if (arguments.size() > 1)
            window->setWindowTitle(arguments.at(1));
        window->loadGeometry();
        window->show();
    });
    if (login->Open(loginText) == 1 && window) {
        const QString pidPath = settingkeys::pidFilePath.get();
        qDebug() << "PidFilePath" << pidPath;
        if (!pidPath.isEmpty())
            Helper::setPid(pidPath);

        // The portal calls of the start-up wait inside the event loop, where
        // the shown window answers the operator meanwhile.
        QPointer<MainWindow> shown(window.get());
        QTimer::singleShot(0, window.get(), [shown] {
            shown->start();
            if (shown)
                shown->checkUpdate();
        });

        exitCode = QApplication::exec();

        if (!pidPath.isEmpty())
            Helper::resetPid(pidPath);
        if (window->isRestartEnabled())
            startup::restartProgram(programPath);
    }
    window.reset();
    login.reset();
    app.reset();
    return exitCode;
}
