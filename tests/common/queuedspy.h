#pragma once

// A QSignalSpy for signals a worker thread emits. QSignalSpy records in the
// emitting thread, so reading it while that thread runs is a data race; this
// one records through a queued connection, in the thread that reads it (the
// test's), and reads like a QSignalSpy: a list of each emission's arguments.
// What the worker sent shortly before it ended arrives with the next pass of
// the event loop (QTRY_*, QTest::qWait, QCoreApplication::processEvents).

#include <QList>
#include <QObject>
#include <QVariant>

class QueuedSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Sender, typename Signal>
    QueuedSpy(const Sender* sender, Signal signal)
    {
        QObject::connect(
            sender, signal, this,
            [this](const auto&... args) { append(QList<QVariant>{QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }
};
