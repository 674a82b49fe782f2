/*
 * Carries activity reports from JSON to a heat map image. bounded() decodes a report once, add()
 * queues it, draw() picks the latest one due for a frame, take() moves it out for the panel, and
 * render() paints it. The member `shown` links draw() and take(): it holds one waiting record and
 * the latest sizes, while render() works only on what it is passed.
 */
#include "activityoverlay.h"

#include <QJsonValue>
#include <QString>

#include "duequeue.h"
#include "heatmapper.h"

namespace {

// The first `wanted` bytes of the Base64 text (characters outside the
// alphabet skipped): decoded from the part of the text that holds them.
QByteArray decodedPrefix(const QString& text, int wanted)
{
    // Base64 packs 3 bytes into 4 characters, and a started group counts in full: 4 bytes need 8
    // characters, the full 138240 bytes need 184320.
    const int chars = (wanted + 2) / 3 * 4;
    QByteArray bytes = QByteArray::fromBase64(text.leftRef(chars).toLatin1());
    if (bytes.size() < wanted && text.size() > chars)
        bytes = QByteArray::fromBase64(text.toLatin1()); // the text has characters the decoder skips
    // Whole groups can decode to a byte or two more than wanted.
    bytes.truncate(wanted);
    return bytes;
}

} // namespace

ActivityOverlay::Record ActivityOverlay::bounded(const QJsonObject& record)
{
    Record kept;
    kept.pts = record.value("PTS").toDouble(0) / 1000.0;
    kept.hasReport = record.contains("ActivityIndexerEvent");
    const QJsonObject report = record.value("ActivityIndexerEvent").toObject();
    kept.hasActivity = report.contains("Activity");
    if (kept.hasActivity)
        kept.grid = decodedPrefix(report.value("Activity").toString(), maxGridBytes);
    return kept;
}

void ActivityOverlay::add(Record record)
{
    duequeue::push(records, std::move(record), maxRecords);
}

void ActivityOverlay::draw(const cv::Mat* frame, double pts, int videoWidth, int videoHeight)
{
    Record due;
    // If nothing is due, a record not yet taken keeps waiting; a newer due one replaces it. The
    // sizes below change with every call, so a waiting record is rendered at the latest frame's
    // size.
    if (duequeue::takeLatestDue(records, pts, &due)) {
        shown.hasRecord = true;
        shown.record = std::move(due);
    }
    shown.videoWidth = videoWidth;
    shown.videoHeight = videoHeight;
    shown.frameWidth = frame ? frame->cols : 0;
    shown.frameHeight = frame ? frame->rows : 0;
}

ActivityOverlay::Shown ActivityOverlay::take()
{
    Shown taken = std::move(shown);
    // Clears hasRecord so that the same record is not handed out twice. The sizes are put back, so
    // a take() before the next draw() still reports them.
    shown = Shown();
    shown.videoWidth = taken.videoWidth;
    shown.videoHeight = taken.videoHeight;
    shown.frameWidth = taken.frameWidth;
    shown.frameHeight = taken.frameHeight;
    return taken;
}

QImage ActivityOverlay::render(const Shown& shown, GradientPalette* palette)
{
    const int frameW = shown.frameWidth;
    const int frameH = shown.frameHeight;
    QImage image(frameW, frameH, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    HeatMapper mapper(&image, palette, blobRadius, mapOpacity);
    const Record& record = shown.record;
    // Whole blocks only: a 1920 x 1080 video gives 120 x 67 cells. A video smaller than one block
    // either way gives no cells, which the check below turns into a map without points.
    const int gridWidth = shown.videoWidth / blockSize;
    const int gridHeight = shown.videoHeight / blockSize;
    if (record.hasActivity && gridWidth > 0 && gridHeight > 0) {
        const QByteArray& grid = record.grid;
        // Cells are spread over the shown frame, whose size may differ from the video's: 120 cells
        // on a 1280 pixel wide frame are about 10.67 pixels wide each.
        const double cellWidth = double(frameW) / gridWidth;
        const double cellHeight = double(frameH) / gridHeight;
        // The cells the grid holds, no more.
        for (int i = 0; i < gridHeight && qint64(i) * gridWidth < grid.size(); ++i) {
            for (int k = 0; k < gridWidth; ++k) {
                const qint64 index = qint64(i) * gridWidth + k;
                // A short grid may end inside a row: 100 bytes at 120 cells per row fill cells 0
                // to 99 of the first row.
                if (index >= grid.size())
                    break;
                // Signed bytes: only 1 to 127 are activity.
                const int value = static_cast<signed char>(grid[int(index)]);
                if (value > 0)
                    mapper.addPoint(int(k * cellWidth), int(i * cellHeight), value);
            }
        }
    }
    mapper.redraw();
    return image;
}
