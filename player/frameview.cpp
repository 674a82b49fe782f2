#include "frameview.h"

#include "ffmpegthread.h"

FrameView::FrameView(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setMinimumSize(1, 1);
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
