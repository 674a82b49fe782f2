#pragma once

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>

// Releases widgets a few at a time, one every 100 ms, on the GUI thread.
class GarbageCollector : public QThread
{
    Q_OBJECT
public:
    GarbageCollector();
    void stop();
    int pending() const;

public slots:
    void push(QWidget* widget);

protected:
    void run() override;

private:
    std::atomic<bool> stopFlag{false};
    QList<QPointer<QWidget>> widgets;
    mutable QMutex mutex;
};
