#pragma once

#include "overlaydetector.h"
#include "paneldetector.h"
#include "productoverlay.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <vector>

#include <opencv2/core/types.hpp>

class QDialog;

// Shelf fill per zone from the portal's shelf module: a red outline around
// every zone that has run empty, and a side panel with one card per zone
// configured for the module (name, "percent (present / full)", a fill bar and
// a red border while empty). The outlines and the states are the
// ProductOverlay's. Its settings wizard draws and edits the zones.
class ProductDetection : public OverlayDetector<ProductOverlay>
{
    Q_OBJECT
public:
    ProductDetection();
    ~ProductDetection() override;

    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 14; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;

    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    void stopSettingsWizard() override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject) override {}
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override;
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }

    // Counts and fill of one zone state. The outputs are left as they are
    // for a state without "ID", and the three values stay as they are unless
    // the three areas are present with a positive product area.
    void parseEventData(QJsonObject zone, int& id, int& percentage, int& fullCount, int& presentCount)
    {
        ProductOverlay::parseZone(zone, id, percentage, fullCount, presentCount);
    }

    static QString cardStyle(bool alarm);

public slots:
    void settingsDialogRejected();
    void applyButtonClicked();

private:
    QWidget* findCard(int id) const;
    // Ends the wizard without saving.
    void cancelWizard();
    // The clicked corners with the lines between them.
    void drawPoints(cv::Mat& picture) const;
    void drawPolygon(cv::Mat& picture, int thickness) const;

    // The settings wizard.
    QDialog* settingsDialog = nullptr;
    QJsonObject wizardSettings;
    int editedZoneId = -1;
    std::vector<cv::Point> zonePoints;
    bool productSizeMode = false;
    cv::Point productSizeStart{0, 0};
    cv::Point productSizeEnd{0, 0};
    QString zoneName;
};
