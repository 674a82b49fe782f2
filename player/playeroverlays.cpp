/*
 * Paints the event-zone and face-photo pictures with QPainter and writes snapshots as PNG,
 * reporting failure as a null pixmap or false. The save-file question goes through one replaceable
 * function shared by the whole program.
 */
#include "playeroverlays.h"

#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>

namespace PlayerOverlays {

QPixmap zonePixmap(const QSize& size, const QVector<QPoint>& points)
{
    if (size.isEmpty())
        return QPixmap();
    QPixmap pixmap(size);
    // A new QPixmap has undefined contents, so it is cleared before the outline is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QPen pen(Qt::red, 6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(QPolygon(points));
    painter.end();
    return pixmap;
}

QPixmap facePhoto(const QByteArray& png, const QString& caption)
{
    QImage image;
    if (!image.loadFromData(png, "PNG") || image.isNull())
        return QPixmap();
    // A PNG may decode to an indexed format, which QPainter cannot paint on; this one it can, and
    // it keeps transparency.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setPen(Qt::red);
    painter.drawText(image.rect(), Qt::AlignHCenter | Qt::AlignBottom, caption);
    painter.end();
    return QPixmap::fromImage(image);
}

bool writeSnapshot(const QPixmap& pixmap, const QString& path)
{
    if (pixmap.isNull() || path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Opening has already truncated an earlier file at `path`, so a failed save leaves neither the
    // old picture nor a new one.
    if (!pixmap.save(&file, "PNG")) {
        file.close();
        file.remove();
        return false;
    }
    return true;
}

namespace {
SaveFileNameFunction& saveFileNameFunction()
{
    // Starts empty, so the Qt dialog is used until a function is set.
    static SaveFileNameFunction function;
    return function;
}
} // namespace

void setSaveFileNameFunction(SaveFileNameFunction function)
{
    saveFileNameFunction() = std::move(function);
}

QString askSaveFileName(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter)
{
    if (saveFileNameFunction())
        return saveFileNameFunction()(parent, caption, proposed, filter);
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

} // namespace PlayerOverlays
