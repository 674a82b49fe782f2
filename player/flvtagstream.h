#pragma once

// The tag layer of an FLV byte stream: the file header, then one tag after
// another, however the bytes are cut into chunks. Knows nothing of codecs;
// the player's reader and the download remuxer build on it.

#include <QByteArray>
#include <QString>

#include <functional>

// One complete tag; `data` points into the reader's buffer and is valid only
// during the call it is handed to.
struct FlvTag
{
    int type = 0;       // 8 audio, 9 video, 18 script data
    qint64 timestamp = 0; // milliseconds, with TimestampExtended
    const char* data = nullptr;
    int size = 0;
};

class FlvTagStream
{
public:
    // Limits on what a peer can make this reader hold.
    static constexpr int maxDataOffset = 4096;              // FLV header incl. extensions
    static constexpr int maxTagDataSize = 8 * 1024 * 1024; // one tag's data
    static constexpr int recordHeaderSize = 15;             // PreviousTagSize + tag header

    // Appends the bytes and hands every tag completed by them to `onTag`, in
    // stream order; `onTag` returns false to stop (the rest stays buffered).
    // False once the stream is malformed beyond repair (errorText()): a body
    // that is no FLV at all, a bad header, a tag above the size limit.
    bool append(const char* data, int length, const std::function<bool(const FlvTag&)>& onTag);

    // Drops every byte buffered and takes no more (the owner has given up on
    // the stream).
    void close(const QString& reason) { fail(reason); }

    bool hasFailed() const { return failed; }
    const QString& errorText() const { return error; }
    int bufferedBytes() const { return buffer.size(); }

private:
    bool fail(const QString& text);

    QByteArray buffer;
    bool headerParsed = false;
    bool failed = false;
    QString error;
};

// Reads the entries of an "onMetaData" script data tag the way the program
// reads stream metadata: a number is handed to `onNumber` with its key and
// its 8 raw bytes (see doubleDataToInt); "stereo" (boolean) and "encoder"
// (string) are skipped; any other value type, or a value cut short, ends the
// reading. Other script data tags give nothing.
void readOnMetaData(const char* data, int size,
                    const std::function<void(const QByteArray& key, const QByteArray& number)>& onNumber);
