/*
 * Runs a full-screen page of players and steps its cells through the cameras when there are more
 * cameras than cells. The first show builds a small tools bar, which mouse movement brings up and
 * a timer hides, and applies the tour settings. From then on onTourTimer() does each step, called
 * by the interval timer or, when sorting by motion is on, by batches from the online event poller
 * started through the main window. The settings dialog stores its values and calls
 * tourStateUpdated(), which reads them back and starts or stops the timer and the poller.
 */
#include "fullscreenwidget.h"

#include "ffmpegplayer.h"
#include "helper.h"
#include "mainwindow.h"
#include "onlineeventsthread.h"
#include "settingkeys.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kLinkTemplate = "<a href=\"#\" style=\"color: #ffffff; font-size: 20px;\">%1</a>";
const QString kLabelStyle = "QLabel {color: #ffffff; background-color: transparent;}";

// `TourInterval` in seconds; text that is no number counts as 0.
int tourInterval()
{
    return settingkeys::tourInterval.get();
}

bool tourSorting()
{
    return settingkeys::tourSorting.get();
}

QList<FFmpegPlayer*> playersOf(QLayout* layout)
{
    QList<FFmpegPlayer*> players;
    // A layout item that holds no player stays in the list as null, so positions match the layout
    // and callers must check each entry. A null layout gives an empty list.
    for (int i = 0; layout && i < layout->count(); ++i)
        players.append(qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget()));
    return players;
}

} // namespace

FullscreenWidget::FullscreenWidget(QWidget* parent, MainWindow* window) : QWidget(parent), mainWindow(window)
{
    setStyleSheet("FullscreenWidget {background-color: #000000;}");
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    // Without tracking, move events come only while a button is held, and the tools would not
    // appear on a plain move.
    setMouseTracking(true);
    installEventFilter(this);
}

FullscreenWidget::~FullscreenWidget()
{
    // The players go later, in ~QWidget, and report events on their way:
    // nothing of theirs may reach this half-destroyed window.
    for (FFmpegPlayer* player : playersOf(layout())) {
        if (player)
            disconnect(player, nullptr, this, nullptr);
    }
    removeEventFilter(this);
    // A page window takes the online event poller with it, unless the main
    // window has already done so while handling its close.
    if (mainWindow && !property("pollerReleased").toBool())
        mainWindow->stopOnlineEventsThread();
}

// Lines up the cameras for the tour: the groups in key order, then the cameras outside a group.
// Indexes out of range are skipped. With groups A = {3, 0} and B = {1} and camera 2 alone, the
// order is 3, 0, 1, 2; an index listed in two groups comes up twice.
CameraList FullscreenWidget::tourCameras(const CameraList& cameras)
{
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    QJsonArray tour;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        for (int index : it.value()) {
            if (index >= 0 && index < cameras.size())
                tour.append(cameras.records().at(index));
        }
    }
    for (int index : ungrouped) {
        if (index >= 0 && index < cameras.size())
            tour.append(cameras.records().at(index));
    }
    return tour;
}

void FullscreenWidget::takeDown()
{
    if (tourTimer)
        tourTimer->stop();
    if (hideToolsTimer)
        hideToolsTimer->stop();
}

// --- window -------------------------------------------------------------------------------------

bool FullscreenWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::MouseMove)
        startHideToolsTimer();
    return QWidget::eventFilter(watched, event);
}

void FullscreenWidget::playerEventFilter(QEvent* event)
{
    if (event && event->type() == QEvent::MouseMove)
        startHideToolsTimer();
}

void FullscreenWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FullscreenWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit onClose();
}

void FullscreenWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A widget can be shown many times; the frame marks the first, so the tools and connections
    // are made once.
    if (toolsFrame)
        return;
    toolsFrame = new QFrame(this);
    toolsFrame->setObjectName("tools");
    toolsFrame->setStyleSheet("QFrame#tools {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}");
    auto* toolsLayout = new QHBoxLayout(toolsFrame);
    toolsLayout->setSpacing(50);
    toolsFrame->hide();

    tourLabel = new QLabel();
    tourLabel->setObjectName("tour-label");
    tourLabel->setStyleSheet(kLabelStyle);
    tourLabel->setOpenExternalLinks(false);
    tourLabel->setAlignment(Qt::AlignCenter);
    connect(tourLabel, &QLabel::linkActivated, this, &FullscreenWidget::tourLabelClicked);
    toolsLayout->addWidget(tourLabel);

    auto* closeLabel = new QLabel(kLinkTemplate.arg("Закрыть"));
    closeLabel->setObjectName("close-label");
    closeLabel->setStyleSheet(kLabelStyle);
    closeLabel->setOpenExternalLinks(false);
    closeLabel->setAlignment(Qt::AlignCenter);
    connect(closeLabel, &QLabel::linkActivated, this, &FullscreenWidget::closeLabelClicked);
    toolsLayout->addWidget(closeLabel);

    // The label must exist by now, as this call sets its text. It also starts the timer or poller,
    // and with sorting on it takes a first step.
    tourStateUpdated();

    for (FFmpegPlayer* player : playersOf(layout())) {
        if (player)
            connect(player, &FFmpegPlayer::eventFilterSignal, this, &FullscreenWidget::playerEventFilter);
    }
}

void FullscreenWidget::closeLabelClicked(const QString& link)
{
    Q_UNUSED(link);
    close();
}

void FullscreenWidget::placeTools()
{
    if (!toolsFrame)
        return;
    // The bar is centred across: at a width of 1920 it starts at 760. It is placed on each call,
    // so it follows a resized window.
    toolsFrame->setGeometry((width() - 400) / 2, 50, 400, 75);
    toolsFrame->show();
    toolsFrame->raise();
}

void FullscreenWidget::startHideToolsTimer()
{
    placeTools();
    // Each mouse move replaces the timer, so the five seconds count from the last move.
    delete hideToolsTimer;
    hideToolsTimer = new QTimer(this);
    connect(hideToolsTimer, &QTimer::timeout, this, &FullscreenWidget::onHideToolsTimer);
    hideToolsTimer->start(5000);
}

void FullscreenWidget::onHideToolsTimer()
{
    if (toolsFrame)
        toolsFrame->hide();
}

// --- tour ---------------------------------------------------------------------------------------

void FullscreenWidget::startTourTimer(int seconds)
{
    delete tourTimer;
    tourTimer = new QTimer(this);
    connect(tourTimer, &QTimer::timeout, this, &FullscreenWidget::onTourTimer);
    tourTimer->start(seconds * 1000);
}

// Brings label, timer and poller in line with the stored settings. The two settings are
// independent: with sorting on and no interval there is no timer, and after the step taken here
// the tour moves on event batches only.
void FullscreenWidget::tourStateUpdated()
{
    const int interval = tourInterval();
    if (tourLabel)
        tourLabel->setText(kLinkTemplate.arg(QString("Тур: %1").arg(interval > 0 ? "включен" : "выключен")));
    if (interval > 0) {
        startTourTimer(interval);
    } else {
        delete tourTimer;
        tourTimer = nullptr;
    }
    if (tourSorting()) {
        startOnlineEventsThread();
        onTourTimer();
    } else {
        stopOnlineEventsThread();
    }
}

void FullscreenWidget::startOnlineEventsThread()
{
    if (!mainWindow || mainWindow->isOnlineEventsThreadStarted())
        return;
    OnlineEventsThread* poller = mainWindow->startOnlineEventsThread();
    if (!poller)
        return;
    // One connection whatever the number of restarts: one batch of events
    // is one tour step.
    connect(poller, &OnlineEventsThread::onlineEventsLoaded, this, &FullscreenWidget::onTourTimer,
            Qt::UniqueConnection);
    if (settingkeys::adminDebugMode.get()) {
        connect(poller, &OnlineEventsThread::onlineEventsState, this, &FullscreenWidget::onOnlineEventsState,
                Qt::UniqueConnection);
        onOnlineEventsState("Режим Отладки");
    }
}

void FullscreenWidget::stopOnlineEventsThread()
{
    if (mainWindow)
        mainWindow->stopOnlineEventsThread();
}

void FullscreenWidget::onOnlineEventsState(const QString& text)
{
    const QList<FFmpegPlayer*> players = playersOf(layout());
    if (!players.isEmpty() && players.first())
        players.first()->showDebugMessage(text);
}

void FullscreenWidget::tourLabelClicked(const QString& link)
{
    Q_UNUSED(link);
    const int interval = tourInterval();
    const bool sorting = tourSorting();

    delete settingsDialog;
    settingsDialog = new QDialog(this);
    settingsDialog->setObjectName("settings-dialog");
    settingsDialog->setModal(true);
    connect(settingsDialog, &QDialog::rejected, this, &FullscreenWidget::tourSettingsDialogRejected);
    auto* layout = new QVBoxLayout(settingsDialog);

    auto* enable = new QCheckBox("Включить тур");
    enable->setObjectName("enable-checkbox");
    enable->setChecked(interval > 0);
    layout->addWidget(enable);
    layout->addLayout(new QHBoxLayout());
    layout->addWidget(new QLabel("Интервал в секундах:"));
    // With the tour off the field offers 60 seconds instead of 0.
    auto* edit = new QLineEdit(QString::number(interval < 1 ? 60 : interval));
    edit->setObjectName("interval-edit");
    layout->addWidget(edit);
    auto* sort = new QCheckBox("Сортировать камеры\nпо событиям движения");
    sort->setObjectName("sort-checkbox");
    sort->setChecked(sorting);
    layout->addWidget(sort);
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* apply = new QPushButton("Применить");
    apply->setObjectName("apply-button");
    connect(apply, &QPushButton::clicked, this, &FullscreenWidget::applyButtonClicked);
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    settingsDialog->adjustSize();
    settingsDialog->setFixedSize(settingsDialog->size());
    // exec() runs its own event loop, so applyButtonClicked() or tourSettingsDialogRejected() may
    // have cleared settingsDialog by the time it returns; nothing may use the pointer after it.
    settingsDialog->exec();
}

void FullscreenWidget::applyButtonClicked()
{
    if (!settingsDialog)
        return;
    auto* enable = settingsDialog->findChild<QCheckBox*>("enable-checkbox");
    auto* edit = settingsDialog->findChild<QLineEdit*>("interval-edit");
    auto* sort = settingsDialog->findChild<QCheckBox*>("sort-checkbox");
    // 0 stands for a tour that is off. It is kept when the box is unticked or the text is no whole
    // number: " 30 " gives 30, "30s" gives 0.
    int interval = 0;
    if (enable && enable->isChecked() && edit) {
        bool ok = false;
        interval = edit->text().trimmed().toInt(&ok);
        if (!ok)
            interval = 0;
    }
    settingkeys::tourInterval.set(interval);
    settingkeys::tourSorting.set(sort && sort->isChecked());
    QDialog* dialog = settingsDialog;
    settingsDialog = nullptr;
    // Closing would report a rejection; the dialog goes once this handler
    // has returned.
    disconnect(dialog, &QDialog::rejected, this, &FullscreenWidget::tourSettingsDialogRejected);
    dialog->close();
    dialog->deleteLater();
    tourStateUpdated();
}

void FullscreenWidget::tourSettingsDialogRejected()
{
    if (!settingsDialog)
        return;
    settingsDialog->deleteLater();
    settingsDialog = nullptr;
}

void FullscreenWidget::onTourTimer()
{
    // The timer and the poller both lead here; a call that arrives during a step is dropped, not
    // queued.
    if (busy) {
        qDebug() << "FullscreenWidget::onTourTimer() sorting procedure now! return";
        return;
    }
    busy = true;
    // Stopped now and started anew at the end, so the interval counts from the end of a step,
    // however long the players take to reopen.
    if (tourTimer)
        tourTimer->stop();

    const CameraList tour = mainWindow ? tourCameras(mainWindow->getCameras()) : CameraList();
    QLayout* grid = layout();
    const QList<FFmpegPlayer*> cells = playersOf(grid);
    const int n = cells.size();
    // When there are enough cells for the whole tour there is nothing to rotate: 4 cells with 4
    // cameras stay as they are, with 5 they move.
    if (grid && n > 0 && n < tour.size()) {
        qDebug() << "count=" << n;
        // Positions of the tour with fresh online events first.
        QList<int> prioritised;
        QJsonArray* events = nullptr;
        if (mainWindow && mainWindow->isOnlineEventsThreadStarted()) {
            events = mainWindow->getCamerasOnlineEvents();
            if (events && !events->isEmpty()) {
                qDebug().noquote() << QJsonDocument(*events).toJson(QJsonDocument::Compact);
                for (const QJsonValue& value : *events) {
                    const int eventCamera = value.toObject().value("CameraID").toVariant().toInt();
                    for (int p : tour.indexesOf(eventCamera)) {
                        if (!prioritised.contains(p))
                            prioritised.append(p);
                    }
                    if (prioritised.size() >= n)
                        break;
                }
            }
        }

        FFmpegPlayer* reference = nullptr;
        // Searches backwards for the last cell that shows a camera. Its place in the tour tells
        // where the next page starts, and its stream settings are used for the whole page.
        for (int c = n - 1; c >= 0 && !reference; --c) {
            if (cells.at(c) && cells.at(c)->getCameraID() != 0)
                reference = cells.at(c);
        }
        int r = -1;
        if (reference) {
            const int p = tour.indexOf(reference->getCameraID());
            // With 10 cameras and 4 cells that end on position 7, r is 8, and without events the
            // cells get 8, 9, 0 and 1.
            if (p >= 0)
                r = p + 1;
        }
        // With no camera in the cells, or the last one gone from the tour, the page stays as it
        // is.
        if (reference && r >= 0) {
            if (r >= tour.size())
                r = 0;
            if (!prioritised.isEmpty()) {
                // Cells without an event are filled with the next cameras in order: n = 4, r = 8
                // and an event at position 2 give 2, 8, 9, 0 in a tour of 10. The tour is longer
                // than n, so the list reaches n.
                for (int k = 0; k < tour.size() && prioritised.size() < n; ++k) {
                    const int p = (r + k) % tour.size();
                    if (!prioritised.contains(p))
                        prioritised.append(p);
                }
            }
            // Read before the loop, because the loop closes and reopens the reference player too.
            const bool light = reference->getIsLightStream();
            const bool multi = reference->getIsMultiScreen();
            const bool fullscreen = reference->getIsFullscreen();
            for (int c = 0; c < n; ++c) {
                if (r >= tour.size())
                    r = 0;
                // A prioritised position overrides the running one. It is taken even for a cell
                // without a player, while the running position moves on only past cells that have
                // one.
                if (!prioritised.isEmpty())
                    r = prioritised.takeFirst();
                const QJsonObject record = tour.at(r);
                FFmpegPlayer* player = cells.at(c);
                if (!player)
                    continue;
                QLabel* label = player->getVideoLabel();
                player->setKeepsPicture(true);
                player->close();
                const int cameraID = CameraList::idOf(record);
                if (cameraID != 0) {
                    // The stream the page's last camera plays.
                    CameraStream stream = CameraStream::fromRecord(record).bare();
                    stream.isLightStream = stream.playsLightStream(std::nullopt, light);
                    stream.isMultiScreen = multi;
                    stream.isFullscreen = fullscreen;
                    player->open(stream, QDateTime(), 1.0, false);
                    if (events) {
                        // The list is the main window's own, so removing a shown event keeps it
                        // from prioritising the camera again at the next step. After a removal the
                        // next event moves to index e, which is why e stays.
                        for (int e = 0; e < events->size();) {
                            const QJsonObject event = events->at(e).toObject();
                            if (event.value("CameraID").toVariant().toInt() == cameraID) {
                                qDebug().noquote() << QJsonDocument(*events).toJson(QJsonDocument::Compact)
                                                   << cameraID;
                                player->showOnlineEvent(event);
                                events->removeAt(e);
                            } else {
                                ++e;
                            }
                        }
                    }
                } else if (label) {
                    QPixmap white(label->size());
                    white.fill(Qt::white);
                    label->setPixmap(white);
                }
                player->setKeepsPicture(false);
                if (prioritised.isEmpty())
                    ++r;
            }
        }
    }

    const int interval = tourInterval();
    // Reached even when no cell moved, as the timer was stopped above; without this the tour would
    // end there.
    if (interval > 0)
        startTourTimer(interval);
    busy = false;
}
