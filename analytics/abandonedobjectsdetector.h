/*
 * Joins a settings dialog to the overlay that holds and draws the reported objects. The
 * bookkeeping stays in AbandonedObjectsOverlay, and the public identity and count helpers only
 * forward to it. What the class adds is the wizard, whose button slots close the dialog as
 * accepted or rejected, which in turn saves or cancels.
 */
#pragma once

#include <QJsonObject>
#include <QList>

#include "abandonedobjectsoverlay.h"
#include "overlaydetector.h"
#include "wizarddetector.h"

class QDialog;

// Objects the portal's module reports as left in the camera's view, each
// outlined in red on every frame until the module reports it gone (the
// AbandonedObjectsOverlay).
class AbandonedObjectsDetector : public OverlayDetector<AbandonedObjectsOverlay, WizardDetector>
{
    Q_OBJECT
public:
    AbandonedObjectsDetector();
    ~AbandonedObjectsDetector() override;

    void startSettingsWizard(int camId, QLabel* label, QString json) override;
    void stopSettingsWizard() override;
    // Must equal the number under which registerAnalyticsDetectors() registers this class.
    int getDetectorType() override { return 9; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    static quint64 objectId(const QJsonValue& id) { return AbandonedObjectsOverlay::objectId(id); }
    static constexpr int maxListedObjects = AbandonedObjectsOverlay::maxListed;
    int listedObjects() const { return overlay.listed(); }

private slots:
    void onSettingsDialogAccepted();
    void onSettingsDialogRejected();
    void onSettingsDialogSaveButtonClicked();
    void onSettingsDialogCancelButtonClicked();

private:
    // Owned here: built in the constructor, deleted in the destructor, and not released when the
    // wizard stops.
    QDialog* settingsDialog = nullptr;
};
