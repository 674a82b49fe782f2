/*
 * Turns a grid of integer values into a coloured heat picture. redraw paints each non-zero value
 * as a soft blob on an alpha canvas, then colorize looks the accumulated alpha up in the palette
 * and writes into the caller's picture. Canvas and value grid take their size from the target at
 * construction, so the target must keep its size and 32-bit format afterwards. Changing a value
 * draws nothing by itself.
 */
#include "heatmapper.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

GradientPalette::GradientPalette(int width)
    : image(new QImage(qMax(width, 1), 1, QImage::Format_ARGB32))
    , gradient(0, 0, width, 1)
    , width(width)
{
    image->fill(Qt::transparent);
}

GradientPalette::~GradientPalette()
{
    delete image;
}

void GradientPalette::setColorAt(double position, const QColor& color)
{
    gradient.setColorAt(position, color);
    QPainter painter(image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.fillRect(image->rect(), gradient);
}

QColor GradientPalette::getColorAt(double value) const
{
    // Value 1 is column 0: on a palette 256 wide an alpha of 255 reads column 254.
    if (value - 1 > width)
        return QColor(Qt::color0);
    // Columns before the first entry and past the picture read the nearest
    // one: the ramp is padded like its gradient.
    const int column = std::clamp(int(value - 1), 0, image->width() - 1);
    return QColor(qRgb(qRed(image->pixel(column, 0)), qGreen(image->pixel(column, 0)),
                       qBlue(image->pixel(column, 0))));
}

// ---------------------------------------------------------------- HeatMapper

HeatMapper::HeatMapper(QImage* target, GradientPalette* palette, int radius, int opacity)
    : alphaCanvas(new QImage(target->size(), QImage::Format_ARGB32))
    , target(target)
    , palette(palette)
    , radius(radius)
    , opacity(opacity)
    , width(target->width())
    , height(target->height())
{
    alphaCanvas->fill(qRgba(0, 0, 0, 0));
    counts.fill(0, width * height);
    // colorize writes 32-bit pixels straight into the target's lines.
    if (target->format() != QImage::Format_ARGB32)
        *target = target->convertToFormat(QImage::Format_ARGB32);
}

HeatMapper::~HeatMapper()
{
    delete alphaCanvas;
}

double HeatMapper::addPoint(int x, int y, int value)
{
    if (!inside(x, y))
        return 0;
    setCount(x, y, value);
    // Only a rise here moves the scale: setCount and increase leave maxCount alone, and replacing
    // a large value by a smaller one does not lower it.
    if (value > maxCount)
        maxCount = value;
    return value;
}

int HeatMapper::setCount(int x, int y, int value)
{
    if (!inside(x, y))
        return 0;
    counts[y * width + x] = value;
    return value;
}

int HeatMapper::getCount(int x, int y) const
{
    return inside(x, y) ? counts[y * width + x] : 0;
}

int HeatMapper::increase(int x, int y, int delta)
{
    if (!inside(x, y))
        return 0;
    return counts[y * width + x] += delta;
}

void HeatMapper::redraw()
{
    alphaCanvas->fill(qRgba(0, 0, 0, 0));
    target->fill(qRgba(0, 0, 0, 0));
    // The blobs are all laid down before any colouring, so overlapping alphas build up: 127 over
    // 127 gives about 190, and the palette is read there.
    for (int index = 0; index < counts.size(); ++index) {
        if (counts[index] != 0)
            drawAlpha(index % width, index / width, counts[index], false);
    }
    colorize();
}

void HeatMapper::drawAlpha(int x, int y, int value, bool colorizeNow)
{
    // A value of 5 against a maxCount of 10 gives 127.5, cut to 127. The clamp catches values
    // above maxCount, which setCount and increase allow, and negative ones.
    const int alpha = std::clamp(int(value / maxCount * 255), 0, 255);
    QRadialGradient gradient(x, y, radius);
    gradient.setColorAt(0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    QPainter painter(alphaCanvas);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRect(x - radius, y - radius, 2 * radius, 2 * radius));
    painter.end();
    if (colorizeNow)
        colorize(x, y);
}

void HeatMapper::colorize(int left, int top, int right, int bottom)
{
    left = qMax(left, 0);
    top = qMax(top, 0);
    right = qMin(right, width);
    bottom = qMin(bottom, height);
    if (left >= right || top >= bottom)
        return;
    for (int y = top; y < bottom; ++y) {
        const QRgb* alphas = reinterpret_cast<const QRgb*>(alphaCanvas->constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(target->scanLine(y));
        for (int x = left; x < right; ++x) {
            const int a = qAlpha(alphas[x]);
            // Such pixels keep what the target held, which is why redraw clears the target first.
            if (a == 0)
                continue;
            const QColor colour = palette->getColorAt(a);
            // Opacity caps the alpha and does not scale it: with 150, an alpha of 200 becomes 150
            // and 100 stays 100.
            out[x] = qRgba(colour.red(), colour.green(), colour.blue(), qMin(a, opacity));
        }
    }
}

void HeatMapper::colorize()
{
    colorize(0, 0, width, height);
}

void HeatMapper::colorize(int x, int y)
{
    colorize(x - radius, y - radius, x + radius, y + radius);
}

void HeatMapper::setPalette(GradientPalette* newPalette)
{
    if (newPalette)
        palette = newPalette;
}

void HeatMapper::save(const QString&) {}
