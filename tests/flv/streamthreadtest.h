#pragma once

// One stream thread (FFmpegThread or H265Thread, as the client setting
// "player-type" chooses) driven as a player drives it, with what it reports
// recorded: the stream thread tests of both player types share it.

#include "ffmpegthread.h"
#include "h265thread.h"
#include "teststream.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

struct Stream
{
    static constexpr int cameraId = 7;

    QLabel label;
    std::unique_ptr<FFmpegThread> thread;
    int frames = 0;
    QSize frameSize;
    QImage lastFrame;
    QStringList errors;
    QStringList info;
    int finished = 0;
    QList<QVariantList> started;
    QStringList connected;
    std::function<void(const QString&)> errorHook; // called after each error is recorded

    // `link`: the camera's live link as the player hands it over ("" for none).
    explicit Stream(const QString& link, QDateTime dateTime = QDateTime(), bool reverse = false)
    {
        label.resize(160, 120);
        thread.reset(createStreamThread(testStream(cameraId, true), dateTime, 1.0, reverse));
        thread->setLiveLink(link);
        FFmpegThread* t = thread.get();
        // Frames queued before close() arrive after the thread is deleted: the
        // guard tells them apart.
        QPointer<FFmpegThread> guard(t);
        QObject::connect(t, qOverload<int, QPixmap>(&FFmpegThread::onFrame), &label, [this, guard](int, QPixmap p) {
            ++frames;
            frameSize = p.size();
            lastFrame = p.toImage();
            if (guard)
                guard->decrementOnFrameEmittedSignalsCount();
        });
        QObject::connect(t, &FFmpegThread::onError, &label, [this](int, QString e) {
            errors << e;
            if (errorHook)
                errorHook(e);
        });
        QObject::connect(t, &FFmpegThread::onFinished, &label, [this] { ++finished; });
        QObject::connect(t, &FFmpegThread::onStreamInfo, &label, [this](QString s) { info << s; });
        QObject::connect(t, &FFmpegThread::onConnected, &label, [this](QString p) { connected << p; });
        QObject::connect(t, &FFmpegThread::onStarted, &label, [this](int id, int w, int h, int rate, int ch) {
            started << QVariantList{id, w, h, rate, ch};
        });
        thread->resize(160, 120, false);
    }
    ~Stream() { close(); }
    void start() { thread->start(); }
    void close()
    {
        if (!thread)
            return;
        thread->stop();
        if (!thread->wait(300))
            thread->wait();
        thread.reset();
    }
};
