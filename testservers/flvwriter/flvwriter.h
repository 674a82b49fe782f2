#pragma once

// Writes FLV streams for tests: the header, onMetaData, and video and audio
// tags, including H.265 with codec id 10, which FFmpeg's muxer cannot write;
// and reshapes streams other muxers wrote (joined, joined late).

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
// Script data tag "onMetaData" with an ECMA array of `entries`, and its data alone.
Bytes metaDataTag(const MetaData& entries);
Bytes metaData(const MetaData& entries);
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

// Where an H.265 stream carries its VPS, SPS and PPS.
enum class ParameterSets {
    RecordAndInBand, // the configuration record, and the NAL unit data as the encoder wrote them
    RecordOnly,      // the configuration record alone
};

// A whole H.265 FLV stream from Annex-B input: header, onMetaData with
// videocodecid 10, the sequence header, then one video tag per access unit.
Bytes hevcFlv(const Bytes& annexB, int width, int height, double fps,
              ParameterSets sets = ParameterSets::RecordAndInBand);

// One tag of an FLV stream.
struct Tag
{
    int type = 0;
    uint32_t timestamp = 0; // with TimestampExtended
    Bytes data;
};
// The tags of an FLV stream (header skipped); stops at a cut-off tag.
std::vector<Tag> readTags(const Bytes& flv);

// `second` played after `first` in one stream: its tags (script data left
// out) follow those of `first`, their timestamps moved on by the length of
// `first`, its sequence headers included, as a camera that changes its
// picture size sends them.
Bytes join(const Bytes& first, const Bytes& second);

// `flv` as a viewer sees it who joins a live stream `fromMs` into it: a first
// onMetaData that names only the audio codec, the sequence headers, then the
// tags from `fromMs` on (the first video ones between key frames), their
// timestamps moved back by `fromMs`.
Bytes joinedLate(const Bytes& flv, uint32_t fromMs);

void append(Bytes& to, const Bytes& from);

} // namespace flvwriter
