#pragma once

// The resident memory of this process, for tests that feed a client from a
// hostile peer and check that what it holds stays bounded.

#include <QFile>
#include <QList>
#include <QtGlobal>

#include <unistd.h>

namespace residentmemory {

// Bytes of this process in RAM now (the second field of /proc/self/statm,
// in pages); -1 when it cannot be read.
inline qint64 bytes()
{
    QFile file("/proc/self/statm");
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    if (fields.size() < 2)
        return -1;
    bool ok = false;
    const qint64 pages = fields.at(1).toLongLong(&ok);
    return ok ? pages * sysconf(_SC_PAGESIZE) : -1;
}

constexpr qint64 MiB = 1024 * 1024;

} // namespace residentmemory
