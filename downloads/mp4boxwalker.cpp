/*
 * Follows the chain of top-level boxes by position alone: feed() skips a body by counting, gathers
 * the next header in a buffer that survives between calls, and moves nextBox on by the size found
 * there, which isComplete() compares with the bytes received.
 */
#include "mp4boxwalker.h"

#include <algorithm>
#include <limits>

namespace {

quint32 readBe32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

} // namespace

void Mp4BoxWalker::feed(const char* data, qint64 size)
{
    const qint64 start = received;
    received += size;
    qint64 i = 0;
    while (i < size && !toEnd && !broken) {
        const qint64 at = start + i;
        // With nextBox at 32, no header bytes gathered and at = 8, the next 24 bytes are body and
        // are skipped without being looked at.
        if (at < nextBox + header.size()) {
            i += std::min(size - i, nextBox + header.size() - at); // inside a box's body
            continue;
        }
        // 8 bytes of size and type; a size of 1 means a 64-bit size follows.
        const auto needed = [this] { return header.size() >= 8 && readBe32(header.constData()) == 1 ? 16 : 8; };
        const qint64 take = std::min<qint64>(size - i, needed() - header.size());
        header.append(data + i, int(take));
        i += take;
        if (header.size() < needed())
            continue;
        quint64 boxSize = readBe32(header.constData());
        if (boxSize == 1)
            boxSize = (quint64(readBe32(header.constData() + 8)) << 32) | readBe32(header.constData() + 12);
        const quint64 smallest = header.size() == 16 ? 16 : 8;
        if ((boxSize != 0 && boxSize < smallest)
            || boxSize > quint64(std::numeric_limits<qint64>::max() - nextBox)) {
            broken = true; // no box is that small, no file that large
            break;
        }
        if (header.mid(4, 4) == "moov")
            sawMoov = true;
        if (boxSize == 0)
            toEnd = true;
        else
            nextBox += qint64(boxSize);
        header.clear();
    }
}

bool Mp4BoxWalker::isComplete() const
{
    // A header gathered only in part, or nextBox still beyond the bytes received, means the data
    // stopped inside a box.
    return !broken && sawMoov && header.isEmpty() && (toEnd || nextBox == received);
}
