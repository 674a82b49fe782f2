#pragma once

// Carries the live microphone to the intercom of one portal session. The
// dialog moves each sender onto a thread of its own and feeds all of them
// the same blocks of 16-bit PCM (little-endian, mono, 8000 Hz); each encodes
// every block to G.711 mu-law and writes it as soon as it can, without pacing.
// What waits (while the device connects, or while a write is under way) is
// kept to the last maxQueued_ms of sound, or to the newest block where that
// alone is longer: the older blocks are dropped, so the device hears the
// operator with a short, fixed delay however slow the connect was. A Beward device is always told "G.711U".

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

public:
    // The most sound that waits for the device, in milliseconds.
    static constexpr int maxQueued_ms = 200;

private:
    // The device closed the connection (or it broke): it is given up and
    // reported once.
    void connectionLost();
    // Adds a block to the waiting ones and drops the oldest blocks beyond
    // maxQueued_ms.
    void enqueue(const QByteArray& block);
    // Writes the waiting blocks, oldest first.
    void sendWaiting();

    SocketPtr deviceSocket;
    // Blocks delivered while start() connects or before sendWaiting() runs.
    bool connecting = false;
    bool sendPosted = false;
    QList<QByteArray> waitingBlocks;
    int waitingBytes = 0;
};
