#pragma once

// Stream thread of the own HTTP-FLV reader, chosen by a non-zero player type.
//
// Everything but the fetching and demultiplexing is FFmpegThread's: its
// worker thread only obtains the stream address and waits; the GET is made on
// the GUI thread (HttpFlvReader), every chunk of the body goes straight into
// the FLV parser (FlvTagReader), which sets up the decoders from the stream's
// metadata and first tags and queues its packets to the decoding threads.
// The pictures then take the same road as with FFmpegThread. A live stream
// whose reply ends, fails or delivers nothing for the stall time-out
// (streamerror.h) after the start is reported lost ("lost_connection") once,
// as FFmpegThread does, so that the player reopens it; an HTTP error status
// fails the open with the address error text.

#include "ffmpegthread.h"
#include "flvtagreader.h"
#include "httpflvreader.h"

#include <atomic>

class H265Thread : public FFmpegThread, public FlvTagReaderClient
{
    Q_OBJECT
public:
    H265Thread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse);
    ~H265Thread() override;

    // Appends the first `length` bytes of a chunk of the body and parses it
    // (GUI thread, from the HTTP reader).
    void dataRecieved(const QByteArray& data, int length) { parser.dataRecieved(data, length); }

    // FlvTagReaderClient (GUI thread).
    bool initVideoThread(int codecId) override;
    bool initAudioThread(const FlvAudioConfig& config) override;

signals:
    void httpConnect(const QString& path);

public slots:
    void stop() override;

protected:
    void run() override;

private:
    // FlvTagReaderClient
    void setStreamWidth(int width) override;
    void setStreamHeight(int height) override;
    void onPlayStarted() override;
    bool addVideoPacket(av::PacketPtr packet) override;
    bool addAudioPacket(av::PacketPtr packet) override;
    void streamError(const QString& text) override;
    void trace(const QString& function, const QString& text) override;

    void onChunkReceived(int bytes);
    // Waits up to `ms` or until stopped/woken.
    void waitStep(int ms);

    FlvTagReader parser{this};
    HttpFlvReader reader{&parser};
    std::atomic<bool> playStarted{false};
    std::atomic<bool> httpReady{false};
    // The body has ended: the end of an archive stretch, or a live stream cut.
    std::atomic<bool> replyEnded{false};
    std::atomic<bool> parserFailed{false};
    // How the GET failed before the stream started (HttpFlvReader::Failure).
    std::atomic<int> httpFailure{0};
};

// The stream thread a player opens: H265Thread when the player type is not 0
// (Helper::decoderType when set, else the client setting "player-type"),
// FFmpegThread otherwise.
FFmpegThread* createStreamThread(const CameraStream& stream, QDateTime dateTime, double speed, bool reverse);
