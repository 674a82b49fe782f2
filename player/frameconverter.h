#pragma once

// Turns decoded pictures into the pictures a player shows: the output size
// with its one-time aspect fit, digital zoom with the shown window (the pan)
// held inside the zoomed picture, and the scaler, rebuilt only when the
// source's size or pixel format or the kind of output changes.
//
// Two kinds of output:
//  - Direct: the scaler writes 32-bit RGB straight into a picture of the
//    pool (through the zoomed buffer and one copy of the shown window when
//    zoomed); one conversion per frame.
//  - Rgb24: the whole zoomed picture in 24-bit RGB, for drawing on
//    (detectors, fisheye), then the shown window as a picture.
//
// Not thread-safe; the stream thread uses it under its stream lock. Needs no
// stream: a test feeds it frames of its own.

#include <QImage>
#include <QPoint>
#include <QSize>

#include <functional>

#include "avutil.h"
#include "framepool.h"

class FrameConverter
{
public:
    enum class Output { Direct, Rgb24 };

    // The 24-bit picture of the last Rgb24 conversion: its top-left
    // output-sized part, rows `stride` bytes apart.
    struct Picture {
        uint8_t* data = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;
    };

    // Called at the steps of building the scaler and converting (developer
    // traces of the first picture).
    void setTrace(std::function<void(const char*)> function) { trace = std::move(function); }

    // ---- geometry
    // The output size, zoom and pan; a pan outside the zoomed picture is held
    // at its edge. The scaler is rebuilt at the next frame.
    void setGeometry(int width, int height, double zoom, int panX, int panY);
    // With `keep`, the next scaler fits the output once to the stream's
    // aspect ratio (keeping the smaller side); the fitted size stays.
    void setKeepAspect(bool keep);
    // The pan at `newZoom` that keeps the point (x, y) of the output over the
    // same point of the scene.
    QPoint panForZoom(double newZoom, int x, int y) const;
    double zoom() const { return zoomFactor; }
    int width() const { return outputWidth; }
    int height() const { return outputHeight; }
    QPoint pan() const { return QPoint(panX, panY); }

    // ---- conversion
    // Readies the scaler for `frame` and `output`; `streamSize` is what a
    // pending aspect fit uses. False: nothing to convert into (no output size
    // yet, an empty frame, no memory).
    bool prepare(const AVFrame* frame, Output output, QSize streamSize);
    // Direct: the shown window as a 32-bit picture of the output size; null
    // when scaling failed or no memory.
    QImage convertDirect(const AVFrame* frame);
    // Rgb24: scales the whole zoomed picture; false when scaling failed.
    bool convertRgb24(const AVFrame* frame);
    Picture rgb24Picture() const;
    // After convertRgb24: the shown window, as a 32-bit picture of its own.
    QImage rgb24Window() const;

    // Drops the scaler and its buffer (the pool keeps its pictures).
    void reset();

    const FramePool& pool() const { return framePool; }

private:
    // Holds the pan inside the zoomed picture of the current output size.
    void clampPan(int x, int y);
    void traceStep(const char* text) const
    {
        if (trace)
            trace(text);
    }

    std::function<void(const char*)> trace;
    av::SwsPtr scaler;
    Output scalerOutput = Output::Direct;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceFormat = -1;
    // The whole zoomed picture (null for a direct picture at zoom 1.0).
    av::BufferPtr buffer;
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    FramePool framePool;
    int outputWidth = 0;
    int outputHeight = 0;
    bool keepAspect = false;
    bool aspectFitPending = false;
    double zoomFactor = 1.0;
    int panX = 0;
    int panY = 0;
};
