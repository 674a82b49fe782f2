#pragma once

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QThreadPool>

#include "faceoverlay.h"
#include "overlaydetector.h"

class QDialog;
class QLabel;

// Results of the portal's face recognition: green boxes around faces the
// module only tracks, and a side panel of face cards (photo, time, gender,
// age, name, a link to the portal's face log), newest on top.
class FaceRecognizer : public OverlayDetector<FaceOverlay>
{
    Q_OBJECT
public:
    FaceRecognizer();
    ~FaceRecognizer() override;

    void stopSettingsWizard() override;
    void setDrawSettings(QWidget* parent) override;
    bool hasSettings() override { return false; }
    int getDetectorType() override { return 12; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;
    virtual int getMaxFreq() { return 0; }

    // Pictures declaring a larger size than this are not decoded.
    static constexpr int maxFaceImageSide = 4096;
    static constexpr int cardHeight = 110;
    // Side of the photo's place on a card: photos are decoded to fit it.
    static constexpr int imageSide = 90;
    // The cards the panel has room for.
    int cardsThatFit() const;

protected slots:
    void settingsDialogRejected();
    void settingsDialogAccepted();
    void settingsDialogSaveButtonClicked();
    void settingsDialogCancelButtonClicked();

private:
    QWidget* makeCard(const FaceOverlay::Card& face);
    // Puts the photo on `image` once decoded; the label's "photo-done"
    // property is set then (also for a photo that does not decode).
    void decodePhoto(QLabel* image, const QByteArray& photo);

    QDialog* settingsDialog = nullptr; // never made: the module has nothing to set here
    QPoint firstCorner{0, 0};
    QPoint secondCorner{0, 0};

    QThreadPool photoDecoder;
};

class FaceRecognizerWithDemographics : public FaceRecognizer
{
    Q_OBJECT
public:
    int getDetectorType() override { return 13; }
};
