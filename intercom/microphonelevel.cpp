/*
 * Measures the peak of a captured block and paints a level as a horizontal bar.
 * microphonePeakLevel walks the samples of all channels, has magnitude read each one by the
 * format's size, type and byte order, and scales the largest to 0 to 1. The widget does no
 * measuring: it keeps the last value given to setLevel and draws it at the next paint.
 */
#include "microphonelevel.h"

#include <QAudioFormat>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr double fullScalePeak = 4096;

template <typename T>
T sampleAt(const char* at, QAudioFormat::Endian order)
{
    return order == QAudioFormat::BigEndian ? qFromBigEndian<T>(at) : qFromLittleEndian<T>(at);
}

// The magnitude of one sample, or -1 for a format that is not read.
double magnitude(const char* at, const QAudioFormat& format)
{
    const QAudioFormat::SampleType type = format.sampleType();
    const QAudioFormat::Endian order = format.byteOrder();
    switch (format.sampleSize()) {
    case 8:
        if (type == QAudioFormat::UnSignedInt)
            return uint8_t(*at);
        // Widened before abs, so that -128 gives 128.
        if (type == QAudioFormat::SignedInt)
            return std::abs(int(int8_t(*at)));
        return -1;
    case 16:
        if (type == QAudioFormat::UnSignedInt)
            return sampleAt<quint16>(at, order);
        if (type == QAudioFormat::SignedInt)
            return std::abs(int(sampleAt<qint16>(at, order)));
        return -1;
    case 32:
        if (type == QAudioFormat::UnSignedInt)
            return sampleAt<quint32>(at, order);
        if (type == QAudioFormat::SignedInt)
            return std::abs(double(sampleAt<qint32>(at, order)));
        if (type == QAudioFormat::Float) {
            // The byte order is settled on the integer bits; only then are they copied into a
            // float. Infinity and NaN count as a full bar.
            const quint32 bits = sampleAt<quint32>(at, order);
            float value;
            std::memcpy(&value, &bits, sizeof value);
            return std::isfinite(value) ? std::abs(double(value) * 2147483648.0) : fullScalePeak;
        }
        return -1;
    default:
        return -1;
    }
}

} // namespace

double microphonePeakLevel(const QByteArray& block, const QAudioFormat& format)
{
    const int sampleBytes = format.sampleSize() / 8;
    const int frameBytes = sampleBytes * format.channelCount();
    // Also keeps a format without channels or sample size from dividing by zero below.
    if (sampleBytes <= 0 || frameBytes <= 0)
        return 0;
    // The division drops an incomplete last frame: 10 bytes of 16-bit stereo are 2 frames, so 4
    // samples.
    const int samples = block.size() / frameBytes * format.channelCount();
    double peak = 0;
    for (int i = 0; i < samples; ++i) {
        const double value = magnitude(block.constData() + i * sampleBytes, format);
        // The format is the same for the whole block, so an unreadable one shows at the first
        // sample.
        if (value < 0)
            return 0;
        peak = std::max(peak, value);
    }
    return std::min(peak, fullScalePeak) / fullScalePeak;
}

MicrophoneLevel::MicrophoneLevel(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
}

void MicrophoneLevel::setLevel(double value)
{
    level = value;
    update();
}

void MicrophoneLevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect viewport = painter.viewport();
    // right() is the width less one, and drawRect paints one pixel beyond the size given, so the
    // outline ends on the last pixel.
    const QRect outline(viewport.left(), viewport.top(), viewport.right(), viewport.bottom());
    painter.setPen(Qt::white);
    painter.drawRect(outline);
    if (level == 0)
        return;
    // Spans the whole outline, not the filled part, so a low level stays green and red appears
    // only towards the far end.
    QLinearGradient gradient(outline.topLeft(), outline.bottomRight());
    gradient.setColorAt(0, Qt::green);
    gradient.setColorAt(1, Qt::red);
    // In a viewport 102 pixels wide, level 0.5 fills int(99 * 0.5) = 49 pixels.
    const int width = int((viewport.right() - viewport.left() - 2) * level);
    painter.fillRect(viewport.left(), viewport.top() + 1, width, viewport.bottom() - viewport.top() - 1, gradient);
}
