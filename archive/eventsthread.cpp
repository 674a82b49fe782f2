#include "eventsthread.h"

#include "apiclient.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>

namespace {

const int kPageSize = 100;

quint64 idOf(const QJsonValue& event)
{
    return quint64(event.toObject().value("ID").toDouble());
}

// The portal reads the bounds as its wall-clock readings: they are written
// as given, whatever this machine's time zone makes of them.
QDateTime reading(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

EventsThread::EventsThread(int cameraID, QDate date) : cameraID(cameraID), date(date) {}

EventsThread::~EventsThread()
{
    stop();
    exit(0);
    wait();
}

QJsonArray EventsThread::getEvents() const
{
    QMutexLocker lock(&mutex);
    return events;
}

void EventsThread::getMotionOnSensorCameras(QJsonArray& out) const
{
    QMutexLocker lock(&mutex);
    out = sensorMotion;
}

void EventsThread::stop()
{
    QMutexLocker lock(&pauseMutex);
    stopped = true;
    stopRequested.wakeAll();
}

void EventsThread::setPollPause(int slice_ms, int slices)
{
    pauseSlice_ms = qMax(1, slice_ms);
    pauseSlices = qMax(1, slices);
}

void EventsThread::run()
{
    if (!stopped)
        loadDay();
    loadMotionOnSensorCameras();
    while (!stopped) {
        poll();
        loadMotionOnSensorCameras();
        sleepUntilNextPoll();
    }
}

void EventsThread::loadDay()
{
    // Pages come newest first; each asks below the oldest of the one before.
    quint64 upperID = 0;
    while (!stopped) {
        const QJsonArray page = APIClient::getEvents(cameraID, reading(date, QTime(23, 59, 59)), upperID,
                                                     reading(date, QTime(0, 0)), 0, kPageSize, true);
        if (page.isEmpty())
            break;
        const quint64 oldest = idOf(page.last());
        // A page that does not go below the bound would come again and again.
        if (upperID != 0 && oldest > upperID)
            break;
        if (newestID == 0)
            newestID = idOf(page.first()) + (cameraID <= 0 ? 1 : 0);
        {
            QMutexLocker lock(&mutex);
            for (const QJsonValue& event : page)
                events.insert(0, event);
        }
        // A page whose oldest record is the very first id: nothing lies below.
        if (oldest <= 1)
            break;
        upperID = oldest - 1;
    }
}

void EventsThread::poll()
{
    QJsonArray reply = APIClient::getEvents(cameraID, reading(date.addDays(365), QTime(23, 59, 59)), 0,
                                            reading(date, QTime(0, 0)), newestID, kPageSize, true);
    if (reply.isEmpty())
        return;
    qDebug().noquote() << "loadedEvents.count=" << reply.size();
    newestID = idOf(reply.first()) + (cameraID <= 0 ? 1 : 0);
    {
        QMutexLocker lock(&mutex);
        // With one camera the newest stored event comes again: the fresh
        // copy replaces it.
        if (!events.isEmpty() && idOf(events.last()) == idOf(reply.last())) {
            events.removeLast();
            events.append(reply.last());
            reply.removeLast();
        }
        for (int i = reply.size() - 1; i >= 0; --i)
            events.append(reply.at(i));
    }
    emit newEventsLoaded(reply.size());
}

void EventsThread::loadMotionOnSensorCameras()
{
    if (!APIClient::isSensorMode())
        return;
    const QJsonArray cameras = APIClient::getMotionOnSensorCameras();
    {
        QMutexLocker lock(&mutex);
        sensorMotion = cameras;
    }
    emit motionOnSensorCamerasLoaded(this);
}

void EventsThread::sleepUntilNextPoll()
{
    const int slices = pauseSlices;
    QMutexLocker lock(&pauseMutex);
    for (int i = 0; i < slices && !stopped; ++i)
        stopRequested.wait(&pauseMutex, unsigned(pauseSlice_ms.load()));
}
