/*
 * Feeds FLV streams, from fixture files and built by hand, to FlvTagReader and checks what reaches
 * a RecordingClient: the events, the packet bytes and the errors. Hand-built streams are chained
 * from flvwriter pieces into one buffer, which is then parsed whole and again in small chunks with
 * the same result expected. The fixtures must also decode without a logged decoder error; that
 * error count is shared by all rows, so it is installed once at the start and reset before each
 * decoding run. The readers for AAC and HEVC configurations and for doubles are called directly.
 */
#include "testenv.h"

#include "decodererrors.h"
#include "flvtestclient.h"
#include "flvwriter.h"

#include <QRandomGenerator>

#include <cstring>

using flvwriter::Bytes;
using flvwriter::MetaValue;

namespace {

QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); }
Bytes bytes(const QByteArray& b) { return Bytes(b.begin(), b.end()); }
// fromHex() skips characters that are not hex digits, so a typing slip changes the length of the
// data and raises no error.
Bytes hex(const char* text) { return bytes(QByteArray::fromHex(text)); }

// A stream assembled from pieces.
struct Stream
{
    Bytes b;
    // Returns the stream itself, so that a row can chain its pieces; the order of the calls is the
    // order of the bytes.
    Stream& add(const Bytes& piece) { flvwriter::append(b, piece); return *this; }
    Stream& header() { return add(flvwriter::header(true, true)); }
    Stream& meta(const flvwriter::MetaData& m) { return add(flvwriter::metaDataTag(m)); }
    Stream& tag(int type, uint32_t ts, const Bytes& data) { return add(flvwriter::tag(type, ts, data)); }
    // `frameType` is 1 for a key frame and 2 for an inter frame; `packetType` is 0 for a sequence
    // header and 1 for NAL units. The rows use codec 7 for H.264 and 10 for H.265.
    Stream& video(uint32_t ts, int frameType, int codec, int packetType, const Bytes& payload)
    {
        return tag(9, ts, flvwriter::videoData(frameType, codec, packetType, payload));
    }
    Stream& nals(uint32_t ts, int frameType, int codec, const std::vector<Bytes>& units)
    {
        return video(ts, frameType, codec, 1, flvwriter::lengthPrefixed(units));
    }
    QByteArray q() const { return qbytes(b); }
};

// AVCDecoderConfigurationRecord with one SPS and one PPS.
Bytes avcRecord(const Bytes& sps, const Bytes& pps, int lengthSizeMinusOne = 3)
{
    // The low two bits of the fifth byte hold the NAL length size minus one below six set bits: 3
    // gives ff for 4-byte lengths, 1 gives fd for 2-byte ones. In e1 the low five bits are the SPS
    // count, 1.
    Bytes r{1, 0x42, 0, 0x1e, uint8_t(0xfc | lengthSizeMinusOne), 0xe1};
    // Lengths are 16 bits, high byte first: an SPS of 60000 bytes is written as ea 60. A set above
    // 65535 bytes would get a wrong length.
    r.push_back(uint8_t(sps.size() >> 8));
    r.push_back(uint8_t(sps.size()));
    flvwriter::append(r, sps);
    r.push_back(1);
    r.push_back(uint8_t(pps.size() >> 8));
    r.push_back(uint8_t(pps.size()));
    flvwriter::append(r, pps);
    return r;
}

// Names no audio codec, so the start has no sound to wait for: "started" follows "video-init 7" at
// once in the rows that use it.
const flvwriter::MetaData avcMeta{{"width", MetaValue::num(64)}, {"height", MetaValue::num(48)},
                                  {"videocodecid", MetaValue::num(7)}};

// A `chunk` of 0 hands the stream over in one call. Otherwise the last piece is cut to what is
// left: 16 bytes in chunks of 7 go as 7, 7 and 2.
QStringList parseEvents(const QByteArray& stream, int chunk = 0)
{
    // Declared before the parser, which keeps a pointer to it, so that it is destroyed after the
    // parser.
    RecordingClient client;
    FlvTagReader parser(&client);
    if (chunk <= 0) {
        parser.dataRecieved(stream, stream.size());
    } else {
        for (int i = 0; i < stream.size(); i += chunk)
            parser.dataRecieved(stream.mid(i, chunk), qMin(chunk, stream.size() - i));
    }
    return client.events;
}

// Big-endian bytes, as FLV script data stores numbers. Shifting the value instead of copying its
// memory gives the same result on any host: 1920.0 becomes 40 9e and six zero bytes.
QByteArray doubleBytes(double v)
{
    quint64 bits;
    memcpy(&bits, &v, 8);
    QByteArray b(8, 0);
    for (int i = 0; i < 8; ++i)
        b[i] = char(bits >> (56 - 8 * i));
    return b;
}

// HEVC NAL units: VPS (type 32), SPS (33), PPS (34), an IDR slice (19), a
// trailing slice (1), a prefix SEI (39).
Bytes hevcNal(int type, const char* rest) { return bytes(QByteArray(1, char(type << 1)) + QByteArray::fromHex(QByteArray("01") + rest)); }

// An MPEG-1 layer III frame, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes.
Bytes mp3Frame()
{
    // The length is 144 * 128000 / 44100 = 417.9, cut to 417 because the padding bit in the third
    // byte is clear. After the four header bytes the frame is all zeros, which is enough for
    // reading the header.
    Bytes frame{0xff, 0xfb, 0x90, 0x64};
    frame.resize(417, 0);
    return frame;
}

// Each name here also becomes a row of sameAtEveryChunking(), so a new fixture must start exactly
// once, report no error and give at least 25 video packets.
const char* fixtures[] = {"h264_aac.flv", "h264_only.flv", "h264_aac_322x242.flv", "h264_mp3.flv",
                          "h265_320x240.flv", "h265_322x242.flv", "h265_record_only.flv",
                          "gst_h264_aac.flv", "gst_h264_mp3.flv", "gst_size_change.flv", "gst_joined_late.flv"};

} // namespace

// The slots share no members: each test makes its own client and parser, so the decoder error
// count is the one thing carried from one test to the next.
class TestFlvTagReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // readFixture() returns an empty array for a missing file, which the parser would take
        // without an error. Checking first names the file instead of leaving a puzzling failure
        // later.
        for (const char* name : fixtures)
            QVERIFY2(!readFixture(name).isEmpty(), name);
        decodererrors::install();
    }

    void doubleDataToInt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        // Whole numbers below one million come back with their sign. A fraction, NaN, one million
        // itself and input of fewer than 8 bytes all give 0.
        QTest::newRow("1920.0") << doubleBytes(1920.0) << 1920;
        QTest::newRow("44100.0") << doubleBytes(44100.0) << 44100;
        // A fraction is not cut off: the result is 0 and not 29, so callers can't tell such a
        // value from a real 0.
        QTest::newRow("29.97") << doubleBytes(29.97) << 0;
        QTest::newRow("720.5") << doubleBytes(720.5) << 0;
        QTest::newRow("999999") << doubleBytes(999999.0) << 999999;
        QTest::newRow("one million") << doubleBytes(1e6) << 0;
        QTest::newRow("negative") << doubleBytes(-3.0) << -3;
        QTest::newRow("nan") << doubleBytes(std::nan("")) << 0;
        // These are the first two bytes of 1920.0. Since its other six are zero, a reader that
        // filled up short input with zeros would return 1920 here.
        QTest::newRow("short") << QByteArray("\x40\x9e", 2) << 0;
    }
    void doubleDataToInt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        // The slot has the same name as the function under test and hides it, so the call needs
        // the leading `::`.
        QCOMPARE(::doubleDataToInt(bytes), expected);
    }

    // Every fixture gives the same packets however the body is cut.
    void sameAtEveryChunking_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char* name : fixtures)
            QTest::newRow(name) << QString(name);
    }
    void sameAtEveryChunking()
    {
        QFETCH(QString, fixture);
        const QByteArray stream = readFixture(fixture);
        RecordingClient whole;
        {
            FlvTagReader parser(&whole);
            parser.dataRecieved(stream, stream.size());
            // Nothing follows the size field after the last tag, so it stays in the buffer. More
            // than 4 bytes would mean a tag left unread.
            QCOMPARE(parser.bufferedBytes(), 4); // the last PreviousTagSize
        }
        QVERIFY(whole.errors.isEmpty());
        QCOMPARE(whole.started, 1);
        // The shortest fixture, gst_joined_late.flv, sets this bound: its pictures count from the
        // key frame at 1 s, which leaves 25.
        QVERIFY(whole.video.size() >= 25);
        QVERIFY(whole.paddingZeroed);

        QList<QList<int>> cuts;
        // Sizes around the borders of the format: the file header has 9 bytes, and a tag header of
        // 11 with the 4-byte size before it makes 15, so 14, 15 and 16 end just before, on and
        // just after it. Size 1 cuts between all bytes.
        for (int size : {1, 2, 3, 5, 9, 14, 15, 16, 100, 1500, 65536})
            cuts << QList<int>{size};
        // The fixed seed gives the same cuts in each run, so a failure can be repeated.
        QRandomGenerator random(4711);
        for (int n = 0; n < 5; ++n) {
            QList<int> sizes;
            // The upper bound is excluded, so sizes run from 1 to 2999. A size of 0 would keep the
            // feeding loop below from moving on.
            for (int i = 0; i < 64; ++i)
                sizes << random.bounded(1, 3000);
            cuts << sizes;
        }
        for (const QList<int>& sizes : cuts) {
            RecordingClient chunked;
            FlvTagReader parser(&chunked);
            int i = 0, k = 0;
            while (i < stream.size()) {
                // The list is used round and round: one entry gives equal chunks, and 64 random
                // ones repeat until the stream ends.
                const int n = qMin(sizes[k++ % sizes.size()], stream.size() - i);
                // A chunk larger than the length handed over: only `length` counts.
                parser.dataRecieved(stream.mid(i, n) + "JUNK", n);
                i += n;
            }
            QCOMPARE(chunked.errors, whole.errors);
            QCOMPARE(chunked.started, 1);
            // Events show just the first 8 bytes of a sound packet and no dts, so equal events are
            // not enough and the packet lists are compared as well.
            QCOMPARE(chunked.events, whole.events);
            QVERIFY(chunked.video == whole.video);
            QVERIFY(chunked.audio == whole.audio);
        }
    }

    // The packets decode, without a single decoder error, with the decoders
    // the stream selects, at the rate and channels the stream really has
    // (whether onMetaData names them or not).
    void decodes_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("keys");
        // Empty for a stream without sound; decodes() then checks that no audio decoder was opened
        // and stops there.
        QTest::addColumn<QString>("audioCodec");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        // Length of the sound. It is 1.6 for the stream joined 400 ms in, since its sound counts
        // from the join while its picture waits for the key frame at 1 s.
        QTest::addColumn<double>("seconds");
        QTest::newRow("H.264 B-frames + stereo AAC")
            << "h264_aac.flv" << "h264" << 320 << 240 << 50 << 2 << "aac" << 2 << 44100 << 2.0;
        QTest::newRow("H.264 only") << "h264_only.flv" << "h264" << 320 << 240 << 50 << 2 << "" << 0 << 0 << 0.0;
        QTest::newRow("H.264 322x242 + mono AAC")
            << "h264_aac_322x242.flv" << "h264" << 322 << 242 << 50 << 2 << "aac" << 1 << 8000 << 2.0;
        QTest::newRow("H.264 + MP3") << "h264_mp3.flv" << "h264" << 176 << 144 << 50 << 2 << "mp3float" << 2 << 44100 << 2.0;
        QTest::newRow("H.265") << "h265_320x240.flv" << "hevc" << 320 << 240 << 50 << 2 << "" << 0 << 0 << 0.0;
        QTest::newRow("H.265 322x242") << "h265_322x242.flv" << "hevc" << 322 << 242 << 50 << 2 << "" << 0 << 0 << 0.0;
        QTest::newRow("H.265, parameter sets in the record only")
            << "h265_record_only.flv" << "hevc" << 320 << 240 << 50 << 2 << "" << 0 << 0 << 0.0;
        QTest::newRow("flvmux: B-frames at timestamp 0, AAC 48 kHz stereo, no rate keys")
            << "gst_h264_aac.flv" << "h264" << 320 << 240 << 50 << 2 << "aac" << 2 << 48000 << 2.0;
        QTest::newRow("flvmux: MP3 22050 Hz mono, no rate keys")
            << "gst_h264_mp3.flv" << "h264" << 320 << 240 << 50 << 2 << "mp3float" << 1 << 22050 << 2.0;
        // The client keeps the size of the last frame, so 1280x720 is expected, while the 50
        // frames cover both parts.
        QTest::newRow("flvmux: 854x480, then 1280x720 with a new sequence header")
            << "gst_size_change.flv" << "h264" << 1280 << 720 << 50 << 2 << "" << 0 << 0 << 0.0;
        // From the key frame at 1 s on: 25 frames; onMetaData names no video.
        QTest::newRow("flvmux, joined 400 ms in")
            << "gst_joined_late.flv" << "h264" << 320 << 240 << 25 << 1 << "aac" << 2 << 48000 << 1.6;
    }
    void decodes()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, videoCodec);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        QFETCH(int, keys);
        QFETCH(QString, audioCodec);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(double, seconds);

        const QByteArray stream = readFixture(fixture);
        // The count adds up over rows, so it has to go back to zero before this row's decoders
        // open.
        decodererrors::reset();
        RecordingClient client(true);
        FlvTagReader parser(&client);
        for (int i = 0; i < stream.size(); i += 777)
            parser.dataRecieved(stream.mid(i, 777), qMin(777, stream.size() - i));
        // Without draining, the frames the decoder still holds for reordering would be missing
        // from videoFrames.
        client.flush();

        QVERIFY(client.videoContext);
        QCOMPARE(QString(client.videoContext->codec->name), videoCodec);
        QCOMPARE(client.videoFrames, frames);
        QCOMPARE(client.frameWidth, width);
        QCOMPARE(client.frameHeight, height);
        QVERIFY2(decodererrors::count() == 0, qPrintable(decodererrors::lines()));
        // The first packet is a key frame, and key frames are flagged.
        QVERIFY(client.video.first().key);
        int keyPackets = 0;
        // Counted from the packets and not from decoded frames, as the flag set by the parser is
        // what is being tested.
        for (const RecordedPacket& p : client.video)
            keyPackets += p.key;
        QCOMPARE(keyPackets, keys);

        if (audioCodec.isEmpty()) {
            QVERIFY(!client.audioContext);
            QVERIFY(client.audio.isEmpty());
            return;
        }
        QVERIFY(client.audioContext);
        QCOMPARE(QString(client.audioContext->codec->name), audioCodec);
        // The decoder is opened with the stream's own layout and rate.
        QCOMPARE(client.audioContext->ch_layout.nb_channels, channels);
        QCOMPARE(client.audioContext->sample_rate, rate);
        QCOMPARE(client.audioChannels, channels);
        QCOMPARE(client.audioRate, rate);
        // Sound comes in whole coded frames, with padding from the encoder, so the total can't be
        // exact. For 2 s at 44100 Hz, 83790 to 99225 samples are accepted.
        QVERIFY2(client.audioSamples >= rate * seconds * 0.95 && client.audioSamples <= rate * (seconds + 0.25),
                 qPrintable(QString::number(client.audioSamples)));
    }

    // The readers of the codec configurations, on their own.
    void aacConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        // The fields are 5 bits of object type, 4 of rate index and 4 of channels. 1210 is 00010
        // 0100 0010: type 2, index 4 for 44100 Hz, 2 channels.
        QTest::newRow("AAC LC 44100 stereo") << QByteArray::fromHex("1210") << true << 44100 << 2;
        QTest::newRow("AAC LC 48000 stereo") << QByteArray::fromHex("1190") << true << 48000 << 2;
        QTest::newRow("AAC LC 8000 mono") << QByteArray::fromHex("1588") << true << 8000 << 1;
        // Channel configuration 7 stands for 8 channels, so the field can't be taken as the count
        // itself.
        QTest::newRow("7.1 channels") << QByteArray::fromHex("11b8") << true << 48000 << 8;
        // The configuration holds two rates: 24000 Hz for the core, which is the one expected, and
        // 48000 Hz for the extension that follows the channels.
        QTest::newRow("HE-AAC 24000 stereo") << QByteArray::fromHex("2b1188") << true << 24000 << 2;
        // Object type 31 escapes to 32 + 6 bits; rate index 15 is followed by 24 bits of rate.
        QTest::newRow("escaped object type, explicit rate 7000")
            << QByteArray::fromHex("f81e0036b020") << true << 7000 << 1;
        // Channel configuration 0 is a success with 0 channels, so a caller has to be ready for a
        // count of 0.
        QTest::newRow("channels in a program config element") << QByteArray::fromHex("1200") << true << 44100 << 0;
        QTest::newRow("rate index 13 is reserved") << QByteArray::fromHex("1690") << false << 0 << 0;
        // Rate index 15 brings its own 24-bit rate. Here that is 0, which no decoder could use, so
        // the read must fail.
        QTest::newRow("explicit rate 0") << QByteArray::fromHex("1780000000") << false << 0 << 0;
        // 17 is 00010 111: after the object type just three of the four index bits are there.
        QTest::newRow("cut in the rate index") << QByteArray::fromHex("17") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    }
    void aacConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, ok);
        QFETCH(int, rate);
        QFETCH(int, channels);
        int r = 0, c = 0;
        QCOMPARE(readAacConfig(config, &r, &c), ok);
        // On failure the two outputs are not checked, so callers should not count on their values
        // then.
        if (ok) {
            QCOMPARE(r, rate);
            QCOMPARE(c, channels);
        }
    }

    void hevcRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("sets");

        // The first byte of a unit is its type shifted left by one, so types 32, 33 and 34 appear
        // as 40, 42 and 44 in the expected bytes, each followed by 01.
        const Bytes vps = hevcNal(32, "0c"), sps = hevcNal(33, "0101"), pps = hevcNal(34, "c1");
        const Bytes record = flvwriter::hevcDecoderConfigurationRecord(vps, sps, pps);
        const QByteArray annexB = QByteArray::fromHex("00000001" "40010c" "00000001" "42010101" "00000001" "4401c1");
        QTest::newRow("VPS, SPS, PPS") << qbytes(record) << true << annexB;

        // 22 bytes of fields, then the array count.
        const QByteArray fields = qbytes(record).left(22);
        // A count of 0 is a valid record without sets. The row "fields only" lacks the count byte
        // itself and must fail.
        QTest::newRow("no arrays") << fields + QByteArray(1, 0) << true << QByteArray();
        // The low six bits of an array's first byte are the NAL type: a1 is 33, an SPS, and 27 is
        // 39, an SEI. Then come a 16-bit unit count and a 16-bit length before each unit.
        QTest::newRow("two SPS, and an SEI array left out")
            << fields + QByteArray::fromHex("02" "a1" "0002" "0003" "420101" "0003" "420102" "27" "0001" "0003" "4e0105")
            << true << QByteArray::fromHex("00000001420101" "00000001420102");
        // The first of the two units has length 0. Writing it out would leave a start code with
        // nothing behind it.
        QTest::newRow("empty NAL unit left out")
            << fields + QByteArray::fromHex("01" "a0" "0002" "0000" "0003" "40010c") << true
            << QByteArray::fromHex("0000000140010c");
        QTest::newRow("fields only") << fields << false << QByteArray();
        // Two arrays are announced and one is there. That one holds a complete VPS, so this row
        // also shows that sets read before the fault are not handed out.
        QTest::newRow("array count beyond the record") << fields + QByteArray::fromHex("02" "a0" "0001" "0003" "40010c") << false
                                                       << QByteArray();
        QTest::newRow("array header cut") << fields + QByteArray::fromHex("01" "a000") << false << QByteArray();
        QTest::newRow("NAL count beyond the record")
            << fields + QByteArray::fromHex("01" "a0" "0002" "0003" "40010c") << false << QByteArray();
        // The length ffff claims 65535 bytes where 3 are left.
        QTest::newRow("NAL length beyond the record")
            << fields + QByteArray::fromHex("01" "a0" "0001" "ffff" "40010c") << false << QByteArray();
        QTest::newRow("length cut") << fields + QByteArray::fromHex("01" "a0" "0001" "00") << false << QByteArray();
    }
    void hevcRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, ok);
        QFETCH(QByteArray, sets);
        // Filled beforehand to show both rules: a failed read leaves the output as it was, and a
        // good one replaces it instead of adding to it, even when the result is empty.
        QByteArray out("kept");
        QCOMPARE(readHevcConfigurationRecord(record.constData(), record.size(), &out), ok);
        QCOMPARE(out, ok ? sets : QByteArray("kept"));
    }

    // Crafted streams and the exact events they cause.
    void craftedStreams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");

        const Bytes sps = hex("6742c01e"), pps = hex("68ce3c80");
        // What is expected ahead of each H.264 NAL unit: the SPS and PPS of the sequence header,
        // each behind a 00000001 start code.
        const QString ps = "0000000167" "42c01e" "0000000168" "ce3c80";
        const QString ps2 = "000000016764" "0000000168ee";
        const Bytes vps = hevcNal(32, "0c"), hsps = hevcNal(33, "0101"), hpps = hevcNal(34, "c1");
        const Bytes record = flvwriter::hevcDecoderConfigurationRecord(vps, hsps, hpps);
        const QString hevcSets = "0000000140010c" "0000000142010101" "000000014401c1";
        // Differs from `record` in the last byte of the VPS alone, 0d for 0c, which is enough to
        // tell in a packet which record its sets came from.
        const Bytes record2 = flvwriter::hevcDecoderConfigurationRecord(hevcNal(32, "0d"), hsps, hpps);
        const QString hevcSets2 = "0000000140010d" "0000000142010101" "000000014401c1";
        // Cut to 8 bytes because the client shortens sound data in its events to that length.
        const QString mp3 = QString(qbytes(mp3Frame()).left(8).toHex());

        // The three picture tags all carry timestamp 0 and must still give three packets, so the
        // parser can't join by time. The two units of the first tag stay together in one packet.
        QTest::newRow("each tag is an access unit, equal timestamps too; sets before every NAL unit")
            << Stream().header().meta(avcMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps))
                   .nals(0, 1, 7, {hex("65aa"), hex("65bb")})
                   .nals(0, 2, 7, {hex("41cc")})
                   .nals(0, 2, 7, {hex("41dd")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started",
                           "V 0 key " + ps + "0000000165aa" + ps + "0000000165bb",
                           "V 0 " + ps + "0000000141cc", "V 0 " + ps + "0000000141dd"};

        // A slice can't be decoded without its parameter sets, so the key frame at 0 leaves no
        // event.
        QTest::newRow("NAL units before the first sequence header are skipped")
            << Stream().header().meta(avcMeta)
                   .nals(0, 1, 7, {hex("65aa")})
                   .video(40, 1, 7, 0, avcRecord(sps, pps))
                   .nals(40, 1, 7, {hex("65bb")}).nals(80, 2, 7, {hex("41cc")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started", "V 40 key " + ps + "0000000165bb",
                           "V 80 " + ps + "0000000141cc"};

        // The frames at 0 and 40 refer to a picture that was never sent, so the first packet is
        // the key frame at 80.
        QTest::newRow("inter frames before the first key frame are dropped")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, avcRecord(sps, pps))
                   .nals(0, 2, 7, {hex("41aa")}).nals(40, 2, 7, {hex("41bb")})
                   .nals(80, 1, 7, {hex("65cc")}).nals(120, 2, 7, {hex("41dd")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started", "V 80 key " + ps + "0000000165cc",
                           "V 120 " + ps + "0000000141dd"};

        // In the second header e2 announces two SPS, 6764 and 6799, and 02 announces two PPS, 68ee
        // and 68ff. The first of each pair makes up `ps2`.
        QTest::newRow("every sequence header replaces the sets; the first of each list counts")
            << Stream().header().meta(avcMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps))
                   .nals(0, 1, 7, {hex("65aa")})
                   .video(40, 1, 7, 0, bytes(QByteArray::fromHex("0164001effe2" "00026764" "00026799" "02" "000268ee" "000268ff")))
                   .nals(40, 1, 7, {hex("65bb")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started", "V 0 key " + ps + "0000000165aa",
                           "V 40 key " + ps2 + "0000000165bb"};

        // The second header holds a whole SPS, but its PPS claims 5 bytes and has 2. The sets
        // change together or not at all, so the new SPS must not appear either.
        QTest::newRow("a sequence header cut short changes nothing")
            << Stream().header().meta(avcMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps))
                   .video(0, 1, 7, 0, bytes(QByteArray::fromHex("0164001effe1" "00026764" "01" "0005" "68ee")))
                   .nals(0, 1, 7, {hex("65aa")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started", "V 0 key " + ps + "0000000165aa"};

        // The 1 passed to avcRecord() goes into the header alone; nals() writes the same lengths
        // as in the other rows, and the packets must come out the same.
        QTest::newRow("2-byte NAL lengths announced, 4-byte lengths read")
            << Stream().header().meta(avcMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps, 1))
                   .nals(0, 1, 7, {hex("65aa")}).nals(40, 2, 7, {hex("41bb")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started", "V 0 key " + ps + "0000000165aa",
                           "V 40 " + ps + "0000000141bb"};

        // The 4-byte record is too short to hold sets, so the key frame at 40 goes out without
        // any. Type 5 is dropped at 0, before a key frame, and passes at 80.
        QTest::newRow("AVC frame type 3 skipped, HEVC any frame type used after a key frame")
            << Stream().header().meta({{"videocodecid", MetaValue::num(10)}})
                   .video(0, 1, 10, 0, hex("01020304"))
                   .nals(0, 3, 7, {hex("6511")})
                   .nals(0, 5, 10, {hex("2601aa")})
                   .nals(40, 1, 10, {hex("2601bb")}).nals(80, 5, 10, {hex("0201cc")}).q()
            << QStringList{"video-init 10", "started", "V 40 key 000000012601bb", "V 80 000000010201cc"};

        // Unlike H.264, where the sets go before each NAL unit, the inter frame at 40 comes
        // without them.
        QTest::newRow("HEVC record: its sets go ahead of each key frame; a new record replaces them")
            << Stream().header().meta({{"videocodecid", MetaValue::num(10)}})
                   .video(0, 1, 10, 0, record)
                   .nals(0, 1, 10, {hex("2601aa")}).nals(40, 2, 10, {hex("0201bb")})
                   .video(80, 1, 10, 0, record2)
                   .nals(80, 1, 10, {hex("2601cc")}).q()
            << QStringList{"video-init 10", "started", "V 0 key " + hevcSets + "000000012601aa",
                           "V 40 000000010201bb", "V 80 key " + hevcSets2 + "000000012601cc"};

        {
            // Without its last byte the PPS is shorter than its length says. The changed VPS
            // before it is intact, yet the sets of the first record must stay.
            Bytes cut = record2;
            cut.pop_back();
            QTest::newRow("HEVC record cut short changes nothing")
                << Stream().header().meta({{"videocodecid", MetaValue::num(10)}})
                       .video(0, 1, 10, 0, record).video(0, 1, 10, 0, cut)
                       .nals(0, 1, 10, {hex("2601aa")}).q()
                << QStringList{"video-init 10", "started", "V 0 key " + hevcSets + "000000012601aa"};
        }

        // The metadata announces no codec, so the start waits for nothing and comes before the
        // video tag opens the decoder. The codec id in the later metadata opens no second one.
        QTest::newRow("onMetaData names no video: the first video tag opens the decoder, once")
            << Stream().header().meta({{"width", MetaValue::num(64)}})
                   .video(0, 1, 10, 0, record).nals(0, 1, 10, {hex("2601aa")})
                   .meta({{"videocodecid", MetaValue::num(7)}}).q()
            << QStringList{"width 64", "started", "video-init 10", "V 0 key " + hevcSets + "000000012601aa"};

        // In the sound tags the high four bits of af mean AAC; the next byte is 00 for a sequence
        // header and 01 for sound. So af001190 carries the configuration 1190, 48000 Hz stereo,
        // and af01abcd the data abcd.
        QTest::newRow("onMetaData with audio keys only (a live muxer)")
            << Stream().header().meta({{"audiocodecid", MetaValue::num(10)}})
                   .video(0, 1, 7, 0, avcRecord(sps, pps)).tag(8, 0, hex("af001190"))
                   .nals(0, 1, 7, {hex("65aa")}).tag(8, 0, hex("af01abcd")).q()
            << QStringList{"video-init 7", "audio-init 10 48000 2 1190", "started", "V 0 key " + ps + "0000000165aa",
                           "A 0 abcd"};

        const flvwriter::MetaData avcAacMeta{{"width", MetaValue::num(64)}, {"height", MetaValue::num(48)},
                                             {"videocodecid", MetaValue::num(7)}, {"audiocodecid", MetaValue::num(10)}};
        // Only "started" waits: the picture at 0 is handed out before the audio decoder is open.
        QTest::newRow("the start waits for the announced audio decoder")
            << Stream().header().meta(avcAacMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps)).nals(0, 1, 7, {hex("65aa")})
                   .tag(8, 0, hex("af001210")).tag(8, 0, hex("af01abcd")).q()
            << QStringList{"width 64", "height 48", "video-init 7", "V 0 key " + ps + "0000000165aa",
                           "audio-init 10 44100 2 1210", "started", "A 0 abcd"};
        // The second counts from the first picture at 500 and not from the sequence header at 0.
        // At 1499 just 999 ms have passed and the wait goes on; at 1500 it ends, and "started"
        // comes ahead of that picture.
        QTest::newRow("... for 1 s of video at most")
            << Stream().header().meta(avcAacMeta)
                   .video(0, 1, 7, 0, avcRecord(sps, pps)).nals(500, 1, 7, {hex("65aa")})
                   .nals(1499, 2, 7, {hex("41bb")}).nals(1500, 2, 7, {hex("41cc")}).nals(1540, 2, 7, {hex("41dd")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "V 500 key " + ps + "0000000165aa",
                           "V 1499 " + ps + "0000000141bb", "started", "V 1500 " + ps + "0000000141cc",
                           "V 1540 " + ps + "0000000141dd"};

        // 16777215 is the largest 24-bit value. The parser hands on the step back to 0 as it is,
        // so whoever takes the packets must cope with time running backwards.
        QTest::newRow("24-bit timestamp wrap passes unchanged")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, avcRecord(sps, pps))
                   .nals(16777215, 1, 7, {hex("65aa")}).nals(0, 2, 7, {hex("41bb")}).q()
            << QStringList{"width 64", "height 48", "video-init 7", "started",
                           "V 16777215 key " + ps + "0000000165aa", "V 0 " + ps + "0000000141bb"};

        // The AudioSpecificConfig says 48000 Hz stereo; onMetaData and the
        // tag's bits (22 kHz mono) say otherwise: the configuration counts.
        QTest::newRow("AAC: the sequence header opens the decoder, and is no audio data")
            << Stream().header().meta({{"audiosamplerate", MetaValue::num(44100)}, {"audiocodecid", MetaValue::num(10)}})
                   .tag(8, 0, hex("aa001190")).tag(8, 0, hex("af001210")).tag(8, 23, hex("af01abcd"))
                   .tag(8, 46, hex("af01")).q()
            << QStringList{"audio-init 10 48000 2 1190", "started", "A 23 abcd"};

        // In ae the lowest bit is 0, which means mono. The same byte gives 44 kHz, but the 8000
        // from the metadata goes first. With no configuration, the event ends after the channels.
        QTest::newRow("AAC without a sequence header: rate from onMetaData, channels from the tag")
            << Stream().header().meta({{"audiosamplerate", MetaValue::num(8000)}, {"audiocodecid", MetaValue::num(10)}})
                   .tag(8, 0, hex("ae01abcd")).q()
            << QStringList{"audio-init 10 8000 1", "started", "A 0 abcd"};

        // The sound tag before the metadata leaves no event and opens nothing. In a7 the rate bits
        // are 01, for 11025 Hz, and the lowest bit is 1, for stereo.
        QTest::newRow("AAC without a sequence header or rate key: the tag's bits")
            << Stream().header().tag(8, 0, hex("af01abcd")).meta({{"audiocodecid", MetaValue::num(10)}})
                   .tag(8, 23, hex("a701beef")).q()
            << QStringList{"audio-init 10 11025 2", "started", "A 23 beef"};

        {
            Bytes tagData{0x2a}; // MP3, 22 kHz, mono by the tag's bits
            flvwriter::append(tagData, mp3Frame());
            // The metadata and the tag's bits agree on 22050 Hz, and still the 44100 Hz and two
            // channels of the frame itself must win, as those describe the data being decoded.
            QTest::newRow("MP3: the frame header gives rate and channels")
                << Stream().header().meta({{"audiosamplerate", MetaValue::num(22050)}, {"audiocodecid", MetaValue::num(2)}})
                       .tag(8, 0, tagData).q()
                << QStringList{"audio-init 2 44100 2", "started", "A 0 " + mp3};
            QTest::newRow("codec ids: 12 is H.264, 2 is MP3; a second id is ignored")
                << Stream().header()
                       .meta({{"videocodecid", MetaValue::num(12)}, {"audiocodecid", MetaValue::num(2)}})
                       .meta({{"videocodecid", MetaValue::num(10)}, {"audiocodecid", MetaValue::num(10)}})
                       .tag(8, 0, tagData).q()
                << QStringList{"video-init 12", "audio-init 2 44100 2", "started", "A 0 " + mp3};
        }

        // The height callback is still made, with 0 for the fraction, as in the rows of
        // doubleDataToInt(). No codec is named, so the start follows at once.
        QTest::newRow("width 1280.0, height 720.5")
            << Stream().header().meta({{"width", MetaValue::num(1280)}, {"height", MetaValue::num(720.5)}}).q()
            << QStringList{"width 1280", "height 0", "started"};

        // The one-byte video tag and the tag of type 15 ahead of the metadata are passed over
        // without an event or an error, and so are the metadata keys the client has no callback
        // for.
        QTest::newRow("encoder string does not stop reading; meta not first in the chunk")
            << Stream().header().tag(9, 0, hex("27")).tag(15, 0, hex("00"))
                   .meta({{"duration", MetaValue::num(2)}, {"encoder", MetaValue::str("Lavf59")},
                          {"stereo", MetaValue::flag(true)}, {"width", MetaValue::num(320)},
                          {"framerate", MetaValue::num(29.97)}, {"videocodecid", MetaValue::num(7)}}).q()
            << QStringList{"width 320", "video-init 7", "started"};

        // A flag is accepted for `stereo` in the row above, but not for `duration`. The width
        // behind it is lost, though the stream still starts.
        QTest::newRow("duration as a boolean ends the entries")
            << Stream().header().meta({{"duration", MetaValue::flag(true)}, {"width", MetaValue::num(320)}}).q()
            << QStringList{"started"};

        // The first script tag sets off the start whatever its name. Metadata that comes later
        // still reports its width but causes no second start.
        QTest::newRow("first script tag not onMetaData still starts, once")
            << Stream().header().tag(18, 0, hex("02000a6f6e437565506f696e74")) // "onCuePoint"
                   .meta({{"width", MetaValue::num(320)}}).q()
            << QStringList{"started", "width 320"};

        // The last string claims 65535 bytes and has one. The width was read before it and is
        // kept.
        QTest::newRow("truncated metadata string ends the entries")
            << Stream().header().tag(18, 0, bytes(QByteArray::fromHex("02000a") + "onMetaData"
                   + QByteArray::fromHex("0800000002") + QByteArray::fromHex("0005") + "width"
                   + QByteArray::fromHex("00") + doubleBytes(640) + QByteArray::fromHex("0007")
                   + "encoder" + QByteArray::fromHex("02ffff41"))).q()
            << QStringList{"width 640", "started"};
    }
    void craftedStreams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        QCOMPARE(parseEvents(stream), expected);
        // Byte by byte, then in chunks of 7, which is less than the 9-byte file header and the
        // 11-byte tag header, so neither kind of header arrives in one piece.
        QCOMPARE(parseEvents(stream, 1), expected);
        QCOMPARE(parseEvents(stream, 7), expected);
    }

    // Malformed input: the tag or the stream ends with an error, nothing is
    // read past a buffer, and the parser holds no more than its limits.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("videoPackets");
        // An upper bound and not the exact number: 64 leaves room for a few unread bytes, and 0
        // goes with an error, after which the parser must have emptied its buffer.
        QTest::addColumn<int>("maxBuffered");

        const Bytes sps = hex("6742c01e"), pps = hex("68ce3c80");
        // Gives two packets, a key frame at 0 and an inter frame at 40, so rows that add a bad tag
        // behind it expect 2: what came before the error has been delivered.
        const Stream good = Stream().header().meta(avcMeta).video(0, 1, 7, 0, avcRecord(sps, pps))
                                .nals(0, 1, 7, {hex("65aa")}).nals(40, 2, 7, {hex("41bb")});
        const QByteArray goodBytes = good.q();

        // The 6 bytes cut off are the 4-byte size field and the last 2 bytes of the second
        // picture, which is then held back without an error.
        QTest::newRow("truncated tag waits") << goodBytes.left(goodBytes.size() - 6) << false << 1 << 64;
        {
            Stream s = good;
            // ffffff announces 16777215 bytes and none are sent. The error has to come from the
            // tag header alone, before the parser starts to collect such a tag.
            s.add(hex("09ffffff" "000000" "00" "000000"));
            QTest::newRow("huge DataSize") << s.q() << true << 2 << 0;
        }
        {
            Stream s = good;
            // 800001 is 8388609, one more than 8 MiB.
            s.add(hex("09800001" "000000" "00" "000000"));
            QTest::newRow("DataSize above the tag limit") << s.q() << true << 2 << 0;
        }
        // The length is given because the literal contains zero bytes, at which the text would
        // otherwise end.
        QTest::newRow("wrong signature") << QByteArray("FLX\x01\x05\x00\x00\x00\x09", 9) << true << 0 << 0;
        QTest::newRow("error page") << QByteArray("<html><body>404 Not Found</body></html>") << true << 0 << 0;
        QTest::newRow("garbage body") << QByteArray::fromHex("8b1f08000000ff03d2a4") << true << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
        // These two bytes can still become a valid header, so the parser keeps them and waits,
        // while a wrong letter fails at once.
        QTest::newRow("only the signature") << QByteArray("FL") << false << 0 << 2;
        // The last four bytes of the file header say where the tags begin. An offset of 5 would
        // point into the header itself, which is 9 bytes long.
        QTest::newRow("data offset below 9") << QByteArray::fromHex("464c560105" "00000005" "00000000") << true << 0 << 0;
        QTest::newRow("data offset huge") << QByteArray::fromHex("464c560105" "ffffffff" "00000000") << true << 0 << 0;
        // The offset is 16 and 13 bytes are there, so this is an unfinished header and no error.
        QTest::newRow("data offset beyond the bytes so far waits")
            << QByteArray::fromHex("464c560105" "00000010" "00000000") << false << 0 << 16;
        // ff announces 31 SPS, the first with 4 bytes that are not there. Both pictures still go
        // out: NAL units are held back before a first sequence header, not after an unreadable
        // one.
        QTest::newRow("SPS count beyond the record")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, hex("0142001effff0004"))
                   .nals(0, 1, 7, {hex("65aa")}).nals(40, 2, 7, {hex("41bb")}).q() << false << 2 << 64;
        QTest::newRow("PPS length beyond the record")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, hex("0142001effe100026742" "01ffff"))
                   .nals(0, 1, 7, {hex("65aa")}).nals(40, 2, 7, {hex("41bb")}).q() << false << 2 << 64;
        QTest::newRow("sequence header of one byte")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, hex("01"))
                   .nals(0, 1, 7, {hex("65aa")}).nals(40, 2, 7, {hex("41bb")}).q() << false << 2 << 64;
        // The first key tag claims far more bytes than it has, and the second is shorter than a
        // length field. Since neither gives a packet, no key frame has gone out and the inter
        // frame at 80 is dropped too.
        QTest::newRow("NAL length beyond the tag")
            << Stream().header().meta(avcMeta).video(0, 1, 7, 0, avcRecord(sps, pps))
                   .video(0, 1, 7, 1, hex("ffffffff65aa")).video(40, 1, 7, 1, hex("0000"))
                   .nals(80, 2, 7, {hex("41bb")}).q() << false << 0 << 64;
        QTest::newRow("video tag of one byte, audio tag of one byte")
            << Stream().header().meta({{"videocodecid", MetaValue::num(7)}, {"audiocodecid", MetaValue::num(2)}})
                   .tag(9, 0, hex("17")).tag(8, 0, hex("2f")).tag(9, 0, Bytes()).tag(8, 0, Bytes()).q()
            << false << 0 << 64;
        // Each tag ends at another point: after the string marker, after a name length of 65535,
        // one letter short of "onMetaData", and within the 4-byte entry count.
        QTest::newRow("script tags cut short")
            << Stream().header().tag(18, 0, hex("02")).tag(18, 0, hex("02ffff")).tag(18, 0, hex("02000a6f6e4d657461446174"))
                   .tag(18, 0, bytes(QByteArray::fromHex("02000a") + "onMetaData" + QByteArray::fromHex("08000000"))).q()
            << false << 0 << 64;
        {
            // The parameter sets go before every NAL unit: large sets and many
            // small NAL units must not grow a frame without bound.
            Stream s = Stream().header().meta(avcMeta).video(0, 1, 7, 0, avcRecord(Bytes(60000, 0x67), pps));
            // The 300 units take 1500 bytes in the tag, but with a 60000-byte SPS before each the
            // packet would grow to over 18 million bytes. The limit must therefore apply to what
            // is built and not just to the tag's size.
            s.nals(0, 1, 7, std::vector<Bytes>(300, hex("65")));
            QTest::newRow("frame above the size limit") << s.q() << true << 0 << 0;
        }
    }
    void malformed()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, error);
        QFETCH(int, videoPackets);
        QFETCH(int, maxBuffered);
        for (int chunk : {0, 1, 4096}) {
            // Feeding one byte per call is slow for big streams. The largest row, with its
            // 60000-byte SPS, is still below this bound.
            if (chunk == 1 && stream.size() > 100000)
                continue;
            RecordingClient client;
            FlvTagReader parser(&client);
            if (chunk == 0) {
                parser.dataRecieved(stream, stream.size());
            } else {
                for (int i = 0; i < stream.size(); i += chunk)
                    parser.dataRecieved(stream.mid(i, chunk), qMin(chunk, stream.size() - i));
            }
            QCOMPARE(parser.hasFailed(), error);
            // One report for each failed stream, however many chunks follow the fault in the loop
            // above.
            QCOMPARE(client.errors.size(), error ? 1 : 0);
            QCOMPARE(client.video.size(), videoPackets);
            QVERIFY2(parser.bufferedBytes() <= maxBuffered, qPrintable(QString::number(parser.bufferedBytes())));
            if (error) { // nothing more is taken after an error
                parser.dataRecieved(QByteArray(100, 'x'), 100);
                QCOMPARE(client.errors.size(), 1);
                QCOMPARE(parser.bufferedBytes(), 0);
            }
        }
    }

    // A full video queue loses that frame only; the stream goes on.
    void refusedVideoPacketIsDropped()
    {
        const QByteArray stream = readFixture("h264_only.flv");
        RecordingClient client;
        FlvTagReader parser(&client);
        client.refuseVideo = true;
        // The cut at half the size need not fall between two tags, so the parser may carry part of
        // a tag over to the second call.
        parser.dataRecieved(stream.left(stream.size() / 2), stream.size() / 2);
        QVERIFY(client.video.isEmpty());
        // Handing a packet over is not enough: the flag has to wait until the client accepts one.
        QVERIFY(!parser.isFirstVideoPacketDelivered());
        client.refuseVideo = false;
        parser.dataRecieved(stream.mid(stream.size() / 2), stream.size() - stream.size() / 2);
        QVERIFY(!client.video.isEmpty());
        // The fixture has 50 pictures. Fewer here shows that the refused ones were not kept and
        // sent again.
        QVERIFY(client.video.size() < 50);
        QVERIFY(parser.isFirstVideoPacketDelivered());
    }
};

VANTREL_TEST_CORE_MAIN(TestFlvTagReader)
#include "tst_flvtagreader.moc"
