#pragma once

// Writing a download's media file through FFmpeg with every byte checked:
// the muxer buffers its writes, so a refused one (a full disk) shows only in
// the I/O context's error, and the last ones only at the flush.

#include "avutil.h"

namespace mediaoutput {

// av_interleaved_write_frame, failing also when an earlier buffered write
// was refused.
inline int writePacket(AVFormatContext* output, AVPacket* packet)
{
    int ret = av_interleaved_write_frame(output, packet);
    if (ret >= 0 && output->pb && output->pb->error < 0)
        ret = output->pb->error;
    return ret;
}

// A new output context for the file `name` (the container follows its
// extension); null with FFmpeg's code in *error.
inline av::OutputContextPtr create(const char* name, int* error)
{
    AVFormatContext* context = nullptr;
    const int ret = avformat_alloc_output_context2(&context, nullptr, nullptr, name);
    av::OutputContextPtr output(context);
    *error = ret < 0 ? ret : output ? 0 : AVERROR_UNKNOWN;
    return *error < 0 ? nullptr : std::move(output);
}

// Flushes and closes the file of `output` and frees it (null afterwards);
// a negative code when a byte did not reach the file.
inline int close(av::OutputContextPtr& output)
{
    if (!output)
        return 0;
    int ret = 0;
    if (!(output->oformat->flags & AVFMT_NOFILE) && output->pb) {
        avio_flush(output->pb);
        ret = output->pb->error;
        const int closed = avio_closep(&output->pb);
        if (ret >= 0)
            ret = closed;
    }
    output.reset();
    return ret < 0 ? ret : 0;
}

} // namespace mediaoutput
