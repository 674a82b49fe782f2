#pragma once

#include "wizarddetector.h"

#include <QPointer>

// A detector that shows its values in a side panel on the player widget:
// a hidden, empty QFrame named "va-frame", placed to the right of the panels
// the player already holds. showPanelState fills, sizes and shows it; the
// player finds the panels by that name. The panel goes with the detector.
class PanelDetector : public WizardDetector
{
    Q_OBJECT
public:
    ~PanelDetector() override;

    void setDrawSettings(QWidget* parent) override;

private:
    // The panel as long as it exists: the player widget may go first and
    // take it along.
    QPointer<QWidget> panel;
};
