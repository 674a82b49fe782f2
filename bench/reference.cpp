/*
 * Plays a stream with FFmpeg alone, either as a continuous load on a background thread or as one
 * timed run to the first decoded frame. Both ways share the same opening of input and decoder, and
 * both give the demuxer an Interrupt to poll, so that a wait on the network can be ended. The
 * background thread and its owner share an atomic stop flag, an atomic picture count and a plain
 * error string, which may be read only once the thread is joined.
 */
#include "reference.h"

#include <pthread.h>
#include <time.h>

#include <chrono>

#include "avutil.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// What ends a blocking read: a stop, or a deadline passed.
struct Interrupt {
    // Null when only the deadline counts, as in bareFirstFrame().
    const std::atomic<bool>* stop = nullptr;
    Clock::time_point deadline = Clock::time_point::max();
};

// FFmpeg calls this during blocking input and output; a non-zero result makes the waiting call
// fail.
int interruptCallback(void* opaque)
{
    const auto* i = static_cast<const Interrupt*>(opaque);
    return (i->stop && i->stop->load()) || Clock::now() > i->deadline ? 1 : 0;
}

// Opens `url` and, with `probeSize` > 0, analyses that many bytes of it.
av::FormatContextPtr openInput(const std::string& url, int probeSize, Interrupt* interrupt, std::string& error)
{
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        error = "no memory";
        return nullptr;
    }
    // Set before the open, because connecting can already block; this is why the context is
    // allocated by hand. The context keeps the bare pointer, so the Interrupt must outlive the
    // input.
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = interrupt;
    // On failure avformat_open_input() frees the context itself, so the smart pointer takes it
    // over only after success.
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) != 0) {
        error = "cannot open " + url;
        return nullptr;
    }
    av::FormatContextPtr input(raw);
    if (probeSize > 0) {
        input->probesize = probeSize;
        if (avformat_find_stream_info(input.get(), nullptr) < 0) {
            error = "no stream information";
            return nullptr;
        }
    }
    return input;
}

// A one-thread decoder of `stream`.
av::CodecContextPtr openDecoder(const AVStream* stream, std::string& error)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec leaves the decoder null, which the next test reports together with a failed
    // allocation.
    av::CodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        error = "no decoder";
        return nullptr;
    }
    decoder->pkt_timebase = stream->time_base;
    // Decoding threads of FFmpeg's own would spend CPU time that the calling thread's clock does
    // not show. The count must be set before avcodec_open2().
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        error = "decoder does not open";
        return nullptr;
    }
    return decoder;
}

// Reads, decodes and scales until `stop` is set (or the stream fails).
void run(const std::string& url, int width, int height, const std::atomic<bool>& stop, std::atomic<long>& frames,
         std::string& error)
{
    // Gives up on a stop, or on an open that takes more than 30 s.
    Interrupt interrupt{&stop, Clock::now() + std::chrono::seconds(30)};
    // The player's small stream analysis: no wait for a long one.
    const av::FormatContextPtr input = openInput(url, 1024, &interrupt, error);
    if (!input)
        return;
    // The time limit is for the open alone; left in place, it would end the reading 30 s after the
    // start.
    interrupt.deadline = Clock::time_point::max();
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        error = "no video stream";
        return;
    }
    const av::CodecContextPtr decoder = openDecoder(input->streams[videoIndex], error);
    if (!decoder)
        return;

    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (!frame || !packet || av_image_alloc(planes, strides, width, height, AV_PIX_FMT_RGB32, 32) < 0) {
        error = "no memory";
        return;
    }
    // av_image_alloc() makes one block that starts at planes[0], so this pointer owns the whole
    // picture.
    av::BufferPtr buffer(planes[0]);
    av::SwsPtr scaler;
    int scalerWidth = 0;
    int scalerHeight = 0;
    int scalerFormat = -1;

    while (!stop.load()) {
        if (av_read_frame(input.get(), packet.get()) < 0) {
            // A stop also makes the read fail, through the interrupt callback; that is a normal
            // end and leaves no error.
            if (!stop.load())
                error = "stream ended";
            return;
        }
        if (packet->stream_index != videoIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        // The decoder holds its own reference to the data it needs, so the packet can be released
        // for the next read.
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        // One packet may give no picture or several; taking all of them leaves the decoder ready
        // for the next packet.
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // A scaler is tied to its source size and pixel format, so a change in mid-stream
            // needs a new one. The output size stays the same, and with it the buffer.
            if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight ||
                frame->format != scalerFormat) {
                scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width,
                                            height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
                scalerWidth = frame->width;
                scalerHeight = frame->height;
                scalerFormat = frame->format;
            }
            // sws_scale() returns the number of lines written, so a picture counts only when it
            // was really scaled.
            if (scaler && sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) > 0)
                frames.fetch_add(1);
            av_frame_unref(frame.get());
        }
    }
}

} // namespace

FirstFrameResult bareFirstFrame(const std::string& url, int probeSize, double timeoutS)
{
    FirstFrameResult result;
    const Clock::time_point start = Clock::now();
    Interrupt interrupt;
    // The clock counts whole ticks, hence the cast from fractional seconds. One deadline covers
    // the open, the analysis and all reads; when it passes, the call in progress fails.
    interrupt.deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutS));
    const av::FormatContextPtr input = openInput(url, probeSize, &interrupt, result.error);
    if (!input)
        return result;
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        result.error = "no memory";
        return result;
    }
    av::CodecContextPtr decoder;
    int videoIndex = -1;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream* stream = input->streams[packet->stream_index];
        // The decoder is opened from the packet's own stream, so this works without a stream
        // analysis. Until then videoIndex is -1 and packets of other streams are dropped below.
        if (!decoder && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            decoder = openDecoder(stream, result.error);
            if (!decoder)
                return result;
            videoIndex = packet->stream_index;
        }
        if (packet->stream_index != videoIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // Counted from before the open, so connecting and any analysis are included.
            result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            result.ok = true;
            return result;
        }
    }
    result.error = "no video frame";
    return result;
}

ReferenceRun::ReferenceRun(const std::string& url, int width, int height)
{
    // The url is copied into the thread, since the caller's string may be gone before the thread
    // ends. The members it uses are declared before worker and so already exist.
    worker = std::thread([this, url, width, height] { run(url, width, height, stopFlag, frameCount, failure); });
    // cpuByThreadName() lists the thread under this name; Linux allows at most 15 characters.
    pthread_setname_np(worker.native_handle(), "bare-reference");
}

ReferenceRun::~ReferenceRun()
{
    stop();
}

void ReferenceRun::stop()
{
    // The flag goes first: it also breaks off a blocked read, which the join would otherwise wait
    // for. A second call, such as the destructor's after an explicit stop(), finds nothing to
    // join.
    stopFlag.store(true);
    if (worker.joinable())
        worker.join();
}

double ReferenceRun::cpuSeconds()
{
    clockid_t clock;
    timespec ts{};
    // The joinable test comes first because the handle names no thread after the join.
    if (!worker.joinable() || pthread_getcpuclockid(worker.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
