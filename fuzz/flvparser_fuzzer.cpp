// libFuzzer target for the FLV stream parser: arbitrary bytes, cut into
// chunks at points derived from the input, must never crash, read out of
// bounds or hold more than the parser's limits, and must give exactly the
// same results as the same bytes in one chunk.

#include "flvparser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class Client : public FlvParserClient
{
public:
    bool initVideoThread(int codecId) override { log << "v" + QString::number(codecId); return true; }
    bool initAudioThread(int codecId) override { log << "a" + QString::number(codecId); return true; }
    void setStreamWidth(int w) override { log << "w" + QString::number(w); }
    void setStreamHeight(int h) override { log << "h" + QString::number(h); }
    void setAudioSampleRate(int r) override { log << "r" + QString::number(r); }
    void onPlayStarted() override { log << "s"; }
    void streamError(const QString& text) override { log << "e" + text; }
    bool addVideoPacket(av::PacketPtr packet) override { return take("V", packet.get()); }
    bool addAudioPacket(av::PacketPtr packet) override { return take("A", packet.get()); }

    QStringList log;

private:
    bool take(const char* kind, const AVPacket* packet)
    {
        if (!packet || packet->size < 0)
            abort();
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            if (packet->data[packet->size + i] != 0)
                abort();
        log << QString("%1%2:%3:%4:%5").arg(kind).arg(packet->pts).arg(packet->flags)
                   .arg(packet->size).arg(qChecksum(reinterpret_cast<const char*>(packet->data), uint(packet->size)));
        return true;
    }
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "flvparser_fuzzer: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    // Each input is copied into a buffer of its own size so that ASan sees
    // any read past its end.
    const QByteArray stream(reinterpret_cast<const char*>(data), int(size));

    Client whole;
    {
        FlvParser parser(&whole);
        parser.dataRecieved(stream, stream.size());
        check(parser.bufferedBytes() <= 15 + FlvParser::maxTagDataSize, "buffer above its limit");
    }

    // The cut points come from the input itself, so the fuzzer explores them too.
    uint32_t state = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        state = (state ^ data[i]) * 16777619u;
    Client chunked;
    FlvParser parser(&chunked);
    int pos = 0;
    while (pos < stream.size()) {
        state = state * 1103515245u + 12345u;
        const int kind = (state >> 16) & 3;
        const int limit = kind == 0 ? 1 : kind == 1 ? 16 : kind == 2 ? 300 : 5000;
        const int n = qMin(int((state >> 8) % uint32_t(limit)) + 1, stream.size() - pos);
        const QByteArray chunk(stream.constData() + pos, n);
        parser.dataRecieved(chunk, n);
        pos += n;
    }
    check(parser.bufferedBytes() <= 15 + FlvParser::maxTagDataSize, "buffer above its limit");
    check(chunked.log == whole.log, "results differ between one chunk and many");
    return 0;
}
