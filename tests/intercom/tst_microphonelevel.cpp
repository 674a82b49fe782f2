// The microphone level of a captured block in every sample format the input
// may fall back to, and the bar that shows it, drawn off screen.

#include "microphonelevel.h"
#include "testenv.h"

#include <QAudioFormat>
#include <QImage>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// Builds the linear PCM format that a block is declared to have. A test row has to pass the same
// width, sign and byte order here as it uses for its bytes, because nothing ties the two together.
QAudioFormat format(int size, QAudioFormat::SampleType type, QAudioFormat::Endian order = QAudioFormat::LittleEndian,
                    int channels = 1)
{
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(channels);
    f.setSampleSize(size);
    f.setCodec("audio/pcm");
    f.setByteOrder(order);
    f.setSampleType(type);
    return f;
}

// Lays the values out in the requested byte order whatever the host's own order is, so -2048 as
// qint16 becomes 00 F8, or F8 00 when bigEndian is set. Callers name T explicitly, since plain
// literals would deduce int and give four bytes per sample.
template <typename T>
QByteArray samples(std::initializer_list<T> values, bool bigEndian = false)
{
    QByteArray out;
    for (T value : values) {
        char bytes[sizeof(T)];
        if (bigEndian)
            qToBigEndian(value, bytes);
        else
            qToLittleEndian(value, bytes);
        // The length is passed because the bytes are not null-terminated and may contain zeros.
        out.append(bytes, sizeof(T));
    }
    return out;
}

// Each float goes out as its unchanged bit pattern, least significant byte first, so these blocks
// only suit little-endian formats.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray out;
    for (float value : values) {
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        out += samples<quint32>({bits});
    }
    return out;
}

} // namespace

// QtTest runs peak() and bar() once per row of the matching _data slot. No state is kept between
// rows.
class TestMicrophoneLevel : public QObject
{
    Q_OBJECT

private slots:
    // The peak of the whole frames as a fraction of 4096, clamped to 1.
    void peak_data()
    {
        using F = QAudioFormat;
        QTest::addColumn<QAudioFormat>("fmt");
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<double>("level");
        const QAudioFormat s16 = format(16, F::SignedInt);
        QTest::newRow("s16 peak 2048: half") << s16 << samples<qint16>({3, 2048, -100}) << 0.5;
        QTest::newRow("s16 negative peak") << s16 << samples<qint16>({100, -2048}) << 0.5;
        QTest::newRow("s16 peak 20000: full") << s16 << samples<qint16>({20000, 0}) << 1.0;
        // 32768 does not fit in a qint16, so the magnitude has to be taken in a wider type.
        QTest::newRow("s16 -32768: full") << s16 << samples<qint16>({-32768}) << 1.0;
        QTest::newRow("s16 silence") << s16 << samples<qint16>({0, 0, 0, 0}) << 0.0;
        // The bytes are 00 04 7F: one whole sample of 1024, giving 1024 / 4096 = 0.25, and a
        // leftover byte that must not count.
        QTest::newRow("s16 three bytes: one frame") << s16 << samples<qint16>({1024}) + char(0x7F) << 0.25;
        QTest::newRow("s16 one byte: no frame") << s16 << QByteArray(1, char(0x7F)) << 0.0;
        QTest::newRow("empty") << s16 << QByteArray() << 0.0;
        QTest::newRow("s16 big endian") << format(16, F::SignedInt, F::BigEndian) << samples<qint16>({-2048}, true)
                                        << 0.5;
        // A stereo frame is four bytes, so these six hold one frame, 10 and 1024. The peak sits in
        // the second channel, and the 4000 of the incomplete frame is ignored.
        QTest::newRow("s16 stereo: both channels, whole frames")
            << format(16, F::SignedInt, F::LittleEndian, 2) << samples<qint16>({10, 1024, 4000}) << 0.25;
        // Unsigned samples are not re-centred around their midpoint: 1024 counts as 1024, not as
        // its distance from 32768.
        QTest::newRow("u16 as it is") << format(16, F::UnSignedInt) << samples<quint16>({1024, 3}) << 0.25;
        QTest::newRow("u8 as it is") << format(8, F::UnSignedInt) << QByteArray("\x80\x10", 2) << 128.0 / 4096;
        // 0x9C is -100 when signed; read as unsigned it would be 156.
        QTest::newRow("s8 magnitude") << format(8, F::SignedInt) << QByteArray("\x9c\x10", 2) << 100.0 / 4096;
        QTest::newRow("s32 magnitude") << format(32, F::SignedInt) << samples<qint32>({-2048, 7}) << 0.5;
        // Negating this value in 32 bits would overflow.
        QTest::newRow("s32 most negative") << format(32, F::SignedInt)
                                           << samples<qint32>({std::numeric_limits<qint32>::min()}) << 1.0;
        QTest::newRow("s32 big endian") << format(32, F::SignedInt, F::BigEndian) << samples<qint32>({1024}, true)
                                        << 0.25;
        QTest::newRow("u32 as it is") << format(32, F::UnSignedInt) << samples<quint32>({2048}) << 0.5;
        // -2048 / 2^31 is exact in a float, so scaling back gives a magnitude of 2048 and a level
        // of 0.5.
        QTest::newRow("float scaled by 2^31") << format(32, F::Float) << floats({0.0f, -2048.0f / 2147483648.0f})
                                              << 0.5;
        QTest::newRow("float full scale") << format(32, F::Float) << floats({1.0f}) << 1.0;
        // Six non-zero bytes make two whole frames, so the zero comes from the format and not from
        // a lack of data.
        QTest::newRow("24-bit: not read") << format(24, F::SignedInt) << QByteArray(6, char(0x40)) << 0.0;
        QTest::newRow("64-bit float: not read") << format(64, F::Float) << QByteArray(16, char(0x40)) << 0.0;
    }

    void peak()
    {
        QFETCH(QAudioFormat, fmt);
        QFETCH(QByteArray, block);
        QFETCH(double, level);
        QCOMPARE(microphonePeakLevel(block, fmt), level);
    }

    // A white outline; inside it, from the left, a bar of the level's share
    // of the width going from green to red; the rest is the background.
    void bar_data()
    {
        QTest::addColumn<double>("level");
        QTest::addColumn<int>("filled");   // columns of the bar
        QTest::newRow("silence: outline only") << 0.0 << 0;
        // The number is an exclusive right edge: with column 0 belonging to the outline, 73 means
        // that columns 1 to 72 are coloured.
        QTest::newRow("half") << 0.5 << 73;
        QTest::newRow("full") << 1.0 << 147;
    }

    void bar()
    {
        QFETCH(double, level);
        QFETCH(int, filled);
        MicrophoneLevel meter;
        meter.setFixedSize(150, 20);
        meter.setLevel(level);
        QCOMPARE(meter.getLevel(), level);
        // grab() renders the widget without showing it. RGB32 pixels read back as opaque, so they
        // compare directly with qRgb values.
        const QImage image = meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Guards the pixel coordinates below, which hold only if the image is not scaled.
        QCOMPARE(image.size(), QSize(150, 20));
        const QRgb background = meter.palette().color(QPalette::Window).rgb();
        const QRgb white = qRgb(255, 255, 255);
        // On a white background the outline checks would prove nothing.
        QVERIFY(background != white);

        for (int x = 1; x < 149; ++x) {
            QCOMPARE(image.pixel(x, 0), white);
            QCOMPARE(image.pixel(x, 19), white);
        }
        for (int y = 1; y < 19; ++y)
            QCOMPARE(image.pixel(149, y), white);
        for (int y = 1; y < 19; ++y) {
            for (int x = 1; x < 149; ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (x < filled) {
                    QVERIFY2(pixel != background && qBlue(pixel) == 0,
                             qPrintable(QString("no bar at %1,%2").arg(x).arg(y)));
                } else {
                    QVERIFY2(pixel == background, qPrintable(QString("bar at %1,%2").arg(x).arg(y)));
                }
            }
        }
        // With no bar, filled - 1 would be -1, outside the image.
        if (filled > 0) {
            // Green at the left end, red at the right end of a full bar.
            const QRgb left = image.pixel(1, 1);
            QVERIFY(qGreen(left) > 200 && qRed(left) < 50);
            const QRgb right = image.pixel(filled - 1, 18);
            QVERIFY(qRed(right) > qRed(left) && qGreen(right) < qGreen(left));
            // A half bar only has to grow redder towards its right end; strong red is required at
            // full level alone.
            if (level == 1.0)
                QVERIFY(qRed(right) > 200 && qGreen(right) < 50);
        }
    }
};

VANTREL_TEST_MAIN(TestMicrophoneLevel)
#include "tst_microphonelevel.moc"
