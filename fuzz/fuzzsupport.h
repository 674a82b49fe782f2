#pragma once

// What the fuzz targets of the stream parsers share: a check that aborts
// with a reason, and cut points of an input derived from its own bytes (so
// that the fuzzer explores them too).

#include <QByteArray>
#include <QList>
#include <QStringList>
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

// For each limit, `run(pieces, limit, oversize)` on the stream in one piece
// and in pieces: where neither dropped anything for its size, both must give
// the same results.
template <typename Run>
void sameInPiecesUnlessDropped(const QByteArray& stream, const QList<int>& limits, Run run, const char* target)
{
    const QList<QByteArray> cut = pieces(stream);
    for (int limit : limits) {
        int wholeOversize = 0;
        int piecesOversize = 0;
        const QStringList whole = run(QList<QByteArray>{stream}, limit, wholeOversize);
        const QStringList inPieces = run(cut, limit, piecesOversize);
        if (wholeOversize == 0 && piecesOversize == 0)
            check(whole == inPieces, target, "results differ between one piece and many");
    }
}

} // namespace fuzzsupport

// The entry points of a target whose `test(const QByteArray&)` takes each
// input (up to 4 MiB) as a byte array of its own size, with Qt's messages
// silenced.
#define VANTREL_FUZZ_TARGET(test)                                          \
    extern "C" int LLVMFuzzerInitialize(int*, char***)                     \
    {                                                                      \
        qInstallMessageHandler(fuzzsupport::quiet);                        \
        return 0;                                                          \
    }                                                                      \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) \
    {                                                                      \
        if (size <= 4 * 1024 * 1024)                                       \
            test(QByteArray(reinterpret_cast<const char*>(data), int(size))); \
        return 0;                                                          \
    }
