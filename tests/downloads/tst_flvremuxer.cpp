/*
 * Runs FLV streams through FlvParser and checks the MP4 files it writes against their sources:
 * frame hashes, frame times, picture sizes and result codes. Streams come from fixture files, from
 * the ffmpeg tool, or are rebuilt tag by tag with flvwriter to plant one chosen oddity. Most tests
 * hand the stream to remux(), which sets the output name, feeds the data, stops the parser and
 * returns its code; tests that need the parser's signals or flags make those calls themselves in
 * the same order. Outputs and generated sources share one temporary folder, so their names must
 * differ between rows unless reuse is intended.
 */
#include "testenv.h"

#include "flvparser.h"
#include "flvwriter.h"
#include "mediacheck.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using flvwriter::Bytes;
using flvwriter::MetaValue;

namespace {

// With VANTREL_FLV_FIXTURES unset the path becomes "/name". Nothing reports that here: readFile()
// then returns an empty array, which the callers' checks have to catch.
QString fixture(const QString& name)
{
    return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name;
}

// A file that cannot be opened and an empty file give the same empty result, so callers test
// isEmpty() before they rely on the content.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes a deep copy, so the result may outlive `b`. The size goes through int, which limits this
// to streams under 2 GiB.
QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); }

// Feeds `stream` to a remuxer in chunks of 1 to `maxChunk` bytes (all at
// once for 0), stops it; its result code.
int remux(const QByteArray& stream, const QString& output, int maxChunk, quint32 seed = 1)
{
    // A fresh parser for each call, so nothing carries over from one stream to the next.
    FlvParser remuxer;
    remuxer.setOutputFileName(output);
    // A fixed seed repeats the same chunk borders on each run, so a failure that depends on where
    // a tag is split can be reproduced.
    QRandomGenerator random(seed);
    int pos = 0;
    while (pos < stream.size()) {
        // bounded() leaves out its upper end, hence the + 1: for 4096 it draws 1 to 4096. The
        // minimum trims the last chunk, so with 300 bytes left and a draw of 1000, n is 300. An
        // empty stream skips the loop and goes straight to onStop().
        const int n = maxChunk > 0 ? std::min(stream.size() - pos, int(random.bounded(1, maxChunk + 1))) : stream.size();
        // The chunk comes in a larger buffer, as a network read may give it.
        remuxer.parseData(stream.mid(pos, n) + QByteArray("junk"), n);
        // Moves on by n alone. The four bytes of "junk" lie beyond the length given to
        // parseData(), and a parser that went by the buffer's size would take them into the
        // stream.
        pos += n;
    }
    // The stop has to come before the code is read, since some failures, such as a stream with no
    // data, have no earlier call in which to show.
    remuxer.onStop();
    return remuxer.resultCode();
}

// An H.265 elementary stream from the ffmpeg tool, 2 s at 25 fps.
QByteArray makeHevc(const QString& path, const QString& size, const QString& params)
{
    // 2 s at 25 fps makes 50 frames, a number the tests count on, and keyint=25 puts a key frame
    // at least once a second. The output is a bare elementary stream with no container, so the
    // frame rate has to be given again when it is wrapped in FLV.
    mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                               "-t", "2", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                               "log-level=error:keyint=25:" + params, "-pix_fmt", "yuv420p", "-f", "hevc", path});
    // If the tool wrote nothing this is empty, and the callers check for that.
    return readFile(path);
}

// The stream's video sequence headers (configuration records), in order.
QList<QByteArray> videoRecords(const QByteArray& flv)
{
    // Picks video tags (type 9) whose second byte is 0, the packet type of a sequence header. The
    // codec in the first byte is not looked at, so H.264 and H.265 streams both work. The 5 bytes
    // skipped are frame type and codec, packet type and a 3-byte composition time; a tag with
    // nothing after them is left out.
    QList<QByteArray> records;
    for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(flv.begin(), flv.end())))
        if (t.type == 9 && t.data.size() > 5 && t.data[1] == 0)
            records << QByteArray(reinterpret_cast<const char*>(t.data.data()) + 5, int(t.data.size()) - 5);
    return records;
}

// `flv` with the SPS and PPS NAL units taken out of its H.264 frames, so that
// its sequence headers alone carry them.
Bytes withoutInBandSets(const Bytes& flv)
{
    // The two flags are audio and video, in that order.
    Bytes out = flvwriter::header(false, true);
    for (flvwriter::Tag t : flvwriter::readTags(flv)) {
        // Only H.264 (codec 7) tags holding NAL units (packet type 1) are rewritten. Sequence
        // headers have packet type 0 and pass unchanged, which is the point: they must remain the
        // one source of the sets.
        if (t.type == 9 && t.data.size() > 5 && (t.data[0] & 0x0f) == 7 && t.data[1] == 1) {
            Bytes data(t.data.begin(), t.data.begin() + 5);
            // Walks units with 4-byte length prefixes. It ends when fewer than 4 bytes remain, and
            // such a remainder is dropped.
            for (size_t q = 5; q + 4 <= t.data.size();) {
                // The length is big-endian and excludes its own 4 bytes: 00 00 00 1a is 26, so the
                // next unit starts at q + 30.
                const size_t length = size_t(t.data[q]) << 24 | size_t(t.data[q + 1]) << 16
                                    | size_t(t.data[q + 2]) << 8 | t.data[q + 3];
                // A length that runs past the tag is clamped to the tag's end, which also ends the
                // loop.
                const size_t end = std::min(t.data.size(), q + 4 + length);
                // The unit type is the low five bits of its first byte: 0x67 gives 7 (SPS) and
                // 0x68 gives 8 (PPS). A unit of length zero has no such byte, so it counts as type
                // 0 and is kept.
                const int type = length > 0 ? t.data[q + 4] & 0x1f : 0;
                // Copies from q and not from q + 4, so a kept unit takes its length prefix along.
                if (type != 7 && type != 8)
                    data.insert(data.end(), t.data.begin() + long(q), t.data.begin() + long(end));
                q = end;
            }
            t.data = data;
        }
        // The tag is built anew from its data, because the old size fields no longer fit once
        // units are taken out. Type and timestamp stay as they were.
        flvwriter::append(out, flvwriter::tag(t.type, t.timestamp, t.data));
    }
    return out;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data" at its end, so
// a new test with rows needs both declared here.
class TestFlvRemuxer : public QObject
{
    Q_OBJECT

private slots:
    void framesAsSource_data();
    void framesAsSource();
    void hevcFramesAsSource_data();
    void hevcFramesAsSource();
    void hevcFixturesPlay_data();
    void hevcFixturesPlay();
    void sizeChange_data();
    void sizeChange();
    void brokenSequenceHeaderIgnored_data();
    void brokenSequenceHeaderIgnored();
    void stoppedHalfwayPlays();
    void droppedWithFileOpen();
    void failures_data();
    void failures();
    void oddMetadata_data();
    void oddMetadata();
    void unsupportedAudioLeftOut_data();
    void unsupportedAudioLeftOut();
    void cutShort_data();
    void cutShort();

private:
    // Lives as long as the test object and is deleted with it. Files made by one row are still
    // there for later rows, which sizeChange() and cutShort() use to encode a source once.
    QTemporaryDir dir;
};

void TestFlvRemuxer::framesAsSource_data()
{
    // Channels and sample rate are strings because they are compared with the text that
    // streamField() returns.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("sampleRate");
    QTest::newRow("ffmpeg H.264 with B-frames, stereo AAC") << "h264_aac.flv" << "aac" << "2" << "44100";
    // An empty codec name stands for a stream without audio. The test then expects no audio track
    // in the output and does not look at the other two columns.
    QTest::newRow("ffmpeg H.264 alone") << "h264_only.flv" << "" << "" << "";
    QTest::newRow("odd size, mono AAC 8 kHz") << "h264_aac_322x242.flv" << "aac" << "1" << "8000";
    QTest::newRow("ffmpeg H.264, MP3") << "h264_mp3.flv" << "mp3" << "2" << "44100";
    // Another muxer: B-frames sharing timestamp 0, metadata in another order.
    QTest::newRow("GStreamer H.264 with B-frames, AAC 48 kHz stereo") << "gst_h264_aac.flv" << "aac" << "2" << "48000";
    QTest::newRow("GStreamer H.264, mono MP3 22050 Hz") << "gst_h264_mp3.flv" << "mp3" << "1" << "22050";
}

void TestFlvRemuxer::framesAsSource()
{
    QFETCH(QString, name);
    QFETCH(QString, audioCodec);
    QFETCH(QString, channels);
    QFETCH(QString, sampleRate);
    const QByteArray source = readFile(fixture(name));
    QVERIFY(!source.isEmpty());
    const QString output = dir.filePath(name + ".mp4");
    // Seeding with the name's hash gives the fixtures different chunk borders, yet the same ones
    // for a fixture each time.
    QCOMPARE(remux(source, output, 4096, qHash(name)), 0);

    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("h264"));
    const QStringList expectedVideo = mediacheck::frameHashes(fixture(name), "v");
    // Without this floor, two empty lists would compare equal and the row would pass with no frame
    // checked.
    QVERIFY(expectedVideo.size() >= 50);
    QByteArray errors;
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors), expectedVideo);
    QVERIFY2(errors.isEmpty(), errors.constData());
    // Composition times kept: B-frames show in their order, at their times.
    QCOMPARE(mediacheck::videoFrameTimesMs(output), mediacheck::videoFrameTimesMs(fixture(name)));

    // Also run for sources without audio: the field then has to be empty, so an audio track that
    // should not exist fails the row.
    QCOMPARE(mediacheck::streamField(output, "a", "codec_name"), audioCodec);
    if (audioCodec.isEmpty())
        return;
    QCOMPARE(mediacheck::streamField(output, "a", "channels"), channels);
    QCOMPARE(mediacheck::streamField(output, "a", "sample_rate"), sampleRate);
    const QStringList expectedAudio = mediacheck::frameHashes(fixture(name), "a");
    QVERIFY(!expectedAudio.isEmpty());
    QCOMPARE(mediacheck::frameHashes(output, "a"), expectedAudio);
}

void TestFlvRemuxer::hevcFramesAsSource_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("encoderParams");
    // The enum travels as an int and is cast back in the test, since a column's type must be known
    // to Qt's meta-type system.
    QTest::addColumn<int>("sets");
    QTest::newRow("parameter sets in the record only")
        << "320x240" << "bframes=0" << int(flvwriter::ParameterSets::RecordOnly);
    // repeat-headers=1 has x265 write the parameter sets again at each key frame, so that there
    // are in-band sets to keep.
    QTest::newRow("odd size, sets in-band too")
        << "322x242" << "bframes=0:repeat-headers=1" << int(flvwriter::ParameterSets::RecordAndInBand);
}

void TestFlvRemuxer::hevcFramesAsSource()
{
    QFETCH(QString, size);
    QFETCH(QString, encoderParams);
    QFETCH(int, sets);
    const QString hevc = dir.filePath("source-" + size + ".hevc");
    const QByteArray annexB = makeHevc(hevc, size, encoderParams);
    QVERIFY(!annexB.isEmpty());
    // section() splits the size at the x: "322x242" gives 322 for the width and 242 for the
    // height.
    const Bytes flv = flvwriter::hevcFlv(Bytes(annexB.begin(), annexB.end()), size.section('x', 0, 0).toInt(),
                                         size.section('x', 1).toInt(), 25, flvwriter::ParameterSets(sets));
    const QString output = dir.filePath("hevc-" + size + ".mp4");
    QCOMPARE(remux(qbytes(flv), output, 4096, 7), 0);
    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("hevc"));
    QCOMPARE(mediacheck::streamField(output, "v", "width"), size.section('x', 0, 0));
    // The expected hashes come from the encoder's own file and not from the FLV made of it, so a
    // fault in hevcFlv() would show here too.
    const QStringList expected = mediacheck::frameHashes(hevc, "v");
    QCOMPARE(expected.size(), 50);
    QCOMPARE(mediacheck::frameHashes(output, "v"), expected);
}

void TestFlvRemuxer::hevcFixturesPlay_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("320x240") << "h265_320x240.flv";
    QTest::newRow("322x242") << "h265_322x242.flv";
    QTest::newRow("record only") << "h265_record_only.flv";
}

void TestFlvRemuxer::hevcFixturesPlay()
{
    QFETCH(QString, name);
    const QString output = dir.filePath(name + ".mp4");
    // An unreadable fixture needs no check of its own: it gives an empty stream, for which the
    // code has to be negative, as the "empty" row of failures() demands.
    QCOMPARE(remux(readFile(fixture(name)), output, 4096, 3), 0);
    QByteArray errors;
    // There is no separate source to compare with here, so the frame count and an empty error
    // output are the whole test.
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors).size(), 50);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestFlvRemuxer::sizeChange_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("inBand");         // the frames carry parameter sets of their own
    QTest::addColumn<int>("rounds");          // the stream played this many times in a row
    QTest::addColumn<bool>("audioAnnounced"); // onMetaData names AAC that never comes
    QTest::addColumn<QString>("firstSize");
    QTest::addColumn<QString>("lastSize");
    QTest::newRow("H.264, 854x480 to 1280x720")
        << "h264" << false << 1 << false << "854x480" << "1280x720";
    QTest::newRow("H.264, sets in-band too") << "h264" << true << 1 << false << "854x480" << "1280x720";
    // Two rounds give the sizes A, B, A, B: three changes and four sequence headers, two of them
    // repeats of earlier ones.
    QTest::newRow("H.264, back to the first size and on again")
        << "h264" << false << 2 << false << "854x480" << "1280x720";
    // The file waits for the audio while the size changes: the first record
    // stays the track's, the frames before the change are held with it.
    QTest::newRow("H.264, change while the file waits for audio")
        << "h264" << false << 2 << true << "854x480" << "1280x720";
    // For H.265 the two sizes are what the test encodes. For H.264 they only state what the
    // fixture's first and last frames must measure.
    QTest::newRow("H.265, 352x288 to 640x360") << "hevc" << false << 1 << false << "352x288" << "640x360";
    QTest::newRow("H.265, back to the first size and on again")
        << "hevc" << false << 2 << false << "352x288" << "640x360";
}

void TestFlvRemuxer::sizeChange()
{
    // A camera changes its picture size mid-stream and sends a new sequence
    // header: the frames after it decode with the new size and content.
    QFETCH(QString, codec);
    QFETCH(bool, inBand);
    QFETCH(int, rounds);
    QFETCH(bool, audioAnnounced);
    QFETCH(QString, firstSize);
    QFETCH(QString, lastSize);
    // One pass of the stream, with the hash and picture size expected for each of its frames. The
    // rounds are put together from these three further down.
    Bytes once;
    QStringList expectedOnce;
    QStringList sizesOnce;
    if (codec == "h264") {
        // GStreamer's x264 puts the parameter sets ahead of each key frame
        // as well: taken out, only the sequence headers tell the new size.
        const QByteArray source = readFile(fixture("gst_size_change.flv"));
        QVERIFY(!source.isEmpty());
        once.assign(source.begin(), source.end());
        if (!inBand)
            once = withoutInBandSets(once);
        // Taken from the untouched fixture in both H.264 cases: removing the in-band sets must not
        // alter a single picture.
        expectedOnce = mediacheck::frameHashes(fixture("gst_size_change.flv"), "v");
        sizesOnce = mediacheck::videoFrameSizes(fixture("gst_size_change.flv"));
    } else {
        for (const QString& size : {firstSize, lastSize}) {
            // Made once for all the rows.
            const QString hevc = dir.filePath("change-" + size + ".hevc");
            // The name holds nothing but the size, so these encoder parameters must stay the same
            // for all rows; a row with others would silently get the older file.
            const QByteArray annexB = QFile::exists(hevc) ? readFile(hevc) : makeHevc(hevc, size, "bframes=0");
            QVERIFY(!annexB.isEmpty());
            const Bytes part = flvwriter::hevcFlv(Bytes(annexB.begin(), annexB.end()), size.section('x', 0, 0).toInt(),
                                                  size.section('x', 1).toInt(), 25, flvwriter::ParameterSets::RecordOnly);
            // The first part is taken as it is, and the second is joined behind it.
            once = once.empty() ? part : flvwriter::join(once, part);
            expectedOnce += mediacheck::frameHashes(hevc, "v");
            // 50 is the 2 s at 25 fps of makeHevc(). An encode with another frame count is caught
            // by the comparison of list sizes below.
            for (int i = 0; i < 50; ++i)
                sizesOnce << size;
        }
    }
    QCOMPARE(expectedOnce.size(), sizesOnce.size());
    QVERIFY(sizesOnce.size() >= 50);
    QCOMPARE(sizesOnce.first(), firstSize);
    QCOMPARE(sizesOnce.last(), lastSize);

    Bytes flv = once;
    QStringList expected = expectedOnce;
    QStringList sizes = sizesOnce;
    // Starts at 1 because `flv` already holds the first round.
    for (int i = 1; i < rounds; ++i) {
        flv = flvwriter::join(flv, once);
        expected += expectedOnce;
        sizes += sizesOnce;
    }
    if (audioAnnounced) {
        // The new header sets the audio flag and the new metadata names codec 10, AAC, but no
        // audio tag is added. The stream's own metadata (type 18) is dropped, so that this
        // announcement is the only one.
        Bytes withMeta = flvwriter::header(true, true);
        flvwriter::append(withMeta, flvwriter::metaDataTag({{"audiocodecid", MetaValue::num(10)}}));
        for (const flvwriter::Tag& t : flvwriter::readTags(flv))
            if (t.type != 18)
                flvwriter::append(withMeta, flvwriter::tag(t.type, t.timestamp, t.data));
        flv = withMeta;
    }
    // Checks the test's own input: two headers a round, so 4 for two rounds. Had joining lost one,
    // the size change would not be tested as meant.
    QCOMPARE(videoRecords(qbytes(flv)).size(), 2 * rounds);

    // The flags come out as 0 or 1, for example change-h264-0-2-1.mp4, so no two rows write the
    // same file.
    const QString output = dir.filePath(QString("change-%1-%2-%3-%4.mp4").arg(codec).arg(inBand).arg(rounds).arg(audioAnnounced));
    QCOMPARE(remux(qbytes(flv), output, 4096, quint32(rounds)), 0);
    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), codec);
    QByteArray errors;
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors), expected);
    QVERIFY2(errors.isEmpty(), errors.constData());
    // Sizes are compared frame by frame, so a change that arrives one frame early or late fails as
    // well.
    QCOMPARE(mediacheck::videoFrameSizes(output), sizes);
}

void TestFlvRemuxer::brokenSequenceHeaderIgnored_data()
{
    // The 1280x720 record of the size change fixture, cut short, ahead of
    // the second key frame of a 320x240 stream.
    const QByteArray record = videoRecords(readFile(fixture("gst_size_change.flv"))).value(1);
    // The record holds five bytes of fields, the SPS count at 5, the SPS length at 6 and 7
    // (big-endian) and the SPS from 8. Bytes 00 1a give 26, so the cut "inside the SPS" keeps 8 +
    // 13 = 21 bytes and "no PPS count" keeps 34. The uchar casts matter where char is signed: a
    // byte from 0x80 up would turn negative.
    const int spsLength = record.size() > 8 ? (uchar(record[6]) << 8 | uchar(record[7])) : 0;
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("fields only") << record.left(5);
    QTest::newRow("inside the SPS") << record.left(8 + spsLength / 2);
    QTest::newRow("no PPS count") << record.left(8 + spsLength);
    QTest::newRow("PPS runs past the end") << record.left(record.size() - 1);
    // The low five bits of byte 5 are the SPS count, so 0xe3 claims three. replace() changes its
    // object in place, hence the copy.
    QTest::newRow("more SPSs than it holds") << QByteArray(record).replace(5, 1, "\xe3");
}

void TestFlvRemuxer::brokenSequenceHeaderIgnored()
{
    QFETCH(QByteArray, record);
    QVERIFY(record.size() >= 5);
    const QByteArray source = readFile(fixture("h264_only.flv"));
    Bytes flv = flvwriter::header(false, true);
    bool inserted = false;
    for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(source.begin(), source.end()))) {
        // The high four bits of the first byte are the frame type, 1 for a key frame: 0x17 >> 4 is
        // 1. Asking for a timestamp above 0 passes over the stream's opening header and first key
        // frame, and `inserted` keeps it to one broken header.
        if (!inserted && t.type == 9 && t.timestamp > 0 && (t.data[0] >> 4) == 1) {
            // Frame type 1, codec 7 and packet type 0 make this a well-formed H.264 sequence
            // header tag; only the record inside it is damaged.
            const Bytes header = flvwriter::videoData(1, 7, 0, Bytes(record.begin(), record.end()));
            flvwriter::append(flv, flvwriter::tag(9, t.timestamp, header));
            inserted = true;
        }
        flvwriter::append(flv, flvwriter::tag(t.type, t.timestamp, t.data));
    }
    // If no key frame matched, the stream would equal the fixture and the comparison below would
    // pass without testing anything.
    QVERIFY(inserted);
    const QString output = dir.filePath(QString("broken-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    QCOMPARE(remux(qbytes(flv), output, 700, 5), 0);
    QByteArray errors;
    // The fixture's own frames are expected in full, those after the broken header included, so
    // the earlier record has to stay in force.
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors), mediacheck::frameHashes(fixture("h264_only.flv"), "v"));
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestFlvRemuxer::stoppedHalfwayPlays()
{
    // A transfer cut off in the middle: what came is a finished file.
    const QByteArray source = readFile(fixture("h264_aac.flv"));
    const QString output = dir.filePath("half.mp4");
    QCOMPARE(remux(source.left(source.size() / 2), output, 1000), 0);
    QByteArray errors;
    const QStringList frames = mediacheck::frameHashes(output, "v", &errors);
    // The lower bound shows that a real part of the stream came through, the upper one that the
    // cut did take frames away.
    QVERIFY2(frames.size() > 10 && frames.size() < 50, qPrintable(QString::number(frames.size())));
    // The output must be an exact beginning of the source, with no frame lost or damaged before
    // the cut.
    QCOMPARE(frames, mediacheck::frameHashes(fixture("h264_aac.flv"), "v").mid(0, frames.size()));
    QVERIFY(!mediacheck::frameHashes(output, "a").isEmpty());
}

void TestFlvRemuxer::droppedWithFileOpen()
{
    // A remuxer that goes without a stop (its download was torn down) still
    // closes its file: what the muxer held in its buffer reaches the disk.
    const QByteArray source = readFile(fixture("h264_aac.flv"));
    const QString output = dir.filePath("dropped.mp4");
    // Held by pointer so that the test can choose when the destructor runs.
    auto remuxer = std::make_unique<FlvParser>();
    remuxer->setOutputFileName(output);
    remuxer->parseData(source.left(source.size() / 2), source.size() / 2);
    // Without an open file at this point, the destructor would have nothing to close and the test
    // would prove nothing.
    QVERIFY(remuxer->isOutputOpen());
    QCOMPARE(remuxer->resultCode(), 0);
    const qint64 before = QFileInfo(output).size();
    // Destroyed without onStop(), so the destructor alone has to finish the file.
    remuxer.reset();
    // A new QFileInfo is made for this because an existing one may return the size it has cached.
    QVERIFY2(QFileInfo(output).size() > before, qPrintable(QString::number(before)));
}

void TestFlvRemuxer::failures_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("output");
    // Everything but video passes, so any metadata tag goes along too and may still describe a
    // video track that never arrives.
    const QByteArray audioOnly = [] {
        // The MP3 fixture's audio tags alone.
        Bytes flv = flvwriter::header(true, false);
        QByteArray source = readFile(fixture("h264_mp3.flv"));
        for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(source.begin(), source.end())))
            if (t.type != 9)
                flvwriter::append(flv, flvwriter::tag(t.type, t.timestamp, t.data));
        return qbytes(flv);
    }();
    const QByteArray good = readFile(fixture("h264_only.flv"));
    QTest::newRow("no video") << audioOnly << "novideo.mp4";
    QTest::newRow("not an FLV stream") << QByteArray("<html>Not found</html>") << "html.mp4";
    QTest::newRow("empty") << QByteArray() << "empty.mp4";
    QTest::newRow("only the header and metadata") << good.left(400) << "header.mp4";
    // The stream is good in this row and the next, so the failure has to come from the output path
    // alone: a folder that does not exist, then an extension that names no known format.
    QTest::newRow("container refuses the header") << good << "no-such-folder/out.mp4";
    QTest::newRow("unknown container") << good << "out.unknownext";
}

void TestFlvRemuxer::failures()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, output);
    const QString path = dir.filePath(output);
    // Any negative code will do; the rows do not pin down which one.
    QVERIFY(remux(stream, path, 100) < 0);
}

void TestFlvRemuxer::oddMetadata_data()
{
    // The body of the metadata tag. An empty one means that the tag is left out altogether.
    QTest::addColumn<QByteArray>("metaData");
    auto meta = [](const flvwriter::MetaData& m) { return qbytes(flvwriter::metaData(m)); };
    QTest::newRow("none") << QByteArray();
    QTest::newRow("string value under width")
        << meta({{"width", MetaValue::str("wide")}, {"videocodecid", MetaValue::num(7)}});
    // 1e12 does not fit a 32-bit int, whose largest value is 2147483647, and converting such a
    // double directly is undefined in C++. Values like these have to be checked before they are
    // used as a size or rate.
    QTest::newRow("fractional and huge numbers")
        << meta({{"width", MetaValue::num(320.5)}, {"height", MetaValue::num(1e12)},
                 {"audiosamplerate", MetaValue::num(-1)}, {"audiocodecid", MetaValue::num(10)}});
    // The metadata names codecs 12 and 2 while the tags carry H.264 and AAC. The frames can only
    // match if the tags are believed over the metadata.
    QTest::newRow("wrong codec ids")
        << meta({{"videocodecid", MetaValue::num(12)}, {"audiocodecid", MetaValue::num(2)}});
    QTest::newRow("cut short") << meta({{"width", MetaValue::num(320)}}).left(30);
    QTest::newRow("no onMetaData name") << QByteArray::fromHex("020004");
}

void TestFlvRemuxer::oddMetadata()
{
    // The fixture's own metadata replaced: the streams still come through.
    QFETCH(QByteArray, metaData);
    const QByteArray source = readFile(fixture("h264_aac.flv"));
    Bytes flv = flvwriter::header(true, true);
    for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(source.begin(), source.end()))) {
        // A tag of type 18 is replaced by the row's body, or dropped if that is empty. Audio and
        // video keep their order and timestamps, so the metadata is the only difference from the
        // fixture.
        if (t.type == 18 && !metaData.isEmpty())
            flvwriter::append(flv, flvwriter::tag(18, 0, Bytes(metaData.begin(), metaData.end())));
        else if (t.type == 18)
            continue;
        else
            flvwriter::append(flv, flvwriter::tag(t.type, t.timestamp, t.data));
    }
    const QString output = dir.filePath(QString("meta-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    QCOMPARE(remux(qbytes(flv), output, 512), 0);
    QCOMPARE(mediacheck::frameHashes(output, "v"), mediacheck::frameHashes(fixture("h264_aac.flv"), "v"));
    QCOMPARE(mediacheck::frameHashes(output, "a"), mediacheck::frameHashes(fixture("h264_aac.flv"), "a"));
}

void TestFlvRemuxer::unsupportedAudioLeftOut_data()
{
    // The high four bits name the sound format: 0xb6 >> 4 is 11 for Speex, 0x72 gives 7 for A-law
    // and 0x82 gives 8 for mu-law.
    QTest::addColumn<int>("soundFlags"); // the audio tags' first byte
    // No MP4 audio of these: never written under MP3's name, never a failure.
    QTest::newRow("Speex") << 0xb6;
    QTest::newRow("G.711 A-law") << 0x72;
    QTest::newRow("G.711 mu-law") << 0x82;
}

void TestFlvRemuxer::unsupportedAudioLeftOut()
{
    QFETCH(int, soundFlags);
    const QByteArray source = readFile(fixture("h264_only.flv"));
    Bytes flv = flvwriter::header(true, true);
    for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(source.begin(), source.end()))) {
        flvwriter::append(flv, flvwriter::tag(t.type, t.timestamp, t.data));
        // An audio tag follows each video tag at the same timestamp. The four bytes behind the
        // flags are filler, as the sound is not meant to be decoded.
        if (t.type == 9)
            flvwriter::append(flv, flvwriter::tag(8, t.timestamp, Bytes{uint8_t(soundFlags), 1, 2, 3, 4}));
    }
    const QString output = dir.filePath(QString("audio-%1.mp4").arg(soundFlags));
    FlvParser remuxer;
    remuxer.setOutputFileName(output);
    // The spy has to be connected before data goes in, or an early signal would be missed. This
    // and endsCutShort() are why remux() is not used here.
    QSignalSpy failed(&remuxer, &FlvParser::failed);
    const QByteArray stream = qbytes(flv);
    remuxer.parseData(stream, stream.size());
    remuxer.onStop();
    QCOMPARE(remuxer.resultCode(), 0);
    QCOMPARE(failed.size(), 0);
    // Leaving the audio out must not make the stream count as incomplete either.
    QVERIFY(!remuxer.endsCutShort());
    QCOMPARE(mediacheck::streamField(output, "a", "codec_name"), QString());
    QCOMPARE(mediacheck::frameHashes(output, "v").size(), 50);
}

void TestFlvRemuxer::cutShort_data()
{
    QTest::addColumn<QString>("name");
    // cutShort() compares these words as text, and one it does not know leaves the stream whole.
    QTest::addColumn<QString>("cut"); // "none", "inside a tag", "at a tag boundary"
    QTest::addColumn<bool>("cutShort");
    // The long fixture announces its duration (the ffmpeg tool writes it);
    // both muxers end every tag with its size field.
    QTest::newRow("ffmpeg, whole") << "long.flv" << "none" << false;
    QTest::newRow("ffmpeg, inside a tag") << "long.flv" << "inside a tag" << true;
    QTest::newRow("ffmpeg, at a tag boundary, short of the duration") << "long.flv" << "at a tag boundary" << true;
    QTest::newRow("GStreamer, whole") << "gst_h264_aac.flv" << "none" << false;
    QTest::newRow("GStreamer, inside a tag") << "gst_h264_aac.flv" << "inside a tag" << true;
    // Without an announced duration a cut between tags cannot be seen.
    QTest::newRow("no duration, at a tag boundary") << "no-duration.flv" << "at a tag boundary" << false;
}

void TestFlvRemuxer::cutShort()
{
    QFETCH(QString, name);
    QFETCH(QString, cut);
    QFETCH(bool, cutShort);
    QString path = fixture(name);
    // These two sources are generated on first use and then shared by the rows that name them; the
    // others are fixtures.
    if (name == "long.flv" || name == "no-duration.flv") {
        path = dir.filePath(name);
        if (!QFile::exists(path)) {
            // 12 s at 10 fps is 120 frames, with a key frame at least every 10. That leaves about
            // 6 s missing after a cut in the middle, well short of the announced duration.
            QStringList args{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=96x64:r=10",
                             "-t", "12", "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"};
            // This flag keeps ffmpeg from writing the duration and file size into the metadata.
            if (name == "no-duration.flv")
                args << "-flvflags" << "no_duration_filesize";
            mediacheck::run("ffmpeg", args << "-f" << "flv" << path);
        }
    }
    const QByteArray source = readFile(path);
    QVERIFY(!source.isEmpty());
    int end = source.size();
    if (cut == "inside a tag") {
        // Half the bytes. The rows rely on the middle of their files not falling between two tags.
        end = source.size() / 2;
    } else if (cut == "at a tag boundary") {
        // Where the tag that holds the middle byte begins (its size field included).
        int at = 13;
        const Bytes bytes(source.begin(), source.end());
        for (const flvwriter::Tag& t : flvwriter::readTags(bytes)) {
            // A tag takes 11 bytes of header, its data and a 4-byte size field: with 100 bytes of
            // data at 13, the next one starts at 128.
            const int next = at + 11 + int(t.data.size()) + 4;
            // Stops with `at` on the start of the tag that would pass the middle, so the cut keeps
            // whole tags only and at most half of the file.
            if (next > source.size() / 2)
                break;
            at = next;
        }
        end = at;
    }
    const QString output = dir.filePath(QString("cut-%1.mp4").arg(QTest::currentDataTag()).replace(' ', '-'));
    FlvParser remuxer;
    remuxer.setOutputFileName(output);
    const QByteArray stream = source.left(end);
    remuxer.parseData(stream, stream.size());
    remuxer.onStop();
    QCOMPARE(remuxer.resultCode(), 0); // what came is a finished file all the same
    // Kept apart from the result code: a stream that was cut still gives code 0, and only this
    // flag tells the two cases apart.
    QCOMPARE(remuxer.endsCutShort(), cutShort);
}

// The moc file is included at the end because the Q_OBJECT class is defined in this source file
// and its generated code needs the full definition.
VANTREL_TEST_CORE_MAIN(TestFlvRemuxer)
#include "tst_flvremuxer.moc"
