// The players grid of a views window.

#include "mainwindow.h"

#include "camerastream.h"
#include "ffmpegplayer.h"

#include <QGridLayout>

namespace {

// Rows and columns for `count` cameras.
QPair<int, int> viewsGridSize(int count)
{
    if (count == 1)
        return {1, 1};
    // Also taken for a count of zero, which gives four empty players.
    if (count <= 4)
        return {2, 2};
    if (count <= 9)
        return {3, 3};
    if (count <= 16)
        return {4, 4};
    // Reached from 17 cameras on: the grid has 20 cells, so 17 cameras leave three without a
    // stream.
    return {4, 5};
}

} // namespace

// Gives every cell a player and fills the cells row by row in the order of the ids: five ids take
// a 3 by 3 grid and leave four players empty. The layout is returned without a parent, so the
// caller has to install or delete it.
QGridLayout* MainWindow::createPlayersLayout(QList<int> cameraIDs)
{
    auto* layout = new QGridLayout;
    layout->setObjectName("archive-players-layout");
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QPair<int, int> size = viewsGridSize(cameraIDs.size());
    const CameraList list = getCameras();
    int j = 0;
    for (int row = 0; row < size.first; ++row) {
        for (int column = 0; column < size.second; ++column, ++j) {
            auto* player = new FFmpegPlayer(this);
            player->close();
            if (size.first * size.second == 1)
                player->setStyleSheet("QWidget {border: 0px;}");
            player->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
            layout->addWidget(player, row, column);
            // Cells past the last id skip open() below, so this empty stream is what they keep.
            player->init(CameraStream(), QDateTime(), 1.0);
            player->setContextMenuPolicy(Qt::NoContextMenu);
            player->hideButtons();
            player->isDropTarget = false;
            if (j >= cameraIDs.size())
                continue;
            // Shown plainly: no devices, sound or analytics of the record.
            CameraStream stream = CameraStream::fromList(list, cameraIDs.at(j));
            stream.devices = QJsonArray();
            stream.isSound = false;
            stream.analytics = QJsonObject();
            player->open(stream, QDateTime(), 1.0, false);
        }
    }
    return layout;
}
