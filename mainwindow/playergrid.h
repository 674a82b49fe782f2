#pragma once

// The players of one camera page: a cell per place of the page's grid (the
// first cell may span several rows and columns), each with its player. The
// grid gives each cell the stream of its camera, decided once when the
// camera is put there, and opens every such player once when the page is
// shown. The main window's grid, the full-screen pages, the alarm screen and
// the views window are such grids.

#include <QDateTime>
#include <QGridLayout>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

#include "camerastream.h"

class CameraScreen;
class FFmpegPlayer;

class PlayerGrid : public QGridLayout
{
    Q_OBJECT
public:
    struct Cell
    {
        int row;
        int column;
        int rowSpan;
        int columnSpan;
    };
    // The cells of `page` row by row; the cells the first one covers are
    // left out.
    static QList<Cell> cellsOf(const CameraScreen* page);
    // The player of `layout` in layout order (any layout).
    static QList<FFmpegPlayer*> playersOf(const QLayout* layout);

    // Makes the player of a cell.
    using PlayerMaker = std::function<FFmpegPlayer*()>;

    // The grid of `page`, a player in every cell, stretched evenly.
    PlayerGrid(const CameraScreen* page, const PlayerMaker& makePlayer);
    // A plain grid of `rows` x `columns` cells, on the main streams.
    PlayerGrid(int rows, int columns, const PlayerMaker& makePlayer);

    int cellCount() const { return cells.size(); }
    bool isOneCell() const { return cells.size() == 1; }
    // The players in cell order.
    QList<FFmpegPlayer*> players() const;
    FFmpegPlayer* playerAt(int cell) const;
    // A cell's own choice of stream where the operator made none: on a
    // page, the light stream in a small cell of a grid of several, the main
    // stream in a cell that spans or fills the grid.
    bool lightByDefault(int cell) const;

    // Puts the camera of `stream` in `cell` (light or main decided with the
    // operator's choice for the camera), to be opened by openCameras.
    void putCamera(int cell, CameraStream stream, std::optional<bool> operatorChoice);
    // The stream put in `cell`; none for a cell left empty.
    std::optional<CameraStream> cameraOf(int cell) const;
    // Opens the player of every cell with a camera, once, at `at` (null:
    // live) with `speed` and direction; false when the grid went away while
    // a player opened (its portal calls run in local event loops).
    bool openCameras(const QDateTime& at, double speed, bool reverse);

private:
    void build(const PlayerMaker& makePlayer);

    bool isPage = true;
    QList<Cell> cells;
    QList<QPointer<FFmpegPlayer>> cellPlayers;
    QList<std::optional<CameraStream>> cellStreams;
};
