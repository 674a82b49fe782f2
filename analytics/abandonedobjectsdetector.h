#pragma once

#include <QJsonObject>
#include <QList>

#include "wizarddetector.h"

class QDialog;

// Objects the portal's module reports as left in the camera's view, each
// outlined in red on every frame until the module reports it gone.
class AbandonedObjectsDetector : public WizardDetector
{
    Q_OBJECT
public:
    AbandonedObjectsDetector();
    ~AbandonedObjectsDetector() override;

    void startSettingsWizard(int camId, QLabel* label, QString json) override;
    void stopSettingsWizard() override;
    int getDetectorType() override { return 9; }
    void setEvent(QJsonObject event) override;
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    // Object identities compare as unsigned 64-bit numbers: a number as it
    // stands, a string read as a decimal number.
    static quint64 objectId(const QJsonValue& id);
    // The most objects kept listed; a module that never reports its objects
    // lost cannot make the list grow without end.
    static constexpr int maxListedObjects = 1000;
    int listedObjects() const { return abandonedObjects.size(); }

private slots:
    void onSettingsDialogAccepted();
    void onSettingsDialogRejected();
    void onSettingsDialogSaveButtonClicked();
    void onSettingsDialogCancelButtonClicked();

private:
    QDialog* settingsDialog = nullptr;
    // Guarded by the stream thread's detector lock, like the event queue.
    QList<QJsonObject> abandonedObjects;
};
