// The queue detector's settings wizard: the zone (left clicks, closed by a
// right click), a person's height at the far edge (p1, p2) and at the near
// edge (p3, p4), then the picture of the empty scene.

#include "queuedetector.h"

#include <QDebug>
#include <QFileDialog>
#include <QMap>
#include <QMouseEvent>

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {
const cv::Scalar markColour(255, 0, 0);
}

void QueueDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    PanelDetector::startSettingsWizard(id, label, settingsJson);
    // With camera 0 or no label the method stops here, and the zone and height marks of an earlier
    // run are left untouched.
    if (id == 0 || !label)
        return;
    zoneClosed = false;
    zonePolygon.clear();
    // (-1, -1) marks a height point as not yet clicked. (0, 0) could not serve for this, because
    // it is a real picture position and heightSet accepts it.
    for (cv::Point& p : heightPoints)
        p = cv::Point(-1, -1);
    QMap<int, QString> buttons{{1, "Продолжить"}};
    const int answer = showMessageBox(
        "C помощью нажатий левой кнопки мыши выделите область. Чтобы сохранить область, нажмите правую кнопку мыши.",
        &buttons);
    if (answer == 1)
        wizardStarted = true;
    else if (answer == 2)
        clearSettings();
    else
        cancelWizard();
}

// The polygon and the height points are left in place; startSettingsWizard resets them. Dropping
// zoneClosed is enough to keep the wheel handler from drawing the old zone.
void QueueDetector::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    zoneClosed = false;
    bgFilePath.clear();
}

void QueueDetector::cancelWizard()
{
    stopSettingsWizard();
    emit settingsWizardFinished("");
}

// Joins each corner to the one before it and leaves the last and first unconnected, which shows
// that the zone can still grow.
void QueueDetector::drawOpenZone(cv::Mat& picture) const
{
    for (size_t i = 0; i < zonePolygon.size(); ++i) {
        cv::circle(picture, zonePolygon[i], 4, markColour, 2, cv::LINE_8);
        if (i > 0)
            cv::line(picture, zonePolygon[i - 1], zonePolygon[i], markColour, 2, cv::LINE_8);
    }
}

void QueueDetector::drawClosedZone(cv::Mat& picture) const
{
    if (!zonePolygon.empty())
        cv::polylines(picture, zonePolygon, true, markColour, 3, cv::LINE_8);
}

// zoneClosed splits the clicks into two phases: first they build zonePolygon, then they fill
// heightPoints from 0 to 3. A null event in the first phase counts as a corner click, since only a
// right button closes the zone.
void QueueDetector::handleVideoMousePress(QMouseEvent* event, int x, int y)
{
    if (!zoneClosed) {
        if (event && event->button() == Qt::RightButton) {
            // The closing click adds no corner of its own; its position is ignored.
            zoneClosed = true;
            cv::Mat picture = getVideoMat();
            drawClosedZone(picture);
            setVideoMat(picture);
            QMap<int, QString> buttons{{1, "Продолжить"}};
            if (showMessageBox("C помощью нажатий левой кнопки мыши укажите минимальную высоту объекта на дальней "
                               "границе перспективы",
                               &buttons)
                == 1)
                wizardStarted = true;
            else
                cancelWizard();
        } else {
            zonePolygon.emplace_back(x, y);
            cv::Mat picture = getVideoMat();
            drawOpenZone(picture);
            setVideoMat(picture);
        }
        return;
    }

    // The first unset slot takes the click, and the set < 0 condition ends the loop there. With
    // points 0 and 1 already placed, the third click gives set = 2.
    int set = -1;
    for (int i = 0; i < 4 && set < 0; ++i) {
        if (!heightSet(i)) {
            heightPoints[i] = cv::Point(x, y);
            set = i;
        }
    }
    // All four points are placed, so further clicks change nothing.
    if (set < 0)
        return;
    cv::Mat picture = getVideoMat();
    drawClosedZone(picture);
    for (int i = 0; i < 4; ++i) {
        if (heightSet(i))
            cv::circle(picture, heightPoints[i], 4, markColour, 2, cv::LINE_8);
    }
    if (heightSet(0) && heightSet(1))
        cv::line(picture, heightPoints[0], heightPoints[1], markColour, 2, cv::LINE_8);
    if (heightSet(2) && heightSet(3))
        cv::line(picture, heightPoints[2], heightPoints[3], markColour, 2, cv::LINE_8);
    setVideoMat(picture);
    // The fourth point is the last mark needed, so the background picture is asked for at once,
    // after the finished marks have been put on screen.
    if (set == 3)
        openBgFileDialog();
}

// Previews the segment that a click at the cursor would create and stores nothing. When a height
// pair is complete and the next one has not begun, no branch applies and the picture set by the
// last click stays.
void QueueDetector::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    const cv::Point cursor(x, y);
    if (!zoneClosed) {
        if (zonePolygon.empty())
            return;
        cv::Mat picture = getVideoMat();
        drawOpenZone(picture);
        cv::line(picture, zonePolygon.back(), cursor, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    } else if (heightSet(0) && !heightSet(1)) {
        cv::Mat picture = getVideoMat();
        drawClosedZone(picture);
        cv::circle(picture, heightPoints[0], 4, markColour, 2, cv::LINE_8);
        cv::line(picture, heightPoints[0], cursor, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    } else if (heightSet(2) && !heightSet(3)) {
        cv::Mat picture = getVideoMat();
        drawClosedZone(picture);
        // Points 0 to 2 are known to be set here, because clicks fill the slots in order.
        for (int i = 0; i < 3; ++i)
            cv::circle(picture, heightPoints[i], 4, markColour, 2, cv::LINE_8);
        cv::line(picture, heightPoints[0], heightPoints[1], markColour, 2, cv::LINE_8);
        cv::line(picture, heightPoints[2], cursor, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    }
}

bool QueueDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat& picture)
{
    if (!zoneClosed)
        return false;
    drawClosedZone(picture);
    return true;
}

void QueueDetector::openBgFileDialog()
{
    // The dialog returns an empty path when it is dismissed, which cancels the whole wizard. The
    // path is stored before saving because getSettingsForSave puts it into the record.
    bgFilePath = QFileDialog::getOpenFileName(nullptr, tr("Открыть файл фонового изображения"), "",
                                              tr("*.png *.jpg"));
    qDebug() << "QueueDetector: background" << bgFilePath;
    if (!bgFilePath.isEmpty())
        saveSettings();
    else
        cancelWizard();
}

QJsonObject QueueDetector::getSettingsForSave()
{
    const double width = wizardPixmap.width();
    const double height = wizardPixmap.height();
    // A pixmap without width or height gives 0 instead of a division by zero.
    const auto ratio = [](double value, double whole) { return whole > 0 ? value / whole : 0.0; };
    QJsonArray points;
    QJsonArray points2;
    for (const cv::Point& p : zonePolygon) {
        // Each corner is saved twice, as a fraction of the picture and as a whole percent with the
        // decimals cut off. For x = 333 in a width of 1000 that is 0.333 and 33.
        points.append(QJsonObject{{"x", ratio(p.x, width)}, {"y", ratio(p.y, height)}});
        points2.append(QJsonArray{int(ratio(100.0 * p.x, width)), int(ratio(100.0 * p.y, height))});
    }
    // Only the vertical distance counts, so the two ends may be clicked in either order and need
    // not be exactly above each other. Rows 100 and 172 in a picture 720 high give 72 rows, saved
    // as 0.1 and 10.
    const int furthestRows = std::abs(heightPoints[0].y - heightPoints[1].y);
    const int nearestRows = std::abs(heightPoints[2].y - heightPoints[3].y);
    const double furthest = ratio(furthestRows, height);
    const double nearest = ratio(nearestRows, height);
    QJsonObject record;
    record["BgFilePath"] = bgFilePath;
    record["Points"] = points;
    record["Points2"] = points2;
    record["FurthestHeight"] = furthest;
    record["NearestHeight"] = nearest;
    record["FurthestHeight2"] = int(ratio(100.0 * furthestRows, height));
    record["NearestHeight2"] = int(ratio(100.0 * nearestRows, height));
    return record;
}
