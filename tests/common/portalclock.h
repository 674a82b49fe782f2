#pragma once

// Readings of the fake portal's wall clock in tests: "yyyy-MM-dd hh:mm:ss"
// as the operator chooses it, and the TS field the portal must get for it
// when its clock runs `offset_s` seconds ahead of UTC.

#include <QDateTime>
#include <QString>

namespace portalclock {

inline QDateTime wall(const QString& reading)
{
    return QDateTime(QDate::fromString(reading.left(10), "yyyy-MM-dd"),
                     QTime::fromString(reading.mid(11), "hh:mm:ss"), Qt::UTC);
}

inline QString tsOf(const QString& reading, int offset_s)
{
    return QString::number(wall(reading).toSecsSinceEpoch() - offset_s);
}

} // namespace portalclock
