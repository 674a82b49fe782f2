#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// A worker that asks the portal once a minute. The minute is a pause of
// `slices` sleeps (30 x 2000 ms) that stop() cuts short; a request that is
// waiting is not interrupted by it. Owners end it with stop(), exit(0) and
// wait(), terminate() it when the wait fails, and delete it with
// deleteLater() (its queued signals may still be on their way).
class PollingThread : public QThread
{
    Q_OBJECT
public:
    explicit PollingThread(QObject* parent = nullptr) : QThread(parent) {}
    ~PollingThread() override;

    // run() returns at its next look at the flag: at once from the pause.
    void stop();
    bool isStopped() const { return stopped; }
    // How owners end it: stop(), exit(0), a wait of up to `wait_ms`, then
    // terminate() when it did not finish; finally deleteLater().
    void finish(unsigned long wait_ms);
    // The pause between polls: `slices` sleeps of `slice_ms` (tests make it short).
    void setPollPause(int slice_ms, int slices);

protected:
    // Sleeps the pause between polls; returns early when stopped.
    void sleepUntilNextPoll();
    // Stops run() and waits for it; every subclass destructor calls it, as
    // run() reads the subclass's members.
    void endRun();

private:
    std::atomic<bool> stopped{false};
    QMutex pauseMutex;
    QWaitCondition stopRequested;
    std::atomic<int> pauseSlice_ms{2000};
    std::atomic<int> pauseSlices{30};
};

// Loads the portal's events of one camera (0: every camera of the account)
// for one day (a day of the portal's wall clock), page by page, then asks
// every minute for newer ones. In sensor mode it also reloads the list of
// cameras with motion after the day load and after every poll.
//
// What a poll reports as new is bounded: the first poll after the day load
// reports at most the newest 100; when the day load found nothing (an empty
// day, or its first page failed) the first poll takes one page and reports
// only the events that began after this program started.
class EventsThread : public PollingThread
{
    Q_OBJECT
public:
    EventsThread(int cameraID, QDate date);
    ~EventsThread() override;

    // The events of the day and later, oldest first (a copy).
    QJsonArray getEvents() const;
    // The last list of cameras with motion (sensor mode only).
    void getMotionOnSensorCameras(QJsonArray& out) const;

    int getCameraID() const { return cameraID; }
    QDate getDate() const;
    // Call before start(): after each poll the thread moves on to the
    // portal's day once the portal's clock has passed midnight; every poll
    // of the new day still reaches back to the day before it.
    void followPortalDay() { followsPortalDay = true; }

signals:
    // After a poll that brought records: the last `count` records of
    // getEvents() are the new ones (0 when only the newest came again).
    void newEventsLoaded(int count);
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);

protected:
    void run() override;

private:
    void loadDay();
    void poll();
    void moveToPortalDay();
    void loadMotionOnSensorCameras();

    const int cameraID;
    QDate date;                        // written by run() only, under the mutex
    QDate reachBack;                   // the day before `date` once the thread has moved, for the polls
    std::atomic<bool> followsPortalDay{false};
    quint64 newestID = 0;
    bool firstPoll = true;             // the next poll is the first after the day load
    mutable QMutex mutex;
    QJsonArray events;
    QJsonArray sensorMotion;
};

// Asks every minute which cameras are unavailable. The list changes only on
// a reply of the portal (an empty reply empties it); a failed call keeps it.
class OfflineCamerasThread : public PollingThread
{
    Q_OBJECT
public:
    OfflineCamerasThread() = default;
    ~OfflineCamerasThread() override;

    QJsonArray getOfflineCameras() const;
    // Ten made-up records, for trying the alarm screen without a portal.
    QJsonArray getOfflineCamerasDebug();

signals:
    // After every reply, with its number of records.
    void newOfflineCamerasLoaded(int count);

protected:
    void run() override;

private:
    mutable QMutex mutex;
    QJsonArray offlineCameras;
    int debugCalls = 0;
};

// Asks every minute for the end time of the last event of some cameras.
class LastEventsThread : public PollingThread
{
    Q_OBJECT
public:
    explicit LastEventsThread(const QList<int>& cameraIDs);
    ~LastEventsThread() override;

    // Finish time (local) of a camera's last event -> camera id; entries
    // are only ever added.
    QMap<QDateTime, int> getLastEvents() const;

signals:
    // After the first load that brought records.
    void lastEventsLoaded();

protected:
    void run() override;

private:
    bool load();

    const QList<int> cameraIDs;
    mutable QMutex mutex;
    QJsonArray lastReply;
    QMap<QDateTime, int> lastEvents;
};
