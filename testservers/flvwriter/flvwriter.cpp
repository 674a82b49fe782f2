/*
 * Builds and reshapes FLV byte streams in memory, writing multi-byte fields big-endian. One path
 * turns an Annex-B H.265 stream into FLV: it is split into NAL units, these are grouped into
 * access units, and each group becomes a video tag behind the metadata and the configuration
 * record. The other path parses an existing stream into tags, drops some or shifts their times,
 * and writes the rest out again behind the input's header. Nothing is kept between calls.
 */
#include "flvwriter.h"

#include <algorithm>
#include <cstring>

namespace flvwriter {

namespace {

// Keeps only the low 8 bits, which the wider writers rely on: put16 of 0x1234 writes 0x12, then
// 0x34.
void put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
void put16(Bytes& b, uint32_t v) { put8(b, v >> 8); put8(b, v); }
void put24(Bytes& b, uint32_t v) { put8(b, v >> 16); put16(b, v); }
void put32(Bytes& b, uint32_t v) { put16(b, v >> 16); put16(b, v); }

// The length field has 16 bits, so the string must stay below 65536 bytes. No type marker is
// written, since keys have none; callers put one before string values.
void putAmfString(Bytes& b, const std::string& s)
{
    put16(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// The type sits in the six bits below the top one: a first byte of 0x40 gives 32, a VPS. An empty
// unit gives -1, which isVcl() rejects.
int hevcNalType(const Bytes& nal) { return nal.empty() ? -1 : (nal[0] >> 1) & 0x3f; }
bool isVcl(int type) { return type >= 0 && type < 32; }

} // namespace

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes header(bool audio, bool video)
{
    Bytes b{'F', 'L', 'V', 1};
    put8(b, (audio ? 4 : 0) | (video ? 1 : 0));
    // The header's own size, from which readTags() finds the first tag.
    put32(b, 9);
    put32(b, 0);
    return b;
}

Bytes tag(int tagType, uint32_t timestamp, const Bytes& data)
{
    Bytes b;
    put8(b, uint32_t(tagType));
    put24(b, uint32_t(data.size()));
    // The low 24 bits go first and the top 8 follow in a byte of their own: 0x01020304 is written
    // as 02 03 04 01.
    put24(b, timestamp & 0xffffff);
    put8(b, (timestamp >> 24) & 0xff);
    put24(b, 0);
    append(b, data);
    // Counts the 11-byte tag header and the data but not this field: 5 bytes of data give 16.
    put32(b, uint32_t(11 + data.size()));
    return b;
}

Bytes metaDataTag(const MetaData& entries)
{
    return tag(18, 0, metaData(entries));
}

Bytes metaData(const MetaData& entries)
{
    Bytes d;
    put8(d, 2);
    putAmfString(d, "onMetaData");
    put8(d, 8);
    put32(d, uint32_t(entries.size()));
    for (const auto& [key, value] : entries) {
        putAmfString(d, key);
        switch (value.kind) {
        case MetaValue::Number: {
            put8(d, 0);
            uint64_t bits;
            // Copies the bits of the double so that the shifts below can write them big-endian on
            // any host.
            memcpy(&bits, &value.number, 8);
            put32(d, uint32_t(bits >> 32));
            put32(d, uint32_t(bits));
            break;
        }
        case MetaValue::Boolean:
            put8(d, 1);
            put8(d, value.boolean ? 1 : 0);
            break;
        case MetaValue::String:
            put8(d, 2);
            putAmfString(d, value.text);
            break;
        }
    }
    // Written in one go: an empty key (two zero length bytes) and the object end marker 9.
    put24(d, 9); // end of the ECMA array
    return d;
}

Bytes videoData(int frameType, int codecId, int packetType, const Bytes& payload)
{
    Bytes d;
    // A key frame (1) with codec 10 gives 0x1a.
    put8(d, uint32_t((frameType << 4) | codecId));
    put8(d, uint32_t(packetType));
    put24(d, 0);
    append(d, payload);
    return d;
}

Bytes lengthPrefixed(const std::vector<Bytes>& nalUnits)
{
    Bytes b;
    for (const Bytes& nal : nalUnits) {
        put32(b, uint32_t(nal.size()));
        append(b, nal);
    }
    return b;
}

std::vector<Bytes> splitAnnexB(const Bytes& s)
{
    std::vector<Bytes> units;
    size_t i = 0;
    const size_t n = s.size();
    // Finds the 3-byte code 00 00 01; a 4-byte code is thus met at its second zero. Returning n
    // means there is none left, which ends the loop below.
    auto findStart = [&](size_t from, size_t& codeLength) -> size_t {
        for (size_t k = from; k + 2 < n; ++k) {
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) {
                codeLength = 3;
                return k;
            }
        }
        codeLength = 0;
        return n;
    };
    size_t codeLength = 0;
    i = findStart(0, codeLength);
    while (i < n) {
        const size_t begin = i + codeLength;
        size_t nextLength = 0;
        size_t next = findStart(begin, nextLength);
        size_t end = next;
        // The zero before a following start code belongs to that code, so 40 01 00 00 00 01 yields
        // the unit 40 01. At the end of the stream zeros are kept, as no code follows.
        while (end > begin && s[end - 1] == 0 && next < n) // zero byte of a 4-byte start code
            --end;
        if (end > begin)
            units.emplace_back(s.begin() + long(begin), s.begin() + long(end));
        i = next;
        codeLength = nextLength;
    }
    return units;
}

std::vector<std::vector<Bytes>> hevcAccessUnits(const std::vector<Bytes>& nalUnits)
{
    std::vector<std::vector<Bytes>> units;
    std::vector<Bytes> current;
    bool currentHasVcl = false;
    for (const Bytes& nal : nalUnits) {
        const int type = hevcNalType(nal);
        bool startsNew = false;
        // Only a unit that already holds a slice can be closed, so leading parameter sets stay
        // with their picture: VPS, SPS, PPS, IDR, P becomes {VPS, SPS, PPS, IDR} and {P}. Further
        // slices of the same picture have the first-slice bit clear and join it.
        if (currentHasVcl) {
            if (type == 35 || type == 32 || type == 33 || type == 34 || type == 39 || (type >= 41 && type <= 44))
                startsNew = true;
            else if (isVcl(type) && nal.size() > 2 && (nal[2] & 0x80)) // first_slice_segment_in_pic_flag
                startsNew = true;
        }
        if (startsNew) {
            units.push_back(std::move(current));
            current.clear();
            currentHasVcl = false;
        }
        current.push_back(nal);
        if (isVcl(type))
            currentHasVcl = true;
    }
    if (!current.empty())
        units.push_back(std::move(current));
    return units;
}

Bytes hevcDecoderConfigurationRecord(const Bytes& vps, const Bytes& sps, const Bytes& pps)
{
    // profile_tier_level of the SPS, after removing emulation prevention bytes:
    // NAL header (2), vps id / max sub layers / nesting (1), then 12 bytes.
    Bytes rbsp;
    for (size_t i = 0; i < sps.size(); ++i) {
        // In 00 00 03 01 the 3 is only an escape, and leaving it in would shift every field after
        // it.
        if (i >= 2 && sps[i] == 3 && sps[i - 1] == 0 && sps[i - 2] == 0)
            continue;
        rbsp.push_back(sps[i]);
    }
    Bytes ptl(12, 0);
    // Needs 3 + 12 = 15 bytes; a shorter SPS leaves the profile and level bytes zero.
    if (rbsp.size() >= 15)
        std::memcpy(ptl.data(), rbsp.data() + 3, 12);
    const int maxSubLayersMinus1 = rbsp.size() > 2 ? (rbsp[2] >> 1) & 7 : 0;
    const int temporalIdNested = rbsp.size() > 2 ? rbsp[2] & 1 : 1;

    Bytes b;
    put8(b, 1);                                    // configurationVersion
    put8(b, ptl[0]);                               // profile space, tier, profile idc
    b.insert(b.end(), ptl.begin() + 1, ptl.begin() + 5);   // compatibility flags
    b.insert(b.end(), ptl.begin() + 5, ptl.begin() + 11);  // constraint flags
    put8(b, ptl[11]);                              // level idc
    put16(b, 0xf000);                              // min_spatial_segmentation_idc
    put8(b, 0xfc);                                 // parallelismType
    // Chroma format and bit depths are fixed, not read from the SPS, so the record describes 8-bit
    // 4:2:0 input.
    put8(b, 0xfc | 1);                             // chroma 4:2:0
    put8(b, 0xf8);                                 // bit depth luma - 8
    put8(b, 0xf8);                                 // bit depth chroma - 8
    put16(b, 0);                                   // avgFrameRate
    // The low bits 3 mean 4-byte NAL lengths and must match lengthPrefixed(). One sub-layer with
    // nesting set gives 8 + 4 + 3 = 0x0f.
    put8(b, uint32_t(((maxSubLayersMinus1 + 1) << 3) | (temporalIdNested << 2) | 3));
    put8(b, 3);                                    // numOfArrays
    const std::pair<int, const Bytes*> arrays[] = {{32, &vps}, {33, &sps}, {34, &pps}};
    for (const auto& [type, nal] : arrays) {
        put8(b, uint32_t(0x80 | type));            // array_completeness
        put16(b, 1);
        put16(b, uint32_t(nal->size()));
        append(b, *nal);
    }
    return b;
}

Bytes hevcFlv(const Bytes& annexB, int width, int height, double fps, ParameterSets sets)
{
    const std::vector<Bytes> nals = splitAnnexB(annexB);
    Bytes vps, sps, pps;
    for (const Bytes& nal : nals) {
        const int type = hevcNalType(nal);
        // The first set of each kind goes into the record; later ones reach the output only in
        // band.
        if (type == 32 && vps.empty()) vps = nal;
        if (type == 33 && sps.empty()) sps = nal;
        if (type == 34 && pps.empty()) pps = nal;
    }
    const auto units = hevcAccessUnits(nals);

    Bytes out = header(false, true);
    const double duration = fps > 0 ? double(units.size()) / fps : 0;
    append(out, metaDataTag({
        {"duration", MetaValue::num(duration)},
        {"width", MetaValue::num(width)},
        {"height", MetaValue::num(height)},
        {"videodatarate", MetaValue::num(0)},
        {"framerate", MetaValue::num(fps)},
        {"videocodecid", MetaValue::num(10)},
        {"encoder", MetaValue::str("vantrel flvwriter")},
        {"filesize", MetaValue::num(0)},
    }));
    append(out, tag(9, 0, videoData(1, 10, 0, hevcDecoderConfigurationRecord(vps, sps, pps))));
    for (size_t i = 0; i < units.size(); ++i) {
        bool key = false;
        std::vector<Bytes> unit;
        for (const Bytes& nal : units[i]) {
            const int type = hevcNalType(nal);
            // Types 16 to 23 are the random access pictures, where a decoder can start.
            if (type >= 16 && type <= 23)
                key = true;
            if (sets == ParameterSets::RecordOnly && type >= 32 && type <= 34)
                continue;
            unit.push_back(nal);
        }
        // Worked out from the index, so rounding errors do not add up: at 30 fps the units get 0,
        // 33, 67 and 100 ms. Without a frame rate all stay at 0.
        const auto timestamp = uint32_t(fps > 0 ? double(i) * 1000.0 / fps + 0.5 : 0);
        append(out, tag(9, timestamp, videoData(key ? 1 : 2, 10, 1, lengthPrefixed(unit))));
    }
    return out;
}

namespace {

uint32_t get24(const Bytes& b, size_t p) { return (uint32_t(b[p]) << 16) | (uint32_t(b[p + 1]) << 8) | b[p + 2]; }

// Packet type 0 marks decoder setup for H.264 (7), H.265 (10) and AAC audio (10 in the upper four
// bits).
bool isSequenceHeader(const Tag& t)
{
    if (t.data.size() < 2 || t.data[1] != 0)
        return false;
    return (t.type == 9 && ((t.data[0] & 0x0f) == 7 || (t.data[0] & 0x0f) == 10))
           || (t.type == 8 && (t.data[0] >> 4) == 10);
}

Bytes writeTags(const Bytes& flvHeader, const std::vector<Tag>& tags)
{
    Bytes out = flvHeader;
    for (const Tag& t : tags)
        append(out, tag(t.type, t.timestamp, t.data));
    return out;
}

Bytes headerOf(const Bytes& flv)
{
    return flv.size() >= 13 ? Bytes(flv.begin(), flv.begin() + 13) : header(true, true);
}

} // namespace

std::vector<Tag> readTags(const Bytes& flv)
{
    std::vector<Tag> tags;
    if (flv.size() < 9)
        return tags;
    // Skips the header by its stated size plus PreviousTagSize0, normally 9 + 4 = 13 bytes.
    size_t p = size_t((uint32_t(flv[5]) << 24) | get24(flv, 6)) + 4;
    while (p + 11 <= flv.size()) {
        Tag t;
        t.type = flv[p] & 0x1f;
        const size_t size = get24(flv, p + 1);
        t.timestamp = get24(flv, p + 4) | (uint32_t(flv[p + 7]) << 24);
        if (p + 11 + size > flv.size())
            break;
        t.data.assign(flv.begin() + long(p + 11), flv.begin() + long(p + 11 + size));
        tags.push_back(std::move(t));
        p += 11 + size + 4;
    }
    return tags;
}

Bytes join(const Bytes& first, const Bytes& second)
{
    std::vector<Tag> tags = readTags(first);
    uint32_t last = 0, step = 40;
    for (const Tag& t : tags) {
        if (t.type == 9 && !isSequenceHeader(t)) {
            // Remembers the latest frame interval as the gap to leave before the second stream.
            // Jumps of a second or more are not taken for one, and 40 ms stands in when no
            // interval is found.
            if (t.timestamp > last && t.timestamp - last < 1000)
                step = t.timestamp - last;
            last = std::max(last, t.timestamp);
        }
    }
    // With frames at 0, 40 and 80 ms the second stream starts at 120, so its first frame does not
    // share a time with the last one.
    const uint32_t offset = last + step;
    for (Tag t : readTags(second)) {
        if (t.type == 18)
            continue;
        t.timestamp += offset;
        tags.push_back(std::move(t));
    }
    return writeTags(headerOf(first), tags);
}

Bytes joinedLate(const Bytes& flv, uint32_t fromMs)
{
    std::vector<Tag> tags;
    bool metaWritten = false;
    int audioCodec = -1;
    // Needs a pass of its own, because the metadata tag comes before the audio tag that reveals
    // the codec.
    for (const Tag& t : readTags(flv))
        if (t.type == 8 && !t.data.empty() && audioCodec < 0)
            audioCodec = t.data[0] >> 4;
    for (Tag t : readTags(flv)) {
        if (t.type == 18) {
            // Without audio tags no metadata is written at all, and later script tags are dropped
            // in either case.
            if (!metaWritten && audioCodec >= 0)
                tags.push_back(Tag{18, 0, metaData({{"audiocodecid", MetaValue::num(audioCodec)},
                                                    {"audiodatarate", MetaValue::num(128)}})});
            metaWritten = true;
            continue;
        }
        // Tested before the time, because sequence headers from before the joining point must
        // survive for decoding to start.
        if (isSequenceHeader(t)) {
            t.timestamp = 0;
        } else if (t.timestamp < fromMs) {
            continue;
        } else {
            // Cannot wrap below zero, since earlier tags were skipped: with fromMs 1000, a tag at
            // 1040 moves to 40 and one at 960 is gone.
            t.timestamp -= fromMs;
        }
        tags.push_back(std::move(t));
    }
    return writeTags(headerOf(flv), tags);
}

} // namespace flvwriter
