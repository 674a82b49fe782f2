#pragma once

// What the intercom tests share.

#include "helper.h"

#include <QStringList>

namespace intercomtest {

// The log lines (without time and thread) written since `before` was
// taken; the log keeps only its last lines, so they are found after the
// last line of `before`.
inline QStringList logLinesSince(const QStringList& before)
{
    const QStringList now = Helper::logSnapshot();
    const int from = before.isEmpty() ? 0 : now.lastIndexOf(before.last()) + 1;
    QStringList lines;
    for (const QString& line : now.mid(from))
        lines << line.section(" - ", 2);
    return lines;
}

} // namespace intercomtest
