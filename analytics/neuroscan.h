#pragma once

#include "neuroscanoverlay.h"
#include "overlaydetector.h"

#include <QJsonObject>
#include <QString>

#include <atomic>


class QDialog;
class QLabel;

// Boxes of the objects the portal's neural-network scanner found, each with
// a bar naming its class in Russian, over the module's zones drawn in yellow;
// the side panel counts the people and vehicles of the report shown.
class Neuroscan : public OverlayDetector<NeuroscanOverlay>
{
    Q_OBJECT
public:
    // How an object of a class is counted.
    using ClassKind = NeuroscanOverlay::ClassKind;

    Neuroscan();
    ~Neuroscan() override;

    void setDrawSettings(QWidget* parent) override;
    int getDetectorType() override { return 15; }
    void setModuleSettings(QJsonObject settings) override;
    std::any prepareEvent(const QJsonObject& event) const override;
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    std::any takePanelState() override;
    void showPanelState(const std::any& state) override;
    QJsonObject getSettingsForSave() override { return QJsonObject(); }
    void setSettingsAfterLoad(QJsonObject) override {}
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }

    // The text written on the bar of an object of `className` (exact,
    // case-sensitive names); empty for a class the scanner table lacks.
    static QString classText(const QString& className) { return NeuroscanOverlay::classText(className); }
    static ClassKind classKind(const QString& className) { return NeuroscanOverlay::classKind(className); }

    int getPeopleCount() const { return peopleCount; }
    int getTransportCount() const { return transportCount; }

    // Reports received longer ago than this are dropped.
    static constexpr qint64 staleAfterMs = 2000;

public slots:
    void settingsDialogRejected();
    void applyButtonClicked();

private:
    QDialog* settingsDialog = nullptr;
    std::atomic<int> peopleCount{0};
    std::atomic<int> transportCount{0};
    QLabel* textLabel = nullptr;
};
