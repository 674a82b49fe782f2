#pragma once

#include <QJsonObject>

#include <any>
#include <type_traits>
#include <utility>

#include "paneldetector.h"

// Whether Overlay::bounded(record) cuts a record with nothing else to know.
template <typename Overlay, typename = void>
struct BoundsRecordAlone : std::false_type {
};
template <typename Overlay>
struct BoundsRecordAlone<Overlay, std::void_t<decltype(Overlay::bounded(std::declval<const QJsonObject&>()))>>
    : std::true_type {
};

// A detector whose records, queue and drawing are those of a widget-free
// overlay (`Overlay`, with its `Record`, `add` and `clear`): a record goes
// through prepareEvent, cut to an Overlay::Record there (by
// Overlay::bounded, unless the subclass has more to tell it), into the
// overlay. `Base` is PanelDetector for a detector with a side
// panel, WizardDetector for one that only draws on the video.
//
// The overlay's `clear` comes with each new stream (its times start anew);
// each overlay says what goes then.
template <typename Overlay, typename Base = PanelDetector>
class OverlayDetector : public Base
{
public:
    std::any prepareEvent(const QJsonObject& event) const override
    {
        if constexpr (BoundsRecordAlone<Overlay>::value)
            return Overlay::bounded(event);
        else
            return Base::prepareEvent(event);
    }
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
