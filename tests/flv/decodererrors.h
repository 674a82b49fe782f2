#pragma once

// Counts what FFmpeg's decoders report at error level ("concealing errors",
// "co located POCs unavailable", "Input buffer exhausted", ...), process-wide,
// from every thread. A stream that decodes cleanly reports none.
//
//   decodererrors::install();   // after av::installLogFilter(), which would replace it
//   decodererrors::reset();
//   ... decode ...
//   QVERIFY2(decodererrors::count() == 0, qPrintable(decodererrors::lines().join("")));

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace decodererrors {

inline std::atomic<int>& counter()
{
    static std::atomic<int> n{0};
    return n;
}

inline QMutex& mutex()
{
    static QMutex m;
    return m;
}

inline QStringList& kept()
{
    static QStringList l;
    return l;
}

inline void callback(void* object, int level, const char* format, va_list args)
{
    const AVClass* c = object ? *static_cast<const AVClass* const*>(object) : nullptr;
    const bool decoder = c && strcmp(c->class_name, "AVCodecContext") == 0
                         && av_codec_is_decoder(static_cast<const AVCodecContext*>(object)->codec);
    if (level > AV_LOG_ERROR || !decoder)
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    ++counter();
    QMutexLocker lock(&mutex());
    if (kept().size() < 20)
        kept() << QString::fromUtf8(line);
}

inline void install() { av_log_set_callback(callback); }

inline void reset()
{
    counter() = 0;
    QMutexLocker lock(&mutex());
    kept().clear();
}

inline int count() { return counter().load(); }

inline QString lines()
{
    QMutexLocker lock(&mutex());
    return kept().join("");
}

} // namespace decodererrors
