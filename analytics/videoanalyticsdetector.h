#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QPair>

#include <any>
#include <atomic>
#include <functional>

class QLabel;
class QMouseEvent;
class QWheelEvent;
class QWidget;

namespace cv {
class Mat;
}

// Base of every analytics detector. A detector belongs to one player's
// camera: the player's analytics owner builds one per analytics module
// switched on for the camera, hands it the module's settings, asks it for a
// side panel on the player widget (setDrawSettings), routes analytics event
// records to it and lets it draw on every frame that is shown.
//
// The base needs no widgets: the widget types appear as pointers only. It
// makes no panel; PanelDetector (analytics_ui) makes the "va-frame" one.
//
// Threads: drawEvent runs on the video decoding thread, setEvent on the GUI
// thread; the owner's lock keeps them apart. A panel is refreshed in two
// steps on the GUI thread: takePanelState under the owner's lock (it only
// moves out what the panel is to show), then showPanelState outside it, so
// that no widget, picture decoding or layout work keeps a frame waiting.
class VideoAnalyticsDetector : public QObject
{
    Q_OBJECT
public:
    VideoAnalyticsDetector();
    ~VideoAnalyticsDetector() override;

    // Settings wizard. The base applies a settings text that is a JSON
    // object; the picture and mouse handling come with WizardDetector
    // (analytics_ui). A detector whose wizard takes mouse input sets
    // wizardStarted itself.
    virtual void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson);
    virtual void stopSettingsWizard();
    bool isSettingsWizardStarted() const { return wizardStarted && videoLabel; }
    // Mouse and wheel input on the video label while a wizard runs, from the
    // player; the base ignores it.
    virtual void onVideoMousePress(QMouseEvent* event);
    virtual void onVideoMouseMove(QMouseEvent* event);
    virtual void onVideoMouseWheel(QWheelEvent* event);
    virtual void onAudioFrame(void* data, int size);
    virtual bool closeCameraConnectionOnSettings();
    virtual void start(int cameraId);
    virtual void stop();
    virtual void setModuleSettings(QJsonObject settings);
    // Makes the detector's side panel as a child of `parent` (the player
    // widget); the base makes none.
    virtual void setDrawSettings(QWidget* parent);
    virtual bool hasSettings();
    virtual int getDetectorType() = 0;
    virtual void setEvent(QJsonObject event);
    // A record in two steps, for records that may be large: prepareEvent
    // makes what the detector keeps of it (cut to what its panel and overlay
    // can show) on the GUI thread outside the owner's lock, touching nothing
    // drawEvent uses; queuePreparedEvent queues that under the lock. The base
    // keeps the record as it is and hands it to setEvent.
    virtual std::any prepareEvent(const QJsonObject& event) const;
    virtual void queuePreparedEvent(std::any prepared);
    virtual int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts);
    // What the panel is to show, moved out of the detector; cheap (no
    // widget, no decoding). Under the owner's lock.
    virtual std::any takePanelState();
    // Brings the panel up to date with a state from takePanelState. GUI
    // thread, outside the owner's lock: it touches only the panel's widgets.
    virtual void showPanelState(const std::any& state);
    // Both steps at once, for a caller that keeps drawEvent out itself.
    void updateFrame() { showPanelState(takePanelState()); }
    virtual QJsonObject getSettingsForSave();
    virtual void setSettingsAfterLoad(QJsonObject settings);
    virtual void handleVideoMousePress(QMouseEvent* event, int x, int y) = 0;
    virtual void handleVideoMouseMove(QMouseEvent* event, int x, int y) = 0;
    virtual bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) = 0;

    // Builds the detector of the first type (1 to 16) whose key equals `key`
    // (case-sensitive); null for any other key, and for a type whose class has
    // not been made known with setDetectorCreator. The caller owns the
    // detector.
    static VideoAnalyticsDetector* createDetector(QString key);
    // Makes the class of `type` known to createDetector (a null function
    // forgets it). The detector classes live in the libraries above this one,
    // which register them at start-up. GUI thread.
    using Creator = std::function<VideoAnalyticsDetector*()>;
    static void setDetectorCreator(int type, Creator creator);
    static QString getDetectorSettingsName(int type, bool title);
    static QString getDetectorKey(int type);
    static QList<int> getDrawEventOrder();
    // Whether the detector of `key` has a settings wizard that does
    // something (face recognition, the neural scanner and the sinter panel
    // have none: their settings are the portal's).
    static bool hasSettingsWizard(const QString& key);
    // Detector keys an analytics event record may belong to, in preference
    // order; empty when no rule matches.
    static QStringList getDetectorKeyByEvent(QJsonObject event);

    // ---- event queue (the stream thread's detector lock guards it)
    // With `due`: the latest due record (records before it go too); without:
    // the first record whatever its time. Empty when there is none.
    QJsonObject getEventData(double pts, bool due);
    // The leading due records, in queue order.
    QList<QJsonObject> getEventDataList(double pts);
    // Whether a record is due on a frame of `pts` (the stream's own time
    // base): its "PTS" / 1000 <= pts; a record without "PTS" counts as 0.
    static bool isDue(const QJsonObject& event, double pts);
    // Drops the queued records (a new stream starts its times anew).
    virtual void clearEvents() { events.clear(); }
    // Notes the arrival of a record (the times the detectors age it by).
    void noteEventArrival();
    // When the last record arrived, in ms since the epoch; 0 before any.
    qint64 getLastEventMs() const { return lastEventMs; }

    // ---- detector settings records (application settings, one array of
    // records per settings name, at most one record per camera)
    void saveSettings();
    void clearSettings();
    void loadSettings();
    void setSettings(QString settingsJson);
    static bool isEnabled(int type, int cameraId);
    static bool isAllowed(int type, int cameraId);
    // The stored record of `cameraId` under `settingsName`; empty when none.
    static QJsonObject findSettingsRecord(const QString& settingsName, int cameraId);
    bool isDetectorStarted() const { return started; }
    // Whether the player of this detector plays the archive (set by the
    // player's analytics owner for each stream it opens).
    void setArchive(bool on) { archive = on; }
    bool isArchive() const { return archive; }

    // The side panel; null until setDrawSettings has made one.
    QWidget* getVaFrame() const { return vaFrame; }
    // (width, height), replaced by the stored picture size where that is set
    // and smaller.
    QPair<int, int> getImageSize(int width, int height) const;
    bool isStarted() const { return started; }
    double getCurrentPts() const { return currentPts; }
    QJsonObject getModuleSettings() const { return moduleSettings; }
    QList<QJsonObject> getEvents() const { return events; }
    QJsonObject getLastEvent() const { return lastEvent; }
    static constexpr int maxQueuedEvents = 1000;

signals:
    void settingsWizardFinished(QString newSettings);
    void editLabelClicked();

protected:
    // Size of the picture the settings wizard draws on; the base knows only
    // the copy taken when the wizard started.
    virtual QSize wizardPictureSize() const;

    bool wizardStarted = false;
    int cameraId = 0;
    QLabel* videoLabel = nullptr;
    QPixmap wizardPixmap;
    double zoom = 1.0;
    bool started = false;
    int imageWidth = 0;
    int imageHeight = 0;
    QJsonObject lastEvent;
    QList<QJsonObject> events;
    int lastEventTime = 0;
    qint64 lastEventMs = 0;
    QWidget* vaFrame = nullptr; // owned by the subclass that makes it
    double currentPts = 0;
    QJsonObject moduleSettings;
    std::atomic<bool> archive{false};
};
