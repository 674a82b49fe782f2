/*
 * Keeps portal readings free of the machine's time zone by giving them a fixed offset or counting
 * them as if they were UTC. read() and ofPortalTime() both build their result through at().
 */
#include "wallclock.h"

namespace wallclock {

QDateTime at(const QDate& date, const QTime& time)
{
    const QDateTime local(date, time, Qt::LocalTime);
    int offset_s = local.offsetFromUtc();
    // A skipped reading comes back invalid or shifted. If 02:30 is skipped as the zone goes from
    // +1 to +2, the moment a day earlier still has +1, giving 02:30+01:00.
    if (!local.isValid() || local.date() != date || local.time() != time) {
        const qint64 reading = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
        offset_s = QDateTime::fromSecsSinceEpoch(reading - 86400, Qt::LocalTime).offsetFromUtc();
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset_s);
}

qint64 seconds(const QDateTime& moment)
{
    return seconds(moment.date(), moment.time());
}

qint64 seconds(const QDate& date, const QTime& time)
{
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

QDateTime read(const QString& text, const QString& format)
{
    // Date and time apart: a local date-time parsed whole is invalid
    // within the machine's summer-time gap.
    const int formatSplit = format.indexOf(' ');
    const int textSplit = text.indexOf(' ');
    if (formatSplit < 0 || textSplit < 0)
        return QDateTime();
    const QDate date = QDate::fromString(text.left(textSplit), format.left(formatSplit));
    const QTime time = QTime::fromString(text.mid(textSplit + 1), format.mid(formatSplit + 1));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return at(date, time);
}

QDateTime ofPortalTime(qint64 unixSeconds, int portalOffset_s)
{
    // 1000 with an offset of 10800 gives 11800, read as 03:16:40.
    const QDateTime reading = QDateTime::fromSecsSinceEpoch(unixSeconds + portalOffset_s, Qt::UTC);
    return at(reading.date(), reading.time());
}

} // namespace wallclock
