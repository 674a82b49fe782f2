#include "videoanalyticsdetector.h"

#include <QDateTime>

VideoAnalyticsDetector::VideoAnalyticsDetector() = default;

VideoAnalyticsDetector::~VideoAnalyticsDetector() = default;

void VideoAnalyticsDetector::startSettingsWizard(int id, QLabel* label, QString)
{
    cameraId = id;
    videoLabel = label;
    wizardStarted = true;
}

void VideoAnalyticsDetector::stopSettingsWizard()
{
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
    while (events.size() > maxQueuedEvents)
        events.removeFirst();
    lastEventMs = QDateTime::currentMSecsSinceEpoch();
    lastEventTime = int(lastEventMs / 1000);
}

int VideoAnalyticsDetector::drawEvent(cv::Mat*, int, int, int, double pts)
{
    currentPts = pts;
    return 0;
}

void VideoAnalyticsDetector::updateFrame() {}

QJsonObject VideoAnalyticsDetector::getSettingsForSave()
{
    return QJsonObject();
}

void VideoAnalyticsDetector::setSettingsAfterLoad(QJsonObject) {}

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
    // The detector classes are added to this chain as they are written; until
    // then no key builds a detector.
    for (int type = 1; type <= 16; ++type) {
        if (key == getDetectorKey(type))
            return nullptr;
    }
    return nullptr;
}

QString VideoAnalyticsDetector::getDetectorSettingsName(int type, bool title)
{
    struct Entry {
        const char* name;
        const char* title;
    };
    static const Entry table[] = {
        {"CrossingLineDetectorSettings", "Счетчик посетителей"},
        {"QueueDetectionDetectorSettings", "Детектор очереди"},
        {"ZoneActivityDetectorSettings", "Детектор активности"},
        {"SabotageDetectionDetectorSettings", "Детектор саботажа"},
        {"FireAndSmokeDetectionDetectorSettings", "Детектор огня и дыма"},
        {"LoudSoundDetectionDetectorSettings", "Детектор звука"},
        {"ActivityIndexerDetectorSettings", "Индексация активности"},
        {"FaceDetectionDetectorSettings", "Детектор лиц"},
        {"AbandonedObjectsDetection", "Детектор оставленных предметов"},
        {"PlateDetection", "Распознавание номеров"},
        {"PlateDetectionSlow", "Распознавание номеров"},
        {"FaceRecognition", "Распознавание лиц"},
        {"FaceRecognitionWithDemographics", "Распознавание лиц и определение демографии"},
        {"ProductDetection", "Отсутствие товара на полках"},
        {"Neuroscan", "Нейросетевой сканер объектов"},
        {"SpekControl", "Состояние спека"},
    };
    if (type < 1 || type > 16)
        return QString();
    const Entry& e = table[type - 1];
    return QString::fromUtf8(title ? e.title : e.name);
}

QString VideoAnalyticsDetector::getDetectorKey(int type)
{
    return getDetectorSettingsName(type, false).replace("DetectorSettings", "");
}

QList<int> VideoAnalyticsDetector::getDrawEventOrder()
{
    return {7, 12, 13, 10, 11, 3};
}

QStringList VideoAnalyticsDetector::getDetectorKeyByEvent(QJsonObject event)
{
    // Types 1 to 8; the event keys of the later types join this list with
    // their detectors.
    if (event.contains("In") || event.contains("Out"))
        return {getDetectorKey(1)};
    if (event.contains("QueueDetectionEvent") || event.contains("QueueDetectionEvents"))
        return {getDetectorKey(2)};
    if (event.contains("ZoneActivityEvents"))
        return {getDetectorKey(3)};
    if (event.contains("SabotageDetectionEvent"))
        return {getDetectorKey(4)};
    if (event.contains("FireDetectionEvent") || event.contains("SmokeDetectionEvent"))
        return {getDetectorKey(5)};
    if (event.contains("LoudSoundDetectionEvent"))
        return {getDetectorKey(6)};
    if (event.contains("ActivityIndexerEvent"))
        return {getDetectorKey(7)};
    if (event.contains("FaceDetectionEvents"))
        return {getDetectorKey(8)};
    return {};
}
