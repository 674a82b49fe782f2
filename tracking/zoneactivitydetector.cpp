#include "zoneactivitydetector.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "detectorgeometry.h"

std::vector<cv::Scalar> ZoneActivityDetector::areaColors;

ZoneActivityDetector::ZoneActivityDetector()
{
    // Widgets belong to the GUI thread; a stream thread that rebuilds its
    // local detectors gets the dialog made when its wizard first needs it.
    if (qApp && QThread::currentThread() == qApp->thread())
        buildAlarmThresholdDialog();
    enableDebug(false);
}

ZoneActivityDetector::~ZoneActivityDetector() = default;

cv::Scalar ZoneActivityDetector::getAreaColor(int i)
{
    static const bool filled = [] {
        areaColors = {cv::Scalar(255, 255, 0, 0), cv::Scalar(0, 255, 0, 0), cv::Scalar(30, 144, 255, 0)};
        return true;
    }();
    Q_UNUSED(filled);
    return areaColors[size_t(std::abs(i) % 3)];
}

void ZoneActivityDetector::enableDebug(bool on)
{
    debugEnabled = on;
    measurer.EnableDebugWindows(on);
}

// ---------------------------------------------------------------- panel and frames

void ZoneActivityDetector::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    if (!moduleSettings.contains("Zones"))
        return;
    vaFrame->setFixedSize(200, 0);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);

    const int width = vaFrame->width();
    const int spacing = layout->spacing();
    int heights = 0;
    QList<QJsonArray> outlines;
    const QJsonArray zoneList = moduleSettings.value("Zones").toArray();
    for (int i = 0; i < zoneList.size(); ++i) {
        const QJsonObject zone = zoneList[i].toObject();
        qDebug().noquote() << QJsonDocument(zone).toJson(QJsonDocument::Compact);
        const int id = zone.contains("ID") ? zone.value("ID").toInt() : i + 1;

        auto* box = new QWidget(vaFrame);
        box->setProperty("id", id);
        box->setObjectName("zone-item");
        box->setStyleSheet("QWidget#zone-item {border: 1px solid #666666; background-color: rgba(0, 0, 0, 0.0);}");
        layout->addWidget(box);
        box->setFixedSize(width - 2 * spacing, 70);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setSpacing(10);

        auto* title = new QLabel(box);
        title->setFixedSize(width - 2 * spacing - 2 * boxLayout->spacing(), 24);
        title->setObjectName("title-label");
        title->setStyleSheet("QLabel {font-family: Arial; font-weight: normal; font-size: 20px; color: #ffffff; "
                             "background-color: rgba(0, 0, 0, 0.0);}");
        title->setTextFormat(Qt::PlainText);
        title->setText(zone.contains("Name") ? zone.value("Name").toString() : QString("#%1").arg(id));
        boxLayout->addWidget(title);

        auto* count = new QLabel(box);
        count->setObjectName("count-label");
        count->setStyleSheet("QLabel {font-size: 14px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");
        count->setTextFormat(Qt::PlainText);
        count->setText("Активность: нет");
        boxLayout->addWidget(count);

        heights += box->height();
        if (zone.contains("Coordinates"))
            outlines << zone.value("Coordinates").toArray();
    }
    vaFrame->setFixedSize(width, heights + 2 * spacing);
    QMutexLocker lock(&mutex);
    zoneOutlines = outlines;
}

int ZoneActivityDetector::drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts)
{
    const int result = PanelDetector::drawEvent(frame, y, videoWidth, videoHeight, pts);
    const QJsonObject event = getEventData(pts, true);
    QJsonObject shown;
    QList<QJsonArray> outlines;
    {
        QMutexLocker lock(&mutex);
        shownPts = pts;
        if (!event.isEmpty())
            shownEvent = event;
        shown = shownEvent;
        outlines = zoneOutlines;
    }
    if (!detectorgeometry::drawable(frame))
        return result;

    if (shown.contains("ZoneActivityEvents")) {
        const quint32 since = quint32(QDateTime::currentSecsSinceEpoch()) - quint32(lastEventTime);
        for (const QJsonValue& value : shown.value("ZoneActivityEvents").toArray()) {
            const QJsonObject zone = value.toObject();
            if (since > 2 || !(zone.value("activityPercentage").toDouble(0) > 0))
                continue;
            const std::vector<cv::Point> points =
                detectorgeometry::toPixels(zone.value("Coordinates").toArray(), frame->cols, frame->rows);
            if (!points.empty())
                cv::polylines(*frame, points, true, cv::Scalar(250, 128, 114), 6, cv::LINE_AA);
        }
    }
    for (const QJsonArray& outline : outlines) {
        if (outline.isEmpty())
            continue;
        const std::vector<cv::Point> points = detectorgeometry::toPixels(outline, frame->cols, frame->rows);
        cv::polylines(*frame, points, true, cv::Scalar(255, 255, 0), 2, cv::LINE_AA);
    }
    return result;
}

std::any ZoneActivityDetector::takePanelState()
{
    QMutexLocker lock(&mutex);
    const QJsonObject shown = shownEvent;
    // A record the frames have long passed is shown once more as it was,
    // and from then on as inactive.
    const double p = shownEvent.value("PTS").toDouble(0) / 1000.0;
    if (shown.contains("ZoneActivityEvents") && p >= 0 && shownPts - p > 2000) {
        shownEvent["PTS"] = -1;
        {
            QJsonArray quiet;
            for (const QJsonValue& value : shown.value("ZoneActivityEvents").toArray()) {
                QJsonObject item = value.toObject();
                item["activityPercentage"] = 0;
                quiet.append(item);
            }
            shownEvent["ZoneActivityEvents"] = quiet;
        }
    }
    return shown;
}

void ZoneActivityDetector::showPanelState(const std::any& state)
{
    const auto* record = std::any_cast<QJsonObject>(&state);
    if (!record || !record->contains("ZoneActivityEvents"))
        return;
    const QJsonArray items = record->value("ZoneActivityEvents").toArray();
    if (vaFrame && vaFrame->layout()) {
        QLayout* layout = vaFrame->layout();
        for (int i = 0; i < layout->count(); ++i) {
            QWidget* box = layout->itemAt(i)->widget();
            if (!box)
                continue;
            auto* count = box->findChild<QLabel*>("count-label");
            if (!count)
                continue;
            const int zoneId = box->property("id").toInt();
            bool matched = false;
            for (const QJsonValue& value : items) {
                const QJsonObject item = value.toObject();
                qDebug().noquote() << QJsonDocument(item).toJson(QJsonDocument::Compact);
                const int id = item.value("id").toInt(0);
                if (id <= 0)
                    continue;
                const double rounded = std::round(item.value("activityPercentage").toDouble(0));
                if (id != zoneId)
                    continue;
                matched = true;
                if (rounded > 0) {
                    count->setText(QString("Активность: есть (%1%)").arg(QString::number(rounded, 'g', 6)));
                    count->setStyleSheet("QLabel {font-size: 14px; color: #FA8072; "
                                         "background-color: rgba(0, 0, 0, 0.0);}");
                }
                break;
            }
            if (!matched) {
                count->setText("Активность: нет");
                count->setStyleSheet("QLabel {font-size: 14px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");
            }
        }
    }
}

// ---------------------------------------------------------------- local measuring

void ZoneActivityDetector::update(cv::Mat& frame, bool)
{
    if (!isDetectorStarted() || frame.empty() || frame.type() != CV_8UC3)
        return;
    const int columns = frame.cols;
    const int rows = frame.rows;
    if (!initialized) {
        if (relativeZones.empty()) {
            zones.push_back({{0, 0}, {columns, 0}, {columns, rows}, {0, rows}});
        } else {
            for (const auto& zone : relativeZones) {
                std::vector<cv::Point> polygon;
                for (const std::vector<double>& pair : zone) {
                    const cv::Point p(int(columns * pair[0]), int(rows * pair[1]));
                    qDebug().nospace() << "x=" << p.x << ", y=" << p.y;
                    polygon.push_back(p);
                }
                zones.push_back(polygon);
            }
        }
        measurer.SetAlgorithmParams(15, 5, WA_GRAY);
        measurer.SetDetectorParams(zones, 15);
        initialized = true;
    }

    measurer.Update(frame, percentages);
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    for (size_t i = 0; i < percentages.size(); ++i) {
        cv::putText(frame, QString("%1%").arg(QString::number(100 * percentages[i], 'g', 6)).toStdString(),
                    cv::Point(50, 50 + 50 * int(i)), cv::FONT_HERSHEY_PLAIN, 2.0, getAreaColor(int(i)), 2,
                    cv::LINE_8);
    }
    for (size_t i = 0; i < zones.size(); ++i) {
        if (!zones[i].empty())
            cv::polylines(frame, zones[i], true, getAreaColor(int(i)), 2, cv::LINE_8);
    }
}
