#include "microphonesocket.h"

#include "helper.h"
#include "intercomprotocol.h"
#include "playaudiothread.h"

#include <QTcpSocket>

using namespace intercom;

MicrophoneSocket::MicrophoneSocket(const QJsonObject& session) : SessionSender(session) {}

// The connection is normally closed by stop() on the sender's own thread
// already; otherwise its owner closes it here, without news for this
// half-gone sender.
MicrophoneSocket::~MicrophoneSocket() = default;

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
    if (stopped || !deviceSocket) {
        waitingBlocks.clear();
        waitingBytes = 0;
    }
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
    // Only the last moments of what was said while connecting: the rest
    // would keep the whole call that far behind.
    sendWaiting();
}

void MicrophoneSocket::stop()
{
    emit onDisconnected();
    stopped = true;
    deviceSocket.reset();
}

void MicrophoneSocket::processReadData(const QByteArray& audioData)
{
    if (stopped)
        return;
    enqueue(audioData);
    if (connecting || sendPosted)
        return;
    // Sent once the blocks already posted to this thread have joined the
    // waiting ones: after a slow write only the last moments go out.
    sendPosted = true;
    QMetaObject::invokeMethod(this, &MicrophoneSocket::sendWaiting, Qt::QueuedConnection);
}

void MicrophoneSocket::enqueue(const QByteArray& block)
{
    // 16-bit samples at 8000 Hz.
    constexpr int maxBytes = maxQueued_ms * 8 * 2;
    waitingBlocks.append(block);
    waitingBytes += block.size();
    // Whole blocks, the oldest first; the newest is what the input has just
    // given and always stays (an input may hand over a quarter of a second
    // at once).
    while (waitingBytes > maxBytes && waitingBlocks.size() > 1)
        waitingBytes -= waitingBlocks.takeFirst().size();
}

void MicrophoneSocket::sendWaiting()
{
    sendPosted = false;
    while (!waitingBlocks.isEmpty() && !stopped && deviceSocket) {
        const QByteArray block = waitingBlocks.takeFirst();
        waitingBytes -= block.size();
        if (writeBlock(deviceSocket.get(), g711uEncode(block), intercomType, &stopped))
            continue;
        qDebug() << "audio sent error";
        // A slow device only slows its own sender; a closed one is given up.
        if (deviceSocket && deviceSocket->state() != QAbstractSocket::ConnectedState)
            connectionLost();
    }
    if (stopped || !deviceSocket) {
        waitingBlocks.clear();
        waitingBytes = 0;
    }
}

void MicrophoneSocket::connectionLost()
{
    if (stopped || !deviceSocket)
        return;
    Helper::logMessage(QString("MicrophoneSocket: %1:%2 connection lost -> %3")
                           .arg(hostAddress)
                           .arg(hostPort)
                           .arg(deviceSocket->errorString()));
    // This may run inside one of the socket's own signals.
    releaseSocketLater(deviceSocket);
    emit error(PlayAudioThread::MicrophoneConnectionLost);
}
