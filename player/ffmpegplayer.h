#pragma once

// The widget that shows one camera: a video label filling the widget, a
// title bar along its bottom edge with the title and the tool buttons, and
// the overlays (event text, event zone, photo, stream information, traces).
//
// A player opens a camera live or from the archive with `open`, which makes
// a StreamSession (the stream thread and everything wired to it); `close`
// drops it, and nothing of that stream reaches the player afterwards. What
// it shows comes as one CameraStream value; what it asks of its window goes
// through the PlayerHost it was made with. Stream errors lead to reopens
// after a back-off; a live player also reopens once an hour. The camera's
// analytics (event feed, detectors, side panels) belong to one
// PlayerAnalytics that outlives every reopen of the same camera; the stream
// thread sees it only as its frame filter.
//
// Delete players with deleteLater(): queued signals of the PTZ caller may
// still be on their way.

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "camerastream.h"

class FFmpegThread;
class StreamSession;
class PlayerHost;
class PlayerButtonsWidget;
class AudioButton;
class ZoomButton;
class PtzButton;
class PlayerAnalytics;
class VideoAnalyticsDetector;
class QDialog;
class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;

class FFmpegPlayer : public QWidget
{
    Q_OBJECT
public:
    explicit FFmpegPlayer(PlayerHost* host);
    ~FFmpegPlayer() override;

    // --- accessors and title bar --------------------------------------------
    int getCameraID() const { return camera.cameraId; }
    QString getTitle() const { return camera.title; }
    bool getIsLightStream() const { return camera.isLightStream; }
    void setIsLightStream(bool light) { camera.isLightStream = light; }
    bool getIsMultiScreen() const { return camera.isMultiScreen; }
    bool getIsPTZ() const { return camera.isPTZ; }
    bool getIsSound() const { return camera.isSound; }
    bool getIsFullscreen() const { return camera.isFullscreen; }
    QJsonObject getAnalytics() const { return camera.analytics; }
    QJsonArray getDevices() const { return camera.devices; }
    // The camera as the player holds it now: what the last init gave it,
    // with the light stream it decided on.
    CameraStream getStream() const { return camera; }
    QLabel* getVideoLabel() const { return videoLabel; }
    // While set, opening another camera leaves the label's picture or text
    // as it is (a page's tour changes cameras without a blank in between).
    void setKeepsPicture(bool keep) { keepsPicture = keep; }
    bool getKeepsPicture() const { return keepsPicture; }
    // Taken out of its grid: closed, and nothing is to open it again while it
    // waits to be deleted.
    void retire()
    {
        retired = true;
        close();
    }
    bool isRetired() const { return retired; }
    void setVideoLabelText(QString text);
    void setKeepRatio(bool keep) { keepRatio = keep; }
    void showCloseButton(bool show);
    void hideButtons();
    void hideBottomControlsExceptTitle();

    // --- stream control -------------------------------------------------------
    // Takes the camera without opening it (closes what runs). `dateTime`:
    // null for live, else the archive position. A camera with analytics
    // modules is shown from its main stream.
    void init(const CameraStream& stream, const QDateTime& dateTime = QDateTime(), double speed = 1.0);
    // init, then a new stream session on the camera; its thread is made with
    // the stream's own light choice and gets the matching live link.
    bool open(const CameraStream& stream, const QDateTime& dateTime, double speed, bool reverse = false);
    // Opens again what the player holds.
    bool open();
    unsigned long long getTranslationID();
    void setKeyFramesOnly(bool flag);
    void setRunTimeout(int timeout);
    void startReconnectTimer(int msecs);
    void tryReconnectOnError(QString error);
    QDateTime getCurrentTranslationDateTime();
    QDateTime getOpenDateTime() const { return openDateTime; }
    void setTranslationSpeed(double speed);
    void startDemoTimer();

    // --- actions, dialogs and event display -------------------------------------
    bool callControlledDevice(int controlledDeviceID);
    void addCamerasMenuAction(QJsonObject record, QMenu* menu);
    void showEvent(QJsonObject* event);
    void showCustomEvent(QJsonObject* event);
    void showOnlineEvent(QJsonObject event);
    void displayImage(const QByteArray& photo, const QString& name);
    void setEventPlayer(bool isEventPlayer, unsigned int eventSubjectID);
    unsigned int getEventSubjectId() const { return eventSubjectId; }

    // --- analytics --------------------------------------------------------------
    QDialog* createVADialog();
    void showVAEvent(QJsonObject event);
    QJsonObject getVAData();
    void setVAData(QJsonObject values);

    // While true the player starts drags of its camera and accepts drops.
    bool isDropTarget = true;

    // Timer intervals of the reconnect back-off and the hourly reconnect go
    // through this function (nominal ms -> ms the timer is armed with); tests
    // shrink them. An empty function restores the nominal intervals.
    using IntervalFunction = std::function<int(int nominalMs)>;
    static void setReconnectIntervalFunction(IntervalFunction function);
    // Wait of the back-off after the n-th error in a row (0: no attempt).
    static int reconnectWaitMs(int attempt);

    // Fisheye mode of the stream thread on or off, with its slider panel
    // (the context menu's fisheye code).
    void switchFishEyeMode();

    // For tests and diagnostics: the stream thread of the open session.
    FFmpegThread* getStreamThread() const;
    // The analytics of the camera shown (null before the first open and
    // after deinit); it outlives reopens of the same camera.
    PlayerAnalytics* getAnalyticsOwner() const { return analytics.get(); }
    int getReconnectOnErrorAttempts() const { return reconnectOnErrorAttempts; }
    QTimer* getReconnectTimer() const { return reconnectTimer; }
    double getSpeed() const { return speed; }
    QDateTime getDateTime() const { return dateTime; }

signals:
    void mouseDoubleClickEvent();
    void fullscreenButtonClicked();
    void addButtonClicked();
    void dateTimeSelected(QDateTime dateTime);
    void connectionLost();
    void eventFilterSignal(QEvent* event);
    void onFinished();
    void onEventClose();
    void needPtzInfo(int cameraID);
    void onStart();
    // An analytics value has been handed to the stream's detectors.
    void vaEventShown(const QJsonObject& event);

public slots:
    void close();
    void pause();
    void deinit();
    void onStarted(int id, int width, int height, int audioSampleRate, int channels);
    void onFrame(int id, const QPixmap& pixmap);
    void onGetPtz(int id, const QJsonObject& ptzInfo);
    void updateTimer(unsigned int msecs);
    void showTimeline(unsigned int duration, QDateTime dateTime);
    void showDebugMessage(const QString& text);
    void onAudioFrame(int id, void* data, int size, int packetDuration);
    void onError(int id, QString error);
    void videoLabelClicked(const QString& link);
    void onResize();
    void snapshotButtonClicked();
    void audioButtonClicked();
    void zoomButtonClicked(bool plus);
    void showContextMenu(const QPoint& pos);
    void devicesButtonClicked();
    void onReconnectTimer();
    void onDemoTimer();
    void analyticsButtonClicked();
    void analyticsSettingsWizardFinished(QString settings);
    void onThreadConnected(QString path);
    void onVideoAnalyticsDataReceived(QString data);
    void vaSettingsLabelClicked(const QString& url);
    void vaDialogSaveButtonClicked();
    void editNameButtonClicked();
    void onOkButtonEditNameDialog();
    void onStreamInfo(const QString& infoString);
    void tickerButtonClicked();
    void onOkButtonEditTickerDialog();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Parts of the constructor.
    void buildTitleBar();
    void buildFisheyePanel();
    void buildOverlays();

    // Shared steps of close() and pause(): the session goes.
    void stopStream(bool hideTitleBar);
    // The title bar and its buttons for the camera just taken (open).
    void showTitleBarForOpen();
    // A session on the camera held, wired to this player, started (or to
    // start when the player is shown).
    void openSession(bool reverse);
    void setUpDebugLabel();
    // close() and open `stream` again, leaving the label as it is until the
    // new stream's first picture or error (a reopen of the player's own).
    void reopen(const CameraStream& stream, double speed);
    // The analytics owner of `stream`'s camera, made anew for another
    // camera, with the stream's modules and local detectors.
    void prepareAnalytics(const CameraStream& stream);
    // Wires a new stream thread to the analytics owner.
    void attachAnalytics(FFmpegThread* thread, bool archive);
    // A settings wizard has ended, whatever way: the stream comes back.
    void wizardEnded();
    // A stream is open (a session exists).
    bool streamRunning() const { return session != nullptr; }

    // The open stream; null while closed.
    std::unique_ptr<StreamSession> session;
    // Set while the player reopens its own stream: init leaves the label's
    // picture or text alone (callers outside ask the same with
    // setKeepsPicture).
    bool reopening = false;
    bool keepsPicture = false;
    bool retired = false;
    // What a click on the label's link asks for: a retry after a lost
    // connection (the window reopens the stream), else the archive at the
    // time the portal offered in place of a missing one, or live.
    bool retryReportsLostConnection = false;
    QDateTime offeredArchiveTime;
    QLabel* videoLabel = nullptr;
    PlayerButtonsWidget* titleBar = nullptr;
    QLabel* titleLabel = nullptr;
    // The camera shown: what init took, with the light stream it decided on.
    CameraStream camera;
    QDateTime dateTime;
    // Shown once the stream's session has opened a sound output.
    AudioButton* audioButton = nullptr;
    ZoomButton* zoomButton = nullptr;
    QPoint panStart;
    QPoint pressPoint;
    PtzButton* ptzButton = nullptr;
    QPushButton* analyticsButton = nullptr;
    PlayerHost* host = nullptr;
    QPushButton* devicesButton = nullptr;
    QTimer* reconnectTimer = nullptr;
    int reconnectOnErrorAttempts = 0;
    QTimer* demoTimer = nullptr;
    std::shared_ptr<PlayerAnalytics> analytics;
    QDialog* vaDialog = nullptr;
    VideoAnalyticsDetector* wizardDetector = nullptr;
    // The wizard took the last right click: no context menu for it.
    bool wizardTookRightClick = false;
    QFrame* fisheyeFrame = nullptr;
    QSlider* fishEyeAngleSlider = nullptr;
    QSlider* fishEyeViewAngleSlider = nullptr;
    QSlider* fishEyeTiltAngleSlider = nullptr;
    double speed = 1.0;
    bool keepRatio = false;
    bool keyFramesOnly = false;
    int runTimeout = 0;
    QLabel* eventLabel = nullptr;
    QLabel* zoneLabel = nullptr;
    QDialog* editNameDialog = nullptr;
    QPushButton* editNameButton = nullptr;
    QLabel* streamInfoLabel = nullptr;
    QPushButton* tickerButton = nullptr;
    QDialog* tickerDialog = nullptr;
    QLabel* debugLabel = nullptr;
    QLabel* imageLabel = nullptr;
    QPushButton* closeButton = nullptr;
    QTimer* eventTimer = nullptr;
    QDateTime openDateTime;
    bool isEventPlayer = false;
    QJsonObject onlineEvent;
    unsigned int eventSubjectId = 0;
    QString eventDiagnostics;
    QStringList pendingDebugMessages;
    bool firstFrameShown = false;
    QPushButton* fullscreenButton = nullptr;
    QPushButton* addButton = nullptr;
};
