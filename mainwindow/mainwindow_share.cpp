// The main window's side of the analytics share: the values of the grid's
// players go to the share server once per interval, and the values another
// instance sends go to the players showing the same cameras.

#include "mainwindow.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "ffmpegplayer.h"
#include "helper.h"
#include "settingkeys.h"
#include "vashare.h"

void MainWindow::startAnalyticsShare()
{
    const int listenPort = settingkeys::vaServerListenPort.get();
    if (listenPort != 0 && !vaServer) {
        // Loopback unless the administrator names another address.
        const QString addressText = settingkeys::vaServerListenAddress.get();
        const QHostAddress address(addressText);
        vaServer = new VAServer();
        if (address.isNull())
            Helper::logMessage(QString("Analytics share: not an address to listen on: %1").arg(addressText));
        else if (listenPort < 0 || listenPort > 65535 || !vaServer->listen(address, quint16(listenPort)))
            Helper::logMessage(QString("Analytics share: cannot listen on %1 port %2").arg(addressText).arg(listenPort));
        vaSendTimer = std::make_unique<QTimer>();
        vaSendTimer->setInterval(settingkeys::vaServerSendIntervalMs.get());
        connect(vaSendTimer.get(), &QTimer::timeout, this, &MainWindow::sendAnalyticsShare);
        vaSendTimer->start();
    }

    const QString connectHost = settingkeys::vaServerConnectHost.get();
    if (!connectHost.isEmpty() && !vaClient) {
        vaClient = new VAClient();
        connect(vaClient, &VAClient::vaDataReceived, this, &MainWindow::receiveAnalyticsShare);
        vaClient->start(connectHost);
    }
}

void MainWindow::stopAnalyticsShare()
{
    if (vaSendTimer)
        vaSendTimer->stop();
    if (vaServer) {
        vaServer->stop();
        delete vaServer;
        vaServer = nullptr;
    }
    if (vaClient) {
        vaClient->stop();
        vaClient->disconnect(this);
        vaClient->deleteLater(); // it may be on the stack of its own signal
        vaClient = nullptr;
    }
}

void MainWindow::sendAnalyticsShare()
{
    if (!vaServer)
        return;
    QJsonArray records;
    for (FFmpegPlayer* player : gridPlayers()) {
        QJsonObject record = player->getVAData();
        if (record.isEmpty())
            continue; // a player without local detectors has nothing to share
        record.insert("CameraID", player->getCameraID());
        records.append(record);
    }
    vaServer->send(QJsonDocument(records));
}

QJsonObject MainWindow::shareRecordFor(const QJsonArray& records, int cameraId)
{
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        if (record.contains("CameraID") && record.value("CameraID").toInt() == cameraId)
            return record;
    }
    return QJsonObject();
}

void MainWindow::receiveAnalyticsShare(const QJsonDocument& document)
{
    // Each player takes the first record that names its camera; later
    // records of the same camera are ignored.
    const QJsonArray records = document.array();
    for (FFmpegPlayer* player : gridPlayers()) {
        const QJsonObject record = shareRecordFor(records, player->getCameraID());
        if (!record.isEmpty())
            player->setVAData(record);
    }
}
