#include "archivepanel.h"

#include <QVBoxLayout>

// The panel is built before the main window has finished constructing, so it
// only keeps the pointer; it is parented when the window lays it out.
ArchivePanel::ArchivePanel(QWidget* window) : QWidget(nullptr), window(window)
{
    setObjectName("archive-panel");
    setFixedWidth(300);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget#archive-panel {background-color: #1b2935;}");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    dayLayout = new QVBoxLayout();
    dayLayout->setContentsMargins(0, 0, 0, 0);
    dayLayout->setSpacing(0);
    layout->addLayout(dayLayout);
    layout->addStretch(1);
}

void ArchivePanel::translationTimeChanged(int cameraID, QDateTime newTime, bool isOnline)
{
    Q_UNUSED(cameraID);
    Q_UNUSED(isOnline);
    currentTime = newTime;
}

void ArchivePanel::translationSpeedChanged(double newSpeed)
{
    Q_UNUSED(newSpeed);
}

void ArchivePanel::translationPaused(bool paused)
{
    Q_UNUSED(paused);
}
