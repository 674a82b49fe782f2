#include "microphonesocket.h"

#include "helper.h"
#include "intercomprotocol.h"
#include "playaudiothread.h"

#include <QTcpSocket>

using namespace intercom;

MicrophoneSocket::MicrophoneSocket(const QJsonObject& session) : SessionSender(session) {}

MicrophoneSocket::~MicrophoneSocket()
{
    // Normally closed by stop() on the sender's own thread already; the
    // owner closes it otherwise, without news for this half-gone sender.
    if (deviceSocket)
        deviceSocket->disconnect(this);
}

void MicrophoneSocket::start()
{
    // The portal calls and the connection's waits run event loops of their
    // own, which deliver blocks already: they wait until the device is
    // connected.
    connecting = true;
    if (intercomType == hikvisionType)
        prepareHikvision();
    if (!stopped)
        deviceSocket = connectToDevice(hostAddress, hostPort, user, password, intercomType, "G.711U", &stopped);
    connecting = false;
    const QList<QByteArray> waiting = waitingBlocks;
    waitingBlocks.clear();
    if (stopped)
        return;
    if (!deviceSocket) {
        emit error(PlayAudioThread::MicrophoneSenderFailed);
        return;
    }
    // Nothing is ever read from the device, but its end of the connection
    // is still seen.
    connect(deviceSocket.get(), &QAbstractSocket::disconnected, this, &MicrophoneSocket::connectionLost);
    emit onConnected();
    for (const QByteArray& block : waiting)
        processReadData(block);
}

void MicrophoneSocket::stop()
{
    emit onDisconnected();
    stopped = true;
    if (deviceSocket) {
        deviceSocket->disconnect(this);
        deviceSocket.reset();
    }
}

void MicrophoneSocket::processReadData(const QByteArray& audioData)
{
    if (stopped)
        return;
    if (connecting) {
        waitingBlocks.append(audioData);
        return;
    }
    const QByteArray encoded = g711uEncode(audioData);
    qDebug() << "process audioInput data ";
    if (!deviceSocket)
        return;
    if (writeBlock(deviceSocket.get(), encoded, intercomType, &stopped)) {
        qDebug() << "audio sent ok.";
        return;
    }
    qDebug() << "audio sent error";
    // A slow device only slows its own sender; a closed one is given up.
    if (deviceSocket && deviceSocket->state() != QAbstractSocket::ConnectedState)
        connectionLost();
}

void MicrophoneSocket::connectionLost()
{
    if (stopped || !deviceSocket)
        return;
    // This may run inside one of the socket's own signals: it is deleted
    // once that has returned.
    QTcpSocket* socket = deviceSocket.release();
    socket->disconnect(this);
    Helper::logMessage(
        QString("MicrophoneSocket: %1:%2 connection lost -> %3").arg(hostAddress).arg(hostPort).arg(socket->errorString()));
    socket->deleteLater();
    emit error(PlayAudioThread::MicrophoneConnectionLost);
}
