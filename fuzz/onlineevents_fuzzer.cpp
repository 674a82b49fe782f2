// libFuzzer target for the record cutter of the online-event stream:
// arbitrary bytes, in one piece and in pieces derived from the input, under
// the real record limit and a small one. The cutter never holds a record
// above its limit, and where none was dropped the pieces give exactly the
// objects of the whole.

#include "fuzzsupport.h"
#include "onlineeventcutter.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

const char* const kName = "onlineevents_fuzzer";

QStringList run(const QList<QByteArray>& pieces, int limit, int& oversize)
{
    OnlineEventCutter cutter(limit);
    QStringList objects;
    for (const QByteArray& piece : pieces) {
        for (const QJsonObject& object : cutter.feed(piece))
            objects << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        fuzzsupport::check(cutter.pendingBytes() < limit, kName, "a record above the limit is held");
    }
    oversize = cutter.oversizeCount();
    cutter.clear();
    fuzzsupport::check(cutter.pendingBytes() == 0 && cutter.oversizeCount() == 0, kName, "clear kept bytes");
    return objects;
}

void test(const QByteArray& stream)
{
    fuzzsupport::sameInPiecesUnlessDropped(stream, {OnlineEventCutter::maxRecordBytes, 40}, run, kName);
}

} // namespace

VANTREL_FUZZ_TARGET(test)
