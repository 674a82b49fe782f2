#pragma once

// Carries the live microphone to the intercom of one portal session. The
// dialog moves each sender onto a thread of its own and feeds all of them
// the same blocks of 16-bit PCM (little-endian, mono, 8000 Hz); each encodes
// every block to G.711 mu-law and writes it at once, without pacing or
// buffering of its own. A Beward device is always told "G.711U".

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "intercomprotocol.h"
#include "sessionsender.h"

class MicrophoneSocket : public QObject, public intercom::SessionSender
{
    Q_OBJECT
public:
    explicit MicrophoneSocket(const QJsonObject& session);
    ~MicrophoneSocket() override;

    // Makes every wait of start() (connecting, flushing, a portal call when
    // the owner also exits the thread) give up, and drops later blocks. Any
    // thread; the owner calls it before it ends the sender's thread.
    void requestStop() { stopped = true; }

signals:
    // PlayAudioThread::MicrophoneSenderFailed when no connection could be
    // made; PlayAudioThread::MicrophoneConnectionLost when the device
    // dropped a working connection.
    void error(int errorType);
    void onConnected();
    void onDisconnected();

public slots:
    // Runs on the sender's thread as it starts: connects to the device.
    void start();
    // Runs on the sender's thread as it ends: closes the connection.
    void stop();
    // One block of microphone PCM.
    void processReadData(const QByteArray& audioData);

private:
    // The device closed the connection (or it broke): it is given up and
    // reported once.
    void connectionLost();

    intercom::SocketPtr deviceSocket;
    // Blocks delivered while start() connects, written once it has.
    bool connecting = false;
    QList<QByteArray> waitingBlocks;
};
