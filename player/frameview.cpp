#include "frameview.h"

#include <QPaintEvent>
#include <QPainter>

#include "ffmpegthread.h"

FrameView::FrameView(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setMinimumSize(1, 1);
    // The view paints every pixel of itself (paintEvent), so nothing below
    // it is painted first: a picture of the view's size costs one copy.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void FrameView::attach(FFmpegThread* streamThread)
{
    thread = streamThread;
    connect(streamThread, qOverload<int, QPixmap>(&FFmpegThread::onFrame), this, &FrameView::onFrame);
    streamThread->resize(width(), height(), false);
}

void FrameView::onFrame(int, const QPixmap& pixmap)
{
    // Pictures of a stream thread that has been replaced are dropped.
    if (!thread || sender() != thread)
        return;
    setPixmap(pixmap);
    ++shown;
    thread->decrementOnFrameEmittedSignalsCount();
}

void FrameView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (thread)
        thread->resize(width(), height(), false);
}

void FrameView::paintEvent(QPaintEvent* event)
{
    const QPixmap picture = pixmap(Qt::ReturnByValue);
    QPainter painter(this);
    if (!picture.isNull() && picture.size() / picture.devicePixelRatio() == size()) {
        painter.drawPixmap(0, 0, picture);
        return;
    }
    // Around a smaller picture, or without one: the background, then the
    // label's own painting.
    painter.fillRect(event->rect(), palette().brush(backgroundRole()));
    painter.end();
    QLabel::paintEvent(event);
}
