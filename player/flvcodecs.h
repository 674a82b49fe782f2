#pragma once

// Decoder set-up for streams read by the own HTTP-FLV reader: which FFmpeg
// decoder a codec id of the stream metadata selects, and how its context is
// opened. The stream thread and the tests use the same functions.

#include "avutil.h"
#include "flvtagreader.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace flvcodecs {

// 10 selects H.265, every other value H.264. Null when FFmpeg lacks it.
const AVCodec* findVideoDecoder(int codecId);
// 10 selects AAC, every other value MP3.
const AVCodec* findAudioDecoder(int codecId);

// Allocates a context for `codec` (YUV 4:2:0 planar, time base 1/1000 s) and
// opens it without options. Null on failure, with FFmpeg's error in *error.
av::CodecContextPtr openVideoDecoder(const AVCodec* codec, int* error = nullptr);

// Allocates a context with the rate and channels of `config` (0: unknown) and
// its extradata (the AAC AudioSpecificConfig) and opens it.
av::CodecContextPtr openAudioDecoder(const AVCodec* codec, const FlvAudioConfig& config, int* error = nullptr);

} // namespace flvcodecs
