#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Cuts the body of the online-event stream into event objects. A record is
// the text of one JSON object closed by "}" and a NUL byte; it may arrive in
// any number of pieces. Bytes outside records (line breaks, a stray
// terminator) are dropped; a record that does not parse, or names a key
// twice in one of its objects, gives an empty object. Objects whose `Qt` member is a non-empty text are the server's own
// and are dropped. A record, from its "{" to its NUL, may hold at most
// maxRecordBytes (or the limit given): what is held of a longer one is
// dropped and oversizeCount() grows by one (its reader then ends the
// connection).
class OnlineEventCutter
{
public:
    static constexpr int maxRecordBytes = 1024 * 1024;

    explicit OnlineEventCutter(int recordLimit = maxRecordBytes) : limit(recordLimit) {}

    // Appends `bytes` and returns the objects completed by them, in order.
    QList<QJsonObject> feed(const QByteArray& bytes);
    // Forgets an unfinished record.
    void clear()
    {
        clearBuffer();
        oversize = 0;
    }
    int pendingBytes() const { return buffer.size(); }
    // Records dropped for their size since the last clear().
    int oversizeCount() const { return oversize; }

private:
    void clearBuffer()
    {
        buffer = QByteArray();
        scanned = 0;
    }

    int limit;
    QByteArray buffer;
    int scanned = 0;   // bytes of the buffer known to hold no terminator
    int oversize = 0;
};
