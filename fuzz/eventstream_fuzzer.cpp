// libFuzzer target for the event-stream parser of the alarm screen's event
// source: arbitrary bytes, in one piece and in pieces derived from the
// input, under the real event limit and a small one (so that dropped events
// and the wait for the next blank line are reached). The parser never holds
// more than its limits allow, and where no event was dropped the pieces give
// exactly the events of the whole.

#include "eventstreamparser.h"
#include "fuzzsupport.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

const char* const kName = "eventstream_fuzzer";

QStringList run(const QList<QByteArray>& pieces, int limit, int& oversize)
{
    EventStreamParser parser(limit);
    QStringList events;
    for (const QByteArray& piece : pieces) {
        for (const QJsonObject& event : parser.feed(piece)) {
            const QByteArray text = QJsonDocument(event).toJson(QJsonDocument::Compact);
            fuzzsupport::check(text.size() <= limit + 2 * 1024, kName, "an event above the limit came through");
            events << QString::fromUtf8(text);
        }
        fuzzsupport::check(parser.heldBytes() <= 2 * limit + 64 + piece.size(), kName, "held bytes above the limit");
    }
    oversize = parser.oversizeCount();
    // After reset() the parser reads a stream afresh.
    parser.reset();
    fuzzsupport::check(parser.heldBytes() == 0 && parser.oversizeCount() == 0, kName, "reset kept bytes");
    const QList<QJsonObject> again = parser.feed("data: {\"a\":1}\n\n");
    fuzzsupport::check(again.size() == 1, kName, "no event after reset");
    return events;
}

void test(const QByteArray& stream)
{
    fuzzsupport::sameInPiecesUnlessDropped(stream, {EventStreamParser::defaultMaxEventBytes, 48}, run, kName);
}

} // namespace

VANTREL_FUZZ_TARGET(test)
