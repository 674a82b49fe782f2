#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>

// Reads a text/event-stream body as it arrives: bytes are kept across reads,
// lines end with CRLF, LF or CR (also when the pair is split between reads),
// a blank line ends an event, the "data" lines of one event are joined with
// line feeds (one space after the colon dropped), comments (":...") and other
// fields are ignored. An event whose data is empty or not one JSON object is
// dropped.
class EventStreamParser
{
public:
    // The events completed by `bytes`, oldest first.
    QList<QJsonObject> feed(const QByteArray& bytes);
    // Forgets a partly received event (a new connection starts afresh).
    void reset();

private:
    void takeLine(const QByteArray& line, QList<QJsonObject>& events);

    QByteArray pending;        // bytes after the last line end
    QByteArray data;           // data lines of the event being read
    bool hasData = false;
    bool lastWasCR = false;    // the previous read ended in CR
    bool atStreamStart = true; // a byte order mark may come first
};
