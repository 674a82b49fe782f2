#pragma once

// Writes FLV streams for tests: the header, onMetaData, and video and audio
// tags, including H.265 with codec id 10, which FFmpeg's muxer cannot write.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace flvwriter {

using Bytes = std::vector<uint8_t>;

// One onMetaData entry: a number, a boolean or a string.
struct MetaValue
{
    enum Kind { Number, Boolean, String } kind = Number;
    double number = 0;
    bool boolean = false;
    std::string text;

    static MetaValue num(double v) { MetaValue m; m.kind = Number; m.number = v; return m; }
    static MetaValue flag(bool v) { MetaValue m; m.kind = Boolean; m.boolean = v; return m; }
    static MetaValue str(std::string v) { MetaValue m; m.kind = String; m.text = std::move(v); return m; }
};
using MetaData = std::vector<std::pair<std::string, MetaValue>>;

// FLV header (9 bytes) followed by PreviousTagSize0.
Bytes header(bool audio, bool video);
// One tag (11-byte header + data) followed by its PreviousTagSize.
Bytes tag(int tagType, uint32_t timestamp, const Bytes& data);
// Script data tag "onMetaData" with an ECMA array of `entries`.
Bytes metaDataTag(const MetaData& entries);
// Video tag data: FrameType/CodecID byte, packet type, composition time 0, payload.
Bytes videoData(int frameType, int codecId, int packetType, const Bytes& payload);
// NAL units each preceded by a 4-byte big-endian length.
Bytes lengthPrefixed(const std::vector<Bytes>& nalUnits);

// Splits an Annex-B byte stream into NAL units (start codes removed).
std::vector<Bytes> splitAnnexB(const Bytes& stream);
// Groups H.265 NAL units into access units.
std::vector<std::vector<Bytes>> hevcAccessUnits(const std::vector<Bytes>& nalUnits);
// HEVCDecoderConfigurationRecord (ISO/IEC 14496-15) from VPS, SPS and PPS.
Bytes hevcDecoderConfigurationRecord(const Bytes& vps, const Bytes& sps, const Bytes& pps);

// A whole H.265 FLV stream from Annex-B input: header, onMetaData with
// videocodecid 10, the sequence header, then one video tag per access unit.
// Parameter sets stay inside the NAL unit data as well.
Bytes hevcFlv(const Bytes& annexB, int width, int height, double fps);

void append(Bytes& to, const Bytes& from);

} // namespace flvwriter
