/*
 * Connects the scanner's overlay to the detector interface: prepareEvent cuts a report, the base
 * template queues it, and drawEvent paints it. The counts reach the side panel as a pair that
 * takePanelState packs and showPanelState unpacks, so both must agree on its type. The label needs
 * the frame that the base setDrawSettings creates.
 */
#include "neuroscan.h"

#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

Neuroscan::Neuroscan()
{
    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(200, 100);
    connect(settingsDialog, &QDialog::rejected, this, &Neuroscan::settingsDialogRejected);
}

Neuroscan::~Neuroscan()
{
    delete settingsDialog;
}

void Neuroscan::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    vaFrame->setFixedSize(200, 50);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    textLabel = new QLabel(vaFrame);
    textLabel->setObjectName("text-label");
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setStyleSheet("QLabel#text-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");
    layout->addWidget(textLabel);
    layout->addStretch();
}

void Neuroscan::setModuleSettings(QJsonObject settings)
{
    OverlayDetector::setModuleSettings(settings);
    overlay.setZones(settings);
}

// Overridden because bounded needs a second argument here. The presence of the "Zones" key
// decides, even if its list is empty.
std::any Neuroscan::prepareEvent(const QJsonObject& event) const
{
    return NeuroscanOverlay::bounded(event, moduleSettings.contains("Zones"));
}

int Neuroscan::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    currentPts = pts;
    if (!frame || frame->empty())
        return 0;
    // Age is measured on the wall clock, not by pts: 2000 ms is still fresh, 2001 is stale. The
    // counts are read after draw, which updates them.
    overlay.draw(*frame, pts, QDateTime::currentMSecsSinceEpoch() - lastEventMs > staleAfterMs);
    peopleCount = overlay.people();
    transportCount = overlay.vehicles();
    return 0;
}

std::any Neuroscan::takePanelState()
{
    return std::make_pair(overlay.people(), overlay.vehicles());
}

void Neuroscan::showPanelState(const std::any& state)
{
    // The pointer form gives null for a state of another type instead of throwing.
    const auto* counts = std::any_cast<std::pair<int, int>>(&state);
    if (!vaFrame || !textLabel || !counts)
        return;
    QString text = QString("Люди: %1").arg(counts->first);
    if (counts->second > 0) {
        text += QString(", транспорт: %1").arg(counts->second);
        vaFrame->setFixedSize(250, 50);
    }
    textLabel->setText(text);
    textLabel->setFixedSize(vaFrame->width(), 30);
}

void Neuroscan::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void Neuroscan::applyButtonClicked()
{
    saveSettings();
}
