#include "paneldetector.h"

#include <QFrame>
#include <QLabel>

PanelDetector::~PanelDetector()
{
    delete panel.data();
}

void PanelDetector::setDrawSettings(QWidget* parent)
{
    int x = 0;
    if (parent) {
        const auto frames = parent->findChildren<QFrame*>("va-frame");
        for (QFrame* f : frames)
            x += f->width() + 10;
    }
    auto* frame = new QFrame(parent);
    frame->setObjectName("va-frame");
    frame->setStyleSheet("QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}");
    frame->setGeometry(x, 0, 0, 0);
    frame->hide();
    vaFrame = frame;
    panel = frame;
}
