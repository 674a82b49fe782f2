#pragma once

#include <QJsonObject>
#include <QList>
#include <QPoint>

#include "overlaydetector.h"
#include "plateoverlay.h"

class QBoxLayout;
class QDialog;

// Results of the portal's number plate module: green boxes around the plates
// of the latest plate event, and a narrow side panel with one card per
// recognised number, newest on top.
class PlateRecognizer : public OverlayDetector<PlateOverlay>
{
    Q_OBJECT
public:
    PlateRecognizer();
    ~PlateRecognizer() override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 10; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;
    // The most frames per second the module is to process (0: every frame).
    virtual int getMaxFreq() { return 0; }

    // "A123BC77" as "A 123 BC 77": the letter, the digits, the series and
    // the region; parts past the end of a shorter number stay empty.
    static QString displayNumber(const QString& number);

    static constexpr int cardHeight = 40;
    // Room a card takes in the panel, spacing included.
    static constexpr int cardPitch = 50;

private slots:
    void settingsDialogAccepted();
    void settingsDialogRejected();
    void settingsDialogSaveButtonClicked();
    void settingsDialogCancelButtonClicked();

private:
    static bool isSet(const QPoint& p) { return p.x() >= 0 && p.y() >= 0; }
    // A fresh copy of the wizard picture with the rectangle from the first
    // corner to `to`.
    void showArea(const QPoint& to);
    void addCard(QBoxLayout* layout, const QString& number);

    QDialog* settingsDialog = nullptr;
    QPoint firstCorner{0, 0};
    QPoint secondCorner{0, 0};

};

class PlateRecognizerSlow : public PlateRecognizer
{
    Q_OBJECT
public:
    int getDetectorType() override { return 11; }
    int getMaxFreq() override { return 6; }
};
