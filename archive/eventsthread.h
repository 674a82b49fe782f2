#pragma once

#include <QThread>

// Loader of portal events for the archive panel. Its loading loop comes with
// the events panel; the class is declared here for the signals that pass it.
class EventsThread : public QThread
{
    Q_OBJECT
public:
    using QThread::QThread;
};
