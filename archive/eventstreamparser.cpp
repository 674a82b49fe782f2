#include "eventstreamparser.h"

#include "jsonparse.h"

#include <QJsonDocument>
#include <QJsonParseError>

QList<QJsonObject> EventStreamParser::feed(const QByteArray& bytes)
{
    QList<QJsonObject> events;
    QByteArray input = bytes;
    if (lastWasCR && input.startsWith('\n'))
        input.remove(0, 1);
    lastWasCR = false;
    // The bytes held from earlier reads hold no line end: only the new ones
    // are searched, however small the reads.
    int from = pending.size();
    if (atStreamStart && !input.isEmpty()) {
        pending += input;
        input.clear();
        if (pending.size() < 3 && QByteArray("\xEF\xBB\xBF").startsWith(pending))
            return events;
        if (pending.startsWith("\xEF\xBB\xBF"))
            pending.remove(0, 3);
        atStreamStart = false;
        from = 0;
    }
    pending += input;

    int start = 0;
    for (int i = from; i < pending.size(); ++i) {
        const char c = pending.at(i);
        if (c != '\n' && c != '\r')
            continue;
        takeLine(pending.mid(start, i - start), events);
        if (c == '\r') {
            if (i + 1 < pending.size()) {
                if (pending.at(i + 1) == '\n')
                    ++i;
            } else {
                lastWasCR = true;
            }
        }
        start = i + 1;
    }
    pending.remove(0, start);
    // A line without an end within the limit: its event is dropped, and so
    // is the rest of the line as it comes.
    if (pending.size() > maxEventBytes + 64) {
        pending.clear();
        if (!skipping)
            dropEvent();
        lineCut = true;
    }
    return events;
}

void EventStreamParser::reset()
{
    pending.clear();
    data.clear();
    hasData = false;
    lastWasCR = false;
    atStreamStart = true;
    skipping = false;
    lineCut = false;
    oversize = 0;
    // An id of an event that never ended does not count.
    idBuffer = lastId;
}

void EventStreamParser::dropEvent()
{
    ++oversize;
    data.clear();
    data.squeeze();
    hasData = false;
    skipping = true;
}

void EventStreamParser::takeLine(const QByteArray& line, QList<QJsonObject>& events)
{
    const bool blank = line.isEmpty() && !lineCut;
    lineCut = false;
    if (skipping) {
        // Everything up to the blank line belongs to the dropped event.
        if (blank)
            skipping = false;
        return;
    }
    if (blank) {
        // End of an event.
        lastId = idBuffer;
        if (hasData && !data.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document = jsonparse::parse(data, &error);
            if (error.error == QJsonParseError::NoError && document.isObject())
                events.append(document.object());
        }
        data.clear();
        hasData = false;
        return;
    }
    if (line.startsWith(':'))
        return;
    const int colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    if (field != "data" && field != "id")
        return;
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    if (field == "id") {
        if (!value.contains('\0'))
            idBuffer = value;
        return;
    }
    if (qint64(data.size()) + (hasData ? 1 : 0) + value.size() > maxEventBytes) {
        dropEvent();
        return;
    }
    if (hasData)
        data += '\n';
    data += value;
    hasData = true;
}
