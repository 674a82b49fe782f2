#include "frameconverter.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

void FrameConverter::setGeometry(int width, int height, double zoom, int x, int y)
{
    zoomFactor = zoom;
    outputWidth = width;
    outputHeight = height;
    clampPan(x, y);
    reset();
}

void FrameConverter::clampPan(int x, int y)
{
    // 0 .. (zoomed size - shown size) along one axis.
    const auto clamp = [this](int value, int size) {
        if (value < 0)
            return 0;
        if (value + size > zoomFactor * size)
            return int(zoomFactor * size - size);
        return value;
    };
    panX = clamp(x, outputWidth);
    panY = clamp(y, outputHeight);
}

void FrameConverter::setKeepAspect(bool keep)
{
    keepAspect = keep;
    aspectFitPending = true;
}

QPoint FrameConverter::panForZoom(double newZoom, int x, int y) const
{
    if (outputWidth == 0 || outputHeight == 0 || zoomFactor == 0)
        return QPoint(0, 0);
    return QPoint(int((panX + x) * (outputWidth * newZoom) / (outputWidth * zoomFactor)) - x,
                  int((panY + y) * (outputHeight * newZoom) / (outputHeight * zoomFactor)) - y);
}

void FrameConverter::reset()
{
    scaler.reset();
    buffer.reset();
}

bool FrameConverter::prepare(const AVFrame* frame, Output output, QSize streamSize)
{
    // A picture of another size or pixel format than the scaler was built
    // for, or another output: build it again for this one.
    if (scaler && (frame->width != sourceWidth || frame->height != sourceHeight || frame->format != sourceFormat ||
                   output != scalerOutput))
        reset();
    if (scaler)
        return true;
    if (outputWidth == 0 || outputHeight == 0 || frame->width <= 0 || frame->height <= 0)
        return false;

    traceStep(": start create sws ctx");
    if (keepAspect && aspectFitPending && streamSize.width() != 0 && streamSize.height() != 0) {
        const double r = double(streamSize.width()) / streamSize.height();
        if (r > double(outputWidth) / outputHeight)
            outputHeight = int(outputWidth / r);
        else
            outputWidth = int(r * outputHeight);
        // A pan given for the larger box (zoomed before the first picture)
        // would put the window past the zoomed picture.
        clampPan(panX, panY);
    }
    aspectFitPending = false;
    const int scaledWidth = int(outputWidth * zoomFactor);
    const int scaledHeight = int(outputHeight * zoomFactor);
    const bool direct = output == Output::Direct;
    scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), scaledWidth, scaledHeight,
                                direct ? AV_PIX_FMT_RGB32 : AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr,
                                nullptr));
    scalerOutput = output;
    // A direct picture at zoom 1.0 needs no intermediate buffer.
    const bool intermediate = !direct || scaledWidth != outputWidth || scaledHeight != outputHeight;
    if (scaler && intermediate) {
        // Rows of 4 bytes a pixel for either output.
        const int size = av_image_get_buffer_size(AV_PIX_FMT_RGBA, scaledWidth, scaledHeight, 1);
        buffer.reset(size > 0 ? static_cast<uint8_t*>(av_malloc(size_t(size))) : nullptr);
        if (!buffer)
            scaler.reset();
        else
            av_image_fill_arrays(planes, strides, buffer.get(), AV_PIX_FMT_RGBA, scaledWidth, scaledHeight, 1);
    }
    if (scaler) {
        sourceWidth = frame->width;
        sourceHeight = frame->height;
        sourceFormat = frame->format;
    }
    traceStep(": end create sws ctx");
    return scaler != nullptr;
}

QImage FrameConverter::convertDirect(const AVFrame* frame)
{
    if (!scaler || scalerOutput != Output::Direct)
        return QImage();
    QImage image = framePool.take(outputWidth, outputHeight);
    if (image.isNull())
        return QImage();
    traceStep(": befare scale");
    int n = 0;
    if (!buffer) {
        uint8_t* const target[4] = {image.bits(), nullptr, nullptr, nullptr};
        const int targetStrides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, target, targetStrides);
    } else {
        // Zoomed: the whole scaled picture, then its shown window.
        n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (n > 0) {
            const int stride = strides[0];
            const uint8_t* window = buffer.get() + size_t(panY) * size_t(stride) + size_t(panX) * 4;
            for (int row = 0; row < outputHeight; ++row)
                memcpy(image.scanLine(row), window + size_t(row) * size_t(stride), size_t(outputWidth) * 4);
        }
    }
    traceStep(": after scale");
    if (n <= 0)
        return QImage();
    return image;
}

bool FrameConverter::convertRgb24(const AVFrame* frame)
{
    if (!scaler || scalerOutput != Output::Rgb24)
        return false;
    traceStep(": befare scale");
    const int n = sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    traceStep(": after scale");
    return n > 0;
}

FrameConverter::Picture FrameConverter::rgb24Picture() const
{
    return Picture{buffer.get(), outputWidth, outputHeight, strides[0]};
}

QImage FrameConverter::rgb24Window() const
{
    // The shown window read straight from the buffer; the conversion to the
    // pixmap's own format is the one copy a frame gets (always a new buffer,
    // as the formats differ).
    if (!buffer)
        return QImage();
    const int stride = strides[0];
    const uchar* window = buffer.get() + size_t(panY) * size_t(stride) + size_t(panX) * 3;
    const QImage image(window, outputWidth, outputHeight, stride, QImage::Format_RGB888);
    return image.convertToFormat(QImage::Format_RGB32);
}
