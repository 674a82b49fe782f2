#pragma once

// What the stream's frame delivery knows of the analytics drawn over the
// video: a filter that draws on each picture before it is sent to the player.
// It is implemented above the stream library (the player's analytics owner);
// the stream and decoding threads see nothing of its widgets.
//
// Threads: apply() runs on the video decoding thread, outputResized() on the
// GUI thread, both while the stream holds its own stream lock; an
// implementation guards its state with a lock of its own, taken after the
// stream lock.

#include <QSize>

namespace cv {
class Mat;
}

class FrameFilter
{
public:
    virtual ~FrameFilter() = default;

    // Whether apply() draws anything at all; when not, the stream sends its
    // pictures without the RGB24 step.
    virtual bool active() const = 0;
    // Draws on one RGB24 picture (the output window) of presentation time
    // `pts` (the stream's own time base); `videoSize` is the stream's own
    // picture size.
    virtual void apply(cv::Mat& picture, double pts, QSize videoSize) = 0;
    // The stream's output size changes to `size`; returns the size the
    // output takes (the filter may limit it).
    virtual QSize outputResized(QSize size) { return size; }
};
