/*
 * A worker thread that drains a mutex-guarded queue of widgets, at most one per pass with a 100 ms
 * sleep between passes; a widget pushed while 64 wait skips the queue.
 */
#include "garbagecollector.h"

#include <QMutexLocker>

GarbageCollector::GarbageCollector() : QThread(nullptr) {}

void GarbageCollector::stop()
{
    stopFlag = true;
}

int GarbageCollector::pending() const
{
    QMutexLocker lock(&mutex);
    return widgets.size();
}

void GarbageCollector::push(QWidget* widget)
{
    QMutexLocker lock(&mutex);
    if (widgets.size() >= 64)
        widget->deleteLater();
    else
        widgets.append(widget);
}

void GarbageCollector::run()
{
    while (!stopFlag) {
        {
            QMutexLocker lock(&mutex);
            if (!widgets.isEmpty()) {
                // A widget destroyed while it waited has turned this pointer null and is skipped.
                QPointer<QWidget> widget = widgets.takeFirst();
                // deleteLater is thread-safe: the deletion runs in the widget's own thread.
                if (widget)
                    widget->deleteLater();
            }
        }
        msleep(100);
    }
}
