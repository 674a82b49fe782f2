#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// The portal's wall clock. The panel, the timeline and the players show and
// send the portal's own reading (day and time of day); APIClient::tsText turns
// that reading into the request fields. The machine's time zone must not bend
// it: a summer-time gap would make a local QDateTime invalid, and adding
// seconds to a local QDateTime across a change jumps by the zone's hour while
// the portal's clock does not.
namespace wallclock {

// The reading `date` `time` as a date-time that keeps it exactly, with a
// fixed UTC offset: the machine's offset at that reading, or, for a reading
// the machine's zone skips, the offset the zone had a day before. So it
// compares with local date-times of the same reading as equal, and adding
// seconds moves the reading evenly.
QDateTime at(const QDate& date, const QTime& time);

// The reading of `moment` (its own date and time of day) counted as seconds
// since 1970 as if it were UTC: differences between readings without zone
// effects.
qint64 seconds(const QDateTime& moment);
qint64 seconds(const QDate& date, const QTime& time);

// A portal reading written as text, `format` being a date format, one
// space and a time format ("dd.MM.yyyy hh:mm:ss"), as at() gives it;
// invalid when the text does not fit. No zone of this machine refuses it.
QDateTime read(const QString& text, const QString& format);

// The portal reading of a portal event time (Unix seconds, UTC) with the
// portal's offset from UTC (APIClient::timezoneOffset).
QDateTime ofPortalTime(qint64 unixSeconds, int portalOffset_s);

} // namespace wallclock
