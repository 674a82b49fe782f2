/*
 * Runs the portal's clock between answers: sync stores a reading and restarts a steady timer, and
 * the getters add the elapsed time to it. One mutex guards the shared state, which is in one of
 * three conditions: no answer yet, an offset alone, or an offset with a reading.
 */
#include "portaltime.h"

#include "wallclock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>

namespace portaltime {

namespace {

// Started while the program loads.
const QElapsedTimer kUptime = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();

struct State
{
    QMutex mutex;
    bool known = false;
    bool hasReading = false;
    qint64 reading_ms = 0;   // the portal's reading at the answer, counted as if it were UTC
    QElapsedTimer sinceAnswer;
    int offset_s = 0;
};

State& state()
{
    static State s;
    return s;
}

// The portal's reading now, counted as if it were UTC, in milliseconds.
qint64 readingNow_ms()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    if (s.known && s.hasReading)
        return s.reading_ms + s.sinceAnswer.elapsed();
    // With offset 10800, 09:00 UTC reads as 12:00. The cast to qint64 keeps the product from
    // overflowing int.
    if (s.known)
        return QDateTime::currentMSecsSinceEpoch() + qint64(s.offset_s) * 1000;
    const QDateTime local = QDateTime::currentDateTime();
    // Relabels the local date and time as UTC without converting them, so that every branch
    // returns the same scale.
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

qint64 unixNow_ms()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    // A reading of 12:00:00 with offset 10800, taken 5 seconds ago, gives 09:00:05 UTC.
    if (s.known && s.hasReading)
        return s.reading_ms - qint64(s.offset_s) * 1000 + s.sinceAnswer.elapsed();
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

void sync(const QDateTime& serverTime, int offset_s)
{
    {
        State& s = state();
        QMutexLocker lock(&s.mutex);
        s.known = true;
        s.offset_s = offset_s;
        s.hasReading = serverTime.isValid();
        if (s.hasReading) {
            s.reading_ms = QDateTime(serverTime.date(), serverTime.time(), Qt::UTC).toMSecsSinceEpoch();
            s.sinceAnswer.start();
        }
    }
    // Emitted after the lock is released: the mutex is not recursive, so a directly connected
    // receiver calling now() would otherwise deadlock.
    emit notifier()->synced();
}

bool isKnown()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    return s.known;
}

void reset()
{
    State& s = state();
    QMutexLocker lock(&s.mutex);
    s.known = false;
    s.hasReading = false;
    s.offset_s = 0;
}

QDateTime now()
{
    const QDateTime reading = QDateTime::fromMSecsSinceEpoch(readingNow_ms(), Qt::UTC);
    return wallclock::at(reading.date(), reading.time());
}

QDate today()
{
    return QDateTime::fromMSecsSinceEpoch(readingNow_ms(), Qt::UTC).date();
}

qint64 unixNow()
{
    return unixNow_ms() / 1000;
}

qint64 programStart()
{
    // Counted back from the present, so the result can shift when an answer corrects the clock.
    return (unixNow_ms() - kUptime.elapsed()) / 1000;
}

Notifier* notifier()
{
    static Notifier* instance = [] {
        // Created once and never deleted, so pointers to it stay valid until the program ends.
        auto* made = new Notifier;
        // Made wherever it is first asked for; it belongs to the main thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return instance;
}

} // namespace portaltime
