#pragma once

// What the file and microphone senders share: the portal session they hold,
// its renewal, and the close and open requests a HikVision device wants
// before audio. Everything but sessionID() and openedSessionIDs() runs on the
// sender's own thread.

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>

namespace intercom {

struct Session;

class SessionSender
{
public:
    // The session the sender holds now; a HikVision device renews it twice
    // before the audio starts. Any thread.
    int sessionID() const { return currentSessionID; }
    // Every session the portal opened for this sender, in the order it
    // opened them: the one it started with and each one a renewal brought
    // (the held one and the ones it replaced alike, never an id of 0). All
    // of them are to be closed when the sender ends. Any thread.
    QList<int> openedSessionIDs() const;

protected:
    explicit SessionSender(const QJsonObject& session);
    ~SessionSender() = default;

    // Replaces the session with the first one the portal opens now for the
    // session's cameras (empty fields when it gives none, as after a
    // request that timed out). Whatever the portal opened is listed for
    // closing. A stop cuts the call short and keeps the session held.
    void reNewSession();
    // The close and open requests, each on a connection of its own and each
    // followed by a renewal. A connection that cannot be made is logged
    // under `logName` unless that is empty.
    void prepareHikvision(const QString& logName = QString());

    std::atomic<bool> stopped{false};
    QString user;
    QString password;
    QString hostAddress;
    int hostPort = 0;
    QString intercomType;
    QList<int> cameraIDList;
    std::atomic<int> currentSessionID{0};

private:
    void applySession(const Session& session);
    void noteOpened(int id);

    mutable QMutex openedMutex;
    QList<int> opened;
};

} // namespace intercom
