/*
 * Keeps a still copy of the picture on a video label and lets a detector's wizard work on it with
 * the mouse and wheel. startSettingsWizard fills the shared state: the label, the copied picture
 * and the zoom. Presses and moves are mapped from screen to picture coordinates and handed to
 * handleVideoMousePress and handleVideoMouseMove, which are not called for positions in the
 * margins. A wheel turn rescales the still picture and puts the result on the label, so later
 * mouse positions refer to the new size.
 */
#include "wizarddetector.h"

#include <QDebug>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

void WizardDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    // With id 0, no label or an empty picture, the label, still picture and zoom of an earlier
    // start stay as they were; the base call below runs either way.
    if (id != 0 && label) {
        const QPixmap shown = label->pixmap(Qt::ReturnByValue);
        if (!shown.isNull()) {
            videoLabel = label;
            cameraId = id;
            wizardPixmap = shown.copy();
            zoom = 1.0;
        }
    }
    VideoAnalyticsDetector::startSettingsWizard(id, label, settingsJson);
}

void WizardDetector::onVideoMousePress(QMouseEvent* event)
{
    if (!isSettingsWizardStarted())
        return;
    int x = -1;
    int y = -1;
    getMouseEventXY(event, x, y);
    if (x >= 0 && y >= 0)
        handleVideoMousePress(event, x, y);
}

void WizardDetector::onVideoMouseMove(QMouseEvent* event)
{
    if (!isSettingsWizardStarted())
        return;
    int x = -1;
    int y = -1;
    getMouseEventXY(event, x, y);
    if (x >= 0 && y >= 0)
        handleVideoMouseMove(event, x, y);
}

void WizardDetector::getMouseEventXY(QMouseEvent* event, int& x, int& y)
{
    x = -1;
    y = -1;
    if (!videoLabel || !event)
        return;
    const QSize img = videoLabel->pixmap(Qt::ReturnByValue).size();
    const int labelW = videoLabel->width();
    const int labelH = videoLabel->height();
    const QPointF local = event->screenPos() - QPointF(videoLabel->mapToGlobal(QPoint(0, 0)));
    const int ex = static_cast<int>(std::lround(local.x()));
    const int ey = static_cast<int>(std::lround(local.y()));
    // The margins come from centring: a 600 wide picture in an 800 wide label has left = 100, so
    // label x 250 becomes picture x 150. A picture larger than the label gives negative margins,
    // and the same sums still hold.
    const int top = (labelH - img.height()) / 2;
    const int left = (labelW - img.width()) / 2;
    if (top <= ey && ey < labelH - 1 - top && left <= ex && ex < labelW - 1 - left) {
        x = std::min(ex - left, img.width());
        y = std::min(ey - top, img.height());
    }
}

void WizardDetector::onVideoMouseWheel(QWheelEvent* event)
{
    if (!isSettingsWizardStarted() || !event)
        return;
    const double w = wizardPixmap.width();
    const double h = wizardPixmap.height();
    if (w <= 0 || h <= 0)
        return;
    // Each turn starts from the still picture, not from the scaled one on the label, so repeated
    // scaling does not add up blur.
    cv::Mat picture = getVideoMat();
    // A false result ends the turn before zoom changes.
    if (!beforeResizeOnVideoMouseWheel(event, picture))
        return;

    const int delta = event->angleDelta().y();
    // Integer division: a delta of 120 is one step and changes zoom by 0.01, while a delta of 60
    // gives no step.
    const int steps = delta / 120;
    zoom += steps / 100.0;

    const int wi = wizardPixmap.width();
    const int hi = wizardPixmap.height();
    double newW;
    double newH;
    if (wi / hi > hi / wi) {
        newH = zoom * h;
        newW = w * newH / h;
    } else {
        newW = zoom * w;
        newH = h * newW / w;
    }
    const double labelW = videoLabel->width();
    const double labelH = videoLabel->height();
    // Width is limited first and height is then tested on the corrected size, each time keeping
    // the proportions. A 1280x720 picture at zoom 1 in a 640x300 label becomes 640x360, then about
    // 533x300.
    if (newW > labelW) {
        newH = h * labelW / w;
        newW = labelW;
    } else if (newW < 200) {
        newH = h * 200 / w;
        newW = 200;
    }
    if (newH > labelH) {
        newW = w * labelH / h;
        newH = labelH;
    } else if (newH < 200) {
        newW = w * 200 / h;
        newH = 200;
    }
    qDebug() << "wheel" << delta / 8 << steps << newW << newH;

    const int outW = static_cast<int>(newW);
    const int outH = static_cast<int>(newH);
    if (outW <= 0 || outH <= 0 || picture.empty())
        return;
    cv::Mat resized;
    cv::resize(picture, resized, cv::Size(outW, outH), 0, 0, cv::INTER_LINEAR);
    setVideoMat(resized);
}

cv::Mat WizardDetector::getVideoMat()
{
    QImage image = wizardPixmap.toImage();
    qDebug() << "wizard picture format" << image.format();
    // The label's pictures carry 32 bits a pixel; anything else is brought
    // to that so that a row never reads past its scan line.
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_RGB32);
    cv::Mat mat(image.height(), image.width(), CV_8UC4);
    // Matrix and image rows may have different strides, hence the copy row by row. The matrix owns
    // its pixels, so it outlives the local image.
    const size_t rowBytes = std::min<size_t>(mat.step, static_cast<size_t>(image.bytesPerLine()));
    for (int row = 0; row < image.height(); ++row)
        std::memcpy(mat.ptr(row), image.constScanLine(row), rowBytes);
    return mat;
}

void WizardDetector::setVideoMat(cv::Mat picture)
{
    if (!videoLabel || picture.empty())
        return;
    // Four channels come out as three, since this conversion drops alpha. The type test below then
    // holds back whatever is not 8-bit with 3 channels, the layout Format_RGB888 reads.
    if (picture.channels() == 3 || picture.channels() == 4)
        cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    if (picture.type() != CV_8UC3)
        return;
    const QImage image(picture.data, picture.cols, picture.rows, static_cast<int>(picture.step),
                       QImage::Format_RGB888);
    // fromImage copies: the matrix may go once this returns.
    videoLabel->setPixmap(QPixmap::fromImage(image));
}

int WizardDetector::showMessageBox(QString text, QMap<int, QString>* buttons)
{
    QMessageBox box;
    box.setWindowTitle(getDetectorSettingsName(getDetectorType(), true));
    box.setText(text);
    if (buttons) {
        for (auto it = buttons->cbegin(); it != buttons->cend(); ++it) {
            // Qt takes a single & in a button text as a shortcut mark, so it is doubled to be
            // shown as typed.
            QPushButton* button = box.addButton(QString(it.value()).replace('&', "&&"), QMessageBox::ActionRole);
            button->setProperty("id", it.key());
        }
    }
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::ActionRole);
    // Escape or closing the window counts as a click on this button, which leads to -1 below.
    box.setEscapeButton(cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked || clicked == cancel)
        return -1;
    bool ok = false;
    const int id = clicked->property("id").toInt(&ok);
    return ok ? id : -1;
}

QSize WizardDetector::wizardPictureSize() const
{
    return videoLabel ? videoLabel->pixmap(Qt::ReturnByValue).size() : VideoAnalyticsDetector::wizardPictureSize();
}
