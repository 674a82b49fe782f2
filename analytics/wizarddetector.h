#pragma once

#include "videoanalyticsdetector.h"

#include <QMap>
#include <QString>

#include <opencv2/core/mat.hpp>

// What every detector's settings wizard works with: a frozen copy of the
// picture the player's video label shows, the mouse positions mapped onto
// the picture now shown (which the wheel may have resized), the wheel zoom,
// the conversions between the label's picture and an OpenCV matrix, and a
// question box. GUI thread only.
class WizardDetector : public VideoAnalyticsDetector
{
    Q_OBJECT
public:
    // With a camera, a label and a picture on it: takes the label, the
    // camera and a copy of the picture, zoom 1. Then applies the settings
    // text as the base does. Does not start mouse input: a detector whose
    // wizard takes it sets wizardStarted after calling this.
    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;

    // The player forwards these while the wizard runs; positions are taken
    // from the events' screen positions, so any widget may have received them.
    void onVideoMousePress(QMouseEvent* event) override;
    void onVideoMouseMove(QMouseEvent* event) override;
    void onVideoMouseWheel(QWheelEvent* event) override;

protected:
    // The event's position in the picture now shown in the label (shown
    // centred), or (-1, -1) when it lies in the label's margins.
    void getMouseEventXY(QMouseEvent* event, int& x, int& y);
    // The frozen picture as an 8-bit 4-channel matrix (blue, green, red,
    // alpha).
    cv::Mat getVideoMat();
    // Shows a blue-green-red matrix (3 or 4 channels) on the label; the
    // matrix is converted to red-green-blue in place.
    void setVideoMat(cv::Mat picture);
    // A modal question titled with the detector's title: one button per
    // entry in ascending id order, then "Отмена". Returns the id of the
    // button clicked, -1 for "Отмена" or when the box was closed.
    int showMessageBox(QString text, QMap<int, QString>* buttons);

    // The video label's current picture.
    QSize wizardPictureSize() const override;
};
