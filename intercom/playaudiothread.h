#pragma once

// Plays one audio file, over and over, to the intercom of one portal
// session until it is stopped. The file is sent as it is (already in the
// codec the operator chose); the codec text is only the Beward content type.
// Both codecs carry 8000 bytes a second, and the file goes out at exactly
// that pace, measured against a monotonic clock, so that a device plays it
// as it arrives and a stop is heard at once.

#include <QByteArray>
#include <QElapsedTimer>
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

    // Bytes per write, by the session's type when the thread is made (a
    // renewed session of another type keeps it): 40 ms and 15 ms of audio.
    static constexpr int bewardChunkSize = 320;
    static constexpr int hikvisionChunkSize = 120;
    // G.711 at 8 kHz: one byte per sample.
    static constexpr int bytesPerSecond = 8000;
    // A sender that fell behind by more than this (a device that stalled a
    // flush) goes on from now instead of sending the missed audio in a burst.
    static constexpr int maxLag_ms = 200;

    PlayAudioThread(const QJsonObject& session, const QByteArray& data, const QString& codec);
    ~PlayAudioThread() override;

    // Ends the thread at its next wait: every wait (connecting, flushing,
    // pacing) looks at the flag within milliseconds, and a portal call in
    // progress ends when the owner also calls exit(0). Any thread.
    void stop() { stopped = true; }
    bool isStopped() const { return stopped; }

signals:
    // Every turn of the send loop.
    void playing();
    void error(int errorType);

protected:
    void run() override;

private:
    // Sleeps until `due_us` of the clock, in short steps that look at the
    // stop flag.
    void waitUntil(const QElapsedTimer& clock, qint64 due_us) const;

    const QByteArray fileData;
    int chunkSize = 0;
    const QString codec;
};
