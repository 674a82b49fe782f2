#include "playaudiothread.h"

#include "helper.h"
#include "intercomprotocol.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

using namespace intercom;

PlayAudioThread::PlayAudioThread(const QJsonObject& session, const QByteArray& data, const QString& codec)
    : SessionSender(session), fileData(data), codec(codec)
{
    if (intercomType == bewardType) {
        chunkSize = bewardChunkSize;
        chunkPause_us = bewardChunkPause_us;
    } else if (intercomType == hikvisionType) {
        chunkSize = hikvisionChunkSize;
        chunkPause_us = hikvisionChunkPause_us;
    }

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

void PlayAudioThread::run()
{
    if (intercomType == hikvisionType)
        prepareHikvision("PlayAudioThread::run");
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
