/*
 * Shows the queue from incoming records and also measures it locally against a background picture.
 * For records, drawEvent() draws the overlay, takePanelState() takes out a pending record and
 * showPanelState() puts its length into the panel. For local measuring, update() turns the
 * measurer's count into a fill percentage, a number of people and an average over the last minute,
 * which the getters return. The overlay and these results are guarded by `mutex`. Settings have to
 * be loaded before the first update(), which sets up the zone and sizes once.
 */
#include "queuedetector.h"

#include <QDateTime>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QMutexLocker>
#include <QVBoxLayout>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "detectorgeometry.h"
#include "helper.h"
#include "settingkeys.h"

// ---------------------------------------------------------------- background picture

cv::Mat ReadImage(const wchar_t* path)
{
    if (!path)
        return cv::Mat();
    // A first pass without a target only measures the length. It fails when a character has no
    // form in the current locale, so the locale decides which paths can be opened.
    const size_t length = std::wcstombs(nullptr, path, 0);
    if (length == size_t(-1))
        return cv::Mat();
    std::string name(length, '\0');
    // The extra byte lets the terminator be written where the string already keeps its own.
    std::wcstombs(&name[0], path, length + 1);

    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        return cv::Mat();
    cv::Mat picture;
    struct stat info;
    // A directory can be opened as well but has no content to read, hence the test for a regular
    // file.
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        // Rejects an empty file as well as the -1 of a failed ftell().
        if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            std::vector<uchar> buffer(static_cast<size_t>(size));
            if (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
                try {
                    picture = cv::imdecode(buffer, cv::IMREAD_GRAYSCALE);
                } catch (const cv::Exception& e) {
                    // Caught here so that the file below is still closed.
                    qDebug() << "ReadImage:" << e.what();
                    picture = cv::Mat();
                }
            }
        }
    }
    std::fclose(file);
    return picture;
}

// ---------------------------------------------------------------- detector

QueueDetector::QueueDetector()
{
    for (cv::Point& p : heightPoints)
        p = cv::Point(0, 0);
}

QueueDetector::~QueueDetector() = default;

void QueueDetector::setDrawSettings(QWidget* parent)
{
    OverlayDetector::setDrawSettings(parent);
    vaFrame->setFixedSize(200, 50);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    queueLabel = new QLabel(vaFrame);
    queueLabel->setObjectName("text-label");
    queueLabel->setStyleSheet("QLabel#text-label {font-size: 20px; color: #ffffff; "
                              "background-color: rgba(0, 0, 0, 0.0);}");
    // Plain text keeps the label from interpreting its content as markup.
    queueLabel->setTextFormat(Qt::PlainText);
    // Stays until a record with a length arrives.
    queueLabel->setText("Очередь: ?");
    layout->addWidget(queueLabel);
    layout->addStretch();

    QJsonArray outline;
    if (moduleSettings.contains("Points2"))
        outline = moduleSettings.value("Points2").toArray();
    const QJsonArray zones = moduleSettings.value("Zones").toArray();
    // The first zone's coordinates take precedence over "Points2", which serves only when no such
    // zone is given.
    if (!zones.isEmpty() && zones.first().toObject().contains("Coordinates"))
        outline = zones.first().toObject().value("Coordinates").toArray();
    // The JSON is read before locking, so the drawing thread waits only for the hand-over.
    QMutexLocker lock(&mutex);
    overlay.setOutline(outline);
}

int QueueDetector::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    QMutexLocker lock(&mutex);
    overlay.draw(frame, pts);
    return 0;
}

std::any QueueDetector::takePanelState()
{
    QMutexLocker lock(&mutex);
    // The record is copied out under the lock, so the panel can be updated later without holding
    // it. With nothing pending the result is an empty std::any, which showPanelState() ignores.
    QueueOverlay::Record record;
    if (!overlay.takePending(&record))
        return std::any();
    return record;
}

void QueueDetector::showPanelState(const std::any& state)
{
    // The pointer form gives null for an empty or foreign state instead of throwing.
    const auto* record = std::any_cast<QueueOverlay::Record>(&state);
    if (!record || !vaFrame || !queueLabel)
        return;
    vaFrame->setFixedSize(vaFrame->size());
    queueLabel->setFixedSize(vaFrame->width(), 30);
    // A record without a length leaves the last text and colour standing.
    if (!record->hasLength)
        return;
    queueLabel->setText(QString("Очередь: %1").arg(record->length));
    queueLabel->setStyleSheet(QString("QLabel#text-label {font-size: 20px; color: %1; "
                                      "background-color: rgba(0, 0, 0, 0.0);}")
                                  .arg(record->queue ? "#ff0000" : "#ffffff"));
}

void QueueDetector::setSettingsAfterLoad(QJsonObject record)
{
    bgFilePath = record.value("BgFilePath").toString();
    std::vector<std::vector<double>> area;
    for (const QJsonValue& value : record.value("Points").toArray()) {
        const QJsonObject point = value.toObject();
        const double x = point.value("x").toDouble(0);
        const double y = point.value("y").toDouble(0);
        qDebug().nospace() << "x=" << x << ", y=" << y;
        area.push_back({x, y});
    }
    furthestHeight = record.value("FurthestHeight").toDouble(0);
    // Written as a negation so that NaN is caught along with zero and negative values. The
    // fallback 1 stands for the full frame height.
    if (!(furthestHeight > 0))
        furthestHeight = 1;
    nearestHeight = record.value("NearestHeight").toDouble(0);
    if (!(nearestHeight > 0))
        nearestHeight = 1;
    {
        QMutexLocker lock(&mutex);
        // Only this assignment needs the lock, as getRelativeSelectedArea() may read the area from
        // another thread.
        relativeSelectedArea = area;
    }
    // Restores debugging for the camera that had it on last.
    if (settingkeys::lastQueueDetectorDebugCameraId.get() == cameraId)
        enableDebug(true);
}

void QueueDetector::enableDebug(bool on)
{
    debugEnabled = on;
    measurer.EnableDebugWindows(on);
    // The setting holds a single camera id, so switching on here replaces the one stored before.
    settingkeys::lastQueueDetectorDebugCameraId.set(on ? cameraId : 0);
}

double QueueDetector::getPercentage() const
{
    QMutexLocker lock(&mutex);
    return percentage;
}

double QueueDetector::getAvgPeopleCounter() const
{
    QMutexLocker lock(&mutex);
    return avgPeopleCounter;
}

double QueueDetector::getPeopleCounter() const
{
    QMutexLocker lock(&mutex);
    return peopleCounter;
}

// Returns a copy that can be walked without the lock. It locks by itself, so the caller must not
// hold `mutex`; update() calls it before locking.
std::vector<std::vector<double>> QueueDetector::getRelativeSelectedArea() const
{
    QMutexLocker lock(&mutex);
    return relativeSelectedArea;
}

// The value lasts until the next measured frame overwrites it.
void QueueDetector::setPercentage(double value)
{
    QMutexLocker lock(&mutex);
    percentage = value;
}

// ---------------------------------------------------------------- local measuring

void QueueDetector::addToHistory(unsigned int second, int people)
{
    const auto same = history.find(second);
    if (same != history.end())
        historySum -= same->second;
    history[second] = people;
    historySum += people;
    // The seconds second - 60 ... second stay.
    while (!history.empty() && second >= 60 && history.begin()->first < second - 60) {
        historySum -= history.begin()->second;
        history.erase(history.begin());
    }
    if (historySum < 0)
        historySum = 0;
}

// Takes a B, G, R frame and turns it into R, G, B with the results drawn on it. A frame refused by
// the first check is left unconverted. With `measure` off, the last results are drawn again.
void QueueDetector::update(cv::Mat& frame, unsigned int& count, bool measure)
{
    if (!isDetectorStarted() || frame.empty() || frame.type() != CV_8UC3)
        return;
    const int columns = frame.cols;
    const int rows = frame.rows;
    if (!initialized) {
        qDebug() << "QueueDetector: background" << bgFilePath;
        cv::Mat background = ReadImage(bgFilePath.toStdWString().c_str());
        if (background.empty()) {
            // The frame is converted here too, so its colours stay right without a background.
            // `initialized` remains false, and the next frame tries the file again.
            cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
            return;
        }
        // Background and zone are fitted to the size of this first frame and not recomputed later.
        cv::resize(background, background, cv::Size(columns, rows), 0, 0, cv::INTER_LINEAR);
        const std::vector<std::vector<double>> area = getRelativeSelectedArea();
        if (area.empty()) {
            // Without a selected area the whole frame is the zone.
            zonePolygon.insert(zonePolygon.end(), {{0, 0}, {columns, 0}, {columns, rows}, {0, rows}});
        } else {
            for (const std::vector<double>& pair : area) {
                const cv::Point p(int(columns * pair[0]), int(rows * pair[1]));
                qDebug().nospace() << "x=" << p.x << ", y=" << p.y;
                zonePolygon.push_back(p);
            }
        }
        zoneArea = cv::contourArea(zonePolygon);
        measurer.SetAlgorithmParams(50, 15, BG_HSV_VALUE);
        // The heights are passed in thousandths of the frame height: 0.25 becomes 250.
        zoneArea = measurer.SetDetectorParams(background, zonePolygon, unsigned(1000 * furthestHeight),
                                              unsigned(1000 * nearestHeight));
        // The pixels one person covers, from the height at the far end. With 1000 rows and a
        // height of 0.2 that is 200 * 200 * 0.32 = 12800, so a count of 30000 gives 2.34, rounded
        // to 2 people.
        personArea = (rows * furthestHeight) * (rows * furthestHeight) * 0.32;
        history.clear();
        historySum = 0;
        initialized = true;
    }

    if (measure) {
        // Has to run before the conversion and drawing below, so that the measurer sees the
        // original colours and no text or outline.
        measurer.Update(frame, count);
        // A zone or a person without area measures nothing: 0, not a
        // division by zero.
        const double fill = zoneArea > 0 ? std::round(count / zoneArea * 100) : 0;
        const int people = personArea > 0 ? int(std::round(count / personArea)) : 0;
        {
            // Locked only to store the results, so readers do not wait for the measuring.
            QMutexLocker lock(&mutex);
            percentage = fill;
            peopleCounter = people;
        }
        addToHistory(unsigned(QDateTime::currentSecsSinceEpoch()), people);
    }

    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    double shownPercentage = 0;
    int shownPeople = 0;
    {
        QMutexLocker lock(&mutex);
        // Divides by the seconds actually measured, so gaps do not lower the average. Before the
        // first measurement the old value stays.
        if (!history.empty())
            avgPeopleCounter = double(historySum) / double(history.size());
        // Copied under the lock so that the drawing can run without it.
        shownPercentage = percentage;
        shownPeople = peopleCounter;
    }
    // Blue, as the frame is in R, G, B order by now.
    const cv::Scalar colour(0, 0, 255);
    cv::putText(frame, QString("%1% %2").arg(qint64(shownPercentage)).arg(shownPeople).toStdString(),
                cv::Point(50, 50), cv::FONT_HERSHEY_PLAIN, 2.0, colour, 2, cv::LINE_8);
    if (!zonePolygon.empty())
        cv::polylines(frame, zonePolygon, true, colour, 3, cv::LINE_8);
}
