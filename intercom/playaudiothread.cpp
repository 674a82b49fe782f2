#include "playaudiothread.h"

#include "apiclient.h"
#include "helper.h"
#include "intercomprotocol.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

using namespace intercom;

PlayAudioThread::PlayAudioThread(const QJsonObject& session, const QByteArray& data, const QString& codec)
    : fileData(data), codec(codec)
{
    const Session s = Session::fromJson(session);
    if (s.intercomType == bewardType) {
        chunkSize = bewardChunkSize;
        chunkPause_us = bewardChunkPause_us;
    } else if (s.intercomType == hikvisionType) {
        chunkSize = hikvisionChunkSize;
        chunkPause_us = hikvisionChunkPause_us;
    }
    applySession(s);

    Helper::logMessage(QString("PlayAudioThread params: %1").arg(hostAddress));
    Helper::logMessage(QString("hostAddress: %1").arg(hostAddress));
    Helper::logMessage(QString("hostPort: %1").arg(hostPort));
    Helper::logMessage(QString("user: %1").arg(user));
    Helper::logMessage(QString("intercomType: %1").arg(intercomType));
    Helper::logMessage("CameraIDList:");
    for (int id : cameraIDList)
        Helper::logMessage(QString::number(id));
}

PlayAudioThread::~PlayAudioThread()
{
    stop();
    wait();
}

void PlayAudioThread::reNewSession()
{
    const QJsonArray sessions = APIClient::openIntercomAudioSessions(cameraIDList);
    // A stop cuts the call short: the session held so far is the one to close.
    if (stopped)
        return;
    applySession(Session::fromJson(sessions.isEmpty() ? QJsonObject() : sessions.first().toObject()));
}

void PlayAudioThread::applySession(const intercom::Session& s)
{
    hostAddress = s.host;
    hostPort = s.port;
    user = s.login;
    password = s.password;
    intercomType = s.intercomType;
    cameraIDList = s.cameraIds;
    currentSessionID = s.id;
}

void PlayAudioThread::prepareHikvision()
{
    const QStringList steps{"close", "open"};
    for (int step = 0; step < steps.size() && !stopped; ++step) {
        QString failure;
        if (QTcpSocket* socket = openSocket(hostAddress, hostPort, &stopped, failure)) {
            const QByteArray head = hikvisionHead(steps[step], user, password);
            if (socket->write(head) == head.size())
                flush(socket, &stopped);
            discardSocket(socket);
        } else if (!stopped) {
            Helper::logMessage(QString("PlayAudioThread::run hik preparation. step %1: %2").arg(step + 1).arg(steps[step]));
            Helper::logMessage(QString("connection to %1:%2 failed -> %3").arg(hostAddress).arg(hostPort).arg(failure));
        }
        if (stopped)
            return;
        reNewSession();
    }
}

void PlayAudioThread::run()
{
    if (intercomType == hikvisionType)
        prepareHikvision();
    if (stopped)
        return;

    QTcpSocket* socket = connectToDevice(hostAddress, hostPort, user, password, intercomType, codec, &stopped);
    if (!socket) {
        if (!stopped) {
            stopped = true;
            emit error(FileSenderFailed);
        }
        return;
    }

    // A pass sends every chunk of the file, the last (shorter) one
    // included, then starts again from the beginning. Every turn pauses,
    // so a file of one chunk or less, or an empty one, never spins.
    int position = 0;
    while (!stopped) {
        emit playing();
        if (position >= fileData.size())
            position = 0;
        const QByteArray chunk = fileData.mid(position, chunkSize);
        position += chunk.size();
        if (!chunk.isEmpty() && !writeBlock(socket, chunk, intercomType, &stopped)) {
            if (stopped)
                break;
            Helper::logMessage("PlayAudioThread::run ,common algo");
            Helper::logMessage(QString("%1:%2 write audio data failed -> %3")
                                   .arg(hostAddress)
                                   .arg(hostPort)
                                   .arg(socket->errorString()));
            qDebug() << "audio sent error";
            stopped = true;
            emit error(FileSenderFailed);
            break;
        }
        QThread::usleep(ulong(chunkPause_us));
    }
    qDebug() << "sending audio complete";
    discardSocket(socket);
}
