/*
 * Wraps raw PCM bytes in a WAV header: CreateWavFile() reads the whole source into memory, has
 * wavHeader() build the little-endian header for its size, and writes the two in turn.
 */
#include "wavfile.h"

#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 sampleRate = 8000;
constexpr quint16 channels = 1;
constexpr quint16 bitsPerSample = 16;
constexpr quint16 blockAlign = channels * bitsPerSample / 8;

void appendLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray wavHeader(quint32 dataSize)
{
    QByteArray header;
    header.append("RIFF");
    // The RIFF size leaves out its own 8 bytes of tag and size, so 44 - 8 = 36 are added: 16000
    // data bytes give 16036.
    appendLe32(header, 36 + dataSize);
    header.append("WAVE");
    header.append("fmt ");
    appendLe32(header, 16);
    appendLe16(header, 1);   // PCM
    appendLe16(header, channels);
    appendLe32(header, sampleRate);
    // 8000 samples of 2 bytes make 16000 bytes a second.
    appendLe32(header, sampleRate * blockAlign);
    appendLe16(header, blockAlign);
    appendLe16(header, bitsPerSample);
    header.append("data");
    appendLe32(header, dataSize);
    return header;
}

qint64 CreateWavFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return -1;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -2;
    const QByteArray data = in.readAll();
    const QByteArray header = wavHeader(quint32(data.size()));
    // QFile buffers writes, so a full disk may show only at the flush.
    if (out.write(header) != header.size() || out.write(data) != data.size() || !out.flush())
        return -3;
    return data.size();
}
