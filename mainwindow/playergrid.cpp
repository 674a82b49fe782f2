/*
 * Lays out one player per cell, either from a page whose first cell may span several others or as
 * a plain grid. The cells, their players and their streams are parallel lists sharing one index,
 * so they must grow together, as build() does. putCamera() only records a stream; nothing plays
 * until openCameras() goes through the cells.
 */
#include "playergrid.h"

#include "camerascreen.h"
#include "ffmpegplayer.h"

namespace {

const QString kOneCellStyle = "QWidget {border: 0px;}";

} // namespace

// Lists the cells row by row, leaving out those the first one covers. A 3 by 3 page with a 2 by 2
// first cell gives six: the large one, then (0,2), (1,2), (2,0), (2,1) and (2,2). A span below 1
// counts as 1, and one larger than the page is cut to it.
QList<PlayerGrid::Cell> PlayerGrid::cellsOf(const CameraScreen* page)
{
    QList<Cell> cells;
    const int rows = page->getRows();
    const int columns = page->getColumns();
    const int rowSpan = qMax(1, page->getFirstRowSpan());
    const int columnSpan = qMax(1, page->getFirstColumnSpan());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (r == 0 && c == 0) {
                cells.append({0, 0, qMin(rowSpan, rows), qMin(columnSpan, columns)});
                continue;
            }
            if (c < columnSpan && r < rowSpan)
                continue;
            cells.append({r, c, 1, 1});
        }
    }
    return cells;
}

QList<FFmpegPlayer*> PlayerGrid::playersOf(const QLayout* layout)
{
    QList<FFmpegPlayer*> players;
    if (!layout)
        return players;
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            players.append(player);
    }
    return players;
}

PlayerGrid::PlayerGrid(const CameraScreen* page, const PlayerMaker& makePlayer)
{
    cells = cellsOf(page);
    build(makePlayer);
    for (int r = 0; r < page->getRows(); ++r)
        setRowStretch(r, 1);
    for (int c = 0; c < page->getColumns(); ++c)
        setColumnStretch(c, 1);
}

// With isPage false, lightByDefault() is false for every cell here.
PlayerGrid::PlayerGrid(int rows, int columns, const PlayerMaker& makePlayer) : isPage(false)
{
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            cells.append({r, c, 1, 1});
    }
    build(makePlayer);
}

void PlayerGrid::build(const PlayerMaker& makePlayer)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    for (int k = 0; k < cells.size(); ++k) {
        const Cell& cell = cells.at(k);
        FFmpegPlayer* player = makePlayer();
        if (isOneCell())
            player->setStyleSheet(kOneCellStyle);
        player->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        addWidget(player, cell.row, cell.column, cell.rowSpan, cell.columnSpan);
        // What the cell plays until a camera is put there, and what a camera
        // put there later by the operator plays unless chosen otherwise.
        player->setIsLightStream(lightByDefault(k));
        // Held through a QPointer, so a player deleted elsewhere reads as null and is skipped by
        // players() and openCameras().
        cellPlayers.append(player);
        cellStreams.append(std::nullopt);
    }
}

QList<FFmpegPlayer*> PlayerGrid::players() const
{
    QList<FFmpegPlayer*> out;
    for (const QPointer<FFmpegPlayer>& player : cellPlayers) {
        if (player)
            out.append(player);
    }
    return out;
}

FFmpegPlayer* PlayerGrid::playerAt(int cell) const
{
    return cellPlayers.value(cell);
}

bool PlayerGrid::lightByDefault(int cell) const
{
    // The index must be valid, as at() does no fallback; putCamera() checks its range before
    // coming here.
    const Cell& c = cells.at(cell);
    return isPage && !isOneCell() && c.rowSpan == 1 && c.columnSpan == 1;
}

void PlayerGrid::putCamera(int cell, CameraStream stream, std::optional<bool> operatorChoice)
{
    if (cell < 0 || cell >= cells.size())
        return;
    stream.isLightStream = stream.playsLightStream(operatorChoice, lightByDefault(cell));
    cellStreams[cell] = stream;
}

std::optional<CameraStream> PlayerGrid::cameraOf(int cell) const
{
    return cellStreams.value(cell);
}

bool PlayerGrid::openCameras(const QDateTime& at, double speed, bool reverse)
{
    QPointer<PlayerGrid> self(this);
    for (int k = 0; k < cells.size(); ++k) {
        // The player and stream are local copies, because the grid and its lists may be gone by
        // the time open() returns; the check of self then ends the loop before it touches them.
        const QPointer<FFmpegPlayer> player = cellPlayers.at(k);
        const std::optional<CameraStream> stream = cellStreams.at(k);
        if (!player || !stream)
            continue;
        // A stream without a positive camera id is only initialised, with the same time and speed.
        if (stream->cameraId <= 0) {
            player->init(*stream, at, speed);
            continue;
        }
        player->open(*stream, at, speed, reverse);
        if (!self)
            return false;
    }
    return true;
}
