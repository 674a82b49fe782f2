/*
 * Shows zone activity in the side panel and on the video, and can also measure movement itself.
 * For live records, setDrawSettings() makes one panel box per configured zone and hands the
 * outlines to the overlay, which drawEvent() then paints on frames. Activity reaches the panel in
 * two steps: takePanelState() copies it out under the mutex, and showPanelState() writes it into
 * the boxes, matching them by zone ID. Local measuring in update() is a separate path that uses
 * the loaded relative zones and the measurer and never touches the overlay.
 */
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

// Colours repeat every three zones, and the sign of the index is dropped: both 4 and -4 give entry
// 1. The table stays empty until the first call, so read colours through this method and not from
// areaColors directly. The static initialiser runs once, even with several threads calling.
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
    OverlayDetector::setDrawSettings(parent);
    if (!moduleSettings.contains("Zones"))
        return;
    // The height is only a start value; the real one is set after the loop, once the boxes have
    // been counted.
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
        // A zone without an ID takes its 1-based position, so the first one becomes 1. Zero would
        // not do, because showPanelState() skips IDs that are not above 0.
        const int id = zone.contains("ID") ? zone.value("ID").toInt() : i + 1;

        auto* box = new QWidget(vaFrame);
        // showPanelState() finds its target through this property and the "count-label" object
        // name below, so both must stay in step with it.
        box->setProperty("id", id);
        box->setObjectName("zone-item");
        box->setStyleSheet("QWidget#zone-item {border: 1px solid #666666; background-color: rgba(0, 0, 0, 0.0);}");
        layout->addWidget(box);
        box->setFixedSize(width - 2 * spacing, 70);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setSpacing(10);

        auto* title = new QLabel(box);
        // With the frame 200 wide and both spacings 10, the box is 180 wide and the title 160.
        title->setFixedSize(width - 2 * spacing - 2 * boxLayout->spacing(), 24);
        title->setObjectName("title-label");
        title->setStyleSheet("QLabel {font-family: Arial; font-weight: normal; font-size: 20px; color: #ffffff; "
                             "background-color: rgba(0, 0, 0, 0.0);}");
        // Plain text keeps markup in a zone's name from being interpreted; it appears literally.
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
    // Two zones give 2 * 70 + 2 * 10 = 160 pixels of height.
    vaFrame->setFixedSize(width, heights + 2 * spacing);
    // The widgets are built without the lock; only the outlines are swapped under it, since
    // drawEvent() and takePanelState() use the overlay while holding the same mutex.
    QMutexLocker lock(&mutex);
    overlay.setOutlines(outlines);
}

int ZoneActivityDetector::drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts)
{
    const int result = OverlayDetector::drawEvent(frame, y, videoWidth, videoHeight, pts);
    QMutexLocker lock(&mutex);
    // Whole seconds in unsigned 32-bit arithmetic. A difference of 2 still counts as live and 3 as
    // quiet, which hides the active zones but not the configured outlines. If lastEventTime is
    // ahead of the clock, the difference wraps to a huge value and counts as quiet too.
    const quint32 since = quint32(QDateTime::currentSecsSinceEpoch()) - quint32(lastEventTime);
    overlay.draw(frame, pts, since > 2);
    return result;
}

// The lock is needed although this looks like a read: take() may also mark the shown record
// inactive. The result is a copy, so showPanelState() can work on it without the mutex.
std::any ZoneActivityDetector::takePanelState()
{
    QMutexLocker lock(&mutex);
    return overlay.take();
}

void ZoneActivityDetector::showPanelState(const std::any& state)
{
    // The pointer form of any_cast gives null for an empty or differently typed state instead of
    // throwing, so such a state is simply ignored.
    const auto* activity = std::any_cast<ZoneActivityOverlay::Activity>(&state);
    if (!activity || !activity->hasZones || !vaFrame || !vaFrame->layout())
        return;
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
        // The first entry with the box's ID decides, because the loop stops there; a later
        // duplicate has no effect. A share of 87.4 is shown as 87%.
        for (const auto& zone : activity->zones) {
            if (zone.first <= 0 || zone.first != zoneId)
                continue;
            matched = true;
            const double rounded = std::round(zone.second);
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

// ---------------------------------------------------------------- local measuring

void ZoneActivityDetector::update(cv::Mat& frame, bool)
{
    // Other frames are left untouched, without colour conversion or drawing.
    if (!isDetectorStarted() || frame.empty() || frame.type() != CV_8UC3)
        return;
    const int columns = frame.cols;
    const int rows = frame.rows;
    // Runs on the first accepted frame, because the pixel zones need its size. Without loaded
    // zones the whole frame becomes a single zone.
    if (!initialized) {
        if (relativeZones.empty()) {
            zones.push_back({{0, 0}, {columns, 0}, {columns, rows}, {0, rows}});
        } else {
            for (const auto& zone : relativeZones) {
                std::vector<cv::Point> polygon;
                for (const std::vector<double>& pair : zone) {
                    // The shares run from 0 to 1 and the cast truncates: on a 640x480 frame, 0.25
                    // and 0.5 give the point (160, 240).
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

    // Measure before anything is drawn, otherwise the labels and outlines would become part of the
    // measured picture. The measurer also gets the frame in its incoming B, G, R order.
    measurer.Update(frame, percentages);
    // Converted in place, so the caller's frame changes. From here the first colour value is red,
    // which is the order getAreaColor() uses: (30, 144, 255) comes out blue.
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
    for (size_t i = 0; i < percentages.size(); ++i) {
        // Shares become percent, so 0.125 reads "12.5%". Each zone gets its own text row, the
        // third one at y = 150.
        cv::putText(frame, QString("%1%").arg(QString::number(100 * percentages[i], 'g', 6)).toStdString(),
                    cv::Point(50, 50 + 50 * int(i)), cv::FONT_HERSHEY_PLAIN, 2.0, getAreaColor(int(i)), 2,
                    cv::LINE_8);
    }
    for (size_t i = 0; i < zones.size(); ++i) {
        if (!zones[i].empty())
            cv::polylines(frame, zones[i], true, getAreaColor(int(i)), 2, cv::LINE_8);
    }
}
