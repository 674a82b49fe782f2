// The visitor counter's settings wizard: line 1, line 2 (or the same line
// again), then the two corners of the smallest object, clicked on a still of
// the video label.

#include "crossinglinedetector.h"

#include <QMap>

#include <opencv2/imgproc.hpp>

#include "helper.h"

namespace {
const cv::Scalar markColour(255, 0, 0);
}

// Clears the marks of an earlier run and asks for the first line. With camera 0 or no label only
// the base class is started and the marks stay as they were.
void CrossingLineDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    PanelDetector::startSettingsWizard(id, label, settingsJson);
    if (id == 0 || !label)
        return;
    detectionLine1.hasA = detectionLine1.hasB = false;
    detectionLine2.hasA = detectionLine2.hasB = false;
    // -1 means "not clicked yet"; 0 would not do, as it is a valid pixel position.
    for (int& value : minObjectRect)
        value = -1;
    QMap<int, QString> buttons{{1, "Продолжить"}};
    // Any answer other than the continue button, such as closing the box, cancels the wizard.
    if (showMessageBox("C помощью нажатий левой кнопки мыши нарисуйте линию", &buttons) == 1)
        wizardStarted = true;
    else
        cancelWizard();
}

// Clears the line flags, which the mouse handlers test first. The corners in minObjectRect keep
// their values until the next start sets them to -1.
void CrossingLineDetector::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    detectionLine1.hasA = detectionLine1.hasB = false;
    detectionLine2.hasA = detectionLine2.hasB = false;
}

void CrossingLineDetector::cancelWizard()
{
    // Stopped before the signal goes out, so directly connected slots find the line flags already
    // cleared.
    stopSettingsWizard();
    emit settingsWizardFinished("");
}

// Only asks for the object size; the two corners themselves come from the next presses in
// handleVideoMousePress(). It is reached after the second line is drawn or skipped.
void CrossingLineDetector::setMinObjectSize()
{
    QMap<int, QString> buttons{{1, "Продолжить"}};
    if (showMessageBox("C помощью нажатий левой кнопки мыши укажите минимальный размер объекта", &buttons) != 1)
        cancelWizard();
}

void CrossingLineDetector::drawArrow(cv::Mat& picture, cv::Point a, cv::Point b) const
{
    cv::Point middle;
    cv::Point tip;
    // The same geometry as in the live overlay, so the wizard shows the "in" side just as the
    // video will.
    getDirectionPoints(a, b, middle, tip);
    cv::line(picture, middle, tip, markColour, 3, cv::LINE_AA);
}

// Expects both ends of the line to be set, as it does not look at hasA and hasB.
void CrossingLineDetector::drawLineWithPoints(cv::Mat& picture, const DetectionLine& line, bool arrow) const
{
    cv::circle(picture, line.A, 4, markColour, 2, cv::LINE_8);
    cv::line(picture, line.A, line.B, markColour, 2, cv::LINE_8);
    if (arrow)
        drawArrow(picture, line.A, line.B);
    cv::circle(picture, line.B, 4, markColour, 2, cv::LINE_8);
}

void CrossingLineDetector::handleVideoMousePress(QMouseEvent*, int x, int y)
{
    const cv::Point point(x, y);
    int* r = minObjectRect;
    if (!detectionLine1.hasA) {
        detectionLine1.A = point;
        detectionLine1.hasA = true;
        cv::Mat picture = getVideoMat();
        cv::circle(picture, point, 4, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    } else if (!detectionLine1.hasB) {
        detectionLine1.B = point;
        detectionLine1.hasB = true;
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, false);
        setVideoMat(picture);
        QMap<int, QString> buttons{{1, "Продолжить"}, {2, "Пропустить"}};
        const int answer = showMessageBox("C помощью нажатий левой кнопки мыши нарисуйте вторую линию", &buttons);
        if (answer == 2) {
            detectionLine2 = detectionLine1;
            setMinObjectSize();
        } else if (answer != 1) {
            cancelWizard();
        }
    } else if (!detectionLine2.hasA) {
        detectionLine2.A = point;
        detectionLine2.hasA = true;
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, false);
        cv::circle(picture, point, 4, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    } else if (!detectionLine2.hasB) {
        detectionLine2.B = point;
        detectionLine2.hasB = true;
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, false);
        drawLineWithPoints(picture, detectionLine2, false);
        setVideoMat(picture);
        setMinObjectSize();
    } else if (r[0] < 0 || r[1] < 0) {
        r[0] = x;
        r[1] = y;
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, false);
        cv::circle(picture, point, 4, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    } else if (r[2] < 0 || r[3] < 0) {
        // The corners stay in the order of the clicks, so the second may lie left of or above the
        // first.
        r[2] = x;
        r[3] = y;
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, false);
        cv::circle(picture, cv::Point(r[0], r[1]), 4, markColour, 2, cv::LINE_8);
        cv::rectangle(picture, cv::Point(r[0], r[1]), point, markColour, 2, cv::LINE_8);
        cv::circle(picture, point, 4, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
        // Without local analytics the second corner is the last step. With it, the user may still
        // adjust the picture size with the wheel, and a further press saves.
        if (!Helper::useLocalAnalytics) {
            saveSettings();
            return;
        }
        QMap<int, QString> buttons{{1, "Продолжить"}, {2, "Пропустить"}};
        const int answer = showMessageBox(
            "C помощью колеса мыши настройте размер изображения и нажмите левую кнопку мыши", &buttons);
        if (answer == 1)
            wizardStarted = true;
        else if (answer == 2)
            saveSettings();
        else
            cancelWizard();
    } else {
        // All marks are set, so the position of this press does not matter.
        saveSettings();
    }
}

void CrossingLineDetector::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    const cv::Point cursor(x, y);
    const int* r = minObjectRect;
    if (detectionLine1.hasA && !detectionLine1.hasB) {
        cv::Mat picture = getVideoMat();
        cv::circle(picture, detectionLine1.A, 4, markColour, 2, cv::LINE_8);
        cv::line(picture, detectionLine1.A, cursor, markColour, 2, cv::LINE_8);
        // The arrow turns with the cursor, so the user sees the "in" side before fixing point B.
        drawArrow(picture, detectionLine1.A, cursor);
        setVideoMat(picture);
    } else if (detectionLine1.hasB && detectionLine2.hasA && !detectionLine2.hasB) {
        cv::Mat picture = getVideoMat();
        cv::circle(picture, detectionLine1.A, 4, markColour, 2, cv::LINE_8);
        cv::line(picture, detectionLine1.A, detectionLine1.B, markColour, 2, cv::LINE_8);
        cv::circle(picture, detectionLine2.A, 4, markColour, 2, cv::LINE_8);
        cv::line(picture, detectionLine2.A, cursor, markColour, 2, cv::LINE_8);
        drawArrow(picture, detectionLine2.A, cursor);
        setVideoMat(picture);
    } else if (detectionLine1.hasB && detectionLine2.hasB && r[0] >= 0 && r[1] >= 0 && (r[2] < 0 || r[3] < 0)) {
        cv::Mat picture = getVideoMat();
        drawLineWithPoints(picture, detectionLine1, true);
        drawLineWithPoints(picture, detectionLine2, true);
        cv::circle(picture, cv::Point(r[0], r[1]), 4, markColour, 2, cv::LINE_8);
        cv::rectangle(picture, cv::Point(r[0], r[1]), cursor, markColour, 2, cv::LINE_8);
        cv::circle(picture, cursor, 4, markColour, 2, cv::LINE_8);
        setVideoMat(picture);
    }
}

bool CrossingLineDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat& picture)
{
    const int* r = minObjectRect;
    if (!detectionLine1.hasA || !detectionLine1.hasB || r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0)
        return false;
    drawLineWithPoints(picture, detectionLine1, false);
    cv::circle(picture, cv::Point(r[0], r[1]), 4, markColour, 2, cv::LINE_8);
    cv::rectangle(picture, cv::Point(r[0], r[1]), cv::Point(r[2], r[3]), markColour, 2, cv::LINE_8);
    cv::circle(picture, cv::Point(r[2], r[3]), 4, markColour, 2, cv::LINE_8);
    return true;
}
