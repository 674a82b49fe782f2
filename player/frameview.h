#pragma once

#include <QLabel>
#include <QPointer>

class FFmpegThread;

// A bare video surface: shows the pictures a stream thread delivers,
// acknowledges each one, and keeps the stream's output size equal to its own.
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
