#pragma once

// Plays one audio file, over and over, to the intercom of one portal
// session until it is stopped. The file is sent as it is (already in the
// codec the operator chose); the codec text is only the Beward content type.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

namespace intercom {
struct Session;
}

class PlayAudioThread : public QThread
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

    // The session the thread holds now; a HikVision device renews it twice
    // before the audio starts. Any thread.
    int sessionID() const { return currentSessionID; }

signals:
    // Every turn of the send loop.
    void playing();
    void error(int errorType);

protected:
    void run() override;

private:
    // Replaces the session with the first one the portal opens now for the
    // session's cameras (empty fields when it gives none).
    void reNewSession();
    // The close and open requests a HikVision device wants before audio.
    void prepareHikvision();
    void applySession(const intercom::Session& session);

    std::atomic<bool> stopped{false};
    const QByteArray fileData;
    int chunkSize = 0;
    int chunkPause_us = 0;
    QString user;
    QString password;
    QString hostAddress;
    int hostPort = 0;
    QString intercomType;
    const QString codec;
    QList<int> cameraIDList;
    std::atomic<int> currentSessionID{0};
};
