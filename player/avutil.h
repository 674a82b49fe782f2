#pragma once

// Small owners and helpers around the FFmpeg C API, shared by the stream
// threads. Every FFmpeg object has exactly one owner (a unique_ptr with the
// matching free function), so every stop path frees it exactly once.

#include <QString>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace av {

struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// An output (muxing) context: closes the file it opened itself (its pb,
// unless the format writes no file) and frees the context. Nothing is
// checked here: a file that must be complete is flushed and closed with its
// errors checked before the owner lets it go.
struct OutputContextDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FilterGraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct ParserDeleter {
    void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct MemDeleter {
    void operator()(void* p) const { av_free(p); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using ParserPtr = std::unique_ptr<AVCodecParserContext, ParserDeleter>;
using BufferPtr = std::unique_ptr<uint8_t, MemDeleter>;

// FFmpeg's text for an error number.
QString errorText(int error);

// The URL without its query, fragment and user information, for logs:
// "https://user:pw@host:8443/live/a.flv?token=x" -> "https://host:8443/live/a.flv".
QString redactUrl(const QString& url);

// Every URL inside a free text (such as a line of FFmpeg's own log) redacted
// as by redactUrl.
QString redactUrlsInText(const QString& text);

// Routes FFmpeg's log output through redactUrlsInText to stderr, at the level
// av_log_get_level() allows. Installed once per process; later calls do nothing.
void installLogFilter();

// Whether FFmpeg's TLS layer refused a server certificate on the calling
// thread since the last call (seen in its log, which the filter above reads:
// the open itself only fails with a general input/output error). Clears the
// mark.
bool takeCertificateRefusal();

// Protocols a stream address may use: network protocols only, so that an
// address from the portal cannot open local files, pipes or concat lists.
extern const char* const protocolWhitelist;

// Options every network input is opened with: the protocols above, and the
// server certificate checked against the system's authorities and those of
// `caFile` (networkaccess::caFile(), the application setting "TlsCaFile").
void setNetworkInputOptions(AVDictionary** options, const QString& caFile);

} // namespace av
