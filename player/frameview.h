#pragma once

#include <QLabel>
#include <QPointer>

class FFmpegThread;

// A video surface: a label that paints its picture and the margin around it
// itself, so a new picture costs one copy of the picture and a fill of the
// margin (no background under the picture, no style sheet pass over the
// whole label). Without a picture, or with a style sheet border, it paints as
// a label does (texts and links of the player).
//
// Attached to a stream thread it is also the bare player: it shows the
// pictures the thread delivers, acknowledges each one, and keeps the stream's
// output size equal to its own.
class FrameView : public QLabel
{
    Q_OBJECT
public:
    explicit FrameView(QWidget* parent = nullptr);

    // Connects the stream thread's pictures to this view and sizes its output.
    void attach(FFmpegThread* thread);
    int framesShown() const { return shown; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void onFrame(int cameraId, const QPixmap& pixmap);

    QPointer<FFmpegThread> thread;
    int shown = 0;
};
