#pragma once

// What the fuzz targets of the stream parsers share: a check that aborts
// with a reason, and cut points of an input derived from its own bytes (so
// that the fuzzer explores them too).

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

inline void check(bool condition, const char* target, const char* what)
{
    if (!condition) {
        fprintf(stderr, "%s: %s\n", target, what);
        abort();
    }
}

// `stream` in pieces of 1 to 5000 bytes, sizes chosen from the input.
inline QList<QByteArray> pieces(const QByteArray& stream)
{
    uint32_t state = 2166136261u;
    for (char c : stream)
        state = (state ^ uint8_t(c)) * 16777619u;
    QList<QByteArray> out;
    int pos = 0;
    while (pos < stream.size()) {
        state = state * 1103515245u + 12345u;
        const int kind = (state >> 16) & 3;
        const int limit = kind == 0 ? 1 : kind == 1 ? 16 : kind == 2 ? 300 : 5000;
        const int n = qMin(int((state >> 8) % uint32_t(limit)) + 1, stream.size() - pos);
        // A copy of its own size: ASan sees any read past its end.
        out << QByteArray(stream.constData() + pos, n);
        pos += n;
    }
    return out;
}

inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace fuzzsupport
