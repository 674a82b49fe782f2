/*
 * Paints the face boxes on the frames and lets the user mark a minimum object size with two clicks
 * on the wizard picture. startSettingsWizard resets both corners to (-1, -1), the unset value; the
 * first press sets one corner, mouse moves preview the rectangle, and the second press fixes the
 * other corner and saves. getSettingsForSave turns the distance between the corners into
 * percentages of the picture.
 */
#include "facedetector.h"

#include <QDateTime>
#include <QDialog>
#include <QMap>
#include <QPointer>

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detectordialog.h"

namespace {
const cv::Scalar markColour(255, 0, 0);
} // namespace

FaceDetector::FaceDetector()
{
    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(200, 100);
    connect(settingsDialog, &QDialog::rejected, this, &FaceDetector::settingsDialogRejected);
}

FaceDetector::~FaceDetector()
{
    delete settingsDialog;
}

int FaceDetector::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    currentPts = pts;
    // Both times are cut to 32 bits before the subtraction, so the difference stays right when the
    // low half wraps: 5 minus 4294967290 gives 11.
    const quint32 elapsed = quint32(QDateTime::currentMSecsSinceEpoch()) - quint32(lastEventMs);
    overlay.draw(frame, elapsed > boxLifetimeMs);
    return 0;
}

// ---------------------------------------------------------------- settings wizard

void FaceDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    OverlayDetector::startSettingsWizard(id, label, settingsJson);
    firstCorner = secondCorner = QPoint(-1, -1);
    QMap<int, QString> buttons{{1, "Продолжить"}};
    // This object may be destroyed while the message box is open; the guarded pointer is then null
    // and no member may be touched.
    QPointer<FaceDetector> self = this;
    const int answer = showMessageBox("C помощью нажатий левой кнопки мыши укажите минимальный размер объекта",
                                      &buttons);
    if (!self)
        return;
    if (answer == 1) {
        wizardStarted = true;
        return;
    }
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void FaceDetector::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
    // The pointer is null after this, so the delete in the destructor then does nothing.
    releaseSettingsDialog(settingsDialog);
}

void FaceDetector::showMarks(const QPoint& to)
{
    cv::Mat picture = getVideoMat();
    if (!picture.empty()) {
        const cv::Point a(firstCorner.x(), firstCorner.y());
        cv::circle(picture, a, 4, markColour, 2, cv::LINE_8);
        if (isSet(to)) {
            const cv::Point b(to.x(), to.y());
            cv::rectangle(picture, a, b, markColour, 2, cv::LINE_8);
            cv::circle(picture, b, 4, markColour, 2, cv::LINE_8);
        }
    }
    setVideoMat(picture);
}

void FaceDetector::handleVideoMousePress(QMouseEvent*, int x, int y)
{
    // Both corners start as (0, 0), which counts as set, so presses and moves do nothing until the
    // wizard resets them. A third press is ignored too.
    if (!isSet(firstCorner)) {
        firstCorner = QPoint(x, y);
        showMarks(QPoint(-1, -1));
    } else if (!isSet(secondCorner)) {
        secondCorner = QPoint(x, y);
        showMarks(secondCorner);
        saveSettings();
    }
}

void FaceDetector::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    if (isSet(firstCorner) && !isSet(secondCorner))
        showMarks(QPoint(x, y));
}

bool FaceDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

QJsonObject FaceDetector::getSettingsForSave()
{
    const QSize size = wizardPixmap.size();
    // Corners 160 apart on a picture 640 wide give 25. The fraction is cut off, and a picture
    // without size gives 0 instead of a division by zero.
    auto percent = [](int length, int whole) { return whole > 0 ? int(double(length) / whole * 100) : 0; };
    return QJsonObject{
        {"MinObjectSize.width", percent(std::abs(secondCorner.x() - firstCorner.x()), size.width())},
        {"MinObjectSize.height", percent(std::abs(secondCorner.y() - firstCorner.y()), size.height())},
    };
}

void FaceDetector::setSettingsAfterLoad(QJsonObject) {}

void FaceDetector::applyButtonClicked()
{
    saveSettings();
}

void FaceDetector::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}
