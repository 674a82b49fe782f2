// libFuzzer target for the download remuxer: arbitrary bytes, cut into
// chunks at points derived from the input, go through the remuxer into an
// MP4 file; it must never crash, read out of bounds or hang, and must end
// either with a finished file or with a failure code.

#include "flvparser.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// One output file in a folder of its own, removed when the fuzzer exits.
const QString& outputPath()
{
    static QString path;
    if (path.isEmpty()) {
        char folder[] = "/tmp/flvremuxer-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        static QString dir = QString::fromLocal8Bit(folder);
        path = dir + "/out.mp4";
        atexit([] { QDir(dir).removeRecursively(); });
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    FlvParser remuxer;
    remuxer.setOutputFileName(outputPath());
    // Chunk sizes from the input's last byte: 1 to 256 bytes, varying.
    unsigned seed = size > 0 ? data[size - 1] : 1;
    int pos = 0;
    while (pos < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const int n = std::min(input.size() - pos, int((seed >> 16) % 256) + 1);
        remuxer.parseData(input.mid(pos, n), n);
        pos += n;
    }
    remuxer.onStop();
    remuxer.endsCutShort();
    if (remuxer.resultCode() > 0 || remuxer.isOutputOpen())
        abort(); // stopped: a failure code or a closed, finished file
    QFile::remove(outputPath());
    return 0;
}
