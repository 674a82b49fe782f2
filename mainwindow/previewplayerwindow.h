#pragma once

#include <QDateTime>
#include <QDialog>

class FFmpegPlayer;
class PlayerHost;
struct CameraStream;

// A window of its own that plays one camera from a given moment (live when
// the moment is null) at normal speed, without sound and analytics. Its
// geometry is kept in the application settings.
class PreviewPlayerWindow : public QDialog
{
    Q_OBJECT
public:
    PreviewPlayerWindow(PlayerHost* host, const CameraStream& camera, const QDateTime& from, QWidget* parent);
    ~PreviewPlayerWindow() override;

    FFmpegPlayer* player() const { return previewPlayer; }
    // Keeps the geometry, then closes as a dialog does.
    void done(int result) override;

private:
    FFmpegPlayer* previewPlayer = nullptr;
};
