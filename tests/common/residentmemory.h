#pragma once

// The resident memory of this process, for tests that feed a client from a
// hostile peer and check that what it holds stays bounded.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QtGlobal>

#include <functional>

#include <unistd.h>

namespace residentmemory {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESIDENTMEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(RESIDENTMEMORY_ASAN)
#define RESIDENTMEMORY_ASAN 1
#endif

#ifdef RESIDENTMEMORY_ASAN
// From the sanitizer runtime (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes of this process in RAM now (the second field of /proc/self/statm,
// in pages); -1 when it cannot be read. Under AddressSanitizer the resident
// size mostly shows the allocator's quarantine of freed blocks (up to 256 MiB
// by default), so there it is the heap the program holds alive instead.
inline qint64 bytes()
{
#ifdef RESIDENTMEMORY_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#endif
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

// A hostile peer's flood: `send` (which writes `chunkBytes`) runs whenever
// `ready` says the peer's side may take more, until `total` bytes went or
// `time_ms` is up, while the events of this thread run. Keeps the bytes
// sent and the largest growth of resident memory seen meanwhile.
struct Flood {
    qint64 sent = 0;
    qint64 growth = 0;
    qint64 elapsed_ms = 0;

    void run(const std::function<bool()>& ready, const std::function<void()>& send, qint64 chunkBytes, qint64 total,
             int time_ms)
    {
        const qint64 before = bytes();
        qint64 most = before;
        QElapsedTimer clock;
        clock.start();
        while (sent < total && clock.elapsed() < time_ms) {
            if (ready()) {
                send();
                sent += chunkBytes;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            most = qMax(most, bytes());
        }
        growth = before > 0 ? most - before : -1;
        elapsed_ms = clock.elapsed();
        qInfo("sent %lld MiB in %lld ms; resident memory grew by %lld MiB at most", sent / MiB, elapsed_ms,
              growth / MiB);
    }
    // Grew by less than 100 MB (and could be measured).
    bool bounded() const { return growth >= 0 && growth < 100 * MiB; }
};

} // namespace residentmemory
