#pragma once

// Picture buffers for the frame delivery, reused instead of allocated per
// frame.
//
// Each picture sent to the player is a QImage (32-bit RGB, the format a
// screen pixmap has, so QPixmap::fromImage takes it over without converting
// or copying) over a buffer of this pool, into which the scaler writes
// directly. The buffer goes back to the pool when the last image or pixmap
// using it is destroyed, on whatever thread that happens (the player keeps
// the last picture on its label, possibly after the stream thread is gone),
// so the pool's state is shared with those pictures and lives as long as
// the last of them.

#include <QImage>

#include <memory>

class FramePool
{
public:
    FramePool();

    // A picture of `width` x `height` whose pixels the caller may overwrite
    // completely (their contents are undefined). Null image when no memory.
    QImage take(int width, int height);

    // Bytes per row of the pictures of a width (aligned for the scaler).
    static int bytesPerLine(int width);

    // Buffers waiting for reuse (for tests).
    int idleCount() const;

    // Shared by the pool and its pictures (defined in framepool.cpp).
    struct State;

private:
    std::shared_ptr<State> state;
};
