#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class FFmpegPlayer;
struct CameraStream;
class OfflineCamerasThread;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QSoundEffect;
class QSpinBox;
class QThread;
class QTimer;
class SSEManager;
class WarningScreenHost;

// The alarm screen: a black full-screen window with a grid of event players
// on which the events of the portal's event source are opened as they come.
// Events that find no idle player wait in a queue and refill players whose
// event time is over. Three translucent panels float over the grid: tools
// (settings, close, the queue), the event source's state and the cameras the
// portal reports unavailable (in the lower left corner, clear of the first
// player's event caption); they show on mouse moves and hide 5 s after the
// last one (the state panel stays while the source is disconnected). While
// the zoom window is open the screen is hidden and new events wait in the
// queue; idle players take them when the screen comes back.
//
// The opener calls setEventSubjectIDs and then setEventSubjectIDsWithCameraIDs
// (which starts the stream) once each, shows the screen and deletes it
// (deleteLater) when it emits onClose.
class WarningScreenWidget : public QWidget
{
    Q_OBJECT
public:
    WarningScreenWidget(QWidget* parent, WarningScreenHost* host);
    ~WarningScreenWidget() override;

    // Replies of the portal: the event subjects ({ID, Name}) and the
    // subjects with their cameras ({ID, CameraIDs}).
    void setEventSubjectIDs(const QJsonArray& subjects);
    void setEventSubjectIDsWithCameraIDs(const QJsonArray& subjects);

    // The event source's path under its address: the session id is one
    // percent-encoded path segment; cameras and subjects each end in ",".
    static QUrl eventSourceUrl(const QString& address, const QString& sessionID, const QList<int>& cameraIDs,
                               const QList<int>& subjectIDs);
    // The state panel's text.
    QString madeSseStateString() const;
    QString getCameraName(int cameraID) const;

    // Test seams: the pause before a new request after the stream ended, and
    // the offline cameras thread's pause between polls.
    static void setReconnectDelay(int delay_ms);
    static void setOfflinePollPause(int slice_ms, int slices);

    // For tests and the opener.
    QList<int> getSelectedCameraIDs() const { return selectedCameraIDs; }
    QList<int> getSelectedEventSubjectIDs() const { return selectedEventSubjectIDs; }
    QJsonArray getCameraItems() const { return cameraItems; }
    int queueSize() const { return eventsQueue.size(); }
    QList<QJsonObject> queuedEvents() const { return eventsQueue; }
    QList<FFmpegPlayer*> players() const;
    bool isConnected() const { return isSseConnected; }
    QWidget* zoomWindow() const { return zoom; }
    int beepCount() const { return beeps; }

signals:
    void onClose();

public slots:
    void applyButtonClicked();
    void openSettingsDialog();
    void confirmClearQueueDialog();
    void playerEventFilter(QEvent* event);
    void onNewEventsLoaded(int count);
    void onSSEReconnectRemainingTime(uint msecs);
    void showEventsFromQueue();
    void clearEventsFromQueue();
    void playerFinished();
    void updateSseInfo();
    void onOfflineCamerasLoaded(int count);
    void showOfflineCamerasList();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void playerMouseDoubleClickEvent();
    void startSSEManager();
    void stopSSEManager();
    void sortCameraIDsList();
    void onSseConnected();
    void onSseNotConnected();

private:
    friend class TestWarningScreen;

    void buildPanels();
    void placePanels();
    void placeOfflineCamerasPanel();
    void startHideToolsTimer();
    // "Применить" with no pair ticked: the operator confirms that every
    // event of the account is wanted; false keeps the dialog open.
    bool confirmEmptyChoice(QWidget* parent);
    void showPanels();
    void startOfflineCamerasThread();
    void stopOfflineCamerasThread();
    FFmpegPlayer* getFreePlayer() const;
    // What an event player (or the zoom window) is opened with.
    CameraStream eventStream(int cameraID, const QString& title) const;
    // Opens the camera of `event` on `player` at the event's time, with a close button.
    void openEvent(FFmpegPlayer* player, const QJsonObject& event);
    // A waiting event on `player`, with its caption and its event time.
    void openQueuedEvent(FFmpegPlayer* player, const QJsonObject& event);
    void enqueue(const QJsonObject& event);
    void updateQueueLabels();
    // After the zoom window: idle players take the events that waited.
    void openQueuedEventsOnIdlePlayers();
    void leave();
    void beep();

    WarningScreenHost* host = nullptr;

    // Panels.
    QFrame* toolsFrame = nullptr;
    QTimer* hideToolsTimer = nullptr;
    QLabel* newEventsLabel = nullptr;
    QLabel* clearQueueLabel = nullptr;
    QFrame* sseStateFrame = nullptr;
    QLabel* sseStateLabel = nullptr;
    QFrame* offlineCamerasFrame = nullptr;
    QLabel* offlineCamerasLabel = nullptr;
    QLabel* offlineCamerasShowAllLabel = nullptr;
    QJsonArray offlineCameras;
    OfflineCamerasThread* offlineCamerasThread = nullptr;

    // Event source and intake.
    SSEManager* sseManager = nullptr;
    std::unique_ptr<QThread> sseThread;
    QList<int> selectedCameraIDs;
    QList<int> selectedEventSubjectIDs;
    int actualTime = 30;
    bool isSound = true;
    bool isSseConnected = false;
    uint sseReconnectRemainingTime = 0;
    QDateTime lastEventDateTime;
    QList<QJsonObject> eventsQueue;
    bool isQueueShowing = false;
    QSoundEffect* beepEffect = nullptr;
    int beeps = 0;

    // Settings.
    QJsonArray eventSubjects;
    QJsonArray eventSubjectsWithCameras;
    QJsonArray cameraItems;
    QPointer<QDialog> settingsDialog;
    QComboBox* subjectComboBox = nullptr;
    QCheckBox* selectAllCheckBox = nullptr;
    QLineEdit* cameraFilterEdit = nullptr;
    QListWidget* camerasListWidget = nullptr;
    QSpinBox* actualTimeSpinBox = nullptr;
    QCheckBox* soundCheckBox = nullptr;

    QPointer<QWidget> zoom;
};
