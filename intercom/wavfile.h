#pragma once

// WAV files of the microphone's capture format: 16-bit PCM, mono, 8000 Hz.

#include <QByteArray>
#include <QString>

// The 44-byte RIFF/WAVE header for `dataSize` bytes of that format.
QByteArray wavHeader(quint32 dataSize);

// Writes the header and then the bytes of the raw PCM file `source` to
// `target`. Returns the data size, -1 when the source cannot be opened, -2
// when the target cannot be opened, -3 when the target could not be written
// in full.
qint64 CreateWavFile(const QString& source, const QString& target);
