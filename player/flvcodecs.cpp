/*
 * Selects FFmpeg decoders by codec id and opens them. Both open functions go through openDecoder,
 * which allocates the context, runs the caller's configure step, sets the packet time base and
 * only then opens the codec, so whatever configure sets is in place when avcodec_open2 reads it.
 */
#include "flvcodecs.h"

#include <cstring>

namespace flvcodecs {

const AVCodec* findVideoDecoder(int codecId)
{
    return avcodec_find_decoder(codecId == FlvVideoCodecHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
}

const AVCodec* findAudioDecoder(int codecId)
{
    return avcodec_find_decoder(codecId == FlvAudioCodecAac ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3);
}

namespace {

// Allocates a decoder context, lets `configure` fill it in and opens it;
// null with the FFmpeg error in `error` when that fails.
template <typename Configure>
av::CodecContextPtr openDecoder(const AVCodec* codec, int* error, Configure configure)
{
    // Cleared first, so a null result with *error still 0 means that no codec was passed in.
    if (error)
        *error = 0;
    if (!codec)
        return nullptr;
    av::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        if (error)
            *error = AVERROR(ENOMEM);
        return nullptr;
    }
    configure(context.get());
    // Packet times are in milliseconds: a pts of 1500 is 1.5 s.
    context->pkt_timebase = AVRational{1, 1000};
    const int result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        if (error)
            *error = result;
        return nullptr;
    }
    return context;
}

} // namespace

av::CodecContextPtr openVideoDecoder(const AVCodec* codec, int* error)
{
    return openDecoder(codec, error, [](AVCodecContext* context) { context->pix_fmt = AV_PIX_FMT_YUV420P; });
}

av::CodecContextPtr openAudioDecoder(const AVCodec* codec, const FlvAudioConfig& config, int* error)
{
    return openDecoder(codec, error, [&config](AVCodecContext* context) {
        av_channel_layout_uninit(&context->ch_layout);
        av_channel_layout_default(&context->ch_layout, config.channels > 0 ? config.channels : 1);
        context->sample_rate = config.sampleRate > 0 ? config.sampleRate : 0;
        if (!config.extradata.isEmpty()) {
            const auto size = size_t(config.extradata.size());
            // The context owns its extradata and frees it with FFmpeg's allocator, so it must come
            // from av_mallocz; the zeroed padding covers bitstream readers that run past the end.
            context->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (context->extradata) {
                memcpy(context->extradata, config.extradata.constData(), size);
                context->extradata_size = int(size);
            }
        }
    });
}

} // namespace flvcodecs
