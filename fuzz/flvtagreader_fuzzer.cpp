// libFuzzer target for the FLV stream parser: arbitrary bytes, cut into
// chunks at points derived from the input, must never crash, read out of
// bounds or hold more than the parser's limits, and must give exactly the
// same results as the same bytes in one chunk. The same bytes also go in as
// the configuration records of a small stream (AVC and HEVC sequence
// headers, AAC AudioSpecificConfig), so that the record readers meet every
// byte pattern directly.

#include "flvtagreader.h"
#include "flvwriter.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class Client : public FlvTagReaderClient
{
public:
    bool initVideoThread(int codecId) override { log << "v" + QString::number(codecId); return true; }
    bool initAudioThread(const FlvAudioConfig& c) override
    {
        if (c.sampleRate <= 0 || c.channels <= 0)
            abort();
        log << QString("a%1:%2:%3:%4").arg(c.codecId).arg(c.sampleRate).arg(c.channels).arg(QString(c.extradata.toHex()));
        return true;
    }
    void setStreamWidth(int w) override { log << "w" + QString::number(w); }
    void setStreamHeight(int h) override { log << "h" + QString::number(h); }
    void onPlayStarted() override { log << "s"; }
    void streamError(const QString& text) override { log << "e" + text; }
    bool addVideoPacket(av::PacketPtr packet) override { return take("V", packet.get()); }
    bool addAudioPacket(av::PacketPtr packet) override { return take("A", packet.get()); }

    QStringList log;
    QList<QByteArray> packets;

private:
    bool take(const char* kind, const AVPacket* packet)
    {
        if (!packet || packet->size < 0)
            abort();
        for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
            if (packet->data[packet->size + i] != 0)
                abort();
        packets << QByteArray(reinterpret_cast<const char*>(packet->data), packet->size);
        log << QString("%1%2:%3:%4:%5").arg(kind).arg(packet->pts).arg(packet->flags)
                   .arg(packet->size).arg(qChecksum(reinterpret_cast<const char*>(packet->data), uint(packet->size)));
        return true;
    }
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "flvtagreader_fuzzer: %s\n", what);
        abort();
    }
}

// `record` as the sequence header of a video stream of `codecId` and as an
// AAC configuration, then one key frame and one AAC frame.
void parseAsRecords(const QByteArray& record, int codecId)
{
    using namespace flvwriter;
    const Bytes payload(record.begin(), record.end());
    const Bytes nal = codecId == FlvVideoCodecHevc ? Bytes{0x26, 0x01, 0xaa} : Bytes{0x65, 0xaa};
    Bytes stream = header(true, true);
    append(stream, metaDataTag({{"videocodecid", MetaValue::num(codecId)}, {"audiocodecid", MetaValue::num(10)}}));
    append(stream, tag(9, 0, videoData(1, codecId, 0, payload)));
    Bytes aac{0xaf, 0x00};
    append(aac, payload);
    append(stream, tag(8, 0, aac));
    append(stream, tag(9, 0, videoData(1, codecId, 1, lengthPrefixed({nal}))));
    append(stream, tag(8, 0, Bytes{0xaf, 0x01, 0x21, 0x10}));

    Client client;
    FlvTagReader parser(&client);
    parser.dataRecieved(QByteArray(reinterpret_cast<const char*>(stream.data()), int(stream.size())),
                        int(stream.size()));
    check(!parser.hasFailed(), "a record failed the stream");
    check(parser.isPlayStarted(), "the stream did not start");
    check(client.packets.size() == 2, "the key frame or the audio frame is missing");
    const QByteArray frame = client.packets.first();
    const QByteArray unit = QByteArray("\x00\x00\x00\x01", 4) + QByteArray(reinterpret_cast<const char*>(nal.data()), int(nal.size()));
    check(frame.endsWith(unit), "the key frame lost its NAL unit");
    // Parameter sets out of the record: 4-byte start codes for 2-byte lengths.
    check(frame.size() <= 2 * record.size() + unit.size(), "parameter sets larger than their record");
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
        FlvTagReader parser(&whole);
        parser.dataRecieved(stream, stream.size());
        check(parser.bufferedBytes() <= 15 + FlvTagReader::maxTagDataSize, "buffer above its limit");
    }

    // The cut points come from the input itself, so the fuzzer explores them too.
    Client chunked;
    FlvTagReader parser(&chunked);
    for (const QByteArray& chunk : fuzzsupport::pieces(stream))
        parser.dataRecieved(chunk, chunk.size());
    check(parser.bufferedBytes() <= 15 + FlvTagReader::maxTagDataSize, "buffer above its limit");
    check(chunked.log == whole.log, "results differ between one chunk and many");

    if (size <= 65535) {
        parseAsRecords(stream, FlvVideoCodecAvc);
        parseAsRecords(stream, FlvVideoCodecHevc);
    }
    return 0;
}
