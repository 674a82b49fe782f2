#include "jsonparse.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace jsonparse {

namespace {

// Qt's parser refuses a document nested deeper than this (arrays and
// objects together); so does the guard, before it keeps anything per level.
constexpr int nestingLimit = 1024;

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t code)
{
    // Surrogates that stay alone are written as 3-byte sequences (as WTF-8
    // does): no valid UTF-8 spells them, so they equal no raw key.
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// Reads the string whose opening quote is at `pos`; leaves `pos` after its
// closing quote and tells whether it held a backslash. False for an
// unterminated string.
bool skipString(const char* d, int size, int& pos, bool& escaped)
{
    escaped = false;
    ++pos;
    while (pos < size) {
        const char c = d[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            escaped = true;
            pos += 2;
        } else {
            ++pos;
        }
    }
    return false;
}

// Appends the value of the string between `begin` and `end` (without its
// quotes) to `out` with the escapes resolved, as the UTF-8 of the UTF-16
// text Qt makes of it: two keys are equal for QJsonObject exactly when these
// bytes are (in a document Qt accepts). False for a broken \u escape.
bool decodeString(const char* d, int begin, int end, std::string& out)
{
    uint32_t pendingHigh = 0; // a high surrogate waiting for its low half
    auto flushHigh = [&] {
        if (pendingHigh)
            appendUtf8(out, pendingHigh);
        pendingHigh = 0;
    };
    int pos = begin;
    while (pos < end) {
        const char c = d[pos];
        if (c != '\\') {
            flushHigh();
            out += c;
            ++pos;
            continue;
        }
        const char e = d[pos + 1];
        pos += 2;
        if (e != 'u') {
            flushHigh();
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            // Qt reads any other escaped byte as the character of that code.
            default: appendUtf8(out, uchar(e)); break;
            }
            continue;
        }
        if (pos + 4 > end)
            return false;
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexDigit(d[pos + i]);
            if (h < 0)
                return false;
            code = code * 16 + uint32_t(h);
        }
        pos += 4;
        if (code >= 0xDC00 && code <= 0xDFFF && pendingHigh) {
            appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (code - 0xDC00));
            pendingHigh = 0;
            continue;
        }
        flushHigh();
        if (code >= 0xD800 && code <= 0xDBFF)
            pendingHigh = code;
        else
            appendUtf8(out, code);
    }
    flushHigh();
    return true;
}

uint32_t hashBytes(const char* p, int n, uint32_t seed)
{
    uint32_t h = 2166136261u ^ (seed * 16777619u);
    for (int i = 0; i < n; ++i) {
        h ^= uchar(p[i]);
        h *= 16777619u;
    }
    return h;
}

// The keys of the open objects, innermost last, with a hash table over
// them. Keys leave in the reverse order of their coming (an object's keys
// go when it closes), so each leaving key is the head of its bucket's chain.
class OpenKeys
{
public:
    explicit OpenKeys(const char* json) : json(json) { heads.assign(64, -1); }

    // Adds the key at `depth` whose bytes are `key` (or, when `decoded`,
    // the last `length` bytes of the decoded store); false when the object
    // at `depth` has it already.
    bool add(int depth, int offset, int length, bool decoded)
    {
        const char* bytes = decoded ? store.data() + offset : json + offset;
        const uint32_t hash = hashBytes(bytes, length, uint32_t(depth));
        for (int i = heads[hash & (heads.size() - 1)]; i >= 0; i = keys[size_t(i)].next) {
            const Key& k = keys[size_t(i)];
            if (k.hash == hash && k.depth == depth && k.length == length &&
                std::memcmp(this->bytes(k), bytes, size_t(length)) == 0)
                return false;
        }
        if (keys.size() >= heads.size())
            grow();
        int& head = heads[hash & (heads.size() - 1)];
        keys.push_back({hash, head, offset, length, depth, decoded});
        head = int(keys.size() - 1);
        return true;
    }

    // Drops the keys of the object at `depth` (the innermost open one).
    void close(int depth)
    {
        while (!keys.empty() && keys.back().depth == depth) {
            const Key& k = keys.back();
            heads[k.hash & (heads.size() - 1)] = k.next;
            if (k.decoded)
                store.resize(size_t(k.offset));
            keys.pop_back();
        }
    }

    std::string store; // decoded keys (those with escapes) and the NUL forms, in key order

private:
    struct Key
    {
        uint32_t hash;
        int next;
        int offset;
        int length;
        int depth;
        bool decoded;
    };

    const char* bytes(const Key& k) const { return k.decoded ? store.data() + k.offset : json + k.offset; }

    void grow()
    {
        heads.assign(heads.size() * 2, -1);
        for (size_t i = 0; i < keys.size(); ++i) {
            int& head = heads[keys[i].hash & (heads.size() - 1)];
            keys[i].next = head;
            head = int(i);
        }
    }

    const char* const json;
    std::vector<Key> keys;
    std::vector<int> heads; // per bucket, the newest key in it; -1: none
};

struct Level
{
    bool object = false;
    bool expectKey = false;
};

} // namespace

int repeatedKeyAt(const QByteArray& json)
{
    const char* const d = json.constData();
    const int size = json.size();
    Level levels[nestingLimit];
    int depth = 0; // open levels; levels[depth - 1] is the innermost
    OpenKeys keys(d);
    int pos = 0;
    while (pos < size) {
        const char c = d[pos];
        switch (c) {
        case '{':
        case '[':
            if (depth == nestingLimit)
                return -1; // Qt refuses the document as too deep
            levels[depth].object = c == '{';
            levels[depth].expectKey = c == '{';
            ++depth;
            ++pos;
            break;
        case '}':
        case ']':
            if (depth == 0 || levels[depth - 1].object != (c == '}'))
                return -1;
            if (c == '}')
                keys.close(depth);
            --depth;
            ++pos;
            break;
        case ',':
            if (depth > 0 && levels[depth - 1].object)
                levels[depth - 1].expectKey = true;
            ++pos;
            break;
        case ':':
            if (depth > 0)
                levels[depth - 1].expectKey = false;
            ++pos;
            break;
        case '"': {
            const int start = pos;
            bool escaped = false;
            if (!skipString(d, size, pos, escaped))
                return -1;
            if (depth == 0 || !levels[depth - 1].expectKey)
                break;
            int offset = start + 1;
            int length = pos - 1 - offset;
            // Qt keeps a string without escapes as its UTF-8 bytes and
            // drops a byte order mark that begins them when it reads it;
            // a string with escapes it decodes itself, and keeps the mark.
            if (!escaped && length >= 3 && std::memcmp(d + offset, "\xEF\xBB\xBF", 3) == 0) {
                offset += 3;
                length -= 3;
            }
            if (escaped) {
                const size_t before = keys.store.size();
                if (!decodeString(d, offset, pos - 1, keys.store))
                    return -1;
                offset = int(before);
                length = int(keys.store.size() - before);
            }
            if (!keys.add(depth, offset, length, escaped))
                return start;
            // Qt tells two keys without escapes apart by their length and
            // their bytes up to the first NUL: "\0a" and "\0b" are one key
            // to it, and the second takes the first one's place (what the
            // first held is lost, and leaked). Such a key is also kept in
            // that form, behind a byte that no UTF-8 holds.
            // The bytes are those written, a byte order mark included.
            if (!escaped) {
                const char* written = d + start + 1;
                const int writtenLength = pos - 1 - (start + 1);
                if (const void* nul = std::memchr(written, 0, size_t(writtenLength))) {
                    const size_t before = keys.store.size();
                    keys.store += '\xFF';
                    keys.store.append(reinterpret_cast<const char*>(&writtenLength), sizeof writtenLength);
                    keys.store.append(written, size_t(static_cast<const char*>(nul) - written));
                    if (!keys.add(depth, int(before), int(keys.store.size() - before), true))
                        return start;
                }
            }
            // A second string before the ':' is a fault, not a key.
            levels[depth - 1].expectKey = false;
            break;
        }
        default:
            // Blanks, numbers, true, false, null and whatever is not JSON.
            ++pos;
            break;
        }
    }
    return -1;
}

QJsonDocument parse(const QByteArray& json, QJsonParseError* error)
{
    const int repeated = repeatedKeyAt(json);
    if (repeated < 0)
        return QJsonDocument::fromJson(json, error);
    if (error) {
        error->error = QJsonParseError::IllegalValue;
        error->offset = repeated;
    }
    return QJsonDocument();
}

} // namespace jsonparse
