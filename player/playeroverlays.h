#pragma once

// Pictures the player puts over its video (event zone, face photo) and the
// snapshot file it writes.

#include <QByteArray>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>

class QWidget;

namespace PlayerOverlays {

// A transparent picture of `size` with the polygon through `points` outlined
// by a red solid pen 6 pixels wide (square caps, bevel joins), not filled.
QPixmap zonePixmap(const QSize& size, const QVector<QPoint>& points);

// The photo of a recognised face: `png` decoded as PNG with `caption` drawn in
// red with the default font, centred at the bottom edge. A null pixmap when
// the bytes are no PNG.
QPixmap facePhoto(const QByteArray& png, const QString& caption);

// Writes `pixmap` as PNG into `path` (created or truncated). False when the
// file cannot be opened or written; a half-written file is removed.
bool writeSnapshot(const QPixmap& pixmap, const QString& path);

// The save-file question of the snapshot: (parent, caption, proposed name,
// filter) -> chosen path, "" when cancelled. Tests replace the modal file
// dialog with their own function; an empty function restores the dialog.
using SaveFileNameFunction =
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)>;
void setSaveFileNameFunction(SaveFileNameFunction function);
QString askSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter);

} // namespace PlayerOverlays
