/*
 * Fills a grid with players for the given cameras and drives them from the playback clock shared
 * with the main window. Timeline slots change the clock first; players then follow through its
 * speedChanged and jumped signals, or directly when a pause or a chosen time comes from this
 * window. Opening players can run nested event loops, so code that continues after it checks
 * through QPointer that the window and its players still exist. A camera id of 0 marks an empty
 * cell throughout.
 */
#include "viewswindow.h"

#include "apiclient.h"
#include "ffmpegplayer.h"
#include "mainwindow.h"
#include "playbackclock.h"
#include "playergrid.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

ViewsWindow::ViewsWindow(MainWindow* window, QList<int> cameraIDs, QWidget* parent)
    : QWidget(parent), m_window(window), m_clock(window->playbackClock())
{
    setObjectName("ViewsWindow");
    setStyleSheet("QWidget#ViewsWindow {background-color: #000000;}");
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    setMouseTracking(true);
    installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_playersLayout = createPlayersLayout(cameraIDs);
    layout->addLayout(m_playersLayout);
    m_playersLayout->setObjectName("playersLayout");

    // A lone camera has nothing to be enlarged over, so a double click on it closes the window.
    // With several, a double click toggles between one player and the whole grid, and mouse
    // presses move the selection border.
    const QList<FFmpegPlayer*> all = players();
    if (all.size() == 1) {
        connect(all.first(), QOverload<>::of(&FFmpegPlayer::mouseDoubleClickEvent), this, &QWidget::close);
    } else {
        for (FFmpegPlayer* player : all) {
            connect(player, QOverload<>::of(&FFmpegPlayer::mouseDoubleClickEvent), this, &ViewsWindow::onPlayerDoubleClick);
            connect(player, &FFmpegPlayer::eventFilterSignal, this, &ViewsWindow::playerEventFilter);
        }
    }

    // The players follow the clock's speed, and its chosen times and going
    // live when the main window's grid follows them.
    connect(m_clock, &PlaybackClock::speedChanged, this, [this](double speed, bool applyToPlayers) {
        if (!applyToPlayers)
            return;
        for (FFmpegPlayer* player : players())
            player->setTranslationSpeed(speed);
    });
    // The argument names who announced the jump. timelineDateTimeSelected has already restarted
    // the players when it announces with this window, so reacting to that announcement would open
    // each of them a second time.
    connect(m_clock, &PlaybackClock::jumped, this, [this](QObject* by) {
        if (by != this)
            startPlayers(m_playersLayout, false, false, QDateTime());
    });
    m_clock->startTicking();
}

namespace {

// Rows and columns for `count` cameras.
QPair<int, int> gridSize(int count)
{
    // The smallest listed grid that holds the count: 5 cameras get 3 x 3 with four cells left
    // empty, 17 to 20 get 4 x 5. That last size is also the upper limit.
    if (count == 1)
        return {1, 1};
    if (count <= 4)
        return {2, 2};
    if (count <= 9)
        return {3, 3};
    if (count <= 16)
        return {4, 4};
    return {4, 5};
}

} // namespace

QGridLayout* ViewsWindow::createPlayersLayout(const QList<int>& cameraIDs)
{
    const QPair<int, int> size = gridSize(cameraIDs.size());
    auto* grid = new PlayerGrid(size.first, size.second, [this] {
        auto* player = new FFmpegPlayer(m_window);
        player->close();
        return player;
    });
    grid->setObjectName("archive-players-layout");
    const CameraList list = m_window->getCameras();
    // Cells beyond the camera list are prepared as well: they get an empty stream, whose camera id
    // 0 makes the click handlers and startPlayers pass over them. With 3 cameras in a 2 x 2 grid,
    // cell 3 stops at the continue.
    for (int j = 0; j < grid->cellCount(); ++j) {
        FFmpegPlayer* player = grid->playerAt(j);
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
        grid->putCamera(j, stream, std::nullopt);
    }
    // Opening waits until the loop has set up every cell, as it may run event loops. The null time
    // means live.
    grid->openCameras(QDateTime(), 1.0, false);
    return grid;
}

ViewsWindow::~ViewsWindow()
{
    // A layout item does not own its widget, so both are deleted. takeAt removes the item, which
    // moves the next one to index 0 until none is left.
    while (QLayoutItem* item = m_playersLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QList<FFmpegPlayer*> ViewsWindow::players() const
{
    // Gives an empty list while m_playersLayout is null, which it is until createPlayersLayout has
    // returned.
    QList<FFmpegPlayer*> out;
    for (int i = 0; m_playersLayout && i < m_playersLayout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(m_playersLayout->itemAt(i)->widget()))
            out << player;
    }
    return out;
}

bool ViewsWindow::eventFilter(QObject* watched, QEvent* event)
{
    return QWidget::eventFilter(watched, event);
}

void ViewsWindow::closeEvent(QCloseEvent* event)
{
    emit onClose();
    event->accept();
}

void ViewsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
}

void ViewsWindow::closeLabelClicked(const QString&)
{
    close();
}

void ViewsWindow::startHideToolsTimer()
{
    // Deleting the old timer drops its pending timeout, so the 5 seconds count from the latest
    // call. On the first call the pointer is null and the delete does nothing.
    delete m_toolsTimer;
    m_toolsTimer = new QTimer(this);
    m_toolsTimer->setSingleShot(true);
    connect(m_toolsTimer, &QTimer::timeout, this, &ViewsWindow::onHideToolsTimer);
    m_toolsTimer->start(5000);
    if (m_toolsWidget) {
        m_toolsWidget->move((width() - m_toolsWidget->width()) / 2, 50);
        m_toolsWidget->show();
    }
}

void ViewsWindow::onHideToolsTimer()
{
    if (m_toolsWidget)
        m_toolsWidget->hide();
}

QDateTime ViewsWindow::translationTime() const
{
    return m_clock->position();
}

bool ViewsWindow::isLive() const
{
    return m_clock->live();
}

bool ViewsWindow::isPaused() const
{
    return m_clock->paused();
}

bool ViewsWindow::isReverse() const
{
    return m_clock->reversed();
}

double ViewsWindow::speed() const
{
    return m_clock->speed();
}

QTimer* ViewsWindow::translationTimer() const
{
    return m_clock->positionTimer();
}

void ViewsWindow::translationTimerTimeout()
{
    m_clock->tick();
}

void ViewsWindow::timelineSpeedButtonClicked(double speed)
{
    // No player is touched here: the speedChanged handler in the constructor passes the speed on
    // when the clock asks for it.
    m_clock->chooseSpeed(speed);
}

void ViewsWindow::timelinePauseButtonClicked()
{
    m_clock->setPaused(true);
    for (FFmpegPlayer* player : players())
        player->pause();
}

void ViewsWindow::timelinePlayButtonClicked()
{
    m_clock->setPaused(false);
}

void ViewsWindow::timelineDateTimeSelected(QDateTime datetime, bool reverce)
{
    // A time chosen during a pause is ignored, before the direction or position of the shared
    // clock changes.
    if (m_clock->paused())
        return;
    m_clock->setReverse(reverce);
    // A valid time leaves live mode before the clock moves to it. A null time means live: the
    // clock switches over unless it is live already, in which case the players are simply
    // restarted.
    if (!datetime.isNull()) {
        m_clock->setLive(false);
        m_clock->moveTo(datetime);
    } else if (!m_clock->live()) {
        // The window may be deleted while goLive runs, so self is tested before another member is
        // used; a failed switch leaves the players as they were.
        QPointer<ViewsWindow> self(this);
        if (!m_clock->goLive() || !self)
            return;
    }
    QPointer<ViewsWindow> self(this);
    startPlayers(m_playersLayout, false, false, QDateTime());
    if (self)
        m_clock->announceJump(this);
}

void ViewsWindow::startPlayers(QGridLayout* layout, bool, bool, QDateTime at)
{
    m_clock->setPaused(false);
    // The players are collected before the first one opens, because open may run an event loop in
    // which the layout or its players are destroyed. The QPointers turn null for those that went
    // away.
    QList<QPointer<FFmpegPlayer>> all;
    for (int i = 0; layout && i < layout->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()))
            all.append(player);
    }
    QPointer<ViewsWindow> self(this);
    for (const QPointer<FFmpegPlayer>& player : all) {
        if (!self)
            return;
        if (!player || player->getCameraID() == 0)
            continue;
        // Without a valid time the clock is asked again for each player, so one opened after a
        // slow predecessor gets the clock's answer at that moment.
        player->open(player->getStream(), at.isValid() ? at : m_clock->timeForPlayers(), m_clock->speed(),
                     m_clock->reversed());
    }
}

void ViewsWindow::onPlayerDoubleClick()
{
    // While one player is enlarged, a double click on it restores the grid, whichever camera it
    // shows. Otherwise the sender is kept and its neighbours are hidden, not closed.
    if (m_maximised) {
        for (FFmpegPlayer* player : players())
            player->show();
        m_maximised = nullptr;
        return;
    }
    auto* sender = qobject_cast<FFmpegPlayer*>(QObject::sender());
    if (!sender || sender->getCameraID() == 0)
        return;
    for (FFmpegPlayer* player : players()) {
        if (player != sender)
            player->hide();
    }
    m_maximised = sender;
}

void ViewsWindow::playerEventFilter(QEvent* event)
{
    auto* sender = qobject_cast<FFmpegPlayer*>(QObject::sender());
    if (!event || event->type() != QEvent::MouseButtonPress || !sender || sender->getCameraID() == 0)
        return;
    // Restyles all players, so the border leaves the previously selected one. A press on an empty
    // cell returned earlier and keeps the selection.
    for (FFmpegPlayer* player : players())
        player->setStyleSheet(player == sender ? "QWidget { border: 1px solid #00a86b; }" : "QWidget { border: 0px;}");
}
