#pragma once

#include <QJsonObject>

#include <any>
#include <utility>

#include "paneldetector.h"

// A panel detector whose records, queue and drawing are those of a
// widget-free overlay (`Overlay`, with its `Record`, `add` and `clear`): a
// record goes through prepareEvent (the subclass cuts it to an
// Overlay::Record there) into the overlay's queue.
template <typename Overlay>
class OverlayDetector : public PanelDetector
{
public:
    void setEvent(QJsonObject event) override { queuePreparedEvent(prepareEvent(event)); }
    void queuePreparedEvent(std::any prepared) override
    {
        if (auto* record = std::any_cast<typename Overlay::Record>(&prepared)) {
            noteEventArrival();
            overlay.add(std::move(*record));
        }
    }
    void clearEvents() override
    {
        PanelDetector::clearEvents();
        overlay.clear();
    }

protected:
    Overlay overlay; // under the owner's lock
};
