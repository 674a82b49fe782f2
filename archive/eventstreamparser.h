#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Reads a text/event-stream body as it arrives: bytes are kept across reads,
// lines end with CRLF, LF or CR (also when the pair is split between reads),
// a blank line ends an event, the "data" lines of one event are joined with
// line feeds (one space after the colon dropped), comments (":...") and other
// fields but "id" are ignored. An event whose data is empty, not one JSON object, or
// an object naming a key twice (at any depth) is dropped.
//
// What one event may hold is bounded: a line or an event's data above
// maxEventBytes is dropped with the rest of its event, the parser reads
// nothing more until the next blank line, and oversizeCount() grows by one.
// Memory held between reads stays below about twice the limit.
//
// The "id" field sets the stream's last event id as the event-source rules
// have it: it takes effect at the end of its event (also of one without
// data), stays until another "id" field changes it (an empty one clears it),
// and an id holding a NUL character is ignored. It outlives reset(): it is
// what a reconnect sends as Last-Event-ID.
class EventStreamParser
{
public:
    static constexpr int defaultMaxEventBytes = 1024 * 1024;

    explicit EventStreamParser(int maxEventBytes = defaultMaxEventBytes) : maxEventBytes(maxEventBytes) {}

    // The events completed by `bytes`, oldest first.
    QList<QJsonObject> feed(const QByteArray& bytes);
    // Forgets a partly received event (a new connection starts afresh).
    void reset();
    // Events dropped for their size since the last reset.
    int oversizeCount() const { return oversize; }
    // Bytes held for an unfinished line or event.
    int heldBytes() const { return pending.size() + data.size(); }
    // The id of the last event that ended (empty: none sent, or cleared).
    QByteArray lastEventId() const { return lastId; }

private:
    void takeLine(const QByteArray& line, QList<QJsonObject>& events);
    void dropEvent();

    int maxEventBytes;
    QByteArray pending;        // bytes after the last line end
    QByteArray data;           // data lines of the event being read
    bool hasData = false;
    bool lastWasCR = false;    // the previous read ended in CR
    bool atStreamStart = true; // a byte order mark may come first
    bool skipping = false;     // an event was dropped: wait for a blank line
    bool lineCut = false;      // the start of the current line was dropped
    int oversize = 0;
    QByteArray idBuffer;       // the "id" of the event being read
    QByteArray lastId;         // the "id" in force after the last event's end
};
