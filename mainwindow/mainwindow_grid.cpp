// The players grid of the current page, the single-camera view, camera
// replacement, the grid preset menu and the playback clock that moves every
// player of the grid between live and archive.

#include "mainwindow.h"

#include "apiclient.h"
#include "archivepanel.h"
#include "camerascreen.h"
#include "constants.h"
#include "ffmpegplayer.h"
#include "helper.h"
#include "playbackclock.h"
#include "playergrid.h"
#include "settingkeys.h"
#include "timemeter.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>

namespace {

// Builds the players of a camera page and keeps them in step with the playback clock. A rebuild
// retires the old players, has PlayerGrid make new ones through createFFmpegPlayer, puts cameras
// into the cells and opens them with the clock's time, speed and direction. Seeking, pausing and
// going live change the clock first, and startPlayers then reopens the existing players from it;
// connectClock carries the clock's signals to the archive panel. Opening a player can run a nested
// event loop, so the window, and often the players, are held in QPointer and checked again
// afterwards.
const QString kGridButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px;} "
                                 "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}";

// The grid presets of the preset button's menu: icon, caption, columns,
// rows and, for a spanning first cell, its column and row span.
const QStringList kGridPresets = {
    "[\":/images/4x4_3x3.png\", \"1 камера и 7 камер\", 4, 4, 3, 3]",
    "[\":/images/1x2.png\", \"Сетка: 1 x 2 камер\", 1, 2]",
    "[\":/images/5x4.png\", \"Сетка: 5 x 4 камер\", 5, 4]",
    "[\":/images/5x5.png\", \"Сетка: 5 x 5 камер\", 5, 5]",
    "[\":/images/6x5.png\", \"Сетка: 6 x 5 камер\", 6, 5]",
    "[\":/images/6x6.png\", \"Сетка: 6 x 6 камер\", 6, 6]",
    "[\":/images/6x6.png\", \"Сетка: 7 x 7 камер\", 7, 7]",
    "[\":/images/6x6.png\", \"Сетка: 8 x 5 камер\", 8, 5]",
    "[\":/images/6x6.png\", \"Сетка: 8 x 8 камер\", 8, 8]",
};

// An empty cell's player: no camera, shown as on a full-screen page.
CameraStream idleStream()
{
    CameraStream stream;
    stream.isFullscreen = true;
    return stream;
}

// `stream` without its title-bar controls: no split screen, PTZ, device
// calls or sound.
CameraStream withoutControls(CameraStream stream)
{
    // The parameter is a copy, so the caller's stream keeps its own controls.
    stream.isMultiScreen = false;
    stream.isPTZ = false;
    stream.devices = QJsonArray();
    stream.isSound = false;
    return stream;
}

// Counts the cells of the page, not the players on show, so the answer is right even while the
// grid is still being made, as in createFFmpegPlayer.
bool isOneCellPage()
{
    return PlayerGrid::cellsOf(CameraScreen::getCurrent()).size() == 1;
}

} // namespace

// --- players grid ------------------------------------------------------------------------------

QList<FFmpegPlayer*> MainWindow::gridPlayers() const
{
    // Read from the installed layout on each call and not cached: a list taken before players are
    // opened may be out of date afterwards.
    return PlayerGrid::playersOf(playersArea ? playersArea->layout() : nullptr);
}

// The player's stream with the light stream decided anew from two inputs: the choice stored for
// this camera under the checked grid button, which may be absent, and what the player uses now.
// The player must not be null.
CameraStream MainWindow::gridStream(const FFmpegPlayer* player) const
{
    CameraStream stream = player->getStream();
    stream.isLightStream = stream.playsLightStream(lightStreamChoice(stream.cameraId), player->getIsLightStream());
    return stream;
}

FFmpegPlayer* MainWindow::createFFmpegPlayer(bool isFullscreen)
{
    TimeMeter meter;
    auto* player = new FFmpegPlayer(this);
    // These two properties outlive the call: a double click makes the page named here current
    // again, and replaceCamera uses them to find the full-screen page the player belongs to.
    player->setProperty("screenIndex", CameraScreen::getCurrentIndex());
    player->setProperty("isFullscreen", isFullscreen);
    connect(player, &FFmpegPlayer::dateTimeSelected, this, &MainWindow::playerDateTimeSelected);
    // The empty QOverload picks the signal without arguments; the name alone would be ambiguous
    // with the event handler that takes a mouse event.
    connect(player, QOverload<>::of(&FFmpegPlayer::mouseDoubleClickEvent), this,
            &MainWindow::playerMouseDoubleClickEvent);
    connect(player, &FFmpegPlayer::connectionLost, this, &MainWindow::playerConnectionLost);
    if (!isFullscreen) {
        connect(player, &FFmpegPlayer::fullscreenButtonClicked, this, &MainWindow::playerFullscreenButtonClicked);
        connect(player, &FFmpegPlayer::addButtonClicked, this, &MainWindow::addButtonClicked);
        // The end of a recording asks the panel for the next event. That is connected for a
        // one-cell page only, so that several cells do not each ask for it.
        if (isOneCellPage())
            connect(player, &FFmpegPlayer::onFinished, this, &MainWindow::playerFinished);
    }
    qDebug().noquote() << "createFFmpegPlayer" << meter.log_delta();
    return player;
}

// Makes the grid, fills its cells and opens the cameras, but does not install the layout: that is
// left to the caller. The window may be destroyed while the cameras open, so a caller checks that
// it still exists before using the result.
QGridLayout* MainWindow::createPlayersLayout(bool isFullscreen)
{
    TimeMeter meter;
    CameraScreen* screen = CameraScreen::getCurrent();
    auto* grid = new PlayerGrid(screen, [this, isFullscreen] { return createFFmpegPlayer(isFullscreen); });
    grid->setObjectName("players-layout");
    qDebug().noquote() << "players made" << meter.log_delta();

    // The page's cameras from its first one, a cell each; the cells past the
    // camera list stay empty.
    const int first = screen->getFirstCameraIndex();
    for (int k = 0; k < grid->cellCount(); ++k) {
        if (k >= cameras.size()) {
            if (isFullscreen)
                grid->playerAt(k)->init(idleStream());
            continue;
        }
        // Cell k shows camera first + k. With first = 8 and 10 cameras, cells 0 and 1 get cameras
        // 8 and 9, while cell 2 would need index 10 and gets none.
        const int i = first + k;
        if (i < 0 || i >= cameras.size())
            continue;
        CameraStream stream = CameraStream::fromRecord(cameras.at(i));
        stream.isMultiScreen = !grid->isOneCell();
        if (isFullscreen)
            stream = withoutControls(stream);
        // Set after withoutControls, which leaves this flag as it was.
        stream.isFullscreen = isFullscreen;
        grid->putCamera(k, stream, lightStreamChoice(stream.cameraId));
    }
    qDebug().noquote() << "cameras put" << meter.log_delta();

    // A new grid starts at speed 1 and unpaused. The false keeps the speed from being sent to the
    // players of the installed grid; the new ones receive it in openCameras.
    clock->setSpeed(1, false);
    clock->setPaused(false);
    QPointer<MainWindow> self(this);
    grid->openCameras(clock->timeForPlayers(), clock->speed(), clock->reversed());
    if (self)
        followSensorCamera(grid);
    qDebug().noquote() << "createPlayersLayout" << meter.log_delta();
    return grid;
}

// Puts and opens no cameras, unlike createPlayersLayout: each player is initialised with an idle
// stream. The clock still goes back to speed 1 and out of pause.
QGridLayout* MainWindow::createPlayersLayoutForWarningScreen()
{
    // Idle event players, one per cell; the alarm screen connects them and
    // fills them as events arrive.
    auto* grid = new PlayerGrid(CameraScreen::getCurrent(), [this] {
        auto* player = new FFmpegPlayer(this);
        player->setEventPlayer(true, 0);
        player->updateTimer(3000);
        player->close();
        return player;
    });
    grid->setObjectName("warning-players-layout");
    for (FFmpegPlayer* player : grid->players())
        player->init(idleStream());
    // The players draw their reconnect jitter from the process's generator.
    std::srand(unsigned(QDateTime::currentSecsSinceEpoch()));
    qDebug().noquote() << "cameras=" << QJsonDocument(cameras.records()).toJson(QJsonDocument::Compact);

    clock->setSpeed(1, false);
    clock->setPaused(false);
    followSensorCamera(grid);
    return grid;
}

namespace {

// Takes the players out of a grid: each is closed at once (its stream
// thread stops), cut off from the window and deleted once control is back
// in the event loop, since the request may come from one of its own signals.
void retirePlayers(QLayout* layout, QObject* window)
{
    // Each take shifts the remaining items down, so index 0 is the next one until the layout is
    // empty. A taken item belongs to the caller, and deleting it does not delete its widget; hence
    // the separate handling of the two.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (auto* player = qobject_cast<FFmpegPlayer*>(widget)) {
                // Cut off before retiring, so that a signal sent while the player closes no longer
                // reaches the window's slots.
                QObject::disconnect(player, nullptr, window, nullptr);
                player->retire();
            }
            // deleteLater leaves the widget alive until the event loop runs again; hidden, it does
            // not stay on the screen meanwhile.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // A widget accepts a new layout only when it has none, so the old one must be gone before
    // reloadPlayersWidget installs the next.
    delete layout;
}

} // namespace

void MainWindow::reloadPlayersWidget()
{
    qDebug() << "reloadPlayersWidget: start";
    // The old players are closed before the new ones are made, so two grids do not stream side by
    // side.
    if (QLayout* layout = playersArea->layout())
        retirePlayers(layout, this);
    QPointer<MainWindow> self(this);
    QGridLayout* layout = createPlayersLayout(false);
    if (!self)
        return;
    // Opening the cameras may have let a second reload run to its end inside this one. The grid
    // already installed is the later request and stays; the one made here is taken apart.
    if (playersArea->layout()) {
        // A newer grid was installed while this one was being started.
        retirePlayers(layout, this);
        return;
    }
    playersArea->setLayout(layout);
}

// Reopens the players already in the layout; cells and cameras stay as they are. A valid `at`
// takes the place of the clock's time for each player, otherwise the clock is asked. With
// resetSpeed false the clock's present speed is kept.
void MainWindow::startPlayers(QLayout* layout, bool isFullscreen, bool resetSpeed, QDateTime at)
{
    if (resetSpeed)
        clock->setSpeed(1, false);
    // Done before the check for an empty layout, so the clock leaves its pause even when there is
    // nothing to start.
    clock->setPaused(false);
    if (!layout || layout->count() == 0)
        return;

    // The loop works on guarded pointers taken beforehand, since an open may let the grid be
    // rebuilt and its players deleted before their turn comes.
    QList<QPointer<FFmpegPlayer>> players;
    for (FFmpegPlayer* player : PlayerGrid::playersOf(layout))
        players.append(player);
    QPointer<MainWindow> self(this);
    for (const QPointer<FFmpegPlayer>& player : players) {
        if (!self)
            return;
        // A retired player lives on until its deferred deletion, so a live pointer is not enough.
        // A camera id of 0 or less marks an empty cell.
        if (!player || player->isRetired() || player->getCameraID() <= 0)
            continue;
        CameraStream stream = gridStream(player);
        if (isFullscreen)
            stream = withoutControls(stream);
        stream.isFullscreen = isFullscreen;
        player->open(stream, at.isValid() ? at : clock->timeForPlayers(), clock->speed(), clock->reversed());
    }
    if (self)
        followSensorCamera(layout);
}

// With `pause` false only the streams are closed and the clock is left alone. With true the clock
// is also paused and taken off live.
void MainWindow::pausePlayers(bool pause)
{
    if (pause)
        clock->setPaused(true);
    for (FFmpegPlayer* player : gridPlayers())
        player->close();
    if (pause) {
        // The clock is put at its own present position after leaving live. The play button later
        // reopens the players at the time this clock gives.
        clock->setLive(false);
        clock->moveTo(clock->position());
    }
}

void MainWindow::replaceCamera(FFmpegPlayer* player, int cameraID, QString name)
{
    // Sent even for a null player, before the checks below.
    emit cameraReplaceRequested(player, cameraID, name);
    if (!player)
        return;
    const bool playerFullscreen = player->property("isFullscreen").toBool();
    // With a single cell there is nothing to exchange: the camera's sidebar button is clicked
    // instead and does the switch. sidebarButton also builds entries still waiting, so a button
    // far down the list is found.
    if (!playerFullscreen && isOneCellPage()) {
        QPushButton* button = sidebarButton([cameraID](const QPushButton* b) {
            return b->property("cameraid").isValid() && b->property("cameraid").toInt() == cameraID;
        });
        if (button)
            button->animateClick(100);
        return;
    }

    // Read before the player is closed and given its new camera, as the partner cell needs the old
    // id and title.
    const int oldID = player->getCameraID();
    const QString oldTitle = player->getTitle();
    QLayout* restart = playersArea ? playersArea->layout() : nullptr;
    player->close();

    const CameraList all = getCameras();
    auto initWith = [&](FFmpegPlayer* target, int id, const QString& title) {
        // The stream is built from the camera list, while the multi-screen and full-screen flags
        // come from the target, because they belong to the cell and not to the camera.
        CameraStream stream = CameraStream::fromList(all, id);
        stream.title = title;
        stream.isLightStream = stream.playsLightStream(lightStreamChoice(id), target->getIsLightStream());
        stream.isMultiScreen = target->getIsMultiScreen();
        stream.isFullscreen = target->property("isFullscreen").toBool();
        target->init(stream, clock->timeForPlayers(), clock->speed());
    };
    // A camera already on show trades places instead of appearing twice. With camera 5 in this
    // cell and 7 in another, choosing 7 here gives 5 to the other cell. When the ids are equal
    // there is no trade.
    if (oldID != cameraID) {
        for (FFmpegPlayer* partner : gridPlayers()) {
            if (partner != player && partner->getCameraID() == cameraID) {
                partner->close();
                initWith(partner, oldID, oldTitle);
                break;
            }
        }
    }
    if (playerFullscreen) {
        // A cell of a full-screen page: its partner is looked for on that
        // page, whose players are restarted together.
        const int screenIndex = player->property("screenIndex").toInt();
        CameraScreen* page = CameraScreen::getScreens().value(screenIndex);
        QWidget* window = page ? page->getFullscreen() : nullptr;
        if (window && window->layout()) {
            if (oldID != cameraID) {
                for (FFmpegPlayer* partner : PlayerGrid::playersOf(window->layout())) {
                    if (partner != player && partner->getCameraID() == cameraID) {
                        partner->close();
                        initWith(partner, oldID, oldTitle);
                        break;
                    }
                }
            }
            // From here on the full-screen page is the one to restart, in place of the main
            // window's grid.
            restart = window->layout();
        }
    }
    initWith(player, cameraID, playerFullscreen ? QString() : name);
    // An empty cell has no old camera to trade, hence the test for an id above 0.
    if (!isOneCellPage() && oldID != cameraID && oldID > 0)
        swapCameras(oldID, cameraID);
    // The partner was closed and only initialised, so the whole layout is started again to bring
    // both cells back. A player outside that layout is opened alone, playing forward.
    if (restart && PlayerGrid::playersOf(restart).contains(player)) {
        startPlayers(restart, playerFullscreen, true, QDateTime());
    } else if (player->getCameraID() > 0) {
        CameraStream stream = player->getStream();
        stream.isFullscreen = playerFullscreen;
        player->open(stream, clock->timeForPlayers(), clock->speed(), false);
    }
}

void MainWindow::addButtonClicked()
{
    auto* player = qobject_cast<FFmpegPlayer*>(sender());
    chooseCameraDialog.reset();
    chooseCameraDialog = std::make_unique<QDialog>();
    chooseCameraDialog->setStyleSheet("QWidget {background-color: #1b2935; color: #ffffff;}");
    // Kept as a plain number that chooseCameraButtonClicked looks up in the grid before using it.
    // Without a sending player it is 0, which matches no player, and the choice then does nothing.
    chooseCameraDialog->setProperty("player", qlonglong(reinterpret_cast<quintptr>(player)));
    chooseCameraDialog->setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(chooseCameraDialog.get());
    layout->addWidget(new QLabel("Выберите камеру из списка"));
    auto* area = new QScrollArea();
    area->setWidgetResizable(true);
    auto* content = new QWidget();
    auto* list = new QVBoxLayout(content);
    for (const QJsonValue& value : cameras.records()) {
        const QJsonObject camera = value.toObject();
        QString text = camera.value("Name").toString();
        if (!camera.value("AccountObjectName").toString().isEmpty())
            text += "\n" + camera.value("AccountObjectName").toString();
        auto* button = new QPushButton(text);
        button->setStyleSheet("QPushButton {text-align: left; font-size: 12px; padding: 10px; color: #ffffff; "
                              "background-color: #26333f; border: 0px;}");
        button->setProperty("cameraid", CameraList::idOf(camera));
        button->setProperty("name", camera.value("Name").toString());
        connect(button, &QPushButton::clicked, this, &MainWindow::chooseCameraButtonClicked);
        list->addWidget(button);
    }
    list->addStretch();
    area->setWidget(content);
    layout->addWidget(area);
    // Blocks in a nested event loop until the dialog closes. The grid can be rebuilt meanwhile, so
    // nothing after this line may rely on `player`.
    chooseCameraDialog->exec();
}

void MainWindow::chooseCameraButtonClicked()
{
    if (!chooseCameraDialog)
        return;
    auto* button = qobject_cast<QPushButton*>(sender());
    // The player may have been replaced by a grid rebuild while the dialog
    // was open: only a player still in the grid is used.
    auto* player = reinterpret_cast<FFmpegPlayer*>(quintptr(chooseCameraDialog->property("player").toLongLong()));
    if (button && gridPlayers().contains(player))
        replaceCamera(player, button->property("cameraid").toInt(), button->property("name").toString());
    // Tested again because replacing the camera can run the event loop, in which the dialog may
    // have been reset.
    if (chooseCameraDialog)
        chooseCameraDialog->close();
}

void MainWindow::openSingleCameraGrid(FFmpegPlayer* player)
{
    if (player)
        openSingleCamera(player->getCameraID());
}

// Shows one camera in the main window. With the category tree it first records how to come back:
// grid, object title, filter entry and live state. An id of 0 does that part only.
void MainWindow::openSingleCamera(int cameraID)
{
    if (settingkeys::useCatTree.get()) {
        // From grid 2, index 2 and the object title are saved. Opening another camera from the
        // single view (index 0) saves neither, so the way back still leads to grid 2 and the back
        // button is shown again.
        const int g = CameraScreen::getCurrent()->getGridIndex();
        if (g > 0) {
            savedGridIndex = g;
            savedObjectTitle = currentObjectTitle;
        } else if (g == 0 && backButton) {
            backButton->hide();
        }
        if (backButton && savedGridIndex > 0)
            backButton->show();
        // Cleared once saved, or reloadGrid would apply the object's filter again instead of going
        // straight to the camera.
        currentObjectTitle.clear();
        if (screenFilter && backButton) {
            // Parked on the back button until backButtonClicked hands both values to the grid
            // button, where gridButtonClicked reads them.
            backButton->setProperty("backScreenIndex", screenFilter->currentIndex());
            backButton->setProperty("isOnline", clock->live());
        }
    }
    if (cameraID == 0)
        return;
    if (singleGridButton) {
        // The button must be checked first: reloadGrid takes the page's grid from whichever button
        // is checked.
        singleGridButton->setChecked(true);
        reloadGrid(cameraID);
    }
}

void MainWindow::backButtonClicked()
{
    // Restored before the click, whose handler reads the title to choose between the object's
    // filter and a plain reload.
    currentObjectTitle = savedObjectTitle;
    QPushButton* button = backButton ? gridBarButtonAt(savedGridIndex) : nullptr;
    if (button) {
        // The values move rather than copy: the back button's own are cleared so that they cannot
        // serve a later return.
        button->setProperty("backScreenIndex", backButton->property("backScreenIndex"));
        button->setProperty("isOnline", backButton->property("isOnline"));
        backButton->setProperty("backScreenIndex", QVariant());
        backButton->setProperty("isOnline", QVariant());
        button->animateClick(100);
    }
    if (backButton)
        backButton->hide();
}

void MainWindow::playerMouseDoubleClickEvent()
{
    auto* player = qobject_cast<FFmpegPlayer*>(sender());
    if (!player)
        return;
    // While a way back is offered, a double click takes it and does nothing else.
    if (backButton && backButton->isVisible()) {
        backButton->click();
        return;
    }
    const int screenIndex = player->property("screenIndex").toInt();
    CameraScreen::setCurrentIndex(screenIndex);
    CameraScreen::save();
    if (player->property("isFullscreen").toBool()) {
        if (!isOneCellPage()) {
            // The monitor stays black while the page switches between one
            // camera and the whole page.
            showEmptyFullscreen();
            QWidget* window = CameraScreen::getCurrent()->getFullscreen();
            // The player count tells which view is up: more than one means the whole page, so the
            // clicked camera is opened alone; otherwise the whole page comes back.
            const int players = window ? PlayerGrid::playersOf(window->layout()).size() : 0;
            if (players > 1) {
                // Read now and captured by value, since the player may be gone when the timer
                // fires.
                const int cameraID = player->getCameraID();
                QTimer::singleShot(0, this, [this, cameraID] { openSingleCameraFullscreen(cameraID); });
            } else {
                QTimer::singleShot(0, this, &MainWindow::openCurrentFullscreen);
            }
            return;
        }
        // A full-screen page of one cell does not toggle: it goes on below, where its camera is
        // opened in the main window and the full-screen window is closed.
        checkMonitorButton(screenIndex);
    } else if (singleGridButton && singleGridButton->isChecked()) {
        openSingleCameraFullscreen(player->getCameraID());
        return;
    }
    const int gridIndex = CameraScreen::getCurrent()->getGridIndex();
    const int cameraID = player->getCameraID();
    // The player is deleted by the rebuild: leave its handler first.
    QTimer::singleShot(0, this, [this, gridIndex, cameraID] {
        // Set before the call because openSingleCamera shows the back button only for a saved
        // index above 0, and set again after it because the call can store the current page's
        // index instead.
        savedGridIndex = gridIndex;
        openSingleCamera(cameraID);
        savedGridIndex = gridIndex;
        closeFullscreen(true);
    });
}

void MainWindow::archivePanelRatioButtonClicked(bool pressed)
{
    // Stored as a setting and also applied at once to the open players; cells without a camera are
    // passed over.
    settingkeys::keepRatio.set(pressed);
    for (FFmpegPlayer* player : gridPlayers()) {
        if (player->getCameraID() > 0) {
            player->setKeepRatio(pressed);
            player->onResize();
        }
    }
}

// --- grid presets ------------------------------------------------------------------------------

void MainWindow::gridButtonCustomContextMenuRequested(const QPoint& pos)
{
    Q_UNUSED(pos);
    auto* presetButton = qobject_cast<QPushButton*>(sender());
    if (!presetButton) {
        // Without a button as sender, the last push button of the grid bar is taken, searching
        // from its end.
        QLayout* bar = gridBar->layout();
        for (int i = bar->count() - 1; i >= 0 && !presetButton; --i)
            presetButton = qobject_cast<QPushButton*>(bar->itemAt(i)->widget());
    }
    if (!presetButton)
        return;
    QPointer<MainWindow> self(this);
    QMenu menu;
    menu.setObjectName("grid-preset-menu");
    for (const QString& preset : kGridPresets) {
        const QJsonArray values = QJsonDocument::fromJson(preset.toUtf8()).array();
        // An entry needs at least icon, caption, columns and rows. Text that fails to parse gives
        // an empty array and is skipped here too.
        if (values.size() <= 3)
            continue;
        const bool spans = values.size() >= 6;
        // Brought to four numbers whatever the preset: the first entry gives "[4, 4, 3, 3]", which
        // is 16 - 9 + 1 = 8 cells, and the 1 x 2 entry gives "[1, 2, 0, 0]".
        const QString grid = QString("[%1, %2, %3, %4]")
                                 .arg(values.at(2).toInt())
                                 .arg(values.at(3).toInt())
                                 .arg(spans ? values.at(4).toInt() : 0)
                                 .arg(spans ? values.at(5).toInt() : 0);
        QAction* action = menu.addAction(values.at(1).toString());
        action->setData(QStringList{grid, values.at(0).toString()});
        // Compared as text, so the property must have exactly this spacing for the current preset
        // to be ticked.
        if (presetButton->property("grid").isValid() && presetButton->property("grid").toString() == grid) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    QAction* chosen = menu.exec(presetButton->mapToGlobal(presetButton->pos()));
    // The menu runs its own event loop, in which the window may be destroyed; a dismissed menu
    // returns null.
    if (!self || !chosen)
        return;
    applyGridPreset(presetButton, chosen->data().toStringList());
}

void MainWindow::applyGridPreset(QPushButton* presetButton, const QStringList& gridAndIcon)
{
    if (!presetButton || gridAndIcon.size() < 2)
        return;
    const QString grid = gridAndIcon.at(0);
    const QString icon = gridAndIcon.at(1);
    QStringList numbers;
    for (const QJsonValue& v : QJsonDocument::fromJson(grid.toUtf8()).array())
        numbers << QString::number(v.toInt());
    // Icon and numbers are saved as one JSON array, such as [":/images/1x2.png", 1, 2, 0, 0].
    settingkeys::lastGridButton.set(QString("[\"%1\", %2]").arg(icon, numbers.join(", ")));
    // Set before the click below, because reloadGridSettings reads the checked button's property
    // to lay out the page.
    presetButton->setProperty("grid", grid);
    presetButton->setStyleSheet(kGridButtonStyle.arg(icon));
    // Only buttons in this list are seen by getCurrentGridButton; the test keeps a second choice
    // of preset from adding the button twice.
    if (!gridButtons.contains(presetButton))
        gridButtons.append(presetButton);
    presetButton->click();
}

// --- playback clock ----------------------------------------------------------------------------

void MainWindow::connectClock()
{
    // At speeds other than 1 a single camera's grid follows its player.
    clock->setPositionSource([this]() -> std::optional<QDateTime> {
        const QList<FFmpegPlayer*> players = gridPlayers();
        // With no player or several there is no single position to follow, so none is offered.
        if (players.size() != 1)
            return std::nullopt;
        return players.first()->getCurrentTranslationDateTime();
    });
    connect(clock.get(), &PlaybackClock::positionChanged, this, [this](const QDateTime& position, bool live) {
        const QList<FFmpegPlayer*> players = gridPlayers();
        // Camera 0 tells the panel that the position belongs to no single camera.
        const int cameraID = players.size() == 1 ? players.first()->getCameraID() : 0;
        if (archivePanel)
            archivePanel->translationTimeChanged(cameraID, position, live);
    });
    connect(clock.get(), &PlaybackClock::presentChanged, this, [this](const QDateTime& present) {
        if (archivePanel)
            archivePanel->updateCurrentTime(present);
        // Stays 0 unless the grid has exactly one player whose camera records permanently with a
        // quota of at least 1.
        long quota = 0;
        const QList<FFmpegPlayer*> players = gridPlayers();
        if (players.size() == 1) {
            const QJsonObject camera = cameras.find(players.first()->getCameraID());
            // Read through QVariant, which also converts a number held as a string; QJsonValue's
            // own toInt would give 0 for it.
            const qint64 value = camera.value("Quota").toVariant().toLongLong();
            if (!camera.isEmpty() && camera.value("PermanentRecord").toInt() != 0 && value >= 1)
                quota = long(value);
        }
        if (archivePanel)
            archivePanel->setCameraPermanentQuota(quota);
    });
    connect(clock.get(), &PlaybackClock::speedChanged, this, [this](double speed, bool applyToPlayers) {
        if (archivePanel)
            archivePanel->translationSpeedChanged(speed);
        // False when the players get the speed on being opened, as in startPlayers, and need no
        // separate call.
        if (applyToPlayers) {
            for (FFmpegPlayer* player : gridPlayers())
                player->setTranslationSpeed(speed);
        }
    });
    connect(clock.get(), &PlaybackClock::pausedChanged, this, [this](bool paused) {
        if (archivePanel)
            archivePanel->translationPaused(paused);
    });
    // Another window on this clock reopened its players at a chosen time or
    // live: the grid goes there too.
    connect(clock.get(), &PlaybackClock::jumped, this, [this](QObject* by) {
        // The window that made the jump has already reopened its own players and must not do so
        // twice.
        if (by != this)
            startPlayers(playersArea ? playersArea->layout() : nullptr, false, false, QDateTime());
    });
}

QDateTime MainWindow::serverTime() const
{
    return clock->present();
}

QDateTime MainWindow::getTranslationTimeForPlayer() const
{
    return clock->timeForPlayers();
}

void MainWindow::translationTimeChanged(QDateTime newTime)
{
    clock->moveTo(newTime);
}

void MainWindow::translationTimerTimeout()
{
    clock->tick();
}

void MainWindow::currentTimeTimerTimeout()
{
    clock->advancePresent();
}

void MainWindow::translationSpeedChanged(double newSpeed, bool applyToPlayers)
{
    clock->setSpeed(newSpeed, applyToPlayers);
}

void MainWindow::setOnline()
{
    // Already live means no restart: the running streams are left undisturbed.
    if (clock->live())
        return;
    QPointer<MainWindow> self(this);
    if (!clock->goLive() || !self)
        return;
    // The whole grid goes live with the clock, at speed 1: no cell keeps
    // playing the archive under a clock that says live.
    startPlayers(qobject_cast<QGridLayout*>(playersArea ? playersArea->layout() : nullptr), false, true, QDateTime());
    // Announced only after this grid has restarted; passing `this` lets the window's own handler
    // skip the signal.
    if (self)
        clock->announceJump(this);
}

void MainWindow::archivePanelSpeedButtonClicked(double newSpeed)
{
    clock->chooseSpeed(newSpeed);
}

void MainWindow::archivePanelSpeedDownButtonClicked()
{
    // Relative to the present speed: from 4 a press asks for 2, from 1 it asks for 0.5.
    clock->chooseSpeed(clock->speed() * 0.5);
}

void MainWindow::archivePanelSpeedUpButtonClicked()
{
    clock->chooseSpeed(clock->speed() * 2);
}

// A null time means live. Returns false when the window was destroyed on the way, after which the
// caller must not touch any member.
bool MainWindow::moveClockTo(QDateTime dateTime)
{
    // Going live reopens the players, which runs portal calls in nested
    // event loops: the window may be gone when they return.
    QPointer<MainWindow> self(this);
    if (dateTime.isNull()) {
        setOnline();
    } else {
        clock->setLive(false);
        clock->moveTo(dateTime);
    }
    return !self.isNull();
}

void MainWindow::archivePanelDateTimeSelected(QDateTime dateTime, bool reverce)
{
    // The direction is set before the clock moves, because the players opened below read it from
    // the clock.
    clock->setReverse(reverce);
    // Taken before the move, which changes it; afterwards it could not be told whether the grid
    // had already been reopened.
    const bool wasOnline = clock->live();
    if (!moveClockTo(dateTime))
        return;
    QObject* from = sender();
    // A choice made on a full-screen player reopens that player alone, without title or controls;
    // the grid is not restarted here.
    if (from && from->property("isFullscreen").toBool()) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(from)) {
            CameraStream stream = withoutControls(gridStream(player));
            stream.title = QString();
            stream.isFullscreen = true;
            player->open(stream, clock->timeForPlayers(), clock->speed(), clock->reversed());
        }
        return;
    }
    // Going live from the archive has reopened the grid already.
    if (dateTime.isNull() && !wasOnline)
        return;
    QPointer<MainWindow> self(this);
    startPlayers(qobject_cast<QGridLayout*>(playersArea ? playersArea->layout() : nullptr), false, false,
                 QDateTime());
    if (self)
        clock->announceJump(this);
}

void MainWindow::archivePanelPlayButtonClicked()
{
    // startPlayers clears the pause itself. Without a grid layout it is not called, and the clock
    // stays paused.
    if (clock->paused()) {
        if (auto* layout = qobject_cast<QGridLayout*>(playersArea ? playersArea->layout() : nullptr))
            startPlayers(layout, false, false, QDateTime());
    } else {
        pausePlayers(true);
    }
}

void MainWindow::archivePanelCameraDateTimeSelected(int cameraID, QDateTime dateTime)
{
    qDebug() << "dateTime=" << dateTime;
    if (!dateTime.isNull())
        clock->setLive(false);
    // Placed before the camera is opened, since the rebuild opens the new player at the clock's
    // time.
    clock->placeAt(dateTime);
    if (archivePanel)
        archivePanel->translationTimeChanged(cameraID, dateTime, false);
    openSingleCamera(cameraID);
    closeFullscreen(true);
}

// Moves the clock but reopens only the player that asked, always forward. The other cells are
// restarted only when the move takes the clock from archive to live.
void MainWindow::playerDateTimeSelected(QDateTime dateTime)
{
    Helper::logMessage("MainWindow::playerDateTimeSelected");
    // Guarded because going live may rebuild the grid and delete the sender before it is used
    // below.
    QPointer<QObject> from(sender());
    const bool wasOnline = clock->live();
    if (!moveClockTo(dateTime))
        return;
    auto* player = qobject_cast<FFmpegPlayer*>(from.data());
    if (!player || player->isRetired())
        return;
    // Going live from the archive has reopened every cell of the grid live,
    // this one included.
    if (dateTime.isNull() && !wasOnline && gridPlayers().contains(player))
        return;
    player->open(withoutControls(gridStream(player)), clock->timeForPlayers(), clock->speed(), false);
}

void MainWindow::playerConnectionLost()
{
    // Takes the same path as a chosen time. It works because sender() still names the failed
    // player inside a function called directly from the slot.
    playerDateTimeSelected(getTranslationTimeForPlayer());
}

void MainWindow::playerFinished()
{
    if (archivePanel)
        archivePanel->nextEvent(clock->position());
}
