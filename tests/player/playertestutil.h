#pragma once

// Shared pieces of the player tests: a stream thread with its signals
// recorded.

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "ffmpegthread.h"
#include "teststream.h"

// One stream thread as a player drives it: pictures are put on a label and
// acknowledged (unless told not to), every signal is recorded.
struct StreamUnderTest {
    QLabel label;
    std::unique_ptr<FFmpegThread> thread;
    QList<QSize> frameSizes;
    QList<QPixmap> lastFrames;
    QStringList errors;
    int finished = 0;
    int connected = 0;
    QList<QList<QVariant>> started;
    bool acknowledge = true;
    QElapsedTimer firstFrameClock;

    StreamUnderTest(int cameraId, const QString& link, QDateTime dateTime = QDateTime(), bool isSound = true,
                    double speed = 1.0)
    {
        label.resize(320, 240);
        thread = std::make_unique<FFmpegThread>(testStream(cameraId, isSound), dateTime, speed, false);
        if (!link.isNull())
            thread->setLiveLink(link);
        FFmpegThread* t = thread.get();
        QObject::connect(t, qOverload<int, QPixmap>(&FFmpegThread::onFrame), &label, [this, t](int, QPixmap p) {
            // Pictures posted before the thread was closed still arrive.
            if (thread.get() != t)
                return;
            if (frameSizes.isEmpty())
                firstFrameClock.start();
            frameSizes.append(p.size());
            lastFrames = {p};
            label.setPixmap(p);
            if (acknowledge)
                t->decrementOnFrameEmittedSignalsCount();
        });
        QObject::connect(t, &FFmpegThread::onError, &label, [this](int, QString e) { errors.append(e); });
        QObject::connect(t, &FFmpegThread::onFinished, &label, [this] { ++finished; });
        // Signals of the stream thread are received queued, on this thread
        // (a QSignalSpy would record them directly on the emitting thread).
        QObject::connect(t, &FFmpegThread::onConnected, &label, [this] { ++connected; });
        QObject::connect(t, &FFmpegThread::onStarted, &label, [this](int id, int w, int h, int rate, int ch) {
            started.append({id, w, h, rate, ch});
        });
    }

    ~StreamUnderTest() { close(); }

    // Closes as a player does: stop, wait 300 ms, then wait on (never
    // terminate). Returns the milliseconds the close took.
    qint64 close()
    {
        if (!thread)
            return 0;
        QElapsedTimer timer;
        timer.start();
        thread->stop();
        if (!thread->wait(300))
            thread->wait();
        const qint64 ms = timer.elapsed();
        thread.reset();
        return ms;
    }
};
