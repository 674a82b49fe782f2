#pragma once

#include <QMutex>
#include <QMutexLocker>

#include <any>
#include <utility>

#include "overlaydetector.h"

// An overlay detector whose overlay is also read outside the owner's lock
// (by the GUI thread's panel and the local measuring): records, clearing and
// drawing take the detector's own `mutex` as well.
template <typename Overlay>
class LockedOverlayDetector : public OverlayDetector<Overlay>
{
public:
    void queuePreparedEvent(std::any prepared) override
    {
        QMutexLocker lock(&mutex);
        OverlayDetector<Overlay>::queuePreparedEvent(std::move(prepared));
    }
    void clearEvents() override
    {
        QMutexLocker lock(&mutex);
        OverlayDetector<Overlay>::clearEvents();
    }

protected:
    // Guards the overlay between the decoding thread (drawEvent), the
    // records and the GUI thread.
    mutable QMutex mutex;
};
