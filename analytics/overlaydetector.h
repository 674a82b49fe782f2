#pragma once

#include <QJsonObject>

#include <any>
#include <utility>

#include "paneldetector.h"

// A detector whose records, queue and drawing are those of a widget-free
// overlay (`Overlay`, with its `Record`, `add` and `clear`): a record goes
// through prepareEvent (the subclass cuts it to an Overlay::Record there)
// into the overlay. `Base` is PanelDetector for a detector with a side
// panel, WizardDetector for one that only draws on the video.
//
// The overlay's `clear` comes with each new stream (its times start anew);
// each overlay says what goes then.
template <typename Overlay, typename Base = PanelDetector>
class OverlayDetector : public Base
{
public:
    void setEvent(QJsonObject event) override { queuePreparedEvent(this->prepareEvent(event)); }
    void queuePreparedEvent(std::any prepared) override
    {
        if (auto* record = std::any_cast<typename Overlay::Record>(&prepared)) {
            this->noteEventArrival();
            overlay.add(std::move(*record));
        }
    }
    void clearEvents() override
    {
        Base::clearEvents();
        overlay.clear();
    }

protected:
    Overlay overlay; // under the owner's lock
};
