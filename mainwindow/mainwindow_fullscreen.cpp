// Full-screen pages: a camera page (or one camera) in a window of its own
// that covers the page's monitor, the placeholder shown while a page
// switches, and restoring the main window's grid when such a window closes.

#include "mainwindow.h"

#include "camerascreen.h"
#include "ffmpegplayer.h"
#include "fullscreenwidget.h"
#include "helper.h"
#include "playergrid.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QSet>
#include <QWindow>

#include <algorithm>

namespace {

// What a monitor is known by for the whole run: its output name, which
// stays while it is switched off and on; a monitor without one (a virtual
// desktop) by its place.
QString monitorKey(const QScreen* screen)
{
    const QString name = screen->name();
    if (!name.isEmpty())
        return name;
    const QRect g = screen->geometry();
    return QString("@%1,%2,%3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// The primary monitor first, then the others left to right, then top to
// bottom.
QList<QScreen*> monitorsInPageOrder()
{
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    std::stable_sort(screens.begin(), screens.end(), [primary](const QScreen* a, const QScreen* b) {
        if ((a == primary) != (b == primary))
            return a == primary;
        const QPoint pa = a->geometry().topLeft();
        const QPoint pb = b->geometry().topLeft();
        return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
    });
    return screens;
}

} // namespace

void MainWindow::learnMonitors()
{
    // A new monitor takes the first page bound to none.
    for (QScreen* screen : monitorsInPageOrder()) {
        const QString key = monitorKey(screen);
        if (pageMonitors.contains(key))
            continue;
        const int free = pageMonitors.indexOf(QString());
        if (free >= 0)
            pageMonitors[free] = key;
        else
            pageMonitors.append(key);
    }
}

void MainWindow::bindNamedMonitors(const QJsonArray& records)
{
    QSet<int> boundPages;
    QSet<QString> boundNames;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        const int index = record.value("ScreenIndex").toInt();
        const QString name = record.value("MonitorName").toString();
        // Of two pages that name one monitor the first has it; the other
        // waits for it.
        if (index < 0 || name.isEmpty() || boundPages.contains(index) || boundNames.contains(name))
            continue;
        const int before = pageMonitors.indexOf(name);
        if (before >= 0)
            pageMonitors[before].clear();
        while (pageMonitors.size() <= index)
            pageMonitors.append(QString());
        pageMonitors[index] = name;
        boundPages.insert(index);
        boundNames.insert(name);
    }
    learnMonitors();
}

QScreen* MainWindow::monitorOfRecord(const QJsonObject& record) const
{
    QScreen* screen = monitorOfPage(record.value("ScreenIndex").toInt());
    const QString name = record.value("MonitorName").toString();
    if (!screen || (!name.isEmpty() && screen->name() != name))
        return nullptr;
    return screen;
}

QScreen* MainWindow::monitorOfPage(int index) const
{
    if (index < 0 || index >= pageMonitors.size())
        return nullptr;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (monitorKey(screen) == pageMonitors.at(index))
            return screen;
    }
    return nullptr;
}

int MainWindow::pageOfMonitor(const QScreen* screen) const
{
    return screen ? pageMonitors.indexOf(monitorKey(screen)) : -1;
}

void MainWindow::showOnMonitor(QWidget* window, int screenIndex)
{
    // A page whose monitor is gone goes to the primary one.
    QScreen* screen = monitorOfPage(screenIndex);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect geometry = screen->geometry();
    window->winId(); // the native window, so that it can be given its screen
    if (QWindow* handle = window->windowHandle())
        handle->setScreen(screen);
    // Without a window manager nothing places a full-screen window: it is
    // given the monitor's geometry first. Not after: QWidget drops its
    // full-screen flag when a top-level's geometry is set while the window
    // manager has not yet placed it, and would then report a page that is
    // full screen as a normal window.
    window->setGeometry(geometry);
    window->showFullScreen();
    keepClearOfPages();
}

void MainWindow::keepClearOfPages()
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || !isVisible() || isMinimized())
        return;
    QScreen* here = QGuiApplication::screenAt(geometry().center());
    if (here == primary)
        return;
    if (here) {
        QList<QWidget*> windows;
        for (CameraScreen* page : CameraScreen::getScreens())
            windows << page->getFullscreen();
        windows << emptyFullscreen;
        const auto covers = [here](const QWidget* window) {
            return window && window->isVisible() && window->geometry() == here->geometry();
        };
        if (std::none_of(windows.cbegin(), windows.cend(), covers))
            return;
    }
    // A window manager keeps a maximised window where it is: it is let go,
    // moved and maximised again there.
    const bool maximised = isMaximized();
    if (maximised)
        setWindowState(windowState() & ~Qt::WindowMaximized);
    if (QWindow* handle = windowHandle())
        handle->setScreen(primary);
    // Right after monitors change, the work area Qt knows may still be the
    // old desktop's, and so lie outside the monitor.
    QRect area = primary->availableGeometry();
    if (area.isEmpty() || !primary->geometry().contains(area))
        area = primary->geometry();
    if (maximised) {
        setGeometry(area);
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        QRect placed(QPoint(), geometry().size().boundedTo(area.size()));
        placed.moveCenter(area.center());
        setGeometry(placed);
    }
}

FullscreenWidget* MainWindow::openFullscreen(QLayout* layout)
{
    stopOnlineEventsThread();
    closeFullscreen(false);
    if (!openingOtherPage)
        pausePlayers(false);

    const int index = CameraScreen::getCurrentIndex();
    auto* window = new FullscreenWidget(nullptr, this);
    window->setProperty("screenIndex", index);
    connect(window, &FullscreenWidget::onClose, this, &MainWindow::fullscreenClosed);
    window->setLayout(layout);
    showOnMonitor(window, index);

    // The operator's page is remembered with the monitor it opened on; a
    // page opened from its record keeps what the record says.
    if (!restoringPages) {
        QScreen* monitor = monitorOfPage(index);
        CameraScreen::getCurrent()->setMonitorName(monitor ? monitor->name() : QString());
    }
    CameraScreen::getCurrent()->setFullscreen(window);
    hideEmptyFullscreen();
    // The main window may be on that monitor (one that just came back).
    keepClearOfPages();
    // The store says which pages are open full screen from now on.
    CameraScreen::save();
    return window;
}

void MainWindow::openCurrentFullscreen()
{
    Helper::logMessage("MainWindow::openCurrentFullscreen");
    if (!openingOtherPage)
        pausePlayers(false);
    QPointer<MainWindow> self(this);
    QGridLayout* layout = createPlayersLayout(true);
    if (!self)
        return;
    openFullscreen(layout);
}

void MainWindow::openPageFullscreen(int screenIndex)
{
    const int current = CameraScreen::getCurrentIndex();
    if (!CameraScreen::getScreens().contains(screenIndex))
        return;
    if (screenIndex == current) {
        openCurrentFullscreen();
        return;
    }
    // The main window goes on showing its own page: its players keep playing.
    QPointer<MainWindow> self(this);
    openingOtherPage = true;
    CameraScreen::setCurrentIndex(screenIndex);
    openCurrentFullscreen();
    CameraScreen::setCurrentIndex(current);
    if (self)
        openingOtherPage = false;
}

void MainWindow::openPagesFullscreenLater(const QList<int>& pages)
{
    if (pages.isEmpty())
        return;
    QTimer::singleShot(0, this, [this, pages] {
        QPointer<MainWindow> self(this);
        restoringPages = true;
        for (int page : pages) {
            openPageFullscreen(page);
            if (!self)
                return;
        }
        restoringPages = false;
        CameraScreen::save();
    });
}

void MainWindow::openSingleCameraFullscreen(int cameraID)
{
    if (cameraID == 0)
        return;
    // A grid of one cell, like a page of one camera.
    auto* grid = new PlayerGrid(1, 1, [this] { return createFFmpegPlayer(true); });
    QPointer<PlayerGrid> guard(grid);
    openFullscreen(grid);
    if (!guard)
        return;

    // The visible list: while a filter is active only its cameras are found.
    const QJsonObject shown = cameras.find(cameraID);
    CameraStream stream = CameraStream::fromList(getCameras(), cameraID).bareFullScreen();
    stream.cameraId = cameraID;
    stream.title = shown.value("Name").toString();
    stream.analytics = shown.value("Analytics").toObject();
    grid->putCamera(0, stream, std::nullopt);
    grid->openCameras(getTranslationTimeForPlayer(), 1.0, false);
}

void MainWindow::playerFullscreenButtonClicked()
{
    if (auto* player = qobject_cast<FFmpegPlayer*>(sender()))
        openSingleCameraFullscreen(player->getCameraID());
}

void MainWindow::archivePanelFullscreenButtonClicked()
{
    openCurrentFullscreen();
}

void MainWindow::emptyFullscreenLabelClicked(const QString& link)
{
    Q_UNUSED(link);
    hideEmptyFullscreen();
    openCurrentFullscreen();
}

void MainWindow::showEmptyFullscreen()
{
    // A second double click before the first one's page is open replaces
    // the placeholder instead of leaving the first one behind.
    hideEmptyFullscreen();
    emptyFullscreen = new FullscreenWidget(nullptr, this);
    emptyFullscreen->setProperty("screenIndex", CameraScreen::getCurrentIndex());
    showOnMonitor(emptyFullscreen, CameraScreen::getCurrentIndex());
}

void MainWindow::hideEmptyFullscreen()
{
    delete emptyFullscreen;
    emptyFullscreen = nullptr;
}

void MainWindow::closeFullscreen(bool reloadPlayersWidgetOnClose)
{
    Helper::logMessage("MainWindow::closeFullscreen");
    QWidget* window = CameraScreen::getCurrent()->getFullscreen();
    if (!window)
        return;
    window->setProperty("reloadPlayersWidgetOnClose", reloadPlayersWidgetOnClose);
    window->close();
}

void MainWindow::fullscreenClosed()
{
    auto* window = qobject_cast<FullscreenWidget*>(sender());
    int screenIndex = 0;
    bool reload = true;
    if (window) {
        screenIndex = window->property("screenIndex").toInt();
        const QVariant flag = window->property("reloadPlayersWidgetOnClose");
        reload = !flag.isValid() || flag.toBool();
        window->takeDown();
        stopOnlineEventsThread();
        window->setProperty("pollerReleased", true);
        // Still inside its own close event.
        window->deleteLater();
        const QMap<int, CameraScreen*> screens = CameraScreen::getScreens();
        for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
            if (it.key() == screenIndex && it.value()->getFullscreen() == window)
                it.value()->setFullscreen(nullptr);
        }
        // The operator closed the page: the store no longer opens it full
        // screen. On exit the pages are saved first and closed without this.
        if (reload)
            CameraScreen::save();
    }
    if (screenIndex == CameraScreen::getCurrentIndex() && reload)
        reloadPlayersWidget();
    // The page the main window was minimised for is closed: nothing else
    // may be on screen, so the main window comes back.
    if (window && reload && screenIndex == minimisedForPage)
        bringBackMainWindow();

    startOnlineEventsThread();
    routeOnlineEventsToPlayers();
}

void MainWindow::bringBackMainWindow()
{
    minimisedForPage = -1;
    if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
    }
}

// --- monitors come and go -----------------------------------------------------------------------

void MainWindow::placePageWindows()
{
    // Every full-screen page sits on its own monitor: a page whose monitor
    // is gone moves to the primary one, and goes back when it returns.
    learnMonitors();
    const auto covers = [this](const QWidget* window, int index) {
        const QScreen* screen = monitorOfPage(index);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        return !screen || (window->isFullScreen() && window->geometry() == screen->geometry());
    };
    const QMap<int, CameraScreen*> screens = CameraScreen::getScreens();
    for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
        QWidget* window = it.value()->getFullscreen();
        if (window && !covers(window, it.key()))
            showOnMonitor(window, it.key());
    }
    if (emptyFullscreen) {
        const int index = emptyFullscreen->property("screenIndex").toInt();
        if (!covers(emptyFullscreen, index))
            showOnMonitor(emptyFullscreen, index);
    }
    keepClearOfPages();
}

void MainWindow::screensChanged()
{
    learnMonitors();
    buildMonitorBar();
    checkMonitorButton(CameraScreen::getCurrentIndex());
    placePageWindows();
    // A monitor that stays may move (when one to its left goes or comes)
    // after the monitors were counted.
    for (QScreen* screen : QGuiApplication::screens())
        connect(screen, &QScreen::geometryChanged, this, &MainWindow::placePageWindows, Qt::UniqueConnection);

    const QMap<int, CameraScreen*> screens = CameraScreen::getScreens();
    // Pages that waited for their monitors take their saved records now,
    // and those saved full screen open on them.
    QList<int> fullscreenPages;
    int returnedToMainWindow = -1;
    bool applied = false;
    for (auto it = screens.constBegin(); it != screens.constEnd(); ++it) {
        CameraScreen* page = it.value();
        if (!page->isWaitingForMonitor() || !monitorOfRecord(page->getHeldRecord()))
            continue;
        const QJsonObject record = page->getHeldRecord();
        page->setHeldRecord(QJsonObject());
        applyPageRecord(page, record);
        applied = true;
        if (record.value("Fullscreen").toBool())
            fullscreenPages.append(it.key());
        else if (monitorOfPage(it.key()) == QGuiApplication::primaryScreen())
            returnedToMainWindow = it.key();
    }
    // The main window was out of the way of a page on every monitor there
    // was (its own page's monitor was missing): it comes back with the page
    // that returned on the primary monitor.
    if (minimisedForPage >= 0 && returnedToMainWindow >= 0) {
        CameraScreen::setCurrentIndex(returnedToMainWindow);
        checkMonitorButton(returnedToMainWindow);
        currentScreenChanged();
        bringBackMainWindow();
        keepClearOfPages();
    }
    if (applied && fullscreenPages.isEmpty())
        CameraScreen::save();
    openPagesFullscreenLater(fullscreenPages);
}
