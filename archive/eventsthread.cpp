#include "eventsthread.h"

#include "apiclient.h"
#include "portaltime.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <limits>

namespace {

const int kPageSize = 100;

quint64 idOf(const QJsonValue& event)
{
    return quint64(event.toObject().value("ID").toDouble());
}

// The start of an event, Unix seconds (read as unsigned 32-bit).
quint32 timeOf(const QJsonValue& event)
{
    return quint32(qint64(event.toObject().value("Time").toDouble()));
}

// The portal reads the bounds as its wall-clock readings: they are written
// as given, whatever this machine's time zone makes of them.
QDateTime reading(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC);
}

} // namespace

PollingThread::~PollingThread()
{
    endRun();
}

void PollingThread::endRun()
{
    stop();
    exit(0);
    wait();
}

void PollingThread::stop()
{
    QMutexLocker lock(&pauseMutex);
    stopped = true;
    stopRequested.wakeAll();
}

void PollingThread::finish(unsigned long wait_ms)
{
    stop();
    exit(0);
    if (!wait(wait_ms)) {
        terminate();
        wait();
    }
    // Its queued signals may still be on their way.
    deleteLater();
}

void PollingThread::setPollPause(int slice_ms, int slices)
{
    pauseSlice_ms = qMax(1, slice_ms);
    pauseSlices = qMax(1, slices);
}

void PollingThread::sleepUntilNextPoll()
{
    const int slices = pauseSlices;
    QMutexLocker lock(&pauseMutex);
    for (int i = 0; i < slices && !stopped; ++i)
        stopRequested.wait(&pauseMutex, unsigned(pauseSlice_ms.load()));
}

// --- EventsThread ------------------------------------------------------------------------------

EventsThread::EventsThread(int cameraID, QDate date) : cameraID(cameraID), date(date) {}

EventsThread::~EventsThread()
{
    endRun();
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

QDate EventsThread::getDate() const
{
    QMutexLocker lock(&mutex);
    return date;
}

void EventsThread::run()
{
    if (!isStopped())
        loadDay();
    loadMotionOnSensorCameras();
    while (!isStopped()) {
        poll();
        firstPoll = false;
        moveToPortalDay();
        loadMotionOnSensorCameras();
        sleepUntilNextPoll();
    }
}

void EventsThread::moveToPortalDay()
{
    if (!followsPortalDay || !portaltime::isKnown())
        return;
    const QDate today = portaltime::today();
    QMutexLocker lock(&mutex);
    if (today > date) {
        qDebug().noquote() << "events day:" << today.toString("yyyy-MM-dd");
        // An event that began in the last moments of the day left may reach
        // the portal long after midnight: the polls of the whole new day
        // still ask from the old one.
        reachBack = today.addDays(-1);
        date = today;
    }
}

void EventsThread::loadDay()
{
    // Pages come newest first; each asks below the oldest of the one before.
    quint64 upperID = 0;
    while (!isStopped()) {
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
    const QDate day = getDate();
    const QDateTime upperDate = reading(day.addDays(365), QTime(23, 59, 59));
    // After a move to the next day every poll still asks from the old one:
    // its last events may reach the portal at any time after midnight. The
    // lower id keeps what was announced already out of the reply.
    const QDateTime lowerDate = reading(reachBack.isValid() ? reachBack : day, QTime(0, 0));
    // Nothing of the day is known: the reply is the newest of the day and
    // later, most of it older than this program.
    const bool fromNothing = newestID == 0;
    QJsonArray reply = APIClient::getEvents(cameraID, upperDate, 0, lowerDate, newestID, kPageSize, true);
    // A full reply may not reach down to the bound: ask below its oldest
    // record until a reply is not full, so no part of the gap is skipped.
    QJsonArray page = fromNothing ? QJsonArray() : reply;
    while (page.size() >= kPageSize && !isStopped()) {
        const quint64 oldest = idOf(page.last());
        if (oldest <= qMax<quint64>(newestID, 1))
            break;
        page = APIClient::getEvents(cameraID, upperDate, oldest - 1, lowerDate, newestID, kPageSize, true);
        // A page that does not go below the bound would come again and again.
        if (!page.isEmpty() && idOf(page.first()) >= oldest)
            break;
        for (const QJsonValue& event : page)
            reply.append(event);
    }
    if (reply.isEmpty())
        return;
    qDebug().noquote() << "loadedEvents.count=" << reply.size();
    newestID = idOf(reply.first()) + (cameraID <= 0 ? 1 : 0);
    // Reported as new: the newest `fresh` of the reply.
    int fresh = reply.size();
    if (fromNothing) {
        const qint64 started = portaltime::programStart();
        fresh = 0;
        while (fresh < reply.size() && qint64(timeOf(reply.at(fresh))) >= started)
            ++fresh;
    }
    if (firstPoll)
        fresh = qMin(fresh, kPageSize);
    {
        QMutexLocker lock(&mutex);
        // With one camera the newest stored event comes again: the fresh
        // copy replaces it.
        if (!events.isEmpty() && idOf(events.last()) == idOf(reply.last())) {
            events.removeLast();
            events.append(reply.last());
            reply.removeLast();
        }
        fresh = qMin(fresh, reply.size());
        for (int i = reply.size() - 1; i >= 0; --i)
            events.append(reply.at(i));
    }
    emit newEventsLoaded(fresh);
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

// --- OfflineCamerasThread ----------------------------------------------------------------------

OfflineCamerasThread::~OfflineCamerasThread()
{
    endRun();
}

QJsonArray OfflineCamerasThread::getOfflineCameras() const
{
    QMutexLocker lock(&mutex);
    return offlineCameras;
}

QJsonArray OfflineCamerasThread::getOfflineCamerasDebug()
{
    QJsonArray records;
    QRandomGenerator* random = QRandomGenerator::global();
    for (int i = 0; i < 10; ++i) {
        const QDateTime since = QDateTime::currentDateTime().addDays(-qint64(random->bounded(30)));
        records.append(QJsonObject{{"CameraID", int(random->bounded(std::numeric_limits<int>::max()))},
                                   {"LastNotAvailableDate", since.toString("yyyy-MM-dd hh-mm-ss")}});
    }
    if (++debugCalls > 10)
        debugCalls = 0;
    return records;
}

void OfflineCamerasThread::run()
{
    while (!isStopped()) {
        bool ok = false;
        const QJsonArray cameras = APIClient::GetUnavailableCameras(&ok);
        if (ok) {
            {
                QMutexLocker lock(&mutex);
                offlineCameras = cameras;
            }
            emit newOfflineCamerasLoaded(cameras.size());
        }
        sleepUntilNextPoll();
    }
}

// --- LastEventsThread --------------------------------------------------------------------------

LastEventsThread::LastEventsThread(const QList<int>& cameraIDs) : cameraIDs(cameraIDs) {}

LastEventsThread::~LastEventsThread()
{
    endRun();
}

QMap<QDateTime, int> LastEventsThread::getLastEvents() const
{
    QMutexLocker lock(&mutex);
    return lastEvents;
}

bool LastEventsThread::load()
{
    const QJsonArray reply = APIClient::getLastEvents(cameraIDs);
    if (reply.isEmpty())
        return false;
    qDebug().noquote() << "loaded Last Events count=" << reply.size() << QJsonDocument(reply).toJson(QJsonDocument::Compact);
    // One finish time per camera: a later record of the same camera wins.
    QMap<int, QDateTime> finishTimes;
    for (const QJsonValue& value : reply) {
        const QJsonObject record = value.toObject();
        const int camera = record.value("CameraID").toInt();
        const QDateTime finish = QDateTime::fromSecsSinceEpoch(qint64(quint32(record.value("FinishTime").toDouble())));
        qDebug().noquote() << "cameraID: " << camera << " Date: " << finish.date() << " Time: " << finish.time();
        finishTimes.insert(camera, finish);
    }
    QMutexLocker lock(&mutex);
    lastReply = reply;
    for (auto it = finishTimes.constBegin(); it != finishTimes.constEnd(); ++it)
        lastEvents.insert(it.value(), it.key());
    return true;
}

void LastEventsThread::run()
{
    if (isStopped())
        return;
    if (load())
        emit lastEventsLoaded();
    while (!isStopped()) {
        load();
        sleepUntilNextPoll();
    }
}
