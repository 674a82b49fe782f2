#pragma once

// The top-level boxes of an MP4 file followed as its bytes arrive, however
// they are cut into chunks, to tell whether a body that came without a
// length ended where a box ends and holds its index. Reads only the box
// headers; holds at most one header's 16 bytes.
//
//   Mp4BoxWalker boxes;
//   boxes.feed(chunk.constData(), chunk.size());   // for every chunk
//   if (!boxes.isComplete()) ...                    // cut inside a box, or no "moov"

#include <QByteArray>

class Mp4BoxWalker
{
public:
    void feed(const char* data, qint64 size);
    void reset() { *this = Mp4BoxWalker(); }
    // Ends at a box boundary (or inside a last box that runs to the end of
    // the file) and holds a "moov" box.
    bool isComplete() const;
    bool hasIndex() const { return sawMoov; }

private:
    qint64 received = 0;
    qint64 nextBox = 0;    // where the next box header starts
    QByteArray header;     // of the box at nextBox, while incomplete
    bool toEnd = false;    // a box of size 0: it runs to the end of the file
    bool broken = false;
    bool sawMoov = false;
};

