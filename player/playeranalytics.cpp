#include "playeranalytics.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>

#include <algorithm>

#include <opencv2/core.hpp>

#include "crossinglinedetector.h"
#include "playeranalyticslogic.h"
#include "queuedetector.h"
#include "videoanalyticsclient.h"
#include "videoanalyticsdetector.h"
#include "zoneactivitydetector.h"

// ---------------------------------------------------------------- detectors

StreamDetectors::StreamDetectors() = default;
StreamDetectors::~StreamDetectors() = default;

VideoAnalyticsDetector* StreamDetectors::module(const QString& key) const
{
    const auto it = modules.find(key);
    return it == modules.end() ? nullptr : it->second.get();
}

bool StreamDetectors::owns(const VideoAnalyticsDetector* detector) const
{
    if (!detector)
        return false;
    if (detector == crossingLine.get() || detector == queue.get() || detector == zoneActivity.get())
        return true;
    for (const auto& entry : modules) {
        if (entry.second.get() == detector)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- owner

PlayerAnalytics::PlayerAnalytics(int cameraId, QWidget* player) : camera(cameraId), player(player)
{
    parser.setMaxThreadCount(1);
}

PlayerAnalytics::~PlayerAnalytics()
{
    stopFeed();
    parser.clear();
    parser.waitForDone();
    std::lock_guard<std::mutex> lock(mutex);
    cycleLocalDetectorsLocked(QSize(), false);
    detectors.modules.clear();
}

void PlayerAnalytics::setModules(const QJsonObject& analytics, bool showOverlays)
{
    // The modules wanted, a repeated one replacing the earlier.
    std::map<QString, QJsonObject> wanted;
    if (showOverlays) {
        for (const QJsonValue& value : analytics.value("Modules").toArray()) {
            const QJsonObject module = value.toObject();
            if (!module.contains("algorithm") || !module.contains("Settings"))
                continue;
            wanted[module.value("algorithm").toString()] = module.value("Settings").toObject();
        }
    }

    // Gone and changed modules go first, with their panels, so that new
    // panels are placed among those that stay. They leave the drawing under
    // the lock; their widgets go after it.
    std::vector<std::unique_ptr<VideoAnalyticsDetector>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = detectors.modules.begin(); it != detectors.modules.end();) {
            const auto w = wanted.find(it->first);
            if (w != wanted.end() && moduleSettings[it->first] == w->second) {
                ++it;
                continue;
            }
            moduleSettings.erase(it->first);
            gone.push_back(std::move(it->second));
            it = detectors.modules.erase(it);
        }
    }
    gone.clear();

    // New modules and their panels are made before the frames see them.
    std::map<QString, std::unique_ptr<VideoAnalyticsDetector>> fresh;
    for (const auto& entry : wanted) {
        if (detectors.modules.count(entry.first))
            continue;
        std::unique_ptr<VideoAnalyticsDetector> detector(VideoAnalyticsDetector::createDetector(entry.first));
        if (!detector)
            continue;
        qDebug() << "algorithm=" << entry.first;
        detector->setModuleSettings(entry.second);
        detector->setArchive(archive);
        moduleSettings[entry.first] = entry.second;
        fresh[entry.first] = std::move(detector);
    }
    // Panels: first those of the drawing order, then the rest in key order;
    // each placed among the panels there by their real places and sizes.
    std::vector<QWidget*> newPanels;
    const auto makePanel = [this, &newPanels](VideoAnalyticsDetector* detector) {
        detector->setDrawSettings(player);
        if (QWidget* panel = detector->getVaFrame())
            newPanels.push_back(panel);
    };
    for (int type : VideoAnalyticsDetector::getDrawEventOrder()) {
        const auto it = fresh.find(VideoAnalyticsDetector::getDetectorKey(type));
        if (it != fresh.end())
            makePanel(it->second.get());
    }
    for (const auto& entry : fresh) {
        if (!entry.second->getVaFrame())
            makePanel(entry.second.get());
    }
    for (size_t i = 0; i < newPanels.size(); ++i)
        placePanel(newPanels[i], {newPanels.begin() + long(i) + 1, newPanels.end()});
    if (!panelsShown) {
        // Built between two streams: shown with the next one.
        for (QWidget* panel : newPanels) {
            panel->setProperty("shown-before-close", panel->isVisibleTo(panel->parentWidget()));
            panel->hide();
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : fresh)
        detectors.modules[entry.first] = std::move(entry.second);
}

bool PlayerAnalytics::active() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return !detectors.modules.empty();
}

void PlayerAnalytics::enableLocalDetector(LocalDetector which, bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto enable = [this, on](auto& detector, bool& enabled) {
        enabled = on;
        if (on && !detector) {
            detector = std::make_unique<typename std::decay_t<decltype(detector)>::element_type>();
            detector->start(camera);
        }
    };
    switch (which) {
    case LocalDetector::CrossingLine:
        enable(detectors.crossingLine, detectors.crossingLineEnabled);
        break;
    case LocalDetector::Queue:
        enable(detectors.queue, detectors.queueEnabled);
        break;
    case LocalDetector::ZoneActivity:
        enable(detectors.zoneActivity, detectors.zoneActivityEnabled);
        break;
    }
}

QSize PlayerAnalytics::outputResized(QSize size)
{
    std::lock_guard<std::mutex> lock(mutex);
    return cycleLocalDetectorsLocked(size, true);
}

QSize PlayerAnalytics::cycleLocalDetectorsLocked(QSize size, bool restart)
{
    StreamDetectors& d = detectors;
    if (d.crossingLine) {
        const QPair<int, int> limited = d.crossingLine->getImageSize(size.width(), size.height());
        size = QSize(limited.first, limited.second);
        long in = 0;
        long out = 0;
        d.crossingLine->getCounters(in, out);
        d.crossingLine->stop();
        d.crossingLine.reset();
        if (restart && d.crossingLineEnabled) {
            d.crossingLine = std::make_unique<CrossingLineDetector>();
            d.crossingLine->start(camera);
            d.crossingLine->setCounters(in, out);
        }
    }
    if (d.queue) {
        if (!d.crossingLine) {
            const QPair<int, int> limited = d.queue->getImageSize(size.width(), size.height());
            size = QSize(limited.first, limited.second);
        }
        const bool debug = d.queue->isDebugEnabled();
        d.queue->stop();
        d.queue.reset();
        if (restart && d.queueEnabled) {
            d.queue = std::make_unique<QueueDetector>();
            d.queue->start(camera);
            d.queue->enableDebug(debug);
        }
    }
    if (d.zoneActivity) {
        d.zoneActivity->stop();
        d.zoneActivity.reset();
        if (restart && d.zoneActivityEnabled) {
            d.zoneActivity = std::make_unique<ZoneActivityDetector>();
            d.zoneActivity->start(camera);
        }
    }
    return size;
}

// ---------------------------------------------------------------- stream

void PlayerAnalytics::streamOpened(bool playsArchive)
{
    ++streamsSeen;
    std::lock_guard<std::mutex> lock(mutex);
    archive = playsArchive;
    for (const auto& entry : detectors.modules) {
        entry.second->clearEvents();
        entry.second->setArchive(playsArchive);
        if (!panelsShown) {
            QWidget* panel = entry.second->getVaFrame();
            if (panel && panel->property("shown-before-close").toBool())
                panel->show();
        }
    }
    panelsShown = true;
}

void PlayerAnalytics::streamClosed()
{
    stopFeed();
    std::lock_guard<std::mutex> lock(mutex);
    if (!panelsShown)
        return;
    panelsShown = false;
    for (const auto& entry : detectors.modules) {
        if (QWidget* panel = entry.second->getVaFrame()) {
            panel->setProperty("shown-before-close", panel->isVisibleTo(panel->parentWidget()));
            panel->hide();
        }
    }
}

void PlayerAnalytics::apply(cv::Mat& picture, double pts, QSize videoSize)
{
    bool panels = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        int y = 0;
        for (const auto& entry : detectors.modules) {
            VideoAnalyticsDetector* detector = entry.second.get();
            y = detector->drawEvent(&picture, y, videoSize.width(), videoSize.height(), pts);
            panels = panels || detector->getVaFrame() != nullptr;
        }
    }
    // One refresh waits at a time, whatever the frame rate.
    if (panels && !refreshQueued.exchange(true))
        QMetaObject::invokeMethod(this, &PlayerAnalytics::refreshPanels, Qt::QueuedConnection);
}

void PlayerAnalytics::refreshPanels()
{
    refreshQueued = false;
    // A panel that hid itself (the sinter panel in archive) is refreshed
    // too: that is how it comes back.
    if (!panelsShown)
        return;
    // What each panel is to show is taken under the lock; the widgets are
    // made from it after, while the frames go on. Only this thread changes
    // the modules, so the detectors stay as they are meanwhile.
    std::vector<std::pair<VideoAnalyticsDetector*, std::any>> states;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : detectors.modules) {
            if (entry.second->getVaFrame())
                states.emplace_back(entry.second.get(), entry.second->takePanelState());
        }
    }
    for (auto& state : states)
        state.first->showPanelState(state.second);
}

void PlayerAnalytics::placePanel(QWidget* panel, const std::vector<QWidget*>& unplaced)
{
    if (!panel || !player)
        return;
    // The first place from the left, in the row of panels along the top,
    // where the panel's width fits between the panels there now.
    constexpr int gap = 10;
    std::vector<std::pair<int, int>> taken; // [left, right) of each panel
    for (QWidget* other : player->findChildren<QWidget*>("va-frame", Qt::FindDirectChildrenOnly)) {
        if (other != panel && other->y() == 0
            && std::find(unplaced.begin(), unplaced.end(), other) == unplaced.end())
            taken.emplace_back(other->x(), other->x() + other->width());
    }
    std::sort(taken.begin(), taken.end());
    const int width = panel->width();
    int x = 0;
    for (const auto& span : taken) {
        if (x + width + gap <= span.first)
            break;
        x = std::max(x, span.second + gap);
    }
    panel->move(x, panel->y());
}

// ---------------------------------------------------------------- feed and values

void PlayerAnalytics::startFeed(const QString& path)
{
    stopFeed();
    feed = new VideoAnalyticsClient();
    connect(feed, &VideoAnalyticsClient::dataReceived, this, &PlayerAnalytics::feedBody);
    feed->start(path);
}

void PlayerAnalytics::stopFeed()
{
    if (!feed)
        return;
    feed->stop();
    feed->disconnect(this);
    // It may be on the stack of its own signal.
    feed->deleteLater();
    feed = nullptr;
}

void PlayerAnalytics::feedBody(const QString& body)
{
    if (body.isEmpty())
        return;
    // A small body is read at once; a large one on the parser's thread, so
    // that the window goes on meanwhile. Bodies keep their order.
    if (bodiesParsing == 0 && body.size() < inlineBodyChars) {
        for (const QJsonObject& record : PlayerAnalyticsLogic::feedRecords(body))
            setEvent(record);
        return;
    }
    ++bodiesParsing;
    const int stream = streamsSeen;
    parser.start([this, body, stream] {
        const QList<QJsonObject> records = PlayerAnalyticsLogic::feedRecords(body);
        // Dropped with this object: the destructor waits for this task.
        QMetaObject::invokeMethod(
            this,
            [this, records, stream] {
                --bodiesParsing;
                // The records of a stream that has ended since go.
                if (stream != streamsSeen)
                    return;
                for (const QJsonObject& record : records)
                    setEvent(record);
            },
            Qt::QueuedConnection);
    });
}

void PlayerAnalytics::setEvent(const QJsonObject& event)
{
    if (event.isEmpty())
        return;
    // Looked up without the lock: only this thread changes the modules. The
    // record is cut to what the detector keeps before the frames wait.
    for (const QString& key : VideoAnalyticsDetector::getDetectorKeyByEvent(event)) {
        if (VideoAnalyticsDetector* detector = detectors.module(key)) {
            std::any prepared = detector->prepareEvent(event);
            std::lock_guard<std::mutex> lock(mutex);
            detector->queuePreparedEvent(std::move(prepared));
            return;
        }
    }
}

namespace {

// Any list of number lists as the rows of the shared state.
template <typename Rows>
PlayerAnalyticsLogic::Lines toLines(const Rows& rows)
{
    PlayerAnalyticsLogic::Lines lines;
    for (const auto& row : rows) {
        std::vector<double> values;
        for (const auto& value : row)
            values.push_back(double(value));
        lines.push_back(values);
    }
    return lines;
}

} // namespace

QJsonObject PlayerAnalytics::vaData()
{
    QJsonObject state;
    std::lock_guard<std::mutex> lock(mutex);
    if (CrossingLineDetector* crossing = detectors.crossingLine.get()) {
        long in = 0;
        long out = 0;
        crossing->getCounters(in, out);
        PlayerAnalyticsLogic::CrossingValues values;
        values.in = in;
        values.out = out;
        values.lines = toLines(crossing->getDetectionLines());
        PlayerAnalyticsLogic::writeCrossing(state, values);
    }
    if (QueueDetector* queue = detectors.queue.get()) {
        PlayerAnalyticsLogic::writeQueue(state, queue->getPercentage(), queue->getAvgPeopleCounter(),
                                         queue->getPeopleCounter(), toLines(queue->getRelativeSelectedArea()));
    }
    return state;
}

void PlayerAnalytics::setVaData(const QJsonObject& values)
{
    std::lock_guard<std::mutex> lock(mutex);
    PlayerAnalyticsLogic::CrossingValues crossing;
    if (PlayerAnalyticsLogic::readCrossing(values, crossing)) {
        shared.crossingIn = crossing.in;
        shared.crossingOut = crossing.out;
        shared.crossingLines = crossing.lines;
    }
    PlayerAnalyticsLogic::QueueValues queue;
    if (PlayerAnalyticsLogic::readQueue(values, queue)) {
        shared.queuePercentage = queue.percentage;
        shared.queuePeople = queue.peopleCounter;
        shared.queueAveragePeople = queue.avgPeopleCounter;
        shared.queueArea = queue.area;
    }
    // "ZoneActivity.Percentage" is not used by this client.
}
