#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

// A status picture that a detector copies onto the video: a 42-pixel-high
// plate from the app resources, kept as R, G, B bytes (the frame's byte
// order) with a matrix header over the same pixels, so drawing it costs one
// rectangle copy and no allocation.
class StatusLabel
{
public:
    // Loads `resource` (a ":/images/..." path). A picture that cannot be
    // read leaves an empty label, which draws nothing.
    explicit StatusLabel(const QString& resource);
    StatusLabel(const StatusLabel&) = delete;
    StatusLabel& operator=(const StatusLabel&) = delete;

    int width() const { return mat.cols; }
    int height() const { return mat.rows; }
    const QImage& image() const { return picture; }

    enum class Fit {
        Whole,  // draw only when the whole label lies inside the frame
        Clip,   // draw the part that lies inside the frame
    };
    // Copies the label byte for byte into `frame` (8-bit, three channels)
    // with its top-left corner at (x, y). Never reaches outside the frame;
    // returns whether anything was copied.
    bool drawAt(cv::Mat* frame, int x, int y, Fit fit) const;

private:
    QImage picture;
    cv::Mat mat;
};
