#pragma once

#include "paneldetector.h"

#include <QJsonArray>
#include <QString>

class QLabel;

// The state of a sinter process: the shares of weak, normal and strong cake
// and three plant values, in a panel at the player's lower left corner in the
// colour of the dominant state. Nothing is drawn on the video. The panel hides
// while its own player plays the archive.
class SpekControl : public PanelDetector
{
    Q_OBJECT
public:
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 16; }
    void setEvent(QJsonObject event) override;
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }

    // The panel's style sheet for shares in whole percent: the colour of the
    // strictly largest share, black on a tie.
    static QString panelStyle(int weak, int normal, int strong);
    static QString statusText(int weak, int normal, int strong);
    static QString dataText(int temperature, int feed1, int feed2);

private:
    QLabel* statusLabel = nullptr;
    QLabel* editLabel = nullptr;
    QLabel* dataLabel = nullptr;
    QWidget* panelParent = nullptr;

    // Written by drawEvent on the decoding thread, taken for the panel under
    // the owner's lock.
    struct Values {
        bool archive = false;
        QJsonArray spekStatus;
        int feed1 = 0;
        int feed2 = 0;
        int temperature = 0;
    } values;
};
