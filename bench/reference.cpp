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

struct Deadline {
    Clock::time_point end;
};

int interruptCallback(void* opaque)
{
    return Clock::now() > static_cast<Deadline*>(opaque)->end ? 1 : 0;
}

// Reads, decodes and scales until `stop` is set (or the stream fails).
void run(const std::string& url, int width, int height, const std::atomic<bool>& stop, std::atomic<long>& frames,
         std::string& error)
{
    struct Stop {
        const std::atomic<bool>* flag;
        Clock::time_point openDeadline;
    } state{&stop, Clock::now() + std::chrono::seconds(30)};
    // Gives up on a stop, or on an open that takes more than 30 s.
    const auto interrupt = [](void* opaque) -> int {
        const auto* s = static_cast<Stop*>(opaque);
        return s->flag->load() || Clock::now() > s->openDeadline ? 1 : 0;
    };

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        error = "no memory";
        return;
    }
    raw->interrupt_callback.callback = interrupt;
    raw->interrupt_callback.opaque = &state;
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) != 0) {
        error = "cannot open " + url;
        return;
    }
    av::FormatContextPtr input(raw);
    input->probesize = 1024; // as the player: no wait for a long stream analysis
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        error = "no stream information";
        return;
    }
    state.openDeadline = Clock::time_point::max();
    const AVCodec* codec = nullptr;
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (videoIndex < 0 || !codec) {
        error = "no video stream";
        return;
    }
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[videoIndex]->codecpar) < 0) {
        error = "no decoder";
        return;
    }
    decoder->pkt_timebase = input->streams[videoIndex]->time_base;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        error = "decoder does not open";
        return;
    }

    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr packet(av_packet_alloc());
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (!frame || !packet || av_image_alloc(planes, strides, width, height, AV_PIX_FMT_RGB32, 32) < 0) {
        error = "no memory";
        return;
    }
    av::BufferPtr buffer(planes[0]);
    av::SwsPtr scaler;
    int scalerWidth = 0;
    int scalerHeight = 0;
    int scalerFormat = -1;

    while (!stop.load()) {
        if (av_read_frame(input.get(), packet.get()) < 0) {
            if (!stop.load())
                error = "stream ended";
            return;
        }
        if (packet->stream_index != videoIndex) {
            av_packet_unref(packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0)
            continue;
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight ||
                frame->format != scalerFormat) {
                scaler.reset(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width,
                                            height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr));
                scalerWidth = frame->width;
                scalerHeight = frame->height;
                scalerFormat = frame->format;
            }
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
    Deadline deadline{start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutS))};

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        result.error = "no memory";
        return result;
    }
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = &deadline;
    if (avformat_open_input(&raw, url.c_str(), nullptr, nullptr) != 0) {
        result.error = "cannot open " + url;
        return result;
    }
    av::FormatContextPtr input(raw);
    if (probeSize > 0) {
        input->probesize = probeSize;
        if (avformat_find_stream_info(input.get(), nullptr) < 0) {
            result.error = "no stream information";
            return result;
        }
    }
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
        if (!decoder && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
            decoder.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
                result.error = "no decoder";
                return result;
            }
            decoder->pkt_timebase = stream->time_base;
            decoder->thread_count = 1;
            if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
                result.error = "decoder does not open";
                return result;
            }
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
    worker = std::thread([this, url, width, height] { run(url, width, height, stopFlag, frameCount, failure); });
    pthread_setname_np(worker.native_handle(), "bare-reference");
}

ReferenceRun::~ReferenceRun()
{
    stop();
}

void ReferenceRun::stop()
{
    stopFlag.store(true);
    if (worker.joinable())
        worker.join();
}

double ReferenceRun::cpuSeconds()
{
    clockid_t clock;
    timespec ts{};
    if (!worker.joinable() || pthread_getcpuclockid(worker.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
