#pragma once

// Plays one audio file, over and over, to the intercom of one portal
// session until it is stopped. The file is sent as it is (already in the
// codec the operator chose); the codec text is only the Beward content type.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThread>

#include "sessionsender.h"

class PlayAudioThread : public QThread, public intercom::SessionSender
{
    Q_OBJECT
public:
    // Error codes of the senders' error(int) signal.
    enum ErrorType {
        FileSenderFailed = 1,         // a file sender gave up (no connection, a write failed)
        MicrophoneSenderFailed = 2,   // a microphone sender could not connect
        MicrophoneConnectionLost = 3, // a device closed a microphone sender's connection
    };

    // Bytes per write and the pause after each, by the session's type when
    // the thread is made (a renewed session of another type keeps them).
    static constexpr int bewardChunkSize = 320;
    static constexpr int bewardChunkPause_us = 20000;
    static constexpr int hikvisionChunkSize = 120;
    static constexpr int hikvisionChunkPause_us = 10000;

    PlayAudioThread(const QJsonObject& session, const QByteArray& data, const QString& codec);
    ~PlayAudioThread() override;

    // Ends the thread at its next wait: every wait (connecting, flushing,
    // pausing) looks at the flag, and a portal call in progress ends when
    // the owner also calls exit(0). Any thread.
    void stop() { stopped = true; }
    bool isStopped() const { return stopped; }

signals:
    // Every turn of the send loop.
    void playing();
    void error(int errorType);

protected:
    void run() override;

private:
    const QByteArray fileData;
    int chunkSize = 0;
    int chunkPause_us = 0;
    const QString codec;
};
