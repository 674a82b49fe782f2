/*
 * Shows one camera, live or from the archive, with its title bar, overlays and fisheye controls.
 * open() closes the previous stream, stores camera, time and speed through init(), and lets
 * openSession() create the stream thread, wire it up and start it. The thread answers through the
 * session with onStarted, onFrame and onError; errors lead to delayed retries by way of
 * reconnectTimer and reopen(). stopStream() is the common teardown behind close(), pause() and
 * deinit(). A null dateTime means live throughout, and the thread pointer is null whenever no
 * session exists.
 */
#include "ffmpegplayer.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <utility>

#include "apiclient.h"
#include "constants.h"
#include "ffmpegthread.h"
#include "frameview.h"
#include "helper.h"
#include "h265thread.h"
#include "playeranalytics.h"
#include "playerbuttons.h"
#include "playerhost.h"
#include "portaltime.h"
#include "settingkeys.h"
#include "streamerror.h"
#include "streamsession.h"
#include "timemeter.h"
#include "videoanalyticsdetector.h"

namespace {

const char* videoLabelStyle = "QLabel {color: #cccccc; font-size: 16pt;}";
const char* linkStyle = "text-decoration: underline; font-size: 10pt; color: #cccccc;";
const char* eventLinkStyle = "text-decoration: underline; font-size: 20pt; color: #cccccc;";
// One hour: the interval of the routine reconnect, to which startReconnectTimer adds a random
// part.
const int hourlyReconnectMs = 3600000;

// One function serves all players; the mutex covers its replacement as well as its call.
QMutex intervalFunctionMutex;
FFmpegPlayer::IntervalFunction intervalFunction;

// The text goes into the markup as it is, so callers escape whatever is not meant as HTML. Both
// markers are filled in one pass, which keeps a "%1" inside the text intact.
QString link(const QString& text, const char* style = linkStyle)
{
    return QString("<a href=\"#\" style=\"%1\">%2</a>").arg(style, text);
}

QString iconButtonStyle(const QString& icon)
{
    return QString("QPushButton {qproperty-icon: url(%1); background-color: rgba(0,0,0,0%);} "
                   "QPushButton:hover {background-color: #616c75;}")
        .arg(icon);
}

} // namespace

// Lets a caller replace the computed retry intervals. Timers already running keep theirs; the new
// function is asked at the next startReconnectTimer. An empty function brings the computed
// intervals back.
void FFmpegPlayer::setReconnectIntervalFunction(IntervalFunction function)
{
    QMutexLocker lock(&intervalFunctionMutex);
    intervalFunction = std::move(function);
}

// Wait before retry number `attempt`: 1, 2 and 3 seconds, then three times 5, four times 30 and
// ten times 60 seconds, 741 seconds in all. The result 0 means no further quick retry.
int FFmpegPlayer::reconnectWaitMs(int attempt)
{
    if (attempt <= 0)
        return 0;
    if (attempt <= 3)
        return attempt * 1000;
    if (attempt <= 6)
        return 5000;
    if (attempt <= 10)
        return 30000;
    if (attempt <= 20)
        return 60000;
    return 0;
}

// ---------------------------------------------------------------- construction

FFmpegPlayer::FFmpegPlayer(PlayerHost* host) : QWidget(nullptr), host(host)
{
    showDebugMessage(strDebugMessage("FFmpegPlayer") + "before");
    setObjectName("FFmpegPlayer");

    // The video label paints its picture and margin itself (opaque), so a
    // new frame repaints neither the player nor a style-sheet background
    // beneath the picture.
    videoLabel = new FrameView(this);
    videoLabel->setObjectName("video-label");
    videoLabel->setStyleSheet(videoLabelStyle);
    videoLabel->setAlignment(Qt::AlignCenter);
    videoLabel->setText(tr("Нет сигнала"));
    videoLabel->setOpenExternalLinks(false);
    videoLabel->setFixedSize(size());
    videoLabel->show();
    connect(videoLabel, &QLabel::linkActivated, this, &FFmpegPlayer::videoLabelClicked);

    // Must come before the loop below, which installs the event filter on the title bar and its
    // label.
    buildTitleBar();
    buildFisheyePanel();
    buildOverlays();

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &FFmpegPlayer::showContextMenu);

    for (QWidget* widget : {static_cast<QWidget*>(videoLabel), static_cast<QWidget*>(titleBar),
                            static_cast<QWidget*>(titleLabel)}) {
        // Without tracking, Qt sends move events only while a button is pressed, and eventFilter
        // could not change the cursor on hovering.
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }

    setAcceptDrops(true);

    if (apiCaller) {
        connect(this, &FFmpegPlayer::needPtzInfo, apiCaller, &APICaller::getPTZ);
        connect(apiCaller, &APICaller::onGetPtz, this, &FFmpegPlayer::onGetPtz);
    }

    showDebugMessage(strDebugMessage("FFmpegPlayer") + "after");
}

void FFmpegPlayer::buildTitleBar()
{
    titleBar = new PlayerButtonsWidget(this);
    titleBar->setStyleSheet("QWidget {color: #ffffff; background-color: rgba(0,0,0,50%); border: 0px;}");
    // The height has to be set before `side` is read from it below: it gives the buttons their 30
    // by 30 pixels.
    titleBar->resize(0, 30);
    auto* barLayout = new QHBoxLayout(titleBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    const int side = titleBar->height();

    auto setUpToolButton = [side](QPushButton* button) {
        button->setAutoExclusive(false);
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(side, side);
    };
    auto makeIconButton = [&](const QString& icon, const QString& toolTip) {
        auto* button = new QPushButton(titleBar);
        setUpToolButton(button);
        button->setStyleSheet(iconButtonStyle(icon));
        button->setCursor(Qt::PointingHandCursor);
        if (!toolTip.isEmpty())
            button->setToolTip(toolTip);
        return button;
    };

    titleLabel = new TitleLabel(titleBar);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet("QLabel {color: #ffffff; background-color: rgba(0,0,0,0%); border: 0px; "
                              "padding-left: 5px; padding-right: 5px; font-size: 16px;}");
    barLayout->addWidget(titleLabel);
    barLayout->addStretch();

    analyticsButton = new QPushButton(titleBar);
    setUpToolButton(analyticsButton);
    analyticsButton->setStyleSheet(
        "QPushButton {qproperty-icon: url(:/images/analytics-button.png); background-color: rgba(0,0,0,0%);} "
        "QPushButton:checked {background-color: #616c75;} QPushButton:hover {background-color: #616c75;}");
    analyticsButton->setToolTip("Видеоаналитика");
    connect(analyticsButton, &QPushButton::clicked, this, &FFmpegPlayer::analyticsButtonClicked);
    barLayout->addWidget(analyticsButton);

    audioButton = new AudioButton(titleBar);
    setUpToolButton(audioButton);
    audioButton->setStyleSheet(
        "QPushButton {background-image: url(:/images/audio-button.png); background-position: center center; "
        "background-repeat: no-repeat; background-color: rgba(0,0,0,0%);} "
        "QPushButton:checked {background-image: url(:/images/mute-button.png);} "
        "QPushButton:hover {background-color: #616c75;}");
    audioButton->setCursor(Qt::PointingHandCursor);
    // Checked means muted: the checked style shows the mute picture, and openSession() and
    // audioButtonClicked() use the state in that sense.
    audioButton->setCheckable(true);
    connect(audioButton, &QPushButton::clicked, this, &FFmpegPlayer::audioButtonClicked);
    barLayout->addWidget(audioButton);

    addButton = new QPushButton(titleBar);
    setUpToolButton(addButton);
    addButton->setStyleSheet("QPushButton {qproperty-icon: url(:/images/list-button.png); "
                             "background-color: rgba(0,0,0,0%);} QPushButton:hover {background-color: #616c75;}");
    addButton->setToolTip("Выбрать камеру");
    addButton->setCheckable(false);
    connect(addButton, &QPushButton::clicked, this, &FFmpegPlayer::addButtonClicked);
    barLayout->addWidget(addButton);

    fullscreenButton = makeIconButton(":/images/fullscreen-button.png", "На весь экран");
    fullscreenButton->setCheckable(false);
    connect(fullscreenButton, &QPushButton::clicked, this, &FFmpegPlayer::fullscreenButtonClicked);
    barLayout->addWidget(fullscreenButton);

    const char* textButtonStyle = "QPushButton {font-size: 12px; color: #ffffff; background: none;} "
                                  "QPushButton:hover {background-color: #616c75;} "
                                  "QPushButton:checked {background-color: #26333f;}";
    ptzButton = new PtzButton(titleBar);
    setUpToolButton(ptzButton);
    ptzButton->setStyleSheet(textButtonStyle);
    ptzButton->setCursor(Qt::PointingHandCursor);
    ptzButton->setText("PTZ");
    ptzButton->setCheckable(true);
    barLayout->addWidget(ptzButton);

    QPushButton* snapshotButton = makeIconButton(":/images/snapshot-button.png", "Сделать снимок");
    snapshotButton->setCheckable(false);
    connect(snapshotButton, &QPushButton::clicked, this, &FFmpegPlayer::snapshotButtonClicked);
    barLayout->addWidget(snapshotButton);

    zoomButton = new ZoomButton(titleBar);
    setUpToolButton(zoomButton);
    zoomButton->setStyleSheet(textButtonStyle);
    zoomButton->setCursor(Qt::PointingHandCursor);
    zoomButton->setText("x1.0");
    zoomButton->setCheckable(true);
    connect(zoomButton, &ZoomButton::zoomed, this, &FFmpegPlayer::zoomButtonClicked);
    barLayout->addWidget(zoomButton);

    devicesButton = makeIconButton(":/images/key-button.png", "Вызвать");
    devicesButton->setCheckable(false);
    // Stays hidden until init() gets a camera with devices; the ticker button follows the same
    // condition.
    devicesButton->hide();
    connect(devicesButton, &QPushButton::clicked, this, &FFmpegPlayer::devicesButtonClicked);
    barLayout->addWidget(devicesButton);

    tickerButton = makeIconButton(":/images/ticker-button.png", "Текст бегущей строки");
    tickerButton->setCheckable(false);
    tickerButton->hide();
    connect(tickerButton, &QPushButton::clicked, this, &FFmpegPlayer::tickerButtonClicked);
    barLayout->addWidget(tickerButton);

    editNameButton = makeIconButton(":/images/edit-button.png", "Переименовать");
    editNameButton->setCheckable(false);
    editNameButton->hide();
    connect(editNameButton, &QPushButton::clicked, this, &FFmpegPlayer::editNameButtonClicked);
    barLayout->addWidget(editNameButton);

    closeButton = makeIconButton(":/images/close-button.png", QString());
    closeButton->setCheckable(false);
    closeButton->hide();
    barLayout->addWidget(closeButton);
    connect(closeButton, &QPushButton::clicked, this, &FFmpegPlayer::deinit);
    // Runs after deinit, since Qt calls the slots of a signal in the order they were connected.
    // The blank text thus replaces whatever the closed stream left in the label.
    connect(closeButton, &QPushButton::clicked, this, [this] {
        if (isEventPlayer)
            videoLabel->setText(tr(" "));
    });
}

// Builds the three sliders once; each openSession() connects them to its own stream thread and
// sets their starting values.
void FFmpegPlayer::buildFisheyePanel()
{
    fisheyeFrame = new QFrame(this);
    fisheyeFrame->setObjectName("fisheye");
    fisheyeFrame->setStyleSheet("QFrame#fisheye {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}");
    fisheyeFrame->hide();
    auto* fisheyeLayout = new QVBoxLayout(fisheyeFrame);
    fisheyeLayout->setSpacing(10);
    auto addSlider = [&](const QString& caption) {
        auto* label = new QLabel(caption, fisheyeFrame);
        label->setStyleSheet("QLabel {color: #ffffff; background-color: transparent;}");
        fisheyeLayout->addWidget(label);
        auto* slider = new QSlider(Qt::Horizontal, fisheyeFrame);
        slider->setFixedWidth(150);
        slider->setRange(0, 180);
        fisheyeLayout->addWidget(slider);
        return slider;
    };
    fishEyeAngleSlider = addSlider("Направление:");
    fishEyeViewAngleSlider = addSlider("Обзор:");
    fishEyeTiltAngleSlider = addSlider("Наклон:");
}

void FFmpegPlayer::buildOverlays()
{
    eventLabel = new QLabel(this);
    eventLabel->setStyleSheet("QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); color: red; "
                              "font-size: 20px; padding: 10px;}");
    eventLabel->setTextFormat(Qt::PlainText);
    eventLabel->hide();

    zoneLabel = new QLabel(this);
    zoneLabel->hide();

    // The label exists only if the setting was on when the player was built. Code that uses it
    // therefore checks for null, and a later change of the setting reaches new players only.
    if (settingkeys::showFps.get()) {
        streamInfoLabel = new QLabel(this);
        streamInfoLabel->setStyleSheet(
            "QLabel {border-radius: 5px;background-color: rgba(0, 0, 0, 0.5); color: white; padding: 3px;}");
        streamInfoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        streamInfoLabel->setTextFormat(Qt::PlainText);
        streamInfoLabel->hide();
    }
}

FFmpegPlayer::~FFmpegPlayer()
{
    qDebug() << "FFmpegPlayer: destructor start: cameraid=" << camera.cameraId;
    // The timers go first, so that neither can reopen a stream during the teardown.
    delete reconnectTimer;
    reconnectTimer = nullptr;
    delete demoTimer;
    demoTimer = nullptr;
    // The session goes: its thread stopped, deleted once it has ended.
    close();
    // Only after close(), which still tells the analytics that the stream has ended.
    analytics.reset();
    delete fisheyeFrame;
    fisheyeFrame = nullptr;
    qDebug() << "FFmpegPlayer: destructor stop: cameraid=" << camera.cameraId;
}

// ---------------------------------------------------------------- accessors

void FFmpegPlayer::setVideoLabelText(QString text)
{
    videoLabel->setText(text);
}

void FFmpegPlayer::showCloseButton(bool show)
{
    closeButton->setVisible(show);
}

void FFmpegPlayer::hideButtons()
{
    fullscreenButton->hide();
    addButton->hide();
}

void FFmpegPlayer::hideBottomControlsExceptTitle()
{
    QLayout* layout = titleBar->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // The title is a label and the stretch item has no widget, so the cast gives null for both
        // and only buttons are hidden.
        if (auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            button->hide();
    }
}

// Null while nothing is open, for instance after pause(); callers check it each time instead of
// keeping the pointer.
FFmpegThread* FFmpegPlayer::getStreamThread() const
{
    return session ? session->streamThread() : nullptr;
}

// ---------------------------------------------------------------- geometry and mouse

void FFmpegPlayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    videoLabel->setFixedSize(size());
    const int h = titleBar->height();
    // Leaves one pixel free at the left, right and bottom: in a player of 640 by 360 the 30-pixel
    // bar sits at y = 329 and is 638 wide.
    titleBar->setGeometry(1, height() - h - 1, width() - 2, h);
    onResize();
}

// Tells the thread the size to render for. open() calls it as well, because a new thread knows
// nothing of earlier resize events.
void FFmpegPlayer::onResize()
{
    FFmpegThread* thread = getStreamThread();
    if (!videoLabel || !thread)
        return;
    // The player's own flag can only force the ratio to be kept; when it is off, the general
    // setting decides.
    const bool keep = keepRatio ? true : settingkeys::keepRatio.get();
    // One pixel on each side is left to the label's margin.
    thread->resize(videoLabel->width() - 2, videoLabel->height() - 2, keep);
}

void FFmpegPlayer::mousePressEvent(QMouseEvent* event)
{
    if (eventLabel) {
        if (!isEventPlayer)
            eventLabel->hide();
        videoLabel->setStyleSheet(videoLabelStyle);
    }
    if (FFmpegThread* thread = getStreamThread()) {
        // Anchors for dragging the picture: mouseMoveEvent computes the new offset from these two,
        // not from the previous move, so rounding cannot add up.
        panStart = thread->getXY();
        pressPoint = event->pos();
    }
    wizardTookRightClick = false;
    if (wizardDetector && videoLabel->rect().contains(videoLabel->mapFrom(this, event->pos()))) {
        // A right click is the wizard's while it runs, also the one that
        // ends it.
        const bool running = wizardDetector->isSettingsWizardStarted();
        // The wizard may run a modal box in its handler, and the player can be deleted while that
        // box is open; nothing of it may be touched then.
        QPointer<FFmpegPlayer> self(this);
        wizardDetector->onVideoMousePress(event);
        if (!self)
            return;
        // Uses the state from before the click, because the click itself may have ended the
        // wizard.
        wizardTookRightClick = running && event->button() == Qt::RightButton;
    }
    if (event->button() != Qt::LeftButton)
        return;
    if (event->pos().x() < width() - titleLabel->width() && event->pos().y() > height() - titleLabel->height()
        && !camera.isFullscreen && isDropTarget) {
        // drag->exec() processes events until the drop, and the player may be gone afterwards.
        QPointer<FFmpegPlayer> self(this);
        auto* mimeData = new QMimeData;
        mimeData->setText(camera.title);
        // dropEvent of the receiving player reads the id under this same key and the title from
        // the text.
        mimeData->setData("cameraID", QByteArray::number(camera.cameraId));
        auto* drag = new QDrag(this);
        drag->setMimeData(mimeData);
        drag->exec(Qt::MoveAction);
        if (!self)
            return;
    }
}

void FFmpegPlayer::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void FFmpegPlayer::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit mouseDoubleClickEvent();
}

void FFmpegPlayer::mouseMoveEvent(QMouseEvent* event)
{
    if (FFmpegThread* thread = getStreamThread()) {
        // The offset moves against the pointer, so the picture follows it: with offset 100 at the
        // press and the pointer going from 300 to 250, the new offset is 100 + 300 - 250 = 150.
        thread->setXY(panStart.x() + pressPoint.x() - event->pos().x(),
                            panStart.y() + pressPoint.y() - event->pos().y());
    }
    QWidget::mouseMoveEvent(event);
}

void FFmpegPlayer::wheelEvent(QWheelEvent* event)
{
    // The wheel steps the digital zoom like the zoom panel's buttons.
    // A settings wizard zooms its own picture instead.
    if (wizardDetector)
        wizardDetector->onVideoMouseWheel(event);
    else if (event->angleDelta().y() != 0)
        zoomButtonClicked(event->angleDelta().y() > 0);
    event->accept();
}

// Watches the video label, the title bar and the title label without consuming anything: the
// result is false, so each event still reaches its widget.
bool FFmpegPlayer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (wizardDetector && watched == videoLabel)
            wizardDetector->onVideoMouseMove(mouse);
        if (QRect(0, 0, titleLabel->width(), titleLabel->height()).contains(mouse->pos()) && !camera.isFullscreen) {
            if (watched->objectName() == "titleLabel")
                setCursor(Qt::SizeAllCursor);
        } else {
            setCursor(Qt::ArrowCursor);
        }
    }
    emit eventFilterSignal(event);
    return false;
}

void FFmpegPlayer::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isDropTarget) {
        event->ignore();
        return;
    }
    // Marks the drop target; both dragLeaveEvent and dropEvent have to undo it.
    setStyleSheet("background-color: rgba(255, 0, 0, 1.0);");
    event->accept();
    qDebug() << "dragEnterEvent";
}

void FFmpegPlayer::dragLeaveEvent(QDragLeaveEvent* event)
{
    setStyleSheet("background-color: transparent;");
    event->accept();
    qDebug() << "leave player drag";
}

void FFmpegPlayer::dropEvent(QDropEvent* event)
{
    if (!isDropTarget) {
        event->ignore();
        return;
    }
    const QString text = event->mimeData()->text();
    qDebug() << "dropEvent!";
    qDebug() << "drop player : " << text;
    qDebug() << "drag player : " << titleLabel->text();
    const int droppedID = QString::fromLatin1(event->mimeData()->data("cameraID")).toInt();
    setStyleSheet("background-color: transparent;");
    event->accept();
    // A drop on the camera's own cell changes nothing. The host call comes last, so the player
    // needs nothing of its own after being given another camera.
    if (droppedID != camera.cameraId && host)
        host->replaceCamera(this, droppedID, text);
}

// Counterpart of deferStart() in openSession(): a stream opened while the player was hidden begins
// once it is shown.
void FFmpegPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (session)
        session->startDeferred();
}

void FFmpegPlayer::zoomButtonClicked(bool plus)
{
    FFmpegThread* thread = getStreamThread();
    if (!thread)
        return;
    // Steps of 0.5 held between 1 and 5: at 5.0 a further plus gives 5.5 and is cut back to 5.0.
    const double zoom = qBound(1.0, thread->getZoom() + (plus ? 0.5 : -0.5), 5.0);
    // The centre of the picture is the fixed point of the zoom.
    thread->setZoom(zoom, thread->getWidth() / 2, thread->getHeight() / 2);
}

// ---------------------------------------------------------------- information and traces

void FFmpegPlayer::onStreamInfo(const QString& infoString)
{
    if (!streamInfoLabel)
        return;
    const int W = width();
    QFont font = streamInfoLabel->font();
    font.setPixelSize(20);
    const int w20 = QFontMetrics(font).horizontalAdvance(infoString);
    // The label is as wide as the text at 20 pixels, but not wider than the player.
    const int limit = qMin(w20, W);
    int pixelSize = 20;
    while (pixelSize > 1) {
        font.setPixelSize(pixelSize);
        if (QFontMetrics(font).horizontalAdvance(infoString) <= limit)
            break;
        --pixelSize;
    }
    // One size below the largest that fits leaves some slack. If 500 pixels of text have to fit
    // into 400 and widths scale evenly, size 16 just fits and 15 is used; a text that fits at once
    // gets 19.
    font.setPixelSize(qMax(1, pixelSize - 1));
    streamInfoLabel->setFont(font);
    const int labelHeight = QFontMetrics(font).height() + 10;
    streamInfoLabel->setText(infoString);
    streamInfoLabel->show();
    streamInfoLabel->setGeometry(W - limit, 1, limit, labelHeight);

    const QRect infoRect = streamInfoLabel->geometry();
    int right = W - 2;
    const int bottom = height() - titleBar->height() - 2;
    // Only frames that overlap the text move: they line up above the title bar from right to left.
    // In a player 800 wide, frames of 200 and 150 pixels land at x = 598 and x = 448.
    for (QFrame* frame : findChildren<QFrame*>("va-frame")) {
        if (!frame->geometry().intersects(infoRect))
            continue;
        const int w = frame->width();
        const int h = frame->height();
        frame->setGeometry(right - w, bottom - h, w, h);
        right -= w;
    }
}

void FFmpegPlayer::showDebugMessage(const QString& text)
{
    // Until the first frame of an open is shown, messages only collect; they are written in order
    // ahead of the first message that comes later. This allows calls before the label exists.
    if (!firstFrameShown) {
        pendingDebugMessages.append(text);
        return;
    }
    if (!debugLabel)
        return;
    QString content = debugLabel->text();
    auto append = [&content](const QString& line) {
        if (!content.isEmpty())
            content += "\n";
        content += line;
    };
    while (!pendingDebugMessages.isEmpty())
        append(pendingDebugMessages.takeFirst());
    append(text);
    debugLabel->setText(content);
    debugLabel->adjustSize();
    debugLabel->move(videoLabel->width() - debugLabel->width(),
                     videoLabel->height() - debugLabel->height() - titleBar->height());
}

// ---------------------------------------------------------------- opening and closing

void FFmpegPlayer::init(const CameraStream& stream, const QDateTime& dateTime, double speed)
{
    TimeMeter meter;
    // Comes first, while `camera` still describes the stream being closed.
    close();
    // On a reopen the last picture stays until the new stream delivers one, instead of flickering
    // to a text.
    const bool keepLabel = reopening || keepsPicture;
    // Has to be compared before `camera` is overwritten below. After deinit() the stored id is 0,
    // so the same camera counts as new again.
    if (!isEventPlayer && !keepLabel && stream.cameraId != camera.cameraId)
        videoLabel->setText(stream.cameraId != 0 ? tr("Подключение...") : tr("Нет сигнала"));

    camera = stream;
    this->dateTime = dateTime;
    this->speed = speed;

    devicesButton->setVisible(!camera.devices.isEmpty());
    tickerButton->setVisible(!camera.devices.isEmpty());
    titleBar->setVisible(!camera.title.isEmpty());
    titleBar->raise();
    qDebug().noquote() << "init" << meter.log_delta();
}

// The result is true even if the stream cannot be reached: the connection is made on the stream
// thread, and failures arrive later through inputOpenFailed and onError.
bool FFmpegPlayer::open(const CameraStream& stream, const QDateTime& dateTime, double speed, bool reverse)
{
    showDebugMessage(strDebugMessage("open") + "before");
    TimeMeter meter;
    Helper::logMessage(QString("FFmpegPlayer::open: cameraID=%1").arg(stream.cameraId));
    openDateTime = dateTime;
    init(stream, dateTime, speed);
    showTitleBarForOpen();
    openSession(reverse);

    // Only now is there a session whose thread can take the label's size.
    onResize();
    if (camera.isPTZ)
        emit needPtzInfo(camera.cameraId);
    qDebug() << "analytics:" << camera.analytics;

    if (Helper::useLocalAnalytics) {
        analyticsButton->show();
    } else {
        analyticsButton->setVisible(!camera.analytics.isEmpty() && camera.analytics.contains("AllowedModules")
                                    && !camera.analytics.value("AllowedModules").toArray().isEmpty());
    }

    // Arms the long interval and, as there is one timer, also replaces a short retry still pending
    // from an earlier error.
    startReconnectTimer(0);
    eventLabel->hide();
    showDebugMessage(strDebugMessage("open") + "after");
    qDebug().noquote() << "open" << meter.log_delta();
    return true;
}

bool FFmpegPlayer::open()
{
    return open(getStream(), dateTime, speed, false);
}

void FFmpegPlayer::showTitleBarForOpen()
{
    // Comes back in onStarted, once the session has an audio output.
    audioButton->hide();
    ptzButton->hide();
    editNameButton->setVisible(camera.isEditable);

    // An empty title is how a player is kept without a title bar; init() applies the same rule.
    if (camera.title.isEmpty()) {
        titleBar->hide();
        return;
    }
    titleLabel->setText(camera.title);
    titleBar->show();
    // In fullscreen an event player, or the setting for names, keeps the bar with the title alone;
    // otherwise the whole bar goes.
    if (camera.isFullscreen) {
        if (isEventPlayer || settingkeys::showCameraNamesInFullscreen.get())
            hideBottomControlsExceptTitle();
        else
            titleBar->hide();
    }
}

// Order matters: the thread is created, given its settings and connected to the player, and
// started only at the end, so that no early signal is missed.
void FFmpegPlayer::openSession(bool reverse)
{
    // The stream as init settled it: a camera with analytics modules plays
    // its main stream, whatever the grid chose.
    FFmpegThread* thread = ::createStreamThread(camera, dateTime, speed, reverse);
    session = std::make_unique<StreamSession>(thread);
    StreamSession& s = *session;
    // A failed open leaves no stale picture behind.
    s.onThread(&FFmpegThread::inputOpenFailed, [this] { videoLabel->clear(); });
    prepareAnalytics(camera);
    attachAnalytics(thread, dateTime.isValid());
    // The stored choices are passed on here, because their setters reach only a thread that exists
    // when they are called.
    thread->setKeyFramesOnly(keyFramesOnly);
    thread->setRunTimeout(runTimeout);

    if (settingkeys::adminDebugMode.get()) {
        setUpDebugLabel();
        s.onThread(&FFmpegThread::logDebugMessage, [this](const QString& text) { showDebugMessage(text); });
    }

    // Everything the stream sends comes through its session: once the
    // session is dropped, nothing of this stream reaches the player.
    s.onThread(&FFmpegThread::onConnected, [this](const QString& path) { onThreadConnected(path); });
    s.onThread(&FFmpegThread::onStarted, [this](int id, int width, int height, int rate, int channels) {
        onStarted(id, width, height, rate, channels);
    });
    s.onThread(&FFmpegThread::onFrame, [this](int id, const QPixmap& pixmap) { onFrame(id, pixmap); });
    s.onThread(&FFmpegThread::onAudioFrame, [this](int id, QByteArray samples, int packetDuration) {
        onAudioFrame(id, samples.data(), samples.size(), packetDuration);
    });
    s.onThread(&FFmpegThread::onError, [this](int id, const QString& error) { onError(id, error); });
    s.onThread(&FFmpegThread::onFinished, [this] { emit onFinished(); });
    s.onThread(&FFmpegThread::zoomChanged, [this](double zoom) { zoomButton->zoomChanged(zoom); });
    s.onThread(&FFmpegThread::onStreamInfo, [this](const QString& info) { onStreamInfo(info); });
    s.toThread(fishEyeAngleSlider, &QSlider::valueChanged, &FFmpegThread::setFishEyeAngle);
    s.toThread(fishEyeViewAngleSlider, &QSlider::valueChanged, &FFmpegThread::setFishEyeViewAngle);
    s.toThread(fishEyeTiltAngleSlider, &QSlider::valueChanged, &FFmpegThread::setFishEyeTiltAngle);
    // Each open returns the sliders to these values, a reconnect included.
    fishEyeAngleSlider->setValue(45);
    fishEyeViewAngleSlider->setValue(140);
    fishEyeTiltAngleSlider->setValue(35);
    // A slider already at its value sends nothing: the new thread takes the
    // values the sliders show.
    thread->setFishEyeAngle(fishEyeAngleSlider->value());
    thread->setFishEyeViewAngle(fishEyeViewAngleSlider->value());
    thread->setFishEyeTiltAngle(fishEyeTiltAngleSlider->value());

    // A player in a multi-screen starts muted whatever the setting says; the button then shows the
    // muted state.
    const bool muted = !settingkeys::audio.get() || camera.isMultiScreen;
    thread->setAudio(!muted);
    audioButton->setChecked(muted);

    // A hidden player does not start its thread yet; showEvent does it.
    if (isVisible())
        s.start(QThread::TimeCriticalPriority);
    else
        s.deferStart();
}

// Replaces an existing label, so each open starts with an empty list of messages.
void FFmpegPlayer::setUpDebugLabel()
{
    if (debugLabel) {
        debugLabel->disconnect();
        delete debugLabel;
    }
    debugLabel = new QLabel(this);
    debugLabel->setStyleSheet("QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); "
                              "color: white; font-size: 12px; padding: 3px;}");
    debugLabel->setTextFormat(Qt::PlainText);
    debugLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    debugLabel->show();
}

// Opens a stream at the stored dateTime, so a live player stays live. For an archive the caller
// updates dateTime first if playback is to go on from another position.
void FFmpegPlayer::reopen(const CameraStream& stream, double speed)
{
    // Read by init(), which then leaves the label alone; it must stay set until open() has
    // returned.
    reopening = true;
    // init() closes once more, which does no harm: a second stopStream() finds the session and the
    // timers already gone.
    close();
    open(stream, dateTime, speed, false);
    reopening = false;
}

// Ends the stream and whatever belongs to it, but keeps camera, dateTime and speed, from which
// open() can start again. It may be called with nothing open.
void FFmpegPlayer::stopStream(bool hideTitleBar)
{
    // The next open thus counts as new: its debug messages collect again until its first picture.
    firstFrameShown = false;
    if (eventTimer) {
        // This may run inside the timer's own timeout handling.
        eventTimer->stop();
        eventTimer->deleteLater();
        eventTimer = nullptr;
    }
    eventLabel->clear();
    eventLabel->hide();
    zoneLabel->clear();
    zoneLabel->hide();
    if (hideTitleBar)
        titleBar->hide();
    if (streamInfoLabel)
        streamInfoLabel->hide();
    // The analytics themselves survive, so their counters carry over a reconnect; they only learn
    // that the stream has ended.
    if (analytics)
        analytics->streamClosed();

    // The stream stops with its session, and every connection to it goes.
    session.reset();

    if (wizardDetector) {
        wizardDetector->stopSettingsWizard();
        // It may be in one of its own questions (a modal box) right now.
        wizardDetector->deleteLater();
        wizardDetector = nullptr;
    }
}

void FFmpegPlayer::close()
{
    stopStream(true);
}

// No stream is held in the background: the session ends as in close(), only the title bar stays,
// and continuing takes a new open().
void FFmpegPlayer::pause()
{
    stopStream(false);
}

void FFmpegPlayer::deinit()
{
    // Cleared first, so that a signal of the old camera still on its way no longer matches and is
    // dropped.
    camera.cameraId = 0;
    eventSubjectId = 0;
    close();
    // The cell shows no camera: its analytics and panels go.
    analytics.reset();
    emit onEventClose();
}

// ---------------------------------------------------------------- stream signals

void FFmpegPlayer::onStarted(int id, int width, int height, int audioSampleRate, int channels)
{
    Q_UNUSED(width)
    Q_UNUSED(height)
    if (id != camera.cameraId)
        return;
    // A stream that started clears the count, so the next error begins again with the one-second
    // wait.
    reconnectOnErrorAttempts = 0;
    // The button appears only if the output could be opened; a stream without playable sound
    // leaves it hidden.
    if (session && session->openAudioOutput(audioSampleRate, channels))
        audioButton->show();
    emit onStart();
}

void FFmpegPlayer::onFrame(int id, const QPixmap& pixmap)
{
    // The setting matters only for the first frame of an open.
    const bool admin = !firstFrameShown && settingkeys::adminDebugMode.get();
    if (!firstFrameShown && admin)
        showDebugMessage(strDebugMessage("onFrame") + " first frame recieved before");
    // Pictures of another camera, or arriving when the stream no longer runs, are not shown.
    if (id == camera.cameraId && streamRunning()) {
        // setPixmap schedules the label's repaint; painting it here at once
        // would cost a synchronous paint per frame of every camera.
        videoLabel->setPixmap(pixmap);
        videoLabel->update();
        // Reports this picture as handled, so the thread's count of emitted frames goes down
        // again.
        session->streamThread()->decrementOnFrameEmittedSignalsCount();
    }
    if (!firstFrameShown) {
        // Set before the second message, which can then write out everything collected, the
        // message from above included.
        firstFrameShown = true;
        if (admin)
            showDebugMessage(strDebugMessage("onFrame") + " first frame recieved after");
    }
}

// The samples serve the settings wizard only; the sound itself is played by the audio thread.
void FFmpegPlayer::onAudioFrame(int id, void* data, int size, int packetDuration)
{
    Q_UNUSED(packetDuration)
    if (id == camera.cameraId && session && session->audioOpen() && wizardDetector)
        wizardDetector->onAudioFrame(data, size);
}

void FFmpegPlayer::onError(int id, QString error)
{
    // An offer from an earlier error must not be opened by a click on the text of this one.
    offeredArchiveTime = QDateTime();
    if (id != camera.cameraId)
        return;
    // With notConnected the last picture stays in the label at first; any other error removes it.
    if (error != streamerror::notConnected)
        videoLabel->clear();

    // An error that consists of just a date and time is an offer: the nearest recording to the one
    // asked for. It is shown as a link, and no retry is scheduled, as repeating the same request
    // is not what is offered.
    static const QRegularExpression nearestArchive("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$");
    if (nearestArchive.match(error).hasMatch()) {
        const QDateTime nearest = QDateTime::fromString(error, "yyyy-MM-dd HH:mm:ss");
        offeredArchiveTime = nearest;
        videoLabel->setText("Архив не найден<br/>"
                            + link("Нажмите, чтобы открыть ближайший архив в<br/>"
                                   + nearest.toString("HH:mm:ss dd.MM.yyyy")));
        return;
    }
    tryReconnectOnError(error);
}

void FFmpegPlayer::tryReconnectOnError(QString error)
{
    if (isEventPlayer) {
        QString path;
        quint64 bytes = 0;
        if (FFmpegThread* thread = getStreamThread()) {
            // The path ends up in the log and, after a click, on the clipboard, so it is redacted
            // before it is stored.
            path = APIClient::redactUrl(thread->getPath());
            bytes = thread->totalBytes.load();
        }
        eventDiagnostics = QString("CameraID:%1, Error: %2, Path: %3 , Bytes recieved: %4 ")
                               .arg(camera.cameraId)
                               .arg(error, path)
                               .arg(bytes);
        qDebug().noquote() << eventDiagnostics;
        videoLabel->setText("<br/>" + link("Отсутствует запись", eventLinkStyle));
    }

    const int n = ++reconnectOnErrorAttempts;
    const int wait = reconnectWaitMs(n);
    qDebug() << "reconnectOnErrorAttempts=" << n << ", timeout=" << wait;
    // After twenty attempts nothing new is scheduled. The timer is left alone: open() had set it
    // to the long interval, so a live stream is still retried about every hour.
    if (wait == 0)
        return;
    // From the first failed attempt on the operator reads what went wrong,
    // in words, and may retry at once; the code itself stays in the logs.
    if (!isEventPlayer) {
        const bool lost = error == streamerror::lostConnection;
        // The error may be the portal's own text: shown as text, not markup.
        videoLabel->setText(streamerror::operatorText(error).toHtmlEscaped() + "<br/>"
                            + link("Нажмите, чтобы повторить попытку"));
        // Decides what a click on this text does: videoLabelClicked reports a lost connection
        // instead of selecting a time.
        retryReportsLostConnection = lost;
    }
    if (reconnectTimer)
        reconnectTimer->stop();
    startReconnectTimer(wait);
}

// The value 0 stands for the long interval: one hour plus 0 to 59 random seconds, so many players
// opened together do not reconnect at the same moment. A random 42 gives 3642000 ms.
void FFmpegPlayer::startReconnectTimer(int msecs)
{
    const int nominal = msecs == 0 ? hourlyReconnectMs + (rand() % 60) * 1000 : msecs;
    int interval = nominal;
    {
        // The function runs with the lock held, so it must not call setReconnectIntervalFunction:
        // the mutex is not recursive and would block for good.
        QMutexLocker lock(&intervalFunctionMutex);
        if (intervalFunction)
            interval = intervalFunction(nominal);
    }
    if (!reconnectTimer) {
        reconnectTimer = new QTimer(this);
        connect(reconnectTimer, &QTimer::timeout, this, &FFmpegPlayer::onReconnectTimer);
    }
    reconnectTimer->start(interval);
}

void FFmpegPlayer::onReconnectTimer()
{
    qDebug() << "onReconnectTimer cameraID:" << camera.cameraId;
    reconnectTimer->stop();
    // Only a live stream is reopened; an archive would jump back to its start time. In the other
    // cases the timer is just armed again.
    if (dateTime.isNull() && streamRunning()) {
        // The analytics stay with the player: counters and panels carry over.
        reopen(getStream(), speed);
    }
    startReconnectTimer(0);
}

void FFmpegPlayer::videoLabelClicked(const QString& link)
{
    Q_UNUSED(link)
    if (isEventPlayer) {
        // Lets an operator paste the details of a failed event recording into a message.
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(eventDiagnostics + " Date: " + QDateTime::currentDateTime().toString(Qt::TextDate));
    }
    if (retryReportsLostConnection) {
        // Valid for one click; the next one goes by the time below again.
        retryReportsLostConnection = false;
        emit connectionLost();
        return;
    }
    // The offered archive time if the last error brought one, otherwise an empty time, which
    // stands for live.
    emit dateTimeSelected(offeredArchiveTime.isValid() ? offeredArchiveTime : QDateTime());
}

// ---------------------------------------------------------------- speed, position, tour

void FFmpegPlayer::setTranslationSpeed(double speed)
{
    if (!session) {
        this->speed = speed;
        return;
    }
    // Stopped first: the position read is that of the last picture shown.
    session->stop();
    // Must be read while the member still holds the old speed, which the position depends on; the
    // reopen stores the new one. A live player gets the present time here, so from now on it
    // counts as an archive and the timer no longer reopens it.
    dateTime = getCurrentTranslationDateTime();
    reopen(getStream(), speed);
}

QDateTime FFmpegPlayer::getCurrentTranslationDateTime()
{
    if (dateTime.isNull())
        return portaltime::now();   // live: the portal's present, as a reopen asks it
    FFmpegThread* thread = getStreamThread();
    if (!thread)
        return dateTime;
    // Scales the stream's own time to recorded time: at speed 2 a last shown pts of 30000 lies
    // 60000 ms after the start.
    return dateTime.addMSecs(qint64(thread->getLastShownFramePts() * speed));
}

unsigned long long FFmpegPlayer::getTranslationID()
{
    FFmpegThread* thread = getStreamThread();
    return thread ? thread->getTranslationID() : 0;
}

void FFmpegPlayer::setKeyFramesOnly(bool flag)
{
    // Kept in the player too, since the setting has to outlast the present thread; setRunTimeout
    // does the same.
    keyFramesOnly = flag;
    if (FFmpegThread* thread = getStreamThread())
        thread->setKeyFramesOnly(flag);
}

void FFmpegPlayer::setRunTimeout(int timeout)
{
    runTimeout = timeout;
    if (FFmpegThread* thread = getStreamThread())
        thread->setRunTimeout(timeout);
}

void FFmpegPlayer::startDemoTimer()
{
    if (demoTimer) {
        // The setting is read when the timer is created; a later restart keeps the interval from
        // then.
        demoTimer->start(demoTimer->interval());
        return;
    }
    demoTimer = new QTimer(this);
    connect(demoTimer, &QTimer::timeout, this, &FFmpegPlayer::onDemoTimer);
    demoTimer->start(settingkeys::demoModeTimeout.get() * 1000);
}

void FFmpegPlayer::onDemoTimer()
{
    demoTimer->stop();
    // Without a host the default stream is used, and the check below leaves the current camera in
    // place if its id is not positive.
    const CameraStream next = host ? host->nextTourCamera(camera.cameraId) : CameraStream();
    if (next.cameraId > 0) {
        // The next camera in this player's place: its own id, name, links
        // and renaming right; the player's flags stay.
        CameraStream stream = getStream();
        stream.cameraId = next.cameraId;
        // A player shown without a title stays without one, as a title would bring back its title
        // bar.
        stream.title = camera.title.isEmpty() ? QString() : next.title;
        stream.mainLink = next.mainLink;
        stream.lightLink = next.lightLink;
        stream.isEditable = next.isEditable;
        reopen(stream, 1.0);
    }
    // Also armed when there was no next camera, so the tour asks again later.
    startDemoTimer();
}

// ---------------------------------------------------------------- audio

void FFmpegPlayer::audioButtonClicked()
{
    // Qt toggles a checkable button before it emits clicked, so this is already the new state;
    // checked means muted.
    const bool on = !audioButton->isChecked();
    // Stored as a general setting: streams opened later start with it as well.
    settingkeys::audio.set(on);
    if (FFmpegThread* thread = getStreamThread())
        thread->setAudio(on);
}
