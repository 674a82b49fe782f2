// The alarm screen: its window, panels, event intake and zoom window. The
// settings dialog is in warningscreen_settings.cpp.

#include "warningscreenwidget.h"

#include "apiclient.h"
#include "camerastream.h"
#include "eventsthread.h"
#include "ffmpegplayer.h"
#include "helper.h"
#include "settingkeys.h"
#include "ssemanager.h"
#include "wallclock.h"
#include "warningscreenhost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSoundEffect>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace {

// %1 is the connection state, %2 the time of the last event and %3 the countdown line, which is
// empty while connected.
const QString SSE_STATE_STR = "Подключение к серверу: %1\nПоследнее событие: %2 %3";
const QString OFFLINE_CAMERASS_SHOW_STR =
    "<a href=\"#\" style=\"color: #ffffff; font-size: 14px;\">Смотреть все(%1)</a>";
const QString kLinkText = "<a href=\"#\" style=\"color: #ffffff; font-size: 20px;\">%1</a>";
const QString kWhiteLabelStyle = "QLabel {color: #ffffff; background-color: transparent; font-size: 14px}";
const QString kRedLabelStyle = "QLabel {color: #ff0000; background-color: transparent; font-size: 14px}";
const QString kToolLabelStyle = "QLabel {color: #ffffff; background-color: transparent;}";
const int kMaxQueue = 50000;
const int kHideTools_ms = 5000;

// Shared by the screens of the process. The values are read when a manager or a poll thread
// starts, so a change does not reach one that already runs.
std::atomic<int> reconnectDelay_ms{30000};
std::atomic<int> offlinePauseSlice_ms{2000};
std::atomic<int> offlinePauseSlices{30};

// The portal's reading of the event.
QDateTime eventTime(const QJsonObject& event)
{
    // The day-first form is tried first, then the year-first one; text in neither gives an invalid
    // time, which callers get as it is.
    const QString text = event.value("CreationDate").toString();
    QDateTime t = wallclock::read(text, "dd.MM.yyyy hh:mm:ss");
    if (!t.isValid())
        t = wallclock::read(text, "yyyy-MM-dd hh:mm:ss");
    return t;
}

// Each number is followed by a comma, the last one too: 3 and 7 give "3,7,".
QString idList(const QList<int>& ids)
{
    QString text;
    for (int id : ids)
        text += QString::number(id) + ",";
    return text;
}

QFrame* panel(QWidget* parent, const QString& name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // The selector names this one frame, so labels and frames inside it do not take over the
    // border and background.
    frame->setStyleSheet(QString("QFrame#%1 {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}").arg(name));
    return frame;
}

QLabel* whiteLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Camera names are shown as they are, even where they contain markup characters.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(kWhiteLabelStyle);
    return label;
}

// The text is placed inside rich text, so it has to be valid markup. Because external links are
// off, a click emits linkActivated and opens nothing.
QLabel* linkLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(kLinkText.arg(text), parent);
    label->setTextFormat(Qt::RichText);
    label->setStyleSheet(kToolLabelStyle);
    label->setOpenExternalLinks(false);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

void WarningScreenWidget::setReconnectDelay(int delay_ms)
{
    reconnectDelay_ms = delay_ms;
}

void WarningScreenWidget::setOfflinePollPause(int slice_ms, int slices)
{
    offlinePauseSlice_ms = slice_ms;
    offlinePauseSlices = slices;
}

// The players come from the host's grid, and without a host or grid the screen has none.
// buildPanels has to run before startHideToolsTimer, which shows the panels. The event source is
// not started here: setEventSubjectIDsWithCameraIDs does that once the selection is known.
WarningScreenWidget::WarningScreenWidget(QWidget* parent, WarningScreenHost* host) : QWidget(parent), host(host)
{
    setWindowFlag(Qt::Window, true);
    setStyleSheet("WarningScreenWidget {background-color: #000000;}");
    setAttribute(Qt::WA_StyledBackground, true);
    // Moves arrive without a pressed button too; they bring the panels back.
    setAttribute(Qt::WA_MouseTracking, true);
    installEventFilter(this);

    actualTime = settingkeys::warningScreenActualTime.get();
    isSound = settingkeys::warningScreenIsSound.get();

    if (QGridLayout* grid = host ? host->createPlayersLayoutForWarningScreen() : nullptr) {
        setLayout(grid);
        for (FFmpegPlayer* player : players()) {
            connect(player, qOverload<>(&FFmpegPlayer::mouseDoubleClickEvent), this,
                    &WarningScreenWidget::playerMouseDoubleClickEvent);
            connect(player, &FFmpegPlayer::onEventClose, this, &WarningScreenWidget::playerFinished);
            connect(player, &FFmpegPlayer::eventFilterSignal, this, &WarningScreenWidget::playerEventFilter);
        }
    }
    buildPanels();
    startHideToolsTimer();
    toolsFrame->show();
    sseStateFrame->show();
    startOfflineCamerasThread();
}

WarningScreenWidget::~WarningScreenWidget()
{
    // The players go later, in ~QWidget, and report events (hiding, child
    // removal) on their way: nothing of theirs may reach this half-destroyed
    // screen.
    for (FFmpegPlayer* player : players())
        disconnect(player, nullptr, this, nullptr);
    removeEventFilter(this);
    // The zoom window's player belongs to the same host as the screen's.
    delete zoom;
    stopOfflineCamerasThread();
    stopSSEManager();
}

// Read anew from the layout at each call, in layout order, skipping items that are not players.
// Without a layout the list is empty.
QList<FFmpegPlayer*> WarningScreenWidget::players() const
{
    QList<FFmpegPlayer*> list;
    QLayout* grid = layout();
    for (int i = 0; grid && i < grid->count(); ++i) {
        if (auto* player = qobject_cast<FFmpegPlayer*>(grid->itemAt(i)->widget()))
            list.append(player);
    }
    return list;
}

// --- panels ------------------------------------------------------------------------------------

void WarningScreenWidget::buildPanels()
{
    toolsFrame = panel(this, "tools");
    toolsFrame->resize(400, 125);

    sseStateFrame = panel(this, "sse-state");
    auto* stateLayout = new QGridLayout(sseStateFrame);
    stateLayout->setSpacing(20);
    sseStateLabel = new QLabel(sseStateFrame);
    sseStateLabel->setTextFormat(Qt::PlainText);
    sseStateLabel->setAlignment(Qt::AlignLeft);
    stateLayout->addWidget(sseStateLabel);
    // Needs the label and its frame, and adjusts their sizes, so the fixed size is set after it.
    updateSseInfo();
    sseStateFrame->resize(300, 70);

    offlineCamerasFrame = panel(this, "offline-cameras");
    auto* offlineLayout = new QGridLayout(offlineCamerasFrame);
    offlineLayout->setSpacing(20);
    offlineLayout->addWidget(whiteLabel("Недоступные камеры:", offlineCamerasFrame), 0, 0);
    offlineCamerasLabel = whiteLabel(QString(), offlineCamerasFrame);
    offlineLayout->addWidget(offlineCamerasLabel, 1, 0);
    offlineCamerasShowAllLabel = new QLabel(offlineCamerasFrame);
    offlineCamerasShowAllLabel->setObjectName("offline-cameras-show-all");
    offlineCamerasShowAllLabel->setTextFormat(Qt::RichText);
    offlineCamerasShowAllLabel->setStyleSheet(kWhiteLabelStyle);
    offlineCamerasShowAllLabel->setOpenExternalLinks(false);
    offlineCamerasShowAllLabel->hide();
    connect(offlineCamerasShowAllLabel, &QLabel::linkActivated, this,
            &WarningScreenWidget::showOfflineCamerasList);
    offlineLayout->addWidget(offlineCamerasShowAllLabel, 2, 0);
    offlineCamerasFrame->resize(300, 300);
    offlineCamerasFrame->hide();

    auto* toolsLayout = new QGridLayout(toolsFrame);
    toolsLayout->setSpacing(20);
    auto* settingsLabel = linkLabel("Настройки", toolsFrame);
    settingsLabel->setObjectName("settings-label");
    connect(settingsLabel, &QLabel::linkActivated, this, &WarningScreenWidget::openSettingsDialog);
    toolsLayout->addWidget(settingsLabel, 0, 0, Qt::AlignRight);
    auto* closeLabel = linkLabel("Закрыть", toolsFrame);
    closeLabel->setObjectName("close-label");
    connect(closeLabel, &QLabel::linkActivated, this, [this] {
        settingkeys::warningScreenIsEnabled.set(false);
        // Closing waits for the event loop, so the label's click handling has returned before
        // closeEvent runs.
        QTimer::singleShot(0, this, &QWidget::close);
    });
    toolsLayout->addWidget(closeLabel, 0, 1, Qt::AlignLeft);
    newEventsLabel = linkLabel("Новых событий: 0", toolsFrame);
    newEventsLabel->setObjectName("new-events-label");
    connect(newEventsLabel, &QLabel::linkActivated, this, &WarningScreenWidget::showEventsFromQueue);
    toolsLayout->addWidget(newEventsLabel, 1, 0, Qt::AlignRight);
    newEventsLabel->hide();
    clearQueueLabel = linkLabel("Очистить", toolsFrame);
    clearQueueLabel->setObjectName("clear-queue-label");
    connect(clearQueueLabel, &QLabel::linkActivated, this, &WarningScreenWidget::confirmClearQueueDialog);
    toolsLayout->addWidget(clearQueueLabel, 1, 1, Qt::AlignLeft);
    clearQueueLabel->hide();
}

void WarningScreenWidget::placeOfflineCamerasPanel()
{
    // In the lower left corner, 50 pixels above the screen's bottom: the
    // first player's event caption (its top left corner) and the title bars
    // along the players' bottom edges stay in sight.
    offlineCamerasFrame->adjustSize();
    // With a height of 1080 and a panel of 200 the top is at 830; a screen too low for the panel
    // puts it at 0.
    offlineCamerasFrame->move(30, qMax(0, height() - offlineCamerasFrame->height() - 50));
}

// At a width of 1920 the state panel starts at 1590 and ends 30 pixels from the right edge, and
// the tools start at 760, centred. Raising keeps the panels above the players.
void WarningScreenWidget::placePanels()
{
    const int w = width();
    offlineCamerasFrame->resize(300, 300);
    placeOfflineCamerasPanel();
    sseStateFrame->setGeometry(w - 330, 50, 300, 70);
    toolsFrame->setGeometry((w - 400) / 2, 50, 400, 125);
    offlineCamerasFrame->raise();
    sseStateFrame->raise();
    toolsFrame->raise();
}

void WarningScreenWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The other two panels follow at the next placePanels, on showing or on a mouse move.
    placeOfflineCamerasPanel();
}

void WarningScreenWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placePanels();
    if (offlineCameras.isEmpty())
        offlineCamerasFrame->hide();
}

void WarningScreenWidget::showPanels()
{
    toolsFrame->show();
    updateQueueLabels();
    sseStateFrame->show();
    if (!offlineCameras.isEmpty())
        offlineCamerasFrame->show();
}

void WarningScreenWidget::updateQueueLabels()
{
    if (!eventsQueue.isEmpty()) {
        newEventsLabel->setText(kLinkText.arg(QString("Новых событий: %1").arg(eventsQueue.size())));
        newEventsLabel->show();
        clearQueueLabel->show();
    } else {
        newEventsLabel->hide();
        clearQueueLabel->hide();
    }
}

// Mouse moves lead here, so the 5 s count anew from the last one. The old timer is deleted, not
// just stopped, and with it its connection.
void WarningScreenWidget::startHideToolsTimer()
{
    delete hideToolsTimer;
    hideToolsTimer = new QTimer(this);
    hideToolsTimer->setSingleShot(true);
    connect(hideToolsTimer, &QTimer::timeout, this, [this] {
        toolsFrame->hide();
        // A disconnected source keeps its red state on screen.
        if (isSseConnected)
            sseStateFrame->hide();
        offlineCamerasFrame->hide();
    });
    hideToolsTimer->start(kHideTools_ms);
    showPanels();
}

// Serves two objects: the screen itself, for mouse moves, and the zoom window, for its closing.
// Returning false lets both go on handling the event, so the zoom window really closes.
bool WarningScreenWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::MouseMove) {
        placePanels();
        startHideToolsTimer();
    } else if (watched == zoom && event->type() == QEvent::Close) {
        // However the zoom window is closed, the alarm screen comes back.
        if (auto* player = zoom->findChild<FFmpegPlayer*>())
            player->close();
        // The window deletes itself; the queue goes on with the screen.
        zoom = nullptr;
        // zoom is cleared first: while it is set, playerFinished leaves the queue alone and new
        // events are queued, even with idle players.
        showFullScreen();
        openQueuedEventsOnIdlePlayers();
    }
    return false;
}

// The players pass on what they see, since a move over a player does not have to reach the
// screen's own filter.
void WarningScreenWidget::playerEventFilter(QEvent* event)
{
    if (event && event->type() == QEvent::MouseMove)
        startHideToolsTimer();
}

// --- leaving -----------------------------------------------------------------------------------

void WarningScreenWidget::keyPressEvent(QKeyEvent* event)
{
    // Like the close link, Escape also records that the screen is switched off; closeEvent itself
    // does not touch that setting.
    if (event->key() == Qt::Key_Escape) {
        settingkeys::warningScreenIsEnabled.set(false);
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WarningScreenWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit onClose();
}

// --- zoom window -------------------------------------------------------------------------------

void WarningScreenWidget::playerMouseDoubleClickEvent()
{
    auto* source = qobject_cast<FFmpegPlayer*>(sender());
    // An idle player (camera 0) has nothing to enlarge.
    if (!source || source->getCameraID() == 0)
        return;

    // Without a parent, so that hiding the screen does not hide the window. It deletes itself on
    // closing.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setObjectName("warning-zoom-window");
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->setStyleSheet("background-color:#000000");
    const QList<QScreen*> screens = QGuiApplication::screens();
    const int monitor = host ? host->warningScreenMonitor() : 0;
    // A monitor index outside the list, for example after a screen was unplugged, leaves the
    // window's default geometry.
    if (monitor >= 0 && monitor < screens.size())
        window->setGeometry(screens.at(monitor)->geometry());
    auto* grid = new QGridLayout(window);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    auto* player = new FFmpegPlayer(host ? host->warningScreenPlayerHost() : nullptr);
    player->setEventPlayer(true, 0);
    grid->addWidget(player);

    player->init(CameraStream{});
    player->open(eventStream(source->getCameraID(), source->getTitle()), source->getOpenDateTime(), 1.0, false);
    // A second double click closes the window; eventFilter sees the Close event and brings the
    // screen back.
    connect(player, qOverload<>(&FFmpegPlayer::mouseDoubleClickEvent), window, &QWidget::close);

    // Set before hide(), so events that come from now on are queued.
    zoom = window;
    window->installEventFilter(this);
    hide();
    window->showFullScreen();
}

// --- event source ------------------------------------------------------------------------------

QUrl WarningScreenWidget::eventSourceUrl(const QString& address, const QString& sessionID,
                                         const QList<int>& cameraIDs, const QList<int>& subjectIDs)
{
    // Cameras 3, 7 and subject 2 give "?cameras=3,7,&subjects=2,". An empty list drops its part,
    // and with both empty there is no query at all.
    QString query;
    if (!cameraIDs.isEmpty())
        query = "cameras=" + idList(cameraIDs);
    if (!subjectIDs.isEmpty())
        query += QString(query.isEmpty() ? "" : "&") + "subjects=" + idList(subjectIDs);
    // Encoding keeps a slash or question mark in the session inside its path segment.
    QString text = address + "/events/" + QString::fromLatin1(QUrl::toPercentEncoding(sessionID));
    if (!query.isEmpty())
        text += "?" + query;
    // Strict parsing gives an invalid URL for malformed text instead of repairing it.
    return QUrl(text, QUrl::StrictMode);
}

// Replaces a running manager, so there is at most one stream. The new one starts as not connected
// until its first success reply. It has no parent, because an object with a parent cannot be moved
// to another thread.
void WarningScreenWidget::startSSEManager()
{
    stopSSEManager();
    sseManager = new SSEManager;
    // Every request, the reconnects too, carries the session of its moment.
    const QList<int> cameras = selectedCameraIDs;
    const QList<int> subjects = selectedEventSubjectIDs;
    // The lists are captured by value: the function runs on the stream's thread, where the
    // screen's members may not be read.
    sseManager->setUrlSource([cameras, subjects] {
        return eventSourceUrl(APIClient::getEventSourceAddress(), APIClient::getSessionID(), cameras, subjects);
    });
    sseManager->setReconnectDelay(reconnectDelay_ms);
    sseThread = std::make_unique<QThread>();
    sseThread->setObjectName("event-source");
    sseManager->moveToThread(sseThread.get());
    connect(sseThread.get(), &QThread::started, sseManager, &SSEManager::doWork);
    connect(sseManager, &SSEManager::newEventsLoaded, this, &WarningScreenWidget::onNewEventsLoaded);
    connect(sseManager, &SSEManager::onReconnectRemainingTime, this,
            &WarningScreenWidget::onSSEReconnectRemainingTime);
    connect(sseManager, &SSEManager::onNotConnected, this, &WarningScreenWidget::onSseNotConnected);
    connect(sseManager, &SSEManager::onConnected, this, &WarningScreenWidget::onSseConnected);
    // The thread ends once the manager is gone (deleted on its own thread).
    QThread* thread = sseThread.get();
    // Direct, because destroyed comes from the stream's thread while the GUI thread sits in
    // wait(). A queued quit() would never be handled, and both would wait for each other.
    connect(sseManager, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    sseThread->start(QThread::InheritPriority);
    isSseConnected = false;
    sseReconnectRemainingTime = 0;
    updateSseInfo();
}

// The order matters: the signals are cut, stop() posts the closing of the reply, deleteLater()
// posts the deletion after it, and the deletion ends the loop that wait() waits for.
void WarningScreenWidget::stopSSEManager()
{
    if (sseManager) {
        disconnect(sseManager, nullptr, this, nullptr);
        sseManager->stop(true);
        // Destroyed on its thread, with its network manager and reply.
        sseManager->deleteLater();
        sseManager = nullptr;
    }
    if (sseThread) {
        disconnect(sseThread.get(), nullptr, this, nullptr);
        // Nothing blocks on the thread: it ends as soon as its loop has
        // deleted the manager.
        sseThread->wait();
        sseThread.reset();
    }
}

void WarningScreenWidget::onSseConnected()
{
    isSseConnected = true;
    sseReconnectRemainingTime = 0;
    updateSseInfo();
}

void WarningScreenWidget::onSseNotConnected()
{
    isSseConnected = false;
    updateSseInfo();
    // The panel may have been hidden by the timer while connected; a lost connection brings it
    // back.
    sseStateFrame->show();
}

void WarningScreenWidget::onSSEReconnectRemainingTime(uint msecs)
{
    sseReconnectRemainingTime = msecs;
    updateSseInfo();
}

QString WarningScreenWidget::madeSseStateString() const
{
    // Whole seconds, rounded down: 29500 ms left reads as 29.
    return SSE_STATE_STR.arg(isSseConnected ? "Есть" : "Нет",
                             lastEventDateTime.isValid() ? lastEventDateTime.toString("hh:mm:ss dd.MM.yyyy")
                                                         : QString("Нет"),
                             isSseConnected ? QString()
                                            : QString("\nПереподключение через: %1 сек.")
                                                  .arg(sseReconnectRemainingTime / 1000));
}

void WarningScreenWidget::updateSseInfo()
{
    if (!sseStateLabel)
        return;
    sseStateLabel->setText(madeSseStateString());
    sseStateLabel->setStyleSheet(isSseConnected ? kWhiteLabelStyle : kRedLabelStyle);
    sseStateLabel->adjustSize();
    sseStateFrame->adjustSize();
}

// --- intake ------------------------------------------------------------------------------------

QString WarningScreenWidget::getCameraName(int cameraID) const
{
    const CameraList& cameras = host ? host->getCameras() : CameraList::none();
    return cameras.contains(cameraID) ? cameras.name(cameraID) : "Неизвестно";
}

// Camera 0 marks an idle player; the first one in layout order is taken, null if all are busy.
FFmpegPlayer* WarningScreenWidget::getFreePlayer() const
{
    for (FFmpegPlayer* player : players()) {
        if (player->getCameraID() == 0)
            return player;
    }
    return nullptr;
}

// The effect is made at the first beep and reused. beeps counts the calls, whether or not a sound
// is heard.
void WarningScreenWidget::beep()
{
    ++beeps;
    if (!beepEffect) {
        beepEffect = new QSoundEffect(this);
        beepEffect->setSource(QUrl("qrc:/images/beep.wav"));
    }
    beepEffect->play();
}

CameraStream WarningScreenWidget::eventStream(int cameraID, const QString& title) const
{
    // The main stream, full screen, without sound, PTZ, devices or analytics.
    CameraStream stream =
        CameraStream::fromList(host ? host->getCameras() : CameraList::none(), cameraID).bareFullScreen();
    stream.title = title;
    return stream;
}

void WarningScreenWidget::openEvent(FFmpegPlayer* player, const QJsonObject& event)
{
    const int camera = event.value("CameraID").toInt();
    player->open(eventStream(camera, getCameraName(camera)), eventTime(event), 1.0, false);
    player->showCloseButton(true);
}

void WarningScreenWidget::openQueuedEvent(FFmpegPlayer* player, const QJsonObject& event)
{
    openEvent(player, event);
    player->showOnlineEvent(event);
    // The timer takes milliseconds: 30 s give 30000, and the dialog's limit of 600 s gives 600000.
    player->updateTimer(unsigned(actualTime) * 1000u);
}

// At 50000 waiting events the oldest makes room for the new one, so the size stays bounded.
void WarningScreenWidget::enqueue(const QJsonObject& event)
{
    if (eventsQueue.size() >= kMaxQueue)
        eventsQueue.removeFirst();
    eventsQueue.append(event);
}

void WarningScreenWidget::onNewEventsLoaded(int count)
{
    // A notice queued before stopSSEManager can still arrive after it, when there is no manager.
    if (!sseManager || count == 0)
        return;
    // The batch may hold more than count, as later events are taken along; their own notice then
    // finds an empty list.
    const QJsonArray batch = sseManager->takeEvents();
    for (const QJsonValue& value : batch) {
        const QJsonObject event = value.toObject();
        // An event without a camera has nothing to show.
        if (event.value("CameraID").toInt() <= 0)
            continue;
        if (isSound)
            beep();
        // Set even for an event that goes to the queue, so the panel tells when the source last
        // delivered.
        lastEventDateTime = eventTime(event);
        updateSseInfo();

        // While the zoom window hides the screen, events wait in the queue
        // instead of playing out unseen on the hidden players.
        FFmpegPlayer* player = zoom ? nullptr : getFreePlayer();
        // No idle player, an open zoom window or a running showEventsFromQueue sends the event to
        // the queue; otherwise it skips the queue and plays at once.
        if (!player || isQueueShowing) {
            enqueue(event);
            continue;
        }
        openEvent(player, event);
        player->setEventPlayer(true, unsigned(event.value("EventSubjectID").toInt()));
        player->showOnlineEvent(event);
        player->updateTimer(unsigned(actualTime) * 1000u);
    }
    newEventsLabel->setText(kLinkText.arg(QString("Новых событий: %1").arg(eventsQueue.size())));
}

// Fills the players in layout order with the oldest events, replacing what busy ones show. With 6
// players and 10 events, 6 open and 4 stay queued.
void WarningScreenWidget::showEventsFromQueue()
{
    if (isQueueShowing)
        return;
    // While set, a second call returns at once and new events are queued.
    isQueueShowing = true;
    for (FFmpegPlayer* player : players()) {
        if (eventsQueue.isEmpty())
            break;
        openQueuedEvent(player, eventsQueue.takeFirst());
    }
    updateQueueLabels();
    isQueueShowing = false;
}

// Unlike showEventsFromQueue this leaves busy players alone. It catches up after the zoom window,
// during which playerFinished opened nothing.
void WarningScreenWidget::openQueuedEventsOnIdlePlayers()
{
    for (FFmpegPlayer* player : players()) {
        if (eventsQueue.isEmpty())
            break;
        if (player->getCameraID() != 0)
            continue;
        openQueuedEvent(player, eventsQueue.takeFirst());
    }
    updateQueueLabels();
}

void WarningScreenWidget::clearEventsFromQueue()
{
    eventsQueue.clear();
}

void WarningScreenWidget::playerFinished()
{
    // With the zoom window open the events stay queued until it closes.
    if (eventsQueue.isEmpty() || zoom)
        return;
    auto* player = qobject_cast<FFmpegPlayer*>(sender());
    const QJsonObject event = eventsQueue.takeFirst();
    if (event.value("CameraID").toInt() == 0 || !player || isQueueShowing)
        return;
    openQueuedEvent(player, event);
}

void WarningScreenWidget::confirmClearQueueDialog()
{
    QPointer<WarningScreenWidget> self(this);
    auto* dialog = new QDialog(this);
    dialog->setObjectName("clear-queue-dialog");
    dialog->setWindowTitle("Подтверждение");
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setFixedSize(250, 85);
    auto* box = new QVBoxLayout(dialog);
    box->setSpacing(10);
    box->addStretch();
    auto* text = new QLabel("Вы действительно хотите очистить очередь событий?", dialog);
    text->setWordWrap(true);
    box->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* clear = new QPushButton("Очистить", dialog);
    auto* cancel = new QPushButton("Отмена", dialog);
    row->addWidget(clear);
    row->addWidget(cancel);
    box->addLayout(row);
    box->addStretch();
    connect(clear, &QPushButton::clicked, dialog, [this, dialog] {
        clearEventsFromQueue();
        dialog->close();
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    // Enter cancels, so the queue is not cleared by a careless key press.
    cancel->setDefault(true);
    cancel->setFocus();
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    delete guard;
    // The labels are brought up to date after the dialog, whichever button closed it, provided
    // that the screen still exists.
    if (self)
        updateQueueLabels();
}

// --- unavailable cameras -----------------------------------------------------------------------

void WarningScreenWidget::startOfflineCamerasThread()
{
    stopOfflineCamerasThread();
    offlineCamerasThread = new OfflineCamerasThread;
    offlineCamerasThread->setPollPause(offlinePauseSlice_ms, offlinePauseSlices);
    // Queued: the signal is handled on the GUI thread, where the panel's widgets may be touched.
    connect(offlineCamerasThread, &OfflineCamerasThread::newOfflineCamerasLoaded, this,
            &WarningScreenWidget::onOfflineCamerasLoaded, Qt::QueuedConnection);
    offlineCamerasThread->start(QThread::InheritPriority);
}

// The thread object has no parent and is cut off from the screen, so it can outlive it and delete
// itself.
void WarningScreenWidget::stopOfflineCamerasThread()
{
    if (!offlineCamerasThread)
        return;
    OfflineCamerasThread* thread = offlineCamerasThread;
    offlineCamerasThread = nullptr;
    disconnect(thread, nullptr, this, nullptr);
    thread->stop();
    thread->exit(0);
    // A poll that waits for the portal's answer is not cut short; the
    // screen does not wait for it: the thread goes once it has ended.
    if (thread->isFinished()) {
        thread->deleteLater();
    } else {
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // The thread may have ended between the first check and the connect, and its finished
        // signal would be missed; asking for deletion twice does no harm.
        if (thread->isFinished())
            thread->deleteLater();
    }
}

void WarningScreenWidget::onOfflineCamerasLoaded(int count)
{
    auto* thread = qobject_cast<OfflineCamerasThread*>(sender());
    // 0 cameras, or no sender to ask any more, empties the list and hides the panel.
    if (count == 0 || !thread) {
        offlineCameras = QJsonArray();
        offlineCamerasFrame->hide();
        return;
    }
    offlineCamerasLabel->clear();
    offlineCameras = thread->getOfflineCameras();
    if (offlineCameras.isEmpty()) {
        offlineCamerasFrame->hide();
        return;
    }
    QStringList lines;
    for (int i = 0; i < offlineCameras.size() && i < 5; ++i) {
        const QJsonObject record = offlineCameras.at(i).toObject();
        // Name and date go into one arg() call, which replaces both in a single pass, so a "%3"
        // inside a camera name stays as it is.
        lines << QString("%1. %2 %3")
                     .arg(i + 1)
                     .arg(getCameraName(record.value("CameraID").toInt()),
                          record.value("LastNotAvailableDate").toString());
    }
    offlineCamerasLabel->setText(lines.join("\n"));
    offlineCamerasLabel->adjustSize();
    // With 8 cameras the panel names 5 and the link offers all 8.
    if (offlineCameras.size() > 5) {
        offlineCamerasShowAllLabel->setText(OFFLINE_CAMERASS_SHOW_STR.arg(offlineCameras.size()));
        offlineCamerasShowAllLabel->show();
        offlineCamerasShowAllLabel->adjustSize();
    } else {
        offlineCamerasShowAllLabel->hide();
    }
    // The text changed the panel's height, and its place is counted from the bottom.
    placeOfflineCamerasPanel();
}

void WarningScreenWidget::showOfflineCamerasList()
{
    if (offlineCameras.isEmpty())
        return;
    struct Row
    {
        QDateTime since;
        QString text;
    };
    // The rows are built before the dialog opens, so a poll that replaces offlineCameras meanwhile
    // does not change the open list.
    QList<Row> rows;
    for (const QJsonValue& value : offlineCameras) {
        const QJsonObject record = value.toObject();
        qDebug() << "offline camera:" << record;
        const QString date = record.value("LastNotAvailableDate").toString();
        rows.append({wallclock::read(date, "yyyy-MM-dd hh:mm:ss"),
                     getCameraName(record.value("CameraID").toInt()) + " " + date});
    }
    // Newest first; a date that does not read is older than every date.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.since.isValid() != b.since.isValid())
            return a.since.isValid();
        return a.since > b.since;
    });

    auto* dialog = new QDialog(this);
    dialog->setObjectName("offline-cameras-dialog");
    dialog->setWindowTitle("Недоступные камеры");
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* box = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    for (const Row& row : rows)
        list->addItem(row.text);
    box->addWidget(list);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton("Закрыть", dialog);
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    buttons->addWidget(close);
    buttons->addStretch();
    box->addLayout(buttons);
    dialog->adjustSize();
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    // Null if the dialog was destroyed with the screen during exec().
    delete guard;
}
