#include "framepool.h"

#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace {

// A player that keeps up holds two or three pictures at a time (the one on
// its label, one or two on their way); more idle buffers, left over after the
// GUI thread was held up for a moment, are freed rather than kept (a
// full-size picture is 8 MiB).
constexpr size_t maxIdleBuffers = 4;

} // namespace

struct FramePool::State {
    std::mutex mutex;
    int width = 0; // size of the idle buffers
    int height = 0;
    std::vector<uint8_t*> idle;

    ~State()
    {
        for (uint8_t* buffer : idle)
            av_free(buffer);
    }
};

namespace {

struct Loan {
    std::shared_ptr<FramePool::State> state;
    uint8_t* buffer;
    int width;
    int height;
};

} // namespace

FramePool::FramePool() : state(std::make_shared<State>()) {}

int FramePool::bytesPerLine(int width)
{
    return (width * 4 + 63) & ~63;
}

QImage FramePool::take(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    uint8_t* buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->width != width || state->height != height) {
            for (uint8_t* old : state->idle)
                av_free(old);
            state->idle.clear();
            state->width = width;
            state->height = height;
        }
        if (!state->idle.empty()) {
            buffer = state->idle.back();
            state->idle.pop_back();
        }
    }
    const int stride = bytesPerLine(width);
    if (!buffer)
        buffer = static_cast<uint8_t*>(av_malloc(size_t(stride) * size_t(height)));
    if (!buffer)
        return QImage();
    auto* loan = new Loan{state, buffer, width, height};
    QImage image(
        buffer, width, height, stride, QImage::Format_RGB32,
        [](void* info) {
            auto* l = static_cast<Loan*>(info);
            {
                std::lock_guard<std::mutex> lock(l->state->mutex);
                if (l->state->width == l->width && l->state->height == l->height &&
                    l->state->idle.size() < maxIdleBuffers) {
                    l->state->idle.push_back(l->buffer);
                    l->buffer = nullptr;
                }
            }
            av_free(l->buffer);
            delete l;
        },
        loan);
    if (image.isNull()) {
        av_free(buffer);
        delete loan;
    }
    return image;
}

int FramePool::idleCount() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return int(state->idle.size());
}
