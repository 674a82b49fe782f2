#include "frameview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOption>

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
    QRegion rest(event->rect());
    if (!picture.isNull()) {
        // Where the label would put it: aligned in the contents.
        const QRect target = QStyle::alignedRect(layoutDirection(), alignment(),
                                                 picture.size() / picture.devicePixelRatio(), contentsRect());
        painter.drawPixmap(target.topLeft(), picture);
        rest -= target;
        if (rest.isEmpty())
            return;
    }
    // The rest: the background (the style sheet's when one applies: it sets
    // the palette), then what a style sheet draws there (a border).
    for (const QRect& part : rest)
        painter.fillRect(part, palette().brush(backgroundRole()));
    if (testAttribute(Qt::WA_StyledBackground)) {
        // Clipped to the rest: a clip region costs every fill under it, so it
        // is set for this pass only.
        painter.setClipRegion(rest);
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    if (picture.isNull()) {
        // The label's texts and links.
        painter.end();
        QLabel::paintEvent(event);
    }
}
