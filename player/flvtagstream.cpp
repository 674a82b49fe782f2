/*
 * Cuts a growing byte buffer into FLV tags and picks the numbers out of onMetaData script data.
 * Each append adds a chunk, checks the file header until it has passed once, then hands on the
 * tags that are complete; an unfinished tail waits in the buffer for the next call. A failure is
 * final: the buffer is emptied and later calls return false. The metadata reader keeps no state
 * and works on the data of one tag.
 */
#include "flvtagstream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int flvHeaderSize = 9;

inline quint32 readUi16(const char* p)
{
    // Through unsigned bytes, as a signed char of 0x80 or more would extend its sign into the
    // higher bits.
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 8) | u[1];
}

inline quint32 readUi24(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 16) | (quint32(u[1]) << 8) | u[2];
}

inline quint32 readUi32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

// Text of an AMF0 name or key: its bytes up to the first NUL.
QByteArray amfText(const char* p, int length)
{
    const void* nul = memchr(p, 0, size_t(length));
    return QByteArray(p, nul ? int(static_cast<const char*>(nul) - p) : length);
}

} // namespace

bool FlvTagStream::fail(const QString& text)
{
    failed = true;
    error = text;
    // Invalidates the data pointer of a tag being handled, so a callback that closes the stream
    // must not read the tag afterwards.
    buffer.clear();
    return false;
}

bool FlvTagStream::append(const char* data, int length, const std::function<bool(const FlvTag&)>& onTag)
{
    if (failed)
        return false;
    // A length of 0 adds nothing but still parses what an earlier stop left buffered.
    if (length > 0)
        buffer.append(data, length);
    const char* bytes = buffer.constData();
    const int size = buffer.size();

    int p = 0;
    if (!headerParsed) {
        // Refuse a body that is no FLV at all (an error page, say) at once
        // instead of buffering it until the connection ends.
        if (memcmp(bytes, "FLV", size_t(std::min(size, 3))) != 0)
            return fail(QStringLiteral("not an FLV stream"));
        if (size < flvHeaderSize)
            return true;
        const quint32 dataOffset = readUi32(bytes + 5);
        if (dataOffset < quint32(flvHeaderSize) || dataOffset > quint32(maxDataOffset))
            return fail(QStringLiteral("bad FLV header: data offset %1").arg(dataOffset));
        if (quint32(size) < dataOffset)
            return true; // the header's extension is still coming
        headerParsed = true;
        p = int(dataOffset);
    }

    while (size - p >= recordHeaderSize) {
        FlvTag tag;
        tag.type = uchar(bytes[p + 4]);
        tag.size = int(readUi24(bytes + p + 5));
        // The fourth byte is the high one: 00 00 01 followed by 01 gives 0x01000001.
        tag.timestamp = qint64(readUi24(bytes + p + 8)) | (qint64(uchar(bytes[p + 11])) << 24);
        // Checked before the data has arrived, so an oversized tag is never collected.
        if (tag.size > maxTagDataSize)
            return fail(QStringLiteral("FLV tag too large: %1 bytes").arg(tag.size));
        const int d = p + recordHeaderSize;
        if (size - d < tag.size)
            break; // completed by a later chunk
        tag.data = bytes + d;
        // Moved past the tag before the call, so a tag whose callback returns false still counts
        // as consumed.
        p = d + tag.size;
        if (!onTag(tag) || failed)
            break;
    }
    // Removed once after the loop, because removing inside it would shift the bytes that p and the
    // tag pointers refer to.
    if (!failed)
        buffer.remove(0, p);
    return !failed;
}

void readOnMetaData(const char* data, int size,
                    const std::function<void(const QByteArray& key, const QByteArray& number)>& onNumber)
{
    if (size < 3)
        return;
    const int nameLength = int(readUi16(data + 1));
    if (3 + nameLength >= size) // name and the value's marker
        return;
    if (amfText(data + 3, nameLength) != "onMetaData" || data[3 + nameLength] != 8)
        return;

    // The count is not read; the entries end by marker or size. For the 10-byte name, the marker
    // is at 13 and the first key at 18.
    int pos = 3 + nameLength + 5; // marker and ECMA array count
    while (pos < size) {
        if (size - pos < 2)
            break;
        const int keyLength = int(readUi16(data + pos));
        const int m = pos + 2 + keyLength; // the value's marker
        if (m >= size)
            break;
        const QByteArray key = amfText(data + pos + 2, keyLength);
        const int marker = uchar(data[m]);

        if (marker == 1 && key == "stereo") {
            if (size - m < 2)
                break;
            pos = m + 2;
        } else if (marker == 2 && key == "encoder") {
            if (size - m < 3)
                break;
            const int length = int(readUi16(data + m + 1));
            if (size - (m + 3) < length)
                break;
            pos = m + 3 + length;
        } else if (marker == 0 && key != "stereo" && key != "encoder") {
            if (size - (m + 1) < 8)
                break;
            pos = m + 9;
            onNumber(key, QByteArray(data + m + 1, 8));
        } else {
            // The usual end mark 00 00 09 also lands here, as an empty key with marker 9.
            break; // any other marker ends the entries
        }
    }
}
