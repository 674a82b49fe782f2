#include "streamsession.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QCoreApplication>

#include "ffmpegaudiothread.h"
#include "threadcheck.h"

StreamSession::StreamSession(FFmpegThread* thread, QObject* parent) : QObject(parent), worker(thread)
{
    Q_ASSERT(thread);
}

StreamSession::~StreamSession()
{
    VANTREL_ASSERT_THREAD(thread());
    FFmpegThread* ending = worker;
    // The connections go first: stopping may itself emit (the own reader's
    // reply ends), and nothing of this stream may reach the session's users
    // from now on. The connections of other senders made through toThread go
    // with this object, and nothing sends on them meanwhile.
    QObject::disconnect(ending, nullptr, this, nullptr);
    // Closing a PulseAudio output runs the event loop: what the stream sent
    // before the disconnect and is still queued must not be delivered in it.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    dropAudioOutput();
    // The thread object goes once run() has returned, on the GUI thread (its
    // own queued pictures go with it).
    connect(ending, &QThread::finished, ending, &QObject::deleteLater);
    if (!stopped)
        ending->stop();
    // stop() ends the stream's waits (the open time-out, the interrupt
    // callback, the portal call's local loop), so the thread ends at once as
    // a rule; one that does not within the grace is deleted when it has.
    // (wait() returns at once for a thread never started, and only once a
    // started one is completely done, its finished signal included.)
    if (ending->wait(endWaitMs))
        ending->deleteLater();
}

void StreamSession::start(QThread::Priority priority)
{
    startPending = false;
    worker->start(priority);
}

void StreamSession::startDeferred()
{
    if (!startPending)
        return;
    start(QThread::InheritPriority);
}

void StreamSession::stop()
{
    startPending = false;
    if (stopped)
        return;
    stopped = true;
    worker->stop();
}

bool StreamSession::openAudioOutput(int sampleRate, int channels)
{
    dropAudioOutput();
    if (sampleRate <= 0 || channels <= 0)
        return false;
    const QAudioFormat format = pcm16Format(sampleRate, channels);
    // Without a sound server Qt still lists devices, but the default one is
    // null.
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    audioOutput = new QAudioOutput(device.nearestFormat(format), this);
    audioOutput->setBufferSize(102400);
    audioDevice = audioOutput->start();
    return audioOpen();
}

bool StreamSession::audioOpen() const
{
    return audioDevice && audioDevice->isOpen();
}

// Closing a PulseAudio output runs the event loop, and whatever comes in it
// must find no output by then.
void StreamSession::dropAudioOutput()
{
    QAudioOutput* output = std::exchange(audioOutput, nullptr);
    audioDevice = nullptr;
    if (!output)
        return;
    output->disconnect(this);
    delete output;
}
