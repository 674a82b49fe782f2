/*
 * Sends the bytes of one audio file to an intercom in a loop, paced to real time, until it is told
 * to stop. The constructor takes the session and picks the write size; run() then prepares a
 * HikVision device, connects and writes chunk after chunk, with waitUntil() holding each turn back
 * until its audio is due. The stop flag from SessionSender ties this together: it is handed to the
 * connect and write calls, and a failure sets it before error() is emitted.
 */
#include "playaudiothread.h"

#include "helper.h"
#include "intercomprotocol.h"

#include <QTcpSocket>

using namespace intercom;

PlayAudioThread::PlayAudioThread(const QJsonObject& session, const QByteArray& data, const QString& codec)
    : SessionSender(session), fileData(data), codec(codec)
{
    if (intercomType == bewardType)
        chunkSize = bewardChunkSize;
    else if (intercomType == hikvisionType)
        chunkSize = hikvisionChunkSize;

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
    // The flag has to be set before the wait, since the send loop ends only on a stop or a failed
    // write. Waiting keeps the members alive until run() has returned.
    stop();
    wait();
}

void PlayAudioThread::run()
{
    // Preparation renews the session, so it comes before the connection below reads the address
    // and login.
    if (intercomType == hikvisionType)
        prepareHikvision("PlayAudioThread::run");
    if (stopped)
        return;

    const SocketPtr socket = connectToDevice(hostAddress, hostPort, user, password, intercomType, codec, &stopped);
    if (!socket) {
        if (!stopped) {
            stopped = true;
            emit error(FileSenderFailed);
        }
        return;
    }

    // A pass sends every chunk of the file, the last (shorter) one
    // included, then starts again from the beginning. Each chunk is due
    // when the audio before it has played: the schedule counts the bytes
    // sent (a turn without data counts as a full chunk, so an empty file
    // never spins) at bytesPerSecond from the first write.
    QElapsedTimer clock;
    clock.start();
    qint64 scheduledBytes = 0;
    qint64 origin_us = 0;
    int position = 0;
    while (!stopped) {
        emit playing();
        if (position >= fileData.size())
            position = 0;
        const QByteArray chunk = fileData.mid(position, chunkSize);
        position += chunk.size();
        if (!chunk.isEmpty() && !writeBlock(socket.get(), chunk, intercomType, &stopped)) {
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
        // 320 bytes at 8000 a second put the next due time 40000 us later.
        scheduledBytes += chunk.isEmpty() ? chunkSize : chunk.size();
        qint64 due_us = origin_us + scheduledBytes * 1000000 / bytesPerSecond;
        const qint64 now_us = clock.nsecsElapsed() / 1000;
        // With 260 ms of lag the origin moves to now and the count restarts at 0: the next chunk
        // is written at once and the one after it a chunk's length later.
        if (now_us - due_us > qint64(maxLag_ms) * 1000) {
            origin_us = now_us;
            scheduledBytes = 0;
            due_us = now_us;
        }
        waitUntil(clock, due_us);
    }
    qDebug() << "sending audio complete";
}

void PlayAudioThread::waitUntil(const QElapsedTimer& clock, qint64 due_us) const
{
    constexpr qint64 step_us = 5000;
    while (!stopped) {
        const qint64 left_us = due_us - clock.nsecsElapsed() / 1000;
        if (left_us <= 0)
            return;
        // With 12 ms left the sleeps are about 5, 5 and 2 ms.
        QThread::usleep(ulong(qMin(left_us, step_us)));
    }
}
