#pragma once

#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

#include "archivehost.h"
#include "cameralist.h"
#include "playbackclock.h"
#include "playerhost.h"
#include "warningscreenhost.h"

class ArchivePanel;
class CameraScreen;
class EventsThread;
class FFmpegPlayer;
class FullscreenWidget;
class GarbageCollector;
class OnlineEventsThread;
class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QDialog;
class QGridLayout;
class QLabel;
class QLayout;
class QLayoutItem;
class QPushButton;
class QScreen;
class QScrollArea;
class QThread;
class QTimer;
class VAClient;
class VAServer;
class UpdateDialog;
class WarningScreenWidget;

// The operator's main window: the archive panel on the left, the players of
// the current camera page in the middle, the camera sidebar on the right, and
// the account's camera list in the operator's display order. It is the
// host of its players and of the archive panel.
class MainWindow : public QMainWindow, public ArchiveHost, public PlayerHost, public WarningScreenHost
{
    Q_OBJECT
public:
    // When the portal is first asked: in the constructor, or by start() once
    // the window is on screen (the program shows it first, so that the
    // operator sees it, and can use it, while the portal answers).
    enum class StartUp { InConstructor, Later };

    explicit MainWindow(QWidget* parent = nullptr, StartUp startUp = StartUp::InConstructor);
    ~MainWindow() override;

    // The portal's time, the pages, the camera list and the players; the
    // timers. Runs once (the constructor calls it unless told not to).
    void start();

    // Window geometry in the application settings.
    void loadGeometry();
    void saveGeometry();
    bool isRestartEnabled() const { return restartEnabled; }

    // --- camera list -------------------------------------------------------------
    // Every camera of the account in display order, whatever filter is active.
    const CameraList& getCameras() const override;
    // Loads the cameras from the portal and orders them as stored. False when
    // the list could not be loaded: the window then says why and asks again
    // by itself (see setCameraListRetryPauses), or when the operator retries.
    bool reloadCameras() override;
    // The pause before the first automatic retry of a failed camera list and
    // its upper bound; each failure doubles it (5 s to 60 s by default).
    static void setCameraListRetryPauses(int first_ms, int max_ms);
    void clearCamerasFilter();
    void swapCamerasInArray(int firstCameraID, int secondCameraID, CameraList* cameras);
    void swapCameras(int firstCameraID, int secondCameraID);
    void updateCamerasAnalyticsModules(int cameraID, QJsonArray modules) override;
    // Puts a camera list in place without asking the portal (ends any filter);
    // for tests of widgets that read the list, such as the player.
    void setCameras(const CameraList& cameras);
    // What the players read of the list (every camera, whatever the filter).
    const CameraList& menuCameras() const override;
    // The intercom dialog's list: the cameras shown (filtered or not).
    const CameraList& shownCameras() const override { return cameras; }
    QString cameraName(int cameraID) const override;
    CameraStream nextTourCamera(int cameraID) const override;

    // --- pages, grids and light streams -----------------------------------------------
    QAbstractButton* getCurrentGridButton() const;
    void reloadGridSettings();
    // Restores the saved pages, reloads the camera list and the players.
    void reloadScreens() override;
    // Screen profiles for the archive panel (mainwindow_profiles.cpp).
    QStringList screenProfileNames() const override;
    int currentScreenProfile() const override;
    void setCurrentScreenProfile(int index) override;
    int addScreenProfile(const QString& name) override;
    bool renameScreenProfile(int index, const QString& name) override;
    void deleteScreenProfile(int index) override;
    void setIsLightStreamForCurrentGrid(int cameraID, bool isLight) override;
    // The stream the operator chose for `cameraID` in the current grid
    // (true: the light one); none when the operator has not chosen.
    std::optional<bool> lightStreamChoice(int cameraID) const;
    bool getIsLightStreamForCurrentGrid(int cameraID, bool fallback) const;
    bool getIsLightStreamAvailable(int cameraID) const override;

    // --- players area and sidebar -----------------------------------------------------
    // Replaces the players of the middle area by those of the current page.
    void reloadPlayersWidget();
    // The players grid of the current page, filled and started.
    QGridLayout* createPlayersLayout(bool isFullscreen);
    // The portal's present as the window's clock knows it.
    QDateTime serverTime() const;
    // The clock every player of the window plays on.
    PlaybackClock* playbackClock() const { return clock.get(); }
    // The alarm screen's grid: idle event players shaped like the current page.
    QGridLayout* createPlayersLayoutForWarningScreen() override;
    PlayerHost* warningScreenPlayerHost() override;
    int warningScreenMonitor() const override;
    // Sets the clock to `dateTime` (null: live); false when the window went
    // away meanwhile.
    bool moveClockTo(QDateTime dateTime);
    void replaceCamera(FFmpegPlayer* player, int cameraID, QString name) override;
    // Rebuilds the camera sidebar; the current page starts at `firstCameraIndex`;
    // an object filter index of -1 selects the item of the active filter.
    void reloadCamerasWidget(int firstCameraIndex, int objectFilterIndex);
    // A camera button, appended to `layout` (position < 0) or inserted at
    // `position`; only built when `layout` is null.
    QPushButton* createCameraButton(QJsonObject camera, QLayout* layout, int position);
    // The sidebar's entries are built a slice at a time: the first ones at
    // once, the rest on later passes of the event loop, so that a large
    // account does not hold the window up. Builds up to `count` pending
    // entries (and at most `budget_ms` of time when that is positive).
    void buildSidebarEntries(int count, int budget_ms = 0);
    QBoxLayout* newSidebarPage();
    void sweepRetiredSidebarPages();
    // The sidebar button `matches` picks, built now when it is still pending;
    // null when there is none.
    QPushButton* sidebarButton(const std::function<bool(const QPushButton*)>& matches);
    // Checks the sidebar button `matches` picks: now when it is built, else
    // as soon as it is.
    void checkSidebarButton(const std::function<bool(const QPushButton*)>& matches);
    // Sensor mode: the motion state of a camera button or an object row.
    void updateMotionOnSensorCameraState(QLayoutItem* item, QMap<QString, QList<int>>* groups);

    void setOnline();

    // --- players grid and playback clock ------------------------------------------------
    // A new grid player wired to this window.
    FFmpegPlayer* createFFmpegPlayer(bool isFullscreen);
    // Opens every player with a camera of `layout` at `at` (or the clock's time).
    void startPlayers(QLayout* layout, bool isFullscreen, bool resetSpeed, QDateTime at);
    // --- full-screen pages -------------------------------------------------------------
    // Shows `layout` full screen on the current page's monitor (closing the
    // page's earlier full-screen window without rebuilding the grid).
    FullscreenWidget* openFullscreen(QLayout* layout);
    // Page `screenIndex` full screen on its monitor; the current page stays,
    // and so does the main window's grid when it shows another page.
    void openPageFullscreen(int screenIndex);
    // Opens these pages full screen once control is back in the event loop,
    // then saves the pages.
    void openPagesFullscreenLater(const QList<int>& pages);
    // The values of a saved page record that can be applied, given to `screen`.
    void applyPageRecord(CameraScreen* screen, const QJsonObject& record);
    void hideEmptyFullscreen();

    // Closes the players of the main grid; with `pause` also pauses the clock.
    void pausePlayers(bool pause);
    // Null while live, else the clock's position.
    QDateTime getTranslationTimeForPlayer() const;
    void openSingleCameraGrid(FFmpegPlayer* player);
    // The players of the main grid in layout order.
    QList<FFmpegPlayer*> gridPlayers() const;

    // --- online events and the preview window (mainwindow_events.cpp) -------------------
    // Creates the online event poller when there is none and (re)starts its poll.
    OnlineEventsThread* startOnlineEventsThread();
    // Sends the poller's events to the players of the main grid (once,
    // however often it is asked). A full-screen page's tour reads them
    // itself while the grid is not shown.
    void routeOnlineEventsToPlayers();
    // Stops and deletes the poller, if any.
    void stopOnlineEventsThread();
    // There is a poller and its request is delivering data.
    bool isOnlineEventsThreadStarted() const;
    // The poller's collected events (null without a poller).
    QJsonArray* getCamerasOnlineEvents();
    // Plays `cameraID` from `from` (live when null) in a modal window of its
    // own; returns when the operator has closed it. A null parent: this window.
    void openPreviewPlayerWindow(int cameraID, const QDateTime& from, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

signals:
    void onPushGarbage(QWidget* widget);
    // A player's cell is about to show `cameraID` (announced by replaceCamera
    // before it carries the replacement out).
    void cameraReplaceRequested(FFmpegPlayer* player, int cameraID, QString name);
    // Every online event, once and in arrival order, after it has reached
    // the players of its camera: for the camera tour and the events panel.
    void onlineEventArrived(const QJsonObject& event);
    // A portal page asked for an archive preview of `cameraID` at `at`.
    void archivePreviewRequested(int cameraID, QDateTime at);

public slots:
    void gridButtonClicked();
    void cameraButtonClicked();
    void cameraButtonClicked(QPushButton* pb);
    void cameraScreenButtonClicked();
    void translationTimeChanged(QDateTime newTime);
    void translationSpeedChanged(double newSpeed, bool applyToPlayers = true);
    void translationTimerTimeout();
    void currentTimeTimerTimeout();
    void archivePanelDateTimeSelected(QDateTime dateTime, bool reverce = false);
    void camerasFilterCurrentIndexChanged(int index);
    void archivePanelPlayButtonClicked();
    void archivePanelRatioButtonClicked(bool pressed);
    void archivePanelMapButtonClicked();
    void archivePanelSchemaButtonClicked();
    void archivePanelFullscreenButtonClicked();
    void archivePanelWarningScreenButtonClicked();
    // Program update: asks the update service for an offer and shows it;
    // without one, asks again in an hour.
    void checkUpdate();
    // Installs a ready download in place of the running program and closes
    // the window so that main starts the new program.
    void onUpdate();
    void startCheckUpdateTimer();
    void updateUserSession();
    void updateUserActivity();
    void objectTitleClicked(const QString& link);
    void cameraObjectButtonClicked();
    void cameraObjectButtonClicked(QObject* sender, int cameraID);
    void reloadGrid(int cameraID = 0);
    void reloadGridTimeout();
    void screenButtonClicked();
    void currentScreenChanged();
    void openCurrentFullscreen();
    void openSingleCameraFullscreen(int cameraID);
    void emptyFullscreenLabelClicked(const QString& link);
    void fullscreenClosed();
    void openSingleCamera(int cameraID);
    void updownCameraButtonClicked();
    void archivePanelSpeedDownButtonClicked();
    void archivePanelSpeedUpButtonClicked();
    void archivePanelCameraDateTimeSelected(int cameraID, QDateTime dateTime);
    void gridButtonCustomContextMenuRequested(const QPoint& pos);
    void chooseFoundCameraButtonClicked();
    void findButtonClicked();
    void archivePanelMotionOnSensorCamerasLoaded(EventsThread* eventsThread);
    void archivePanelEventOnSensorCamerasLoaded(QJsonObject* event);
    void objectFilterCameraButtonClicked();
    void applyObjectFilterButtonClicked();
    void onCustomEventLoaded(QJsonObject* event);
    void screenFilterCurrentIndexChanged(int index);
    void backButtonClicked();
    void onSipIncomingCall(int callID, QString callerID);
    void onSipEndCall(int callID);
    void openFindCameraDialog() override;
    // Portal windows (mainwindow_web.cpp).
    void openArchivePreview(int cameraID, QDateTime at) override;
    void planLabelClicked(const QString& link);
    void playerMouseDoubleClickEvent();
    void playerDateTimeSelected(QDateTime dateTime);
    void playerConnectionLost();
    void playerFinished();
    void playerFullscreenButtonClicked();
    void addButtonClicked();
    void chooseCameraButtonClicked();
    void archivePanelSpeedButtonClicked(double newSpeed);
    // Routes the poller's collected events to the players and takes them out.
    void onOnlineEventsLoaded();
    // Shows `message` on the first player; kept until that player shows a camera.
    void onStateMessage(const QString& message);

public:
    // The analytics share record a player of `cameraId` takes: the first of
    // `records` naming that camera; an empty object when none does.
    static QJsonObject shareRecordFor(const QJsonArray& records, int cameraId);
    void connectToEventManager(QObject* eventManager);

private:
    friend class TestMainWindow;
    friend class TestMultiMonitor;
    friend class TestMonitorPages;
    friend class TestThreeMonitors;
    friend class TestGrid;
    friend class TestGridClock;
    friend class TestSidebar;
    friend class TestFullscreen;

    void closeFullscreen(bool reloadPlayersWidgetOnClose);
    // A full-screen window on the monitor of page `screenIndex` (the primary
    // one when that monitor is gone).
    void showOnMonitor(QWidget* window, int screenIndex);
    void showEmptyFullscreen();
    void buildMonitorBar();
    void screensChanged();
    // Moves every full-screen page window onto its own monitor (the primary
    // one while its monitor is gone).
    void placePageWindows();
    // Pages keep their monitors for the whole run, whatever order Qt lists
    // them in after monitors come and go: the primary monitor is page 0's,
    // the others follow left to right, then top to bottom; a monitor not
    // seen before takes the next free page. Learns the monitors now present.
    void learnMonitors();
    // Pages whose records name their monitors are bound to those monitors,
    // present or not; a monitor bound to another page before is let go and
    // learnt again.
    void bindNamedMonitors(const QJsonArray& records);
    // The monitor a page of `record` is shown on: that of its page, and
    // only when it is the monitor the record names (when it names one);
    // null while it is not connected.
    QScreen* monitorOfRecord(const QJsonObject& record) const;
    // The monitor of page `index`; null while that monitor is not connected.
    QScreen* monitorOfPage(int index) const;
    // The page of `screen`; -1 for a monitor not learnt yet.
    int pageOfMonitor(const QScreen* screen) const;
    // The monitor button of page `index` is checked.
    void checkMonitorButton(int index);
    // The main window leaves a monitor that a page window covers (or the
    // desktop) for the primary one, maximised as it was.
    void keepClearOfPages();
    // The main window, minimised for a page at start, is shown again.
    void bringBackMainWindow();
    void maximiseOnPrimary();
    friend class TestPortalWindows;
    // A map or plan window opened from the archive panel has closed.
    void webWindowClosed();
    // Places a portal window on monitor `screenIndex` and shows it maximised.
    void showMaximisedOnMonitor(QWidget* window, int screenIndex);
    // The archive panel and the grid follow the clock.
    void connectClock();
    // What `player` holds, with the light stream the current grid chose for
    // its camera (the player's own choice where the grid has none).
    CameraStream gridStream(const FFmpegPlayer* player) const;
    // The push button at `position` of the grid-preset bar, or null.
    QPushButton* gridBarButtonAt(int position) const;
    // Gives the preset button a grid ({grid string, icon path}), stores it
    // and applies it to the current page.
    void applyGridPreset(QPushButton* presetButton, const QStringList& gridAndIcon);
    void routeOnlineEvent(const QJsonObject& event);
    FFmpegPlayer* firstPlayerOfCamera(int cameraID) const;
    // Exchange of analytics values with other instances (mainwindow_share.cpp).
    void startAnalyticsShare();
    void stopAnalyticsShare();
    void sendAnalyticsShare();
    void receiveAnalyticsShare(const QJsonDocument& document);
    // The camera list's line above the players: loading, or why it failed.
    void showCameraListLoading();
    void showCameraListLoaded();
    void showCameraListFailure(const QString& reason);
    void retryCameraList();
    QLabel* createObjectTitle(const QString& name, bool highlighted);
    void addObjectRow(QBoxLayout* layout, const QString& name, int position, const QList<int>& indexes,
                      const CameraList& grouped, QMap<QString, QList<int>>& groups);
    void followSensorCamera(QLayout* layout);
    bool expandSensorObjectOf(int cameraID);

    QWidget* gridBar = nullptr;
    QWidget* playersArea = nullptr;
    // The sidebar's entries sit on a page of the holder in the scroll area.
    // A page replaced by a new camera list or grid is hidden at once and
    // deleted a slice at a time, so that a grid switch does not wait for
    // every entry of a large account to go.
    QWidget* sidebarHolder = nullptr;
    QWidget* sidebarWidget = nullptr;
    QList<QPointer<QWidget>> retiredSidebarPages;
    QTimer* sidebarSweepTimer = nullptr;
    struct {
        QFont font;
        QHash<QString, int> widths;
    } sidebarTextWidths;
    // Sidebar entries still to build, in order (each makes its widget), the
    // timer that builds them, the check waiting for its button, and whether
    // a checked camera button is highlighted.
    QList<std::function<QWidget*()>> pendingSidebarEntries;
    QTimer* sidebarBuildTimer = nullptr;
    std::function<bool(const QPushButton*)> pendingSidebarCheck;
    bool sidebarHighlightsChecked = true;
    QScrollArea* sidebarScrollArea = nullptr;
    // The account's cameras: those shown, and while a camera filter is active
    // the complete list (empty while none is).
    CameraList cameras;
    CameraList allCameras;
    ArchivePanel* archivePanel = nullptr;
    QComboBox* camerasFilter = nullptr;
    UpdateDialog* updateDialog = nullptr;
    QPushButton* singleGridButton = nullptr;
    QWidget* monitorBar = nullptr;
    QWidget* sidebarTopBar = nullptr;
    VAServer* vaServer = nullptr;
    VAClient* vaClient = nullptr;
    bool restartEnabled = false;
    bool isReloadingGrid = false;
    QTimer* reloadGridTimer = nullptr;
    int pendingReloadCameraID = 0;
    FullscreenWidget* emptyFullscreen = nullptr;
    QList<QPushButton*> gridButtons;
    QString currentObjectTitle;
    QJsonArray sensorMotionCameras;
    QDialog* objectFilterDialog = nullptr;
    QPushButton* objectFilterButton = nullptr;
    OnlineEventsThread* onlineEventsThread = nullptr;
    int savedGridIndex = 0;
    int pendingScreenFilterIndex = 0;
    // True while a page other than the one the main window shows is opened
    // full screen: the main grid is not closed for it.
    bool openingOtherPage = false;
    // The page whose full-screen window the main window was minimised for
    // at start (-1: none); closing that window brings the main window back.
    int minimisedForPage = -1;
    // The monitor of each page by its name, in page order (learnMonitors).
    // Empty: a page bound to no monitor.
    QStringList pageMonitors;
    // Pages are being opened full screen from their records.
    bool restoringPages = false;
    QString savedObjectTitle;
    QPushButton* backButton = nullptr;
    QComboBox* screenFilter = nullptr;
    QList<QString> pendingStateMessages;
    bool started = false;
    // Camera list loading.
    QWidget* cameraListStatus = nullptr;
    QLabel* cameraListText = nullptr;
    QPushButton* cameraListRetryButton = nullptr;
    QTimer* cameraListRetryTimer = nullptr;
    int cameraListRetryPause_ms = 0;
    bool cameraListLoading = false;
    bool cameraListFailed = false;

    // Owned here and torn down in the reverse order of this list, after the
    // destructor's body (analytics share stopped, geometry saved, online
    // events poller stopped) and before the window's widgets go. The alarm
    // screen goes first, while everything its players ask this window for
    // (camera names and links) is still here; then the dialogs; then the
    // timers, still before any widget; the garbage collector last, stopped
    // and waited for.
    struct StopPtzCaller
    {
        void operator()(QThread* thread) const;
    };
    // The players' PTZ caller runs on this thread for as long as the window
    // lives; players that outlive it find no caller and ask nothing.
    std::unique_ptr<QThread, StopPtzCaller> ptzCallerThread;
    struct StopGarbageCollector
    {
        void operator()(GarbageCollector* collector) const;
    };
    std::unique_ptr<GarbageCollector, StopGarbageCollector> garbageCollector;
    // The playback clock of the players (shared with views windows).
    std::unique_ptr<PlaybackClock> clock;
    std::unique_ptr<QTimer> updateCheckTimer; // also a child, found by its name
    std::unique_ptr<QTimer> sessionTimer;
    std::unique_ptr<QTimer> syncTimer;
    std::unique_ptr<QTimer> vaSendTimer;
    std::unique_ptr<QTimer> userActivityTimer;
    std::unique_ptr<QDialog> chooseCameraDialog;
    std::unique_ptr<QDialog> findCameraDialog;
    // The open alarm screen (mainwindow_warningscreen.cpp).
    std::unique_ptr<WarningScreenWidget> warningScreen;
};
