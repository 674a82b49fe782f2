#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QString>
#include <QVector>

// A colour ramp rendered into a one-pixel-high picture: entry i is the
// colour at position i / width of the gradient.
class GradientPalette
{
public:
    explicit GradientPalette(int width);
    ~GradientPalette();
    GradientPalette(const GradientPalette&) = delete;
    GradientPalette& operator=(const GradientPalette&) = delete;

    // Adds a stop (position 0 to 1) and repaints the ramp.
    void setColorAt(double position, const QColor& color);
    // The opaque colour of entry trunc(value - 1); Qt::color0 past the end.
    QColor getColorAt(double value) const;
    int getWidth() const { return width; }

private:
    QImage* image;
    QLinearGradient gradient;
    int width;
};

// Turns point values into soft radial blobs of alpha, then colours the
// accumulated alpha through a palette into the target picture.
class HeatMapper
{
public:
    // `target` and `palette` are not owned and must outlive the mapper.
    HeatMapper(QImage* target, GradientPalette* palette, int radius, int opacity);
    virtual ~HeatMapper();
    HeatMapper(const HeatMapper&) = delete;
    HeatMapper& operator=(const HeatMapper&) = delete;

    // Replaces the value of (x, y) on the picture and returns it; 0 and no
    // change for a position outside the picture.
    double addPoint(int x, int y, int value);
    int setCount(int x, int y, int value);
    int getCount(int x, int y) const;
    int increase(int x, int y, int delta);

    // Draws every point afresh and colours the whole target.
    void redraw();
    virtual void drawAlpha(int x, int y, int value, bool colorizeNow);
    virtual void colorize(int left, int top, int right, int bottom);
    void colorize();
    // The square of `radius` around (x, y), clipped to the picture.
    void colorize(int x, int y);

    void setPalette(GradientPalette* newPalette);
    void save(const QString& path);

    double getMaxCount() const { return maxCount; }

private:
    bool inside(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }

    QVector<int> counts;
    QImage* alphaCanvas;
    QImage* target;
    GradientPalette* palette;
    int radius;
    int opacity;
    double maxCount = 1.0;
    int width;
    int height;
};
