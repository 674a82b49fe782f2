#pragma once

// How loud the microphone is: the level of one captured block, and the bar
// that shows it (a white outline, filled from the left with a green-to-red
// gradient in proportion to the level).

#include <QByteArray>
#include <QWidget>

class QAudioFormat;

// Peak of the whole frames of `block` in `format`, as a fraction of 4096
// (one eighth of 16-bit full scale) clamped to 1: 0.5 for a peak of 2048.
// Signed samples count by their magnitude, 32-bit float samples scaled by
// 2^31; formats of other sizes or types count as silence.
double microphonePeakLevel(const QByteArray& block, const QAudioFormat& format);

class MicrophoneLevel : public QWidget
{
    Q_OBJECT
public:
    explicit MicrophoneLevel(QWidget* parent = nullptr);

    // A fraction from 0 to 1; repaints.
    void setLevel(double level);
    double getLevel() const { return level; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double level = 0;
};
