/*
 * Supplies the default behaviour that detectors build on, plus the static tables that turn a
 * detector type number into a name, a key and a factory. Records enter through setEvent, which
 * appends them to a bounded queue, and leave through getEventData or getEventDataList when their
 * time stamp is due. Settings are found by settings name and camera id, unpacked by loadSettings
 * and passed to the setSettingsAfterLoad hook; saveSettings and clearSettings send the result out
 * as a signal. The queue and settings functions take no lock themselves, while the factory table
 * has its own mutex.
 */
#include "videoanalyticsdetector.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include "appsettings.h"
#include "helper.h"
#include "settingkeys.h"

namespace {
// Bounds the factory table. The name functions check against settingkeys::detectorTypeCount
// instead, so the two numbers have to stay equal.
constexpr int typeCount = 16;

QMutex& creatorsMutex()
{
    // Built on first use, so a registration made during static initialisation in another source
    // file still finds it ready.
    static QMutex mutex;
    return mutex;
}

VideoAnalyticsDetector::Creator* creators()
{
    // One slot more than there are types, so that a type number indexes directly; slot 0 stays
    // empty.
    static VideoAnalyticsDetector::Creator table[typeCount + 1];
    return table;
}
} // namespace

VideoAnalyticsDetector::VideoAnalyticsDetector() = default;

VideoAnalyticsDetector::~VideoAnalyticsDetector() = default;

// An empty text, or one that is not a JSON object, leaves the current settings as they were;
// setSettings differs here by passing on an empty object.
void VideoAnalyticsDetector::startSettingsWizard(int, QLabel*, QString settingsJson)
{
    if (settingsJson.isEmpty())
        return;
    const QJsonDocument document = QJsonDocument::fromJson(settingsJson.toUtf8());
    if (document.isObject())
        setSettingsAfterLoad(document.object());
}

void VideoAnalyticsDetector::onVideoMousePress(QMouseEvent*) {}

void VideoAnalyticsDetector::onVideoMouseMove(QMouseEvent*) {}

void VideoAnalyticsDetector::onVideoMouseWheel(QWheelEvent*) {}

void VideoAnalyticsDetector::stopSettingsWizard()
{
    // Only the flag is cleared, and that is enough for isSettingsWizardStarted to turn false;
    // videoLabel and the picture are left alone.
    wizardStarted = false;
}

void VideoAnalyticsDetector::onAudioFrame(void*, int) {}

bool VideoAnalyticsDetector::closeCameraConnectionOnSettings()
{
    return true;
}

void VideoAnalyticsDetector::start(int id)
{
    cameraId = id;
    started = true;
    // Needs cameraId to be set already, since the record is looked up by it.
    loadSettings();
}

void VideoAnalyticsDetector::stop()
{
    started = false;
}

void VideoAnalyticsDetector::setModuleSettings(QJsonObject settings)
{
    moduleSettings = settings;
}

void VideoAnalyticsDetector::setDrawSettings(QWidget*) {}

bool VideoAnalyticsDetector::hasSettings()
{
    return true;
}

void VideoAnalyticsDetector::setEvent(QJsonObject event)
{
    lastEvent = event;
    events.append(event);
    // The oldest records go first: with 1000 queued, the next one pushes out the front.
    while (events.size() > maxQueuedEvents)
        events.removeFirst();
    noteEventArrival();
}

void VideoAnalyticsDetector::noteEventArrival()
{
    lastEventMs = QDateTime::currentMSecsSinceEpoch();
    lastEventTime = int(lastEventMs / 1000);
}

std::any VideoAnalyticsDetector::prepareEvent(const QJsonObject& event) const
{
    return event;
}

void VideoAnalyticsDetector::queuePreparedEvent(std::any prepared)
{
    // The pointer form of any_cast gives null for another type, so a value the base did not
    // prepare is ignored instead of throwing. setEvent is virtual, so an override still receives
    // the record.
    if (auto* event = std::any_cast<QJsonObject>(&prepared))
        setEvent(*event);
}

int VideoAnalyticsDetector::drawEvent(cv::Mat*, int, int, int, double pts)
{
    currentPts = pts;
    return 0;
}

std::any VideoAnalyticsDetector::takePanelState()
{
    return std::any();
}

void VideoAnalyticsDetector::showPanelState(const std::any&) {}

QJsonObject VideoAnalyticsDetector::getSettingsForSave()
{
    return QJsonObject();
}

void VideoAnalyticsDetector::setSettingsAfterLoad(QJsonObject) {}

// Each side is capped by itself, and only when both stored sides are positive. With 640x480
// stored, 1920x1080 becomes 640x480, and 320x600 becomes 320x480, so the proportions may change.
QPair<int, int> VideoAnalyticsDetector::getImageSize(int width, int height) const
{
    if (imageWidth <= 0)
        return {width, height};
    if (imageHeight > 0) {
        if (imageWidth < width)
            width = imageWidth;
        if (imageHeight < height)
            height = imageHeight;
    }
    return {width, height};
}

VideoAnalyticsDetector* VideoAnalyticsDetector::createDetector(QString key)
{
    for (int type = 1; type <= typeCount; ++type) {
        if (key != getDetectorKey(type))
            continue;
        Creator creator;
        {
            QMutexLocker lock(&creatorsMutex());
            // Copied under the lock and called after it is released: the mutex is not recursive,
            // so a creator that came back to this table would otherwise deadlock.
            creator = creators()[type];
        }
        return creator ? creator() : nullptr;
    }
    return nullptr;
}

void VideoAnalyticsDetector::setDetectorCreator(int type, Creator creator)
{
    if (type < 1 || type > typeCount)
        return;
    QMutexLocker lock(&creatorsMutex());
    creators()[type] = std::move(creator);
}

QString VideoAnalyticsDetector::getDetectorSettingsName(int type, bool title)
{
    static const char* const titles[] = {
        "Счетчик посетителей",
        "Детектор очереди",
        "Детектор активности",
        "Детектор саботажа",
        "Детектор огня и дыма",
        "Детектор звука",
        "Индексация активности",
        "Детектор лиц",
        "Детектор оставленных предметов",
        "Распознавание номеров",
        "Распознавание номеров",
        "Распознавание лиц",
        "Распознавание лиц и определение демографии",
        "Отсутствие товара на полках",
        "Нейросетевой сканер объектов",
        "Состояние спека",
    };
    // Titles are indexed by type - 1, so a new type needs its title at the matching position.
    static_assert(std::size(titles) == settingkeys::detectorTypeCount);
    if (type < 1 || type > settingkeys::detectorTypeCount)
        return QString();
    return title ? QString::fromUtf8(titles[type - 1]) : settingkeys::detectorSettingsKey(type);
}

QString VideoAnalyticsDetector::getDetectorKey(int type)
{
    return getDetectorSettingsName(type, false).replace("DetectorSettings", "");
}

QList<int> VideoAnalyticsDetector::getDrawEventOrder()
{
    return {7, 12, 13, 10, 11, 3};
}

// Works by exclusion: a key that belongs to no type at all also gives true.
bool VideoAnalyticsDetector::hasSettingsWizard(const QString& key)
{
    for (int type : {12, 13, 15, 16}) {
        if (key == getDetectorKey(type))
            return false;
    }
    return true;
}

QStringList VideoAnalyticsDetector::getDetectorKeyByEvent(QJsonObject event)
{
    // The first rule that matches decides; a record never goes to two types.
    struct Rule {
        QStringList eventKeys;
        QList<int> types;
    };
    // The order is the priority: a record with both "In" and "FaceDetectionEvents" goes to type 1
    // alone. A rule with two types returns both keys, the preferred one first.
    static const QList<Rule> rules = {
        {{"In", "Out"}, {1}},
        {{"QueueDetectionEvent", "QueueDetectionEvents"}, {2}},
        {{"ZoneActivityEvents"}, {3}},
        {{"SabotageDetectionEvent"}, {4}},
        {{"FireDetectionEvent", "SmokeDetectionEvent"}, {5}},
        {{"LoudSoundDetectionEvent"}, {6}},
        {{"ActivityIndexerEvent"}, {7}},
        {{"FaceDetectionEvents"}, {8}},
        {{"AbandonedObjectsDetectionEvents"}, {9}},
        {{"PlateDetectionEvents"}, {10, 11}},
        {{"FaceRecognitionEvents"}, {12, 13}},
        {{"ProductDetectionEvents"}, {14}},
        {{"NeuroscanEvents"}, {15}},
        {{"Feed1", "Feed2", "Temperature"}, {16}},
    };
    for (const Rule& rule : rules) {
        bool matches = false;
        for (const QString& key : rule.eventKeys)
            matches = matches || event.contains(key);
        // This rule has a second way to match: an "Algorithm" text equal to the type's key is
        // enough without the three fields. The rule is recognised by its type list, so changing
        // that list in the table means changing it here.
        if (rule.types == QList<int>{16}) {
            const QJsonValue algorithm = event.value("Algorithm");
            matches = matches || (algorithm.isString() && algorithm.toString() == getDetectorKey(16));
        }
        if (!matches)
            continue;
        QStringList keys;
        for (int type : rule.types)
            keys << getDetectorKey(type);
        return keys;
    }
    return {};
}

// ---------------------------------------------------------------- event queue

bool VideoAnalyticsDetector::isDue(const QJsonObject& event, double pts)
{
    // "PTS" is divided by 1000 before comparing: 1500 is due from pts 1.5 on. A value that is not
    // a number counts as 0, like a missing one.
    return event.value("PTS").toDouble(0) / 1000.0 <= pts;
}

QJsonObject VideoAnalyticsDetector::getEventData(double pts, bool due)
{
    if (!due)
        return events.isEmpty() ? QJsonObject() : events.takeFirst();

    // The search passes over records that are not due yet, and the erase below removes those too.
    // With PTS 5000, 1000, 2000, 9000 at pts 3, found goes from 1 to 2, the 2000 record is
    // returned and only 9000 stays queued.
    int found = -1;
    for (int i = 0; i < events.size(); ++i) {
        if (isDue(events[i], pts)) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return QJsonObject();
    // A run of due records: only the latest of them is still worth showing.
    while (found + 1 < events.size() && isDue(events[found + 1], pts)) {
        qDebug().noquote() << "VideoAnalyticsDetector::getEventData: skip="
                           << QJsonDocument(events[found]).toJson(QJsonDocument::Compact);
        ++found;
    }
    const QJsonObject result = events[found];
    events.erase(events.begin(), events.begin() + found + 1);
    return result;
}

QList<QJsonObject> VideoAnalyticsDetector::getEventDataList(double pts)
{
    // Stops at the first record that is not due, even if later ones are: with PTS 1000, 2000,
    // 9000, 1500 at pts 3 the first two are returned, and 1500 waits behind 9000.
    int count = 0;
    while (count < events.size() && isDue(events[count], pts))
        ++count;
    const QList<QJsonObject> result = events.mid(0, count);
    events.erase(events.begin(), events.begin() + count);
    return result;
}

// ---------------------------------------------------------------- settings records

QSize VideoAnalyticsDetector::wizardPictureSize() const
{
    return wizardPixmap.size();
}

QJsonObject VideoAnalyticsDetector::findSettingsRecord(const QString& settingsName, int id)
{
    const QString stored = AppSettings::text(settingsName, QString());
    qDebug().noquote() << "VideoAnalyticsDetector: settings" << settingsName << "=" << stored;
    if (stored.isEmpty())
        return QJsonObject();
    // Text that is not a JSON array gives an empty list here, and so the same empty result as no
    // stored text.
    const QJsonArray records = QJsonDocument::fromJson(stored.toUtf8()).array();
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        // A record without a numeric "CameraID" counts as camera 0. The first match wins.
        if (!record.isEmpty() && record.value("CameraID").toInt(0) == id)
            return record;
    }
    return QJsonObject();
}

void VideoAnalyticsDetector::loadSettings()
{
    const QJsonObject record = findSettingsRecord(getDetectorSettingsName(getDetectorType(), false), cameraId);
    // Without a stored record the picture size and the settings keep their earlier values.
    if (record.isEmpty())
        return;
    // Read before the hook runs, so an override of setSettingsAfterLoad can already use
    // getImageSize.
    imageWidth = record.value("Image.width").toInt(0);
    imageHeight = record.value("Image.height").toInt(0);
    setSettingsAfterLoad(record);
}

void VideoAnalyticsDetector::saveSettings()
{
    QJsonObject record = getSettingsForSave();
    // Without a video label no size is written; loadSettings then reads 0 for both sides and
    // getImageSize returns its arguments unchanged.
    if (videoLabel) {
        const QSize size = wizardPictureSize();
        record["Image.width"] = size.width();
        record["Image.height"] = size.height();
    }
    if (Helper::useLocalAnalytics)
        Helper::setCameraAnalyticsSettings(cameraId, getDetectorSettingsName(getDetectorType(), false), record);
    // Comes after the record and picture size are collected, because an override may let go of
    // wizard state, and before the signal, so receivers find the wizard ended.
    stopSettingsWizard();
    // Written by the JSON writer as it is: quotes and backslashes in names
    // and paths stay escaped, so the text reads back as the same record.
    QString text;
    // An empty record is sent as an empty text, which receivers cannot tell from clearSettings.
    if (!record.isEmpty())
        text = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    qDebug().noquote() << "settings=" << text;
    emit settingsWizardFinished(text);
}

// Does not call setSettingsAfterLoad, so the settings the detector holds in memory are not reset
// here.
void VideoAnalyticsDetector::clearSettings()
{
    if (Helper::useLocalAnalytics)
        Helper::setCameraAnalyticsSettings(cameraId, getDetectorSettingsName(getDetectorType(), false), QJsonObject());
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void VideoAnalyticsDetector::setSettings(QString settingsJson)
{
    const QJsonDocument document = QJsonDocument::fromJson(settingsJson.toUtf8());
    setSettingsAfterLoad(document.isObject() ? document.object() : QJsonObject());
}

bool VideoAnalyticsDetector::isEnabled(int type, int id)
{
    // A stored, non-empty record is what marks a detector as switched on for the camera; the
    // settings are not read when isAllowed refuses.
    return isAllowed(type, id) && !findSettingsRecord(getDetectorSettingsName(type, false), id).isEmpty();
}

bool VideoAnalyticsDetector::isAllowed(int, int)
{
    return true;
}
