#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPoint>

#include "paneldetector.h"

class QDialog;

// Results of the portal's face recognition: green boxes around faces the
// module only tracks, and a side panel of face cards (photo, time, gender,
// age, name, a link to the portal's face log), newest on top.
class FaceRecognizer : public PanelDetector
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
    void updateFrame() override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;
    virtual int getMaxFreq() { return 0; }

    // Pictures declaring a larger size than this are not decoded.
    static constexpr int maxFaceImageSide = 4096;
    static constexpr int cardHeight = 110;

protected slots:
    void settingsDialogRejected();
    void settingsDialogAccepted();
    void settingsDialogSaveButtonClicked();
    void settingsDialogCancelButtonClicked();

private:
    QWidget* makeCard(const QJsonObject& face);
    void trimCards();

    QDialog* settingsDialog = nullptr; // never made: the module has nothing to set here
    QPoint firstCorner{0, 0};
    QPoint secondCorner{0, 0};

    // The events that became due since the panel was last updated, handed
    // from drawEvent (decoding thread) to updateFrame (GUI thread).
    QMutex mutex;
    QList<QJsonObject> pendingEvents;
};

class FaceRecognizerWithDemographics : public FaceRecognizer
{
    Q_OBJECT
public:
    int getDetectorType() override { return 13; }
};
