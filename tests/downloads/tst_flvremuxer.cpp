#include "testenv.h"

#include "flvparser.h"
#include "flvwriter.h"
#include "mediacheck.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using flvwriter::Bytes;
using flvwriter::MetaValue;

namespace {

QString fixture(const QString& name)
{
    return qEnvironmentVariable("VANTREL_FLV_FIXTURES") + "/" + name;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); }

// Feeds `stream` to a remuxer in chunks of 1 to `maxChunk` bytes (all at
// once for 0), stops it; its result code.
int remux(const QByteArray& stream, const QString& output, int maxChunk, quint32 seed = 1)
{
    FlvParser remuxer;
    remuxer.setOutputFileName(output);
    QRandomGenerator random(seed);
    int pos = 0;
    while (pos < stream.size()) {
        const int n = maxChunk > 0 ? std::min(stream.size() - pos, int(random.bounded(1, maxChunk + 1))) : stream.size();
        // The chunk comes in a larger buffer, as a network read may give it.
        remuxer.parseData(stream.mid(pos, n) + QByteArray("junk"), n);
        pos += n;
    }
    remuxer.onStop();
    return remuxer.resultCode();
}

// An H.265 elementary stream from the ffmpeg tool, 2 s at 25 fps.
QByteArray makeHevc(const QString& path, const QString& size, const QString& params)
{
    mediacheck::run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25",
                               "-t", "2", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                               "log-level=error:keyint=25:" + params, "-pix_fmt", "yuv420p", "-f", "hevc", path});
    return readFile(path);
}

} // namespace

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
    void stoppedHalfwayPlays();
    void failures_data();
    void failures();
    void oddMetadata_data();
    void oddMetadata();
    void unsupportedAudioRefused();

private:
    QTemporaryDir dir;
};

void TestFlvRemuxer::framesAsSource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QString>("sampleRate");
    QTest::newRow("ffmpeg H.264 with B-frames, stereo AAC") << "h264_aac.flv" << "aac" << "2" << "44100";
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
    QCOMPARE(remux(source, output, 4096, qHash(name)), 0);

    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("h264"));
    const QStringList expectedVideo = mediacheck::frameHashes(fixture(name), "v");
    QVERIFY(expectedVideo.size() >= 50);
    QByteArray errors;
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors), expectedVideo);
    QVERIFY2(errors.isEmpty(), errors.constData());
    // Composition times kept: B-frames show in their order, at their times.
    QCOMPARE(mediacheck::videoFrameTimesMs(output), mediacheck::videoFrameTimesMs(fixture(name)));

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
    QTest::addColumn<int>("sets");
    QTest::newRow("parameter sets in the record only")
        << "320x240" << "bframes=0" << int(flvwriter::ParameterSets::RecordOnly);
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
    const Bytes flv = flvwriter::hevcFlv(Bytes(annexB.begin(), annexB.end()), size.section('x', 0, 0).toInt(),
                                         size.section('x', 1).toInt(), 25, flvwriter::ParameterSets(sets));
    const QString output = dir.filePath("hevc-" + size + ".mp4");
    QCOMPARE(remux(qbytes(flv), output, 4096, 7), 0);
    QCOMPARE(mediacheck::streamField(output, "v", "codec_name"), QString("hevc"));
    QCOMPARE(mediacheck::streamField(output, "v", "width"), size.section('x', 0, 0));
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
    QCOMPARE(remux(readFile(fixture(name)), output, 4096, 3), 0);
    QByteArray errors;
    QCOMPARE(mediacheck::frameHashes(output, "v", &errors).size(), 50);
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
    QVERIFY2(frames.size() > 10 && frames.size() < 50, qPrintable(QString::number(frames.size())));
    QCOMPARE(frames, mediacheck::frameHashes(fixture("h264_aac.flv"), "v").mid(0, frames.size()));
    QVERIFY(!mediacheck::frameHashes(output, "a").isEmpty());
}

void TestFlvRemuxer::failures_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("output");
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
    QTest::newRow("container refuses the header") << good << "no-such-folder/out.mp4";
    QTest::newRow("unknown container") << good << "out.unknownext";
}

void TestFlvRemuxer::failures()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, output);
    const QString path = dir.filePath(output);
    QVERIFY(remux(stream, path, 100) < 0);
}

void TestFlvRemuxer::oddMetadata_data()
{
    QTest::addColumn<QByteArray>("metaData");
    auto meta = [](const flvwriter::MetaData& m) { return qbytes(flvwriter::metaData(m)); };
    QTest::newRow("none") << QByteArray();
    QTest::newRow("string value under width")
        << meta({{"width", MetaValue::str("wide")}, {"videocodecid", MetaValue::num(7)}});
    QTest::newRow("fractional and huge numbers")
        << meta({{"width", MetaValue::num(320.5)}, {"height", MetaValue::num(1e12)},
                 {"audiosamplerate", MetaValue::num(-1)}, {"audiocodecid", MetaValue::num(10)}});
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

void TestFlvRemuxer::unsupportedAudioRefused()
{
    // Speex (SoundFormat 11) is no MP3: refused, not written under MP3's name.
    const QByteArray source = readFile(fixture("h264_only.flv"));
    Bytes flv = flvwriter::header(true, true);
    for (const flvwriter::Tag& t : flvwriter::readTags(Bytes(source.begin(), source.end()))) {
        flvwriter::append(flv, flvwriter::tag(t.type, t.timestamp, t.data));
        if (t.type == 9)
            flvwriter::append(flv, flvwriter::tag(8, t.timestamp, Bytes{0xb6, 1, 2, 3, 4}));
    }
    const QString output = dir.filePath("speex.mp4");
    FlvParser remuxer;
    remuxer.setOutputFileName(output);
    const QByteArray stream = qbytes(flv);
    remuxer.parseData(stream, stream.size());
    remuxer.onStop();
    QCOMPARE(remuxer.resultCode(), AVERROR_PATCHWELCOME);
    QVERIFY(remuxer.errorText().contains("audio"));
    QCOMPARE(mediacheck::streamField(output, "a", "codec_name"), QString());
    QCOMPARE(mediacheck::frameHashes(output, "v").size(), 50);
}

VANTREL_TEST_CORE_MAIN(TestFlvRemuxer)
#include "tst_flvremuxer.moc"
