#pragma once

// The analytics of one player showing one camera: the analytics event feed
// of its stream, the detectors of the camera's analytics modules with their
// side panels on the player widget, and the local measuring detectors. It
// lives on the GUI thread as long as the player shows that camera, across
// every reopen, seek, speed change and reconnect of the stream, so that the
// panels keep their places and the counters their values.
//
// The stream knows it only as a FrameFilter: the video decoding thread has
// the modules draw on each picture (apply), and the panels are then refreshed
// on the GUI thread by a queued call to this object. Every call into a
// detector is made under this object's lock; no widget is touched off the
// GUI thread.
//
//   auto analytics = std::make_shared<PlayerAnalytics>(cameraId, playerWidget);
//   analytics->setModules(cameraAnalytics, showOverlays);
//   thread->setFrameFilter(analytics);
//   analytics->streamOpened();             // each new stream of the camera
//   analytics->startFeed(streamUrl);       // once the stream has connected
//   ...
//   analytics->streamClosed();             // panels hidden, feed stopped

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "framefilter.h"

class CrossingLineDetector;
class QueueDetector;
class QWidget;
class VideoAnalyticsClient;
class VideoAnalyticsDetector;
class ZoneActivityDetector;

// The detectors of one player's camera. Used under the owner's lock only
// (PlayerAnalytics::withDetectors); nothing of it may be kept past that.
struct StreamDetectors {
    StreamDetectors();
    ~StreamDetectors();

    // The camera's analytics modules by key, drawn on each frame in key order.
    std::map<QString, std::unique_ptr<VideoAnalyticsDetector>> modules;
    // The local detectors the player switches on.
    std::unique_ptr<CrossingLineDetector> crossingLine;
    std::unique_ptr<QueueDetector> queue;
    std::unique_ptr<ZoneActivityDetector> zoneActivity;
    bool crossingLineEnabled = false;
    bool queueEnabled = false;
    bool zoneActivityEnabled = false;

    VideoAnalyticsDetector* module(const QString& key) const;
    bool owns(const VideoAnalyticsDetector* detector) const;
};

class PlayerAnalytics : public QObject, public FrameFilter
{
    Q_OBJECT
public:
    enum class LocalDetector { CrossingLine, Queue, ZoneActivity };

    // Panels go on `player`. GUI thread.
    PlayerAnalytics(int cameraId, QWidget* player);
    ~PlayerAnalytics() override;

    int cameraId() const { return camera; }

    // Takes the camera's analytics object ("Modules": "algorithm" and
    // "Settings" per module). A module whose settings are unchanged keeps its
    // detector, panel and values; a changed one is built anew; one no longer
    // listed goes with its panel. Without `showOverlays` no module has a
    // detector. New panels are placed after the current panels of the player.
    void setModules(const QJsonObject& analytics, bool showOverlays);
    // Switches a local detector on (started at once if missing) or off (it
    // goes at the next output change).
    void enableLocalDetector(LocalDetector which, bool on);

    // A new stream of the camera opens (its presentation times start anew):
    // queued records go, the panels are shown again. `playsArchive`: the
    // stream is of the archive (the detectors of this player know it).
    void streamOpened(bool playsArchive = false);
    // The stream has stopped: the feed stops and the panels are hidden.
    void streamClosed();

    // The analytics event feed of the stream at `path` (restarted if it
    // runs); stopFeed ends it.
    void startFeed(const QString& path);
    void stopFeed();
    bool feedRunning() const { return feed != nullptr; }
    // One body of the feed: its records go to their detectors (those of a
    // large body once it has been parsed on a thread of its own; the bodies
    // keep their order).
    void feedBody(const QString& body);
    // One analytics event record: queued on the detector it belongs to.
    void setEvent(const QJsonObject& event);

    // The values shared with other client instances (the player analytics
    // state) and the values received from them.
    QJsonObject vaData();
    void setVaData(const QJsonObject& values);

    // Runs `f` on the detectors under the lock (GUI thread).
    template <typename F>
    auto withDetectors(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f(detectors);
    }

    // FrameFilter
    bool active() const override;
    void apply(cv::Mat& picture, double pts, QSize videoSize) override;
    QSize outputResized(QSize size) override;

private:
    // The panels of the modules are brought up to date (GUI thread).
    void refreshPanels();
    // A new panel goes to the first place along the top of the player
    // where it overlaps none of the panels there (those `unplaced` aside).
    void placePanel(QWidget* panel, const std::vector<QWidget*>& unplaced);
    // Local detectors are stopped and go; those switched on start again when
    // `restart` is set. Under the lock.
    QSize cycleLocalDetectorsLocked(QSize size, bool restart);

    const int camera;
    QPointer<QWidget> player;
    VideoAnalyticsClient* feed = nullptr;

    mutable std::mutex mutex; // the detectors and every call into them
    StreamDetectors detectors;
    std::map<QString, QJsonObject> moduleSettings; // the settings each module was built with
    std::atomic<bool> refreshQueued{false};
    // Feed bodies of this many characters and more are parsed off the GUI
    // thread, one at a time.
    static constexpr int inlineBodyChars = 64 * 1024;
    QThreadPool parser;
    int bodiesParsing = 0; // GUI thread
    int streamsSeen = 0;   // streams opened so far (GUI thread)
    bool panelsShown = true; // GUI thread
    bool archive = false;    // the stream plays the archive (GUI thread)

    // Values received from other instances (kept; nothing reads them back).
    struct Shared {
        qint64 crossingIn = -1;
        qint64 crossingOut = -1;
        std::vector<std::vector<double>> crossingLines;
        int queuePercentage = -1;
        int queuePeople = -1;
        double queueAveragePeople = -1;
        std::vector<std::vector<double>> queueArea;
    } shared;
};
