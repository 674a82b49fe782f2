/*
 * Holds the portal session a sender works with and replaces it when a new one is needed.
 * applySession() copies a session's fields into the members, noteOpened() collects the ids to
 * close later, and reNewSession() uses both on the portal's answer. prepareHikvision() sends
 * close, then open, and renews after each, so address and login may differ between the two steps.
 */
#include "sessionsender.h"

#include "apiclient.h"
#include "helper.h"
#include "intercomprotocol.h"

#include <QJsonArray>
#include <QStringList>
#include <QTcpSocket>

namespace intercom {

SessionSender::SessionSender(const QJsonObject& session)
{
    applySession(Session::fromJson(session));
    noteOpened(currentSessionID);
}

QList<int> SessionSender::openedSessionIDs() const
{
    QMutexLocker lock(&openedMutex);
    return opened;
}

void SessionSender::noteOpened(int id)
{
    // openedSessionIDs() may read the list from another thread, so both take the lock.
    QMutexLocker lock(&openedMutex);
    if (id != 0 && !opened.contains(id))
        opened.append(id);
}

void SessionSender::applySession(const Session& s)
{
    hostAddress = s.host;
    hostPort = s.port;
    user = s.login;
    password = s.password;
    intercomType = s.intercomType;
    cameraIDList = s.cameraIds;
    currentSessionID = s.id;
}

void SessionSender::reNewSession()
{
    const QJsonArray sessions = APIClient::openIntercomAudioSessions(cameraIDList);
    // Only the first is used, but the portal opened all of them.
    for (const QJsonValue& session : sessions)
        noteOpened(Session::fromJson(session.toObject()).id);
    // The new ids are listed before this check, so a stop here still leaves them to be closed.
    if (stopped)
        return;
    applySession(Session::fromJson(sessions.isEmpty() ? QJsonObject() : sessions.first().toObject()));
}

void SessionSender::prepareHikvision(const QString& logName)
{
    const QStringList steps{"close", "open"};
    for (int step = 0; step < steps.size() && !stopped; ++step) {
        QString failure;
        // A step whose connection fails is still followed by the renewal below, and the next step
        // uses the renewed address.
        if (const SocketPtr socket = openSocket(hostAddress, hostPort, &stopped, failure)) {
            const QByteArray head = hikvisionHead(steps[step], user, password);
            if (socket->write(head) == head.size())
                flush(socket.get(), &stopped);
        } else if (!stopped && !logName.isEmpty()) {
            Helper::logMessage(QString("%1 hik preparation. step %2: %3").arg(logName).arg(step + 1).arg(steps[step]));
            Helper::logMessage(QString("connection to %1:%2 failed -> %3").arg(hostAddress).arg(hostPort).arg(failure));
        }
        if (stopped)
            return;
        reNewSession();
    }
}

} // namespace intercom
