// The recorder's file functions: the WAV file made from raw PCM (read back
// by ffprobe), and the mu-law file made from PCM against the independent
// reference encoder.

#include "intercomtestsupport.h"
#include "playaudiodialog.h"
#include "testenv.h"
#include "wavfile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray le32(quint32 value)
{
    const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                           char(value >> 24)};
    return QByteArray(bytes, 4);
}

// Every 16-bit sample once, as little-endian PCM.
QByteArray allSamples()
{
    QByteArray pcm;
    for (int sample = -32768; sample <= 32767; ++sample) {
        pcm.append(char(sample & 0xFF));
        pcm.append(char((sample >> 8) & 0xFF));
    }
    return pcm;
}

} // namespace

class TestMicrophoneFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The 44-byte header and the source bytes; ffprobe reads the file as
    // 16-bit PCM, 8000 Hz, mono, of the source's length.
    void wavFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("1000 bytes") << 1000;
        QTest::newRow("2 s") << 32000;
        QTest::newRow("empty") << 0;
    }

    void wavFile()
    {
        QFETCH(int, size);
        QByteArray pcm(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            pcm[i] = char(i * 31 % 251);
        const QString source = dir.filePath("rec.pcm"), target = dir.filePath("rec.wav");
        QVERIFY(writeFile(source, pcm));
        QCOMPARE(CreateWavFile(source, target), qint64(size));
        const QByteArray wav = readFile(target);
        QCOMPARE(wav.size(), 44 + size);
        QCOMPARE(wav.mid(44), pcm);
        const QByteArray header = "RIFF" + le32(36 + size)
                                  + QByteArray::fromHex("57415645666d74201000000001000100401f0000803e000002001000")
                                  + "data" + le32(size);
        QCOMPARE(wav.left(44).toHex(), header.toHex());

        if (size == 0)
            return;
        const QJsonObject stream = intercomtest::firstStream(target);
        QVERIFY(!stream.isEmpty());
        QCOMPARE(stream.value("codec_name").toString(), QString("pcm_s16le"));
        QCOMPARE(stream.value("sample_rate").toString(), QString("8000"));
        QCOMPARE(stream.value("channels").toInt(), 1);
        QCOMPARE(stream.value("duration").toString().toDouble(), size / 16000.0);
    }

    // A source that is missing is not created; a target that cannot be
    // made leaves nothing behind.
    void wavFileRefused()
    {
        const QString missing = dir.filePath("missing.pcm");
        QCOMPARE(CreateWavFile(missing, dir.filePath("a.wav")), qint64(-1));
        QVERIFY(!QFile::exists(missing));
        QVERIFY(!QFile::exists(dir.filePath("a.wav")));
        const QString source = dir.filePath("b.pcm");
        QVERIFY(writeFile(source, QByteArray(1000, 'x')));
        QCOMPARE(CreateWavFile(source, dir.filePath("no/such/folder/b.wav")), qint64(-2));
    }

    // The mu-law file of a PCM file is the reference encoding of its
    // samples (every 16-bit value once, and an odd last byte dropped); the
    // block conversion agrees.
    void ulawFile()
    {
        const QByteArray pcm = allSamples() + char(0x12);
        const QString source = dir.filePath("all.pcm"), target = dir.filePath("all.g711u"),
                      reference = dir.filePath("all.ref");
        QVERIFY(writeFile(source, pcm));
        PlayAudioDialog::convertWavToG711u(source, target);
        QProcess python;
        python.start(VANTREL_PYTHON3, {ULAW_REFERENCE, "--encode", source, reference});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QByteArray expected = readFile(reference);
        QCOMPARE(expected.size(), 65536);
        QVERIFY(readFile(target) == expected);
        QVERIFY(PlayAudioDialog::convertRawToG711u(pcm) == expected);
        QCOMPARE(PlayAudioDialog::convertRawToG711u(pcm.left(4)), expected.mid(0, 2));

        // Nothing is written when either file cannot be opened.
        PlayAudioDialog::convertWavToG711u(dir.filePath("missing.pcm"), dir.filePath("c.g711u"));
        QVERIFY(!QFile::exists(dir.filePath("c.g711u")));
        QVERIFY(!QFile::exists(dir.filePath("missing.pcm")));
    }
};

VANTREL_TEST_MAIN(TestMicrophoneFiles)
#include "tst_microphonefiles.moc"
