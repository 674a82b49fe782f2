#include "paneldetector.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

PanelDetector::~PanelDetector()
{
    delete panel.data();
    vaFrame = nullptr;
}

void PanelDetector::setDrawSettings(QWidget* parent)
{
    // To the right of the rightmost panel there, by the places the panels
    // have now (not the sum of their widths: a panel that went leaves a gap).
    int x = 0;
    if (parent) {
        for (QFrame* f : parent->findChildren<QFrame*>("va-frame", Qt::FindDirectChildrenOnly))
            x = std::max(x, f->x() + f->width() + 10);
    }
    auto* frame = new QFrame(parent);
    frame->setObjectName("va-frame");
    frame->setStyleSheet("QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}");
    frame->setGeometry(x, 0, 0, 0);
    frame->hide();
    vaFrame = frame;
    panel = frame;
}
