// libFuzzer target for the MP4 box walker of raw downloads: arbitrary bytes,
// cut into chunks at points derived from the input, must never crash or
// read out of bounds, and the verdict must not depend on how the bytes were
// cut.

#include "mp4boxwalker.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    Mp4BoxWalker whole;
    whole.feed(bytes, qint64(size));

    Mp4BoxWalker chunked;
    unsigned seed = size > 0 ? data[size - 1] : 1;
    size_t pos = 0;
    while (pos < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min(size - pos, size_t((seed >> 16) % 64) + 1);
        chunked.feed(bytes + pos, qint64(n));
        pos += n;
    }
    if (whole.isComplete() != chunked.isComplete() || whole.hasIndex() != chunked.hasIndex())
        abort();
    return 0;
}
