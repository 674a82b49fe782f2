#pragma once

#include <QDate>
#include <QJsonArray>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// Loads the portal's events of one camera (0: every camera of the account)
// for one day, page by page, then asks every minute for newer ones. In
// sensor mode it also reloads the list of cameras with motion after the day
// load and after every poll. Owners end it with stop(), exit(0) and
// wait(5000), and terminate() it when the wait fails.
class EventsThread : public QThread
{
    Q_OBJECT
public:
    EventsThread(int cameraID, QDate date);
    ~EventsThread() override;

    // The events of the day and later, oldest first (a copy).
    QJsonArray getEvents() const;
    // The last list of cameras with motion (sensor mode only).
    void getMotionOnSensorCameras(QJsonArray& out) const;
    // run() returns at its next look at the flag: at once from the pause
    // between polls; a request that is waiting is not interrupted by it.
    void stop();
    // The pause between polls: `slices` sleeps of `slice_ms`, the flag
    // looked at after each (30 x 2000 ms; tests make it short).
    void setPollPause(int slice_ms, int slices);

    int getCameraID() const { return cameraID; }
    QDate getDate() const { return date; }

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
    void loadMotionOnSensorCameras();
    void sleepUntilNextPoll();

    const int cameraID;
    const QDate date;
    std::atomic<bool> stopped{false};
    QMutex pauseMutex;
    QWaitCondition stopRequested;
    std::atomic<int> pauseSlice_ms{2000};
    std::atomic<int> pauseSlices{30};
    quint64 newestID = 0;
    mutable QMutex mutex;
    QJsonArray events;
    QJsonArray sensorMotion;
};
