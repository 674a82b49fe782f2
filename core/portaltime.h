#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>

// The portal's wall clock as this program knows it. Every answer of
// /api/getCurrentTime (APIClient::getCurrentTime) sets it: the portal's
// reading and its offset from UTC. Between answers it runs on with the
// machine's steady clock, so neither the machine's time zone nor a change of
// the machine's clock moves it.
namespace portaltime {

// An answer of the portal: its reading (date and time of day; invalid when
// the answer carried none) and its offset from UTC in seconds.
void sync(const QDateTime& serverTime, int offset_s);
// Whether the portal has answered since the program started (or since
// reset()): only then are its day and its offset known.
bool isKnown();
// Forgets every answer (a new session; tests).
void reset();

// The portal's reading now, as wallclock::at gives it (compares equal with
// a local date-time of the same reading). Before the first answer: the
// machine's local time; after an answer without a reading: UTC plus the
// portal's offset.
QDateTime now();
// The portal's day now.
QDate today();
// Unix seconds now, on the portal's clock.
qint64 unixNow();
// Unix seconds, on the portal's clock, at which this program started.
qint64 programStart();

// Tells of every answer; receivers on other threads get it queued.
class Notifier : public QObject
{
    Q_OBJECT
signals:
    void synced();
};
Notifier* notifier();

} // namespace portaltime
