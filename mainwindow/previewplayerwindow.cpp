/*
 * Plays one camera in a dialog that a single player fills. The player opens in the constructor and
 * closes in the destructor, while the window geometry is read from the settings at construction
 * and written back in done().
 */
#include "previewplayerwindow.h"

#include "camerastream.h"
#include "ffmpegplayer.h"
#include "settingkeys.h"

#include <QHBoxLayout>

PreviewPlayerWindow::PreviewPlayerWindow(PlayerHost* host, const CameraStream& camera, const QDateTime& from,
                                         QWidget* parent)
    : QDialog(parent)
{
    setMinimumSize(640, 480);
    setStyleSheet("QDialog {background-color: #000000;}");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(camera.title);

    previewPlayer = new FFmpegPlayer(host);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(previewPlayer);

    previewPlayer->open(camera.bareFullScreen(), from, 1.0, false);

    const QByteArray geometry = settingkeys::previewWindowGeometry.get().toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
}

PreviewPlayerWindow::~PreviewPlayerWindow()
{
    previewPlayer->close();
}

void PreviewPlayerWindow::done(int result)
{
    // Closing from the title bar comes here too, since QDialog turns it into reject().
    settingkeys::previewWindowGeometry.set(saveGeometry());
    QDialog::done(result);
}
