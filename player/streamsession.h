#pragma once

// One open of a camera's stream, from the open to the close: the stream thread,
// every connection made to or from it and the sound output the stream opened.
//
// A player makes a session per open and drops it to close. Everything wired
// to the stream is wired through the session (onThread, toThread), with the
// session as the connection's context, so it all ends with the session: a
// signal the stream thread sent before the drop and that is still queued is
// never delivered, whatever the player does next (another camera, the same
// camera again).
//
//   auto session = std::make_unique<StreamSession>(createStreamThread(stream, time, speed, false));
//   session->onThread(&FFmpegThread::onError, [this](int id, QString error) { ... });
//   session->toThread(slider, &QSlider::valueChanged, &FFmpegThread::setFishEyeAngle);
//   session->start(QThread::TimeCriticalPriority);   // or deferStart(), then startDeferred()
//   ...
//   session.reset();   // stopped at once; the thread object goes once its run has ended
//
// Dropping a session never waits longer than the stream's stop takes plus a
// short grace for its thread to end (see the destructor); a thread still
// busy after that is deleted later, when it has finished.

#include <QObject>
#include <QThread>

#include <utility>

#include "ffmpegthread.h"

class QAudioOutput;
class QIODevice;

class StreamSession : public QObject
{
    Q_OBJECT
public:
    // How long dropping a session waits for its thread to end before it
    // leaves the thread to be deleted once it has.
    static constexpr int endWaitMs = 300;

    // Takes `thread`, made and not started.
    explicit StreamSession(FFmpegThread* thread, QObject* parent = nullptr);
    // Cuts the session's connections, stops the thread and deletes it once
    // it has finished.
    ~StreamSession() override;
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    FFmpegThread* streamThread() const { return worker; }

    void start(QThread::Priority priority);
    // The thread starts at the next startDeferred() (a player not yet shown
    // starts its stream when it is).
    void deferStart() { startPending = true; }
    void startDeferred();

    // Stops the stream now; the session and what it knows stay until it is
    // dropped (a speed change reads the last picture's time after the stop).
    void stop();

    // Opens the default sound device for the stream's audio (16-bit PCM of
    // `sampleRate` and `channels`), in place of an output opened before;
    // false, and no output, where there is no device or it refuses the format.
    bool openAudioOutput(int sampleRate, int channels);
    // The output is open and takes sound.
    bool audioOpen() const;

    // Connects a signal of the stream thread to `slot` for the session's life.
    template <typename Signal, typename Slot>
    QMetaObject::Connection onThread(Signal signal, Slot&& slot)
    {
        return connect(worker, signal, this, std::forward<Slot>(slot));
    }

    // Connects a signal of `sender` to a method of the stream thread for the
    // session's life.
    template <typename Sender, typename Signal, typename Method>
    QMetaObject::Connection toThread(Sender* sender, Signal signal, Method method)
    {
        FFmpegThread* target = worker;
        return connect(sender, signal, this, [target, method](auto... values) { (target->*method)(values...); });
    }

private:
    void dropAudioOutput();

    FFmpegThread* worker;
    QAudioOutput* audioOutput = nullptr;
    QIODevice* audioDevice = nullptr;
    bool startPending = false;
    bool stopped = false;
};
