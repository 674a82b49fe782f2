/*
 * Builds the main window and runs its life from start to close. The constructor lays out three
 * columns and wires the archive panel, screens and buttons to slots, but leaves the clock and the
 * periodic timers idle until start(), which runs once. Slow calls can let the window be deleted
 * meanwhile, so several methods hold a QPointer to it and stop when it turns null. On closing, the
 * page state is saved first and the full-screen pages are closed after it; the destructor then
 * stores the geometry, and custom deleters end the worker threads. Update checks form a loop of
 * their own, driven by a timer that is restarted after a check without an offer or an update that
 * was not installed.
 */
#include "mainwindow.h"

#include "apiclient.h"
#include "archivepanel.h"
#include "camerascreen.h"
#include "constants.h"
#include "garbagecollector.h"
#include "helper.h"
#include "playbackclock.h"
#include "settingkeys.h"
#include "updatedialog.h"
#include "updateinstall.h"
#include "warningscreenwidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shared by the grid bar, the monitor bar and the sidebar's top bar. The QWidget selector reaches
// child widgets too, so the buttons in these bars carry style sheets of their own, which take
// precedence.
const QString kBarStyle = "QWidget {background-color: #1b2935; border-bottom: 1px solid #26333f;}";
const QString kGridButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px;} "
                                 "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}";

// Returns a timer that is already running. It has no QObject parent, so the returned pointer is
// its sole owner and dropping it ends the ticks. The slot comes as a SLOT() string, which Qt looks
// up at run time: a misspelt name still compiles and merely logs a warning.
std::unique_ptr<QTimer> makeTimer(QObject* receiver, int interval_ms, const char* slot)
{
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), SIGNAL(timeout()), receiver, slot);
    timer->start(interval_ms);
    return timer;
}

} // namespace

MainWindow::MainWindow(QWidget* parent, StartUp startUp) : QMainWindow(parent)
{
    // The players' PTZ requests run on a thread of their own, which exists
    // before the first player does and ends with this window.
    ptzCallerThread.reset(new QThread());
    // The caller is created without a parent because Qt refuses to move an object that has one to
    // another thread. Its queued slots then run in the new thread's event loop. It is also deleted
    // from there: deleteLater() is tied to finished(), and Qt carries out such deletions as the
    // thread ends.
    ptzCallerThread->setObjectName("api-caller-thread");
    apiCaller = new APICaller();
    apiCaller->moveToThread(ptzCallerThread.get());
    connect(ptzCallerThread.get(), &QThread::finished, apiCaller, &QObject::deleteLater);
    ptzCallerThread->start(QThread::InheritPriority);

    clock = std::make_unique<PlaybackClock>();
    connectClock();

    // loadGeometry() uses this minimum as the size of the default window, so changing it changes
    // the first-run placement too.
    setMinimumSize(1000, 600);
    auto* mainLayout = new QVBoxLayout();
    mainLayout->setSpacing(0);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    // Grid-preset bar: four fixed grids and the preset button.
    gridBar = new QWidget();
    gridBar->setObjectName("grid-bar");
    gridBar->setMinimumHeight(70);
    gridBar->setStyleSheet(kBarStyle);
    auto* gridLayout = new QHBoxLayout(gridBar);
    // Each preset is a JSON array: an icon path, two grid numbers and optionally two more. The
    // grid property always gets four numbers: the 2x2 entry has three elements, so it becomes "[2,
    // 2, 0, 0]". The last two are taken only from an array of at least five elements.
    QStringList presets = {"[\":/images/1x1.png\", 1, 1]", "[\":/images/2x2.png\", 2, 2]",
                           "[\":/images/3x3.png\", 3, 3]", "[\":/images/4x4.png\", 4, 4]"};
    // The stored preset goes last, so that lastButton ends up pointing at it after the loop and it
    // alone gets the context menu.
    presets << settingkeys::lastGridButton.get();
    QPushButton* lastButton = nullptr;
    for (const QString& preset : presets) {
        auto* button = new QPushButton();
        // Auto-exclusive buttons with the same parent act as one group: checking one grid unchecks
        // the one before.
        button->setAutoExclusive(true);
        button->setCheckable(true);
        button->setIconSize(QSize(48, 48));
        button->setFixedSize(50, 50);
        connect(button, &QPushButton::clicked, this, &MainWindow::gridButtonClicked);
        const QJsonDocument doc = QJsonDocument::fromJson(preset.toUtf8());
        const QJsonArray values = doc.array();
        // A preset that is not an array of three or more elements still yields a button in the
        // bar, but one without the grid property or an icon, and it is left out of gridButtons.
        // Code that reads the property must expect it to be absent.
        if (doc.isArray() && values.size() > 2) {
            const bool spans = values.size() > 4;
            button->setProperty("grid", QString("[%1, %2, %3, %4]")
                                            .arg(values.at(1).toInt())
                                            .arg(values.at(2).toInt())
                                            .arg(spans ? values.at(3).toInt() : 0)
                                            .arg(spans ? values.at(4).toInt() : 0));
            button->setStyleSheet(kGridButtonStyle.arg(values.at(0).toString()));
            if (values.at(1).toInt() == 1 && values.at(2).toInt() == 1)
                singleGridButton = button;
            gridButtons.append(button);
        }
        gridLayout->addWidget(button);
        lastButton = button;
    }
    // The four fixed presets guarantee that the loop has run, so lastButton is not null here.
    lastButton->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lastButton, &QPushButton::customContextMenuRequested, this,
            &MainWindow::gridButtonCustomContextMenuRequested);
    gridLayout->addStretch();

    auto* columnsLayout = new QHBoxLayout();
    columnsLayout->setSpacing(0);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addLayout(columnsLayout);

    archivePanel = new ArchivePanel(this);
    // The bar goes in at index 0. buildMonitorBar() later inserts at index 0 as well, which puts
    // the monitor bar above this one. The panel has to exist before either is added.
    archivePanel->getDayLayout()->insertWidget(0, gridBar);

    CameraScreen::setCurrentIndex(0);

    // Monitor bar: one button per screen, then the button that shows the
    // current page on its own screen. It follows the monitors Qt reports.
    learnMonitors();
    buildMonitorBar();
    connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::screensChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, &MainWindow::screensChanged);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &MainWindow::placePageWindows);
    // These connections cover the screens present now. Qt::UniqueConnection keeps a second connect
    // for the same screen from making placePageWindows() run twice per change.
    for (QScreen* screen : QGuiApplication::screens())
        connect(screen, &QScreen::geometryChanged, this, &MainWindow::placePageWindows, Qt::UniqueConnection);

    // The panel's signals. The date signal has one argument less than its
    // slot, whose direction then defaults to forwards.
    connect(archivePanel, SIGNAL(dateTimeSelected(QDateTime)), this, SLOT(archivePanelDateTimeSelected(QDateTime)));
    connect(archivePanel, &ArchivePanel::playButtonClicked, this, &MainWindow::archivePanelPlayButtonClicked);
    // qOverload selects the signal variant that takes one bool; the signal's bare address would be
    // ambiguous between overloads.
    connect(archivePanel, qOverload<bool>(&ArchivePanel::ratioButtonClicked), this,
            &MainWindow::archivePanelRatioButtonClicked);
    connect(archivePanel, &ArchivePanel::fullscreen, this, &MainWindow::archivePanelFullscreenButtonClicked);
    connect(archivePanel, &ArchivePanel::warningScreen, this, &MainWindow::archivePanelWarningScreenButtonClicked);
    connect(archivePanel, &ArchivePanel::speedDownButtonClicked, this,
            &MainWindow::archivePanelSpeedDownButtonClicked);
    connect(archivePanel, &ArchivePanel::speedUpButtonClicked, this, &MainWindow::archivePanelSpeedUpButtonClicked);
    connect(archivePanel, &ArchivePanel::cameraDateTimeSelected, this,
            &MainWindow::archivePanelCameraDateTimeSelected);
    connect(archivePanel, &ArchivePanel::motionOnSensorCamerasLoaded, this,
            &MainWindow::archivePanelMotionOnSensorCamerasLoaded);
    connect(archivePanel, &ArchivePanel::eventOnSensorCamerasLoaded, this,
            &MainWindow::archivePanelEventOnSensorCamerasLoaded);
    connect(archivePanel, &ArchivePanel::customEventLoaded, this, &MainWindow::onCustomEventLoaded);
    connect(archivePanel, &ArchivePanel::mapButtonClicked, this, &MainWindow::archivePanelMapButtonClicked);
    connect(archivePanel, &ArchivePanel::schemaButtonClicked, this, &MainWindow::archivePanelSchemaButtonClicked);

    // Three columns: archive panel, players, sidebar.
    columnsLayout->addWidget(archivePanel);
    auto* playersColumn = new QVBoxLayout();
    playersColumn->setSpacing(0);
    playersColumn->setContentsMargins(0, 0, 0, 0);
    // The camera list's line above the players: shown while the list loads
    // and, should it fail, saying why, with a button that asks again at once.
    cameraListStatus = new QWidget();
    cameraListStatus->setObjectName("camera-list-status");
    cameraListStatus->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector confines the background to the strip itself; a plain QWidget rule would also
    // colour the label and the button inside it.
    cameraListStatus->setStyleSheet("QWidget#camera-list-status {background-color: #26333f;} "
                                    "QLabel {color: #ffffff; font-size: 14px;}");
    auto* statusLayout = new QHBoxLayout(cameraListStatus);
    statusLayout->setContentsMargins(10, 6, 10, 6);
    cameraListText = new QLabel();
    cameraListText->setObjectName("camera-list-text");
    cameraListText->setTextFormat(Qt::PlainText); // the reason may be the portal's own text
    cameraListText->setWordWrap(true);
    statusLayout->addWidget(cameraListText, 1);
    cameraListRetryButton = new QPushButton(tr("Повторить"));
    cameraListRetryButton->setObjectName("camera-list-retry");
    cameraListRetryButton->setCursor(Qt::PointingHandCursor);
    cameraListRetryButton->setStyleSheet("QPushButton {border: 0px; border-radius: 2px; background-color: #616c75; "
                                         "padding: 6px 12px; color: #ffffff; font-weight: bold;}");
    connect(cameraListRetryButton, &QPushButton::clicked, this, &MainWindow::retryCameraList);
    statusLayout->addWidget(cameraListRetryButton);
    cameraListStatus->hide();
    playersColumn->addWidget(cameraListStatus);

    playersArea = new QWidget();
    playersArea->setObjectName("players-area");
    playersArea->setStyleSheet("QWidget {background-color: #111926;}");
    playersArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    playersColumn->addWidget(playersArea);
    // The stretch factor of 1 gives the players the width left over, as the archive panel and the
    // sidebar column are added with none.
    columnsLayout->addLayout(playersColumn, 1);
    auto* sidebarColumn = new QVBoxLayout();
    sidebarColumn->setSpacing(0);
    sidebarColumn->setContentsMargins(0, 0, 0, 0);
    columnsLayout->addLayout(sidebarColumn);

    sidebarTopBar = new QWidget();
    sidebarTopBar->setObjectName("sidebar-top-bar");
    sidebarTopBar->setMinimumHeight(42);
    sidebarTopBar->setStyleSheet(kBarStyle);
    auto* topBarLayout = new QHBoxLayout(sidebarTopBar);
    topBarLayout->setSpacing(2);
    const QString chevronStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; "
                                 "background-color: #26333f;} QPushButton:checked {background-color: #616c75; "
                                 "image: none; border: 0px;}";
    // Both buttons share one slot and differ in their mode property. The mode also forms the
    // names: "up" gives the object name up-button and the icon :/images/up-chevron.png.
    for (const QString& mode : {QString("up"), QString("down")}) {
        auto* button = new QPushButton();
        button->setObjectName(mode + "-button");
        button->setProperty("mode", mode);
        button->setIconSize(QSize(16, 16));
        button->setFixedSize(36, 36);
        button->setStyleSheet(chevronStyle.arg(":/images/" + mode + "-chevron.png"));
        connect(button, &QPushButton::clicked, this, &MainWindow::updownCameraButtonClicked);
        topBarLayout->addWidget(button);
    }
    topBarLayout->addStretch();
    // The mode is read once, while the window is built, and only one of the two buttons is
    // created. Code that uses objectFilterButton or backButton must allow for it not being there.
    if (APIClient::isSensorMode()) {
        objectFilterButton = new QPushButton();
        objectFilterButton->setObjectName("object-filter-button");
        objectFilterButton->setIconSize(QSize(16, 16));
        objectFilterButton->setFixedSize(36, 36);
        objectFilterButton->setStyleSheet(chevronStyle.arg(":/images/list-button.png"));
        connect(objectFilterButton, &QPushButton::clicked, this, &MainWindow::objectFilterCameraButtonClicked);
        topBarLayout->addWidget(objectFilterButton);
    } else {
        backButton = new QPushButton(tr("< Назад"));
        backButton->setObjectName("back-button");
        backButton->setMinimumWidth(50);
        backButton->setMaximumWidth(70);
        backButton->setStyleSheet("QPushButton {border: 0px; border-radius: 2px; background-color: #26333f; "
                                  "padding: 10px; color: #ffffff; font-weight: bold;}");
        connect(backButton, &QPushButton::clicked, this, &MainWindow::backButtonClicked);
        topBarLayout->addWidget(backButton);
        backButton->hide();
    }
    sidebarColumn->addWidget(sidebarTopBar);

    sidebarScrollArea = new QScrollArea();
    sidebarScrollArea->setObjectName("sidebar-scroll-area");
    sidebarScrollArea->setFixedWidth(200);
    sidebarScrollArea->setWidgetResizable(true);
    sidebarScrollArea->setStyleSheet("QScrollArea {background-color: #1b2935; border-left: 1px solid #26333f; "
                                     "border-top: 0px; border-right: 0px; border-bottom: 0px;}");
    sidebarHolder = new QWidget();
    sidebarHolder->setObjectName("sidebar-holder");
    sidebarHolder->setStyleSheet("QWidget {background: transparent;}");
    auto* sidebarPages = new QVBoxLayout(sidebarHolder);
    sidebarPages->setSpacing(0);
    sidebarPages->setContentsMargins(0, 0, 0, 0);
    sidebarWidget = new QWidget();
    sidebarWidget->setObjectName("sidebar");
    sidebarPages->addWidget(sidebarWidget);
    sidebarScrollArea->setWidget(sidebarHolder);
    sidebarColumn->addWidget(sidebarScrollArea);

    auto* central = new QWidget();
    central->setLayout(mainLayout);
    setCentralWidget(central);

    // The first grid: no camera list and no page set up yet, so an empty grid.
    reloadGrid(0);

    // With any other StartUp value the window is built but idle, and its creator has to call
    // start() itself.
    if (startUp == StartUp::InConstructor)
        start();
}

// Brings the finished window to life: time, clock, timers, pages, then the windows that open at
// start. The started flag is set before any work, so a repeated call, even one made while the
// first is still under way, returns at once.
void MainWindow::start()
{
    if (started)
        return;
    started = true;
    showCameraListLoading();

    // The pointer turns null if the window is destroyed during one of the calls below. It is a
    // local variable, so it can still be tested then, whereas touching a member would not be
    // valid.
    QPointer<MainWindow> self(this);
    translationTimeChanged(APIClient::getCurrentTime());
    if (!self)
        return;

    clock->start();
    // The session is refreshed every 5 minutes (300000 ms) and the clock synchronised every 15
    // (900000 ms). The second timer's receiver is the clock, not the window. The one-minute
    // activity timer exists only if its setting is on at this moment.
    sessionTimer = makeTimer(this, 300000, SLOT(updateUserSession()));
    syncTimer = makeTimer(clock.get(), 900000, SLOT(syncLive()));
    if (settingkeys::updateUserActivity.get())
        userActivityTimer = makeTimer(this, 60000, SLOT(updateUserActivity()));

    startAnalyticsShare();

    reloadScreens();
    if (!self)
        return;

    // The warning screen wins: with both settings on, only it is opened. The zero delay postpones
    // the opening until control is back in the event loop, and since this window is the receiver,
    // nothing is called if it is gone by then.
    const bool fullscreenAtStart = settingkeys::fullscreenIsEnabled.get();
    const bool warningScreenAtStart = settingkeys::warningScreenIsEnabled.get();
    if (fullscreenAtStart && !warningScreenAtStart)
        QTimer::singleShot(0, this, &MainWindow::openCurrentFullscreen);
    if (warningScreenAtStart)
        QTimer::singleShot(0, this, &MainWindow::archivePanelWarningScreenButtonClicked);

    startOnlineEventsThread();
    routeOnlineEventsToPlayers();
}

MainWindow::~MainWindow()
{
    // This body runs while the members still exist, so work that relies on them has to end here.
    // What follows is destroyed in reverse order of declaration, so moving a member in the class
    // changes the shutdown order.
    stopAnalyticsShare();
    // Before any widget goes.
    saveGeometry();
    stopOnlineEventsThread();
    // The alarm screen, the dialogs, the timers and the garbage collector
    // go next, in the order their declaration gives.
}

// The deleter gets only the thread, not the window, and so works on the shared apiCaller pointer.
// That is cleared only if the caller lives in this very thread; a caller belonging to another
// window's thread stays in place.
void MainWindow::StopPtzCaller::operator()(QThread* thread) const
{
    // From here on the players ask nothing; a request under way ends first,
    // and the caller is deleted as its thread finishes.
    if (apiCaller && apiCaller->thread() == thread)
        apiCaller = nullptr;
    // quit() takes effect once the slot that is running returns, and wait() has no time limit, so
    // closing lasts as long as the current request. The wait must come before the delete, because
    // Qt aborts the program when a running QThread is destroyed.
    thread->quit();
    thread->wait();
    delete thread;
}

// Unlike the wait for the PTZ thread, this one is limited to 5 seconds. wait() returns false when
// the time is up, and only then is the thread terminated.
void MainWindow::StopGarbageCollector::operator()(GarbageCollector* collector) const
{
    collector->stop();
    collector->exit(0);
    if (!collector->wait(5000))
        collector->terminate();
    delete collector;
}

// --- geometry -----------------------------------------------------------------------

void MainWindow::loadGeometry()
{
    // Written as a bool ("true"/"false" in the file), which an integer read
    // would take for 0: read it as a flag, so 1 and true both maximise.
    if (settingkeys::mainWindowIsMaximized.get()) {
        // The stored rectangle is not read in this case.
        maximiseOnPrimary();
        return;
    }
    // The window opens on the primary monitor, wherever that lies on the
    // desktop; a stored place on a monitor that is gone is not used.
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    const QSize screen = primary.size();
    const QSize minimum = minimumSize();
    // Centres a window of minimum size on the primary monitor. On a 1920x1080 monitor at the
    // origin, 1000x600 lands at x = (1920 - 1000) / 2 = 460 and y = (1080 - 600) / 2 = 240. Adding
    // the monitor's own x and y keeps this right when it does not start at 0,0.
    const QRect defaultGeometry(primary.x() + (screen.width() - minimum.width()) / 2,
                                primary.y() + (screen.height() - minimum.height()) / 2, minimum.width(),
                                minimum.height());
    // The default applies when nothing is stored, and again below when the stored centre lies on
    // no connected monitor. Only the centre is tested, so a window partly off the edge keeps its
    // place.
    QRect geometry = settingkeys::mainWindowGeometry.getOr(defaultGeometry).toRect();
    if (!QGuiApplication::screenAt(geometry.center()))
        geometry = defaultGeometry;
    // Both sides must be strictly smaller than the primary monitor. On a 1024x600 monitor even the
    // default window is as high as the screen, so it is maximised instead.
    if (geometry.width() < screen.width() && geometry.height() < screen.height())
        setGeometry(geometry);
    else
        maximiseOnPrimary();
}

// The rectangle is set first, so that the window lies on the primary monitor when the maximised
// state takes hold. The flag is added with OR to keep the other window states.
void MainWindow::maximiseOnPrimary()
{
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

// Counterpart of loadGeometry(). For a maximised window the rectangle is the enlarged one, which
// does no harm because loadGeometry() looks at the flag first.
void MainWindow::saveGeometry()
{
    settingkeys::mainWindowGeometry.set(geometry());
    settingkeys::mainWindowIsMaximized.set(isMaximized());
}

// --- monitor bar ---------------------------------------------------------------------------

void MainWindow::buildMonitorBar()
{
    // Makes the method repeatable: deleting the old bar also deletes its buttons and takes it out
    // of the panel's layout, and deleting null on the first call does nothing. The pointer is
    // cleared at once because the method may return below without a new bar, as it does with a
    // single monitor.
    delete monitorBar;
    monitorBar = nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() <= 1 || !archivePanel)
        return;
    monitorBar = new QWidget();
    monitorBar->setObjectName("monitor-bar");
    monitorBar->setMinimumHeight(70);
    monitorBar->setStyleSheet(kBarStyle);
    auto* monitorLayout = new QHBoxLayout(monitorBar);
    // One button per connected monitor, in the order of their pages.
    QList<int> pages;
    for (QScreen* screen : screens)
        pages << pageOfMonitor(screen);
    // Qt's screen order need not match the page order. Screens with pages 2 and 0 give the buttons
    // "1" and "3", in that order: the label is the page index plus one, while screenIndex keeps
    // the index itself.
    std::sort(pages.begin(), pages.end());
    const int primary = pageOfMonitor(QGuiApplication::primaryScreen());
    for (int i : pages) {
        auto* button = new QPushButton(QString("%1").arg(i + 1));
        button->setProperty("screenIndex", i);
        button->setStyleSheet("QPushButton {border: 1px solid #616c75; border-radius: 2px; color: #616c75; "
                              "font-size: 24px; font-weight: bold;} QPushButton:checked {background-color: "
                              "#616c75; image: none; border: 0px; color: #ffffff;}");
        button->setAutoExclusive(true);
        button->setCheckable(true);
        button->setFixedSize(50, 50);
        connect(button, &QPushButton::clicked, this, &MainWindow::screenButtonClicked);
        // setChecked() does not emit clicked(), so marking the primary monitor's button does not
        // run screenButtonClicked().
        button->setChecked(i == primary);
        monitorLayout->addWidget(button);
    }
    monitorLayout->addStretch();
    // This button is neither checkable nor auto-exclusive, so pressing it leaves the chosen
    // monitor's button checked.
    auto* showButton = new QPushButton();
    showButton->setObjectName("show-on-screen-button");
    showButton->setToolTip("Показать камеры на выбранном экране");
    showButton->setStyleSheet("QPushButton {qproperty-icon: url(:/images/reload-second-screen.png); border: 0px;} "
                              "QPushButton:pressed {background-color: #616c75; border-radius: 2px;}");
    showButton->setIconSize(QSize(40, 40));
    showButton->setFixedSize(50, 50);
    connect(showButton, &QPushButton::clicked, this, &MainWindow::openCurrentFullscreen);
    monitorLayout->addWidget(showButton);
    archivePanel->getDayLayout()->insertWidget(0, monitorBar);
}

// --- keyboard and closing ---------------------------------------------------------------

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // A bit test rather than a comparison, so Ctrl together with Shift or another modifier also
    // matches.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_F)
            openFindCameraDialog();
        else if (event->key() == Qt::Key_M)
            archivePanelMapButtonClicked();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    qDebug() << "closeEvent";
    // Saved before the loop below closes the pages, so that the full-screen windows are still open
    // at this point.
    CameraScreen::save();
    // The loop walks a local copy of the map, which stays the same even if handlers run by
    // page->close() change the set of pages. A page without a full-screen window returns null and
    // is skipped.
    const QMap<int, CameraScreen*> screens = CameraScreen::getScreens();
    for (CameraScreen* screen : screens) {
        if (QWidget* page = screen->getFullscreen()) {
            // The program is closing: no grid is rebuilt behind the page.
            page->setProperty("reloadPlayersWidgetOnClose", false);
            page->close();
        }
    }
    event->accept();
}

// --- session and timers -------------------------------------------------------------------

void MainWindow::updateUserSession()
{
    APIClient::updateUserSession();
}

void MainWindow::updateUserActivity() {}

void MainWindow::onSipIncomingCall(int callID, QString callerID)
{
    Q_UNUSED(callID);
    Q_UNUSED(callerID);
}

void MainWindow::onSipEndCall(int callID)
{
    Q_UNUSED(callID);
}

void MainWindow::connectToEventManager(QObject* eventManager)
{
    Q_UNUSED(eventManager);
}

// --- program update ---------------------------------------------------------------------

void MainWindow::checkUpdate()
{
    // With the timer stopped, it cannot start a second check from within the event loop in which
    // the request below waits.
    if (updateCheckTimer)
        updateCheckTimer->stop();

    // The request waits in a local event loop: this window may be gone after it.
    QPointer<MainWindow> self(this);
    const QJsonObject offer = APIClient::checkUpdate();
    if (!self)
        return;

    // An answer without DownloadUrl counts as no update, just like an empty one, and the next
    // check follows in an hour.
    if (offer.isEmpty() || !offer.contains("DownloadUrl")) {
        startCheckUpdateTimer();
        return;
    }

    // The dialog is created once and reused, so accepted() is connected once and onUpdate() runs
    // once per acceptance.
    if (!updateDialog) {
        updateDialog = new UpdateDialog(this);
        connect(updateDialog, &QDialog::accepted, this, &MainWindow::onUpdate);
    }
    // A dialog already on screen keeps the offer it shows; the new one is dropped and asked for
    // again at the next check.
    if (updateDialog->isVisible())
        startCheckUpdateTimer();
    else
        updateDialog->open(offer);
}

// Starts the one-hour wait (3600000 ms), or starts it afresh if it is already running. The timer
// has both a parent and a unique_ptr; the member is destroyed before the QObject base deletes its
// children and removes itself from the parent, so it is deleted only once.
void MainWindow::startCheckUpdateTimer()
{
    if (!updateCheckTimer) {
        updateCheckTimer = std::make_unique<QTimer>(this);
        updateCheckTimer->setObjectName("update-check-timer");
        updateCheckTimer->setInterval(3600000);
        connect(updateCheckTimer.get(), &QTimer::timeout, this, &MainWindow::checkUpdate);
    }
    updateCheckTimer->start();
}

void MainWindow::onUpdate()
{
    if (updateDialog && updateDialog->isUpdateReady()) {
        // Every path is taken before the first rename: afterwards the running
        // program's own path may name the renamed file.
        const QString programPath = QCoreApplication::applicationFilePath();
        const QString downloadPath = updateDialog->getUpdateFilePath();
        if (updateinstall::install(downloadPath, programPath)) {
            // Set only after a successful install, and before close(), so that the flag already
            // holds while the window closes. The return skips the timer, which is for an update
            // that was not ready or could not be installed.
            restartEnabled = true;
            close();
            return;
        }
    }
    startCheckUpdateTimer();
}
