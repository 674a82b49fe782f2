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

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(fuzzsupport::quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4 * 1024 * 1024)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data), int(size));
    const QList<QByteArray> pieces = fuzzsupport::pieces(stream);
    for (int limit : {OnlineEventCutter::maxRecordBytes, 40}) {
        int wholeOversize = 0;
        int piecesOversize = 0;
        const QStringList whole = run({stream}, limit, wholeOversize);
        const QStringList cut = run(pieces, limit, piecesOversize);
        if (wholeOversize == 0 && piecesOversize == 0)
            fuzzsupport::check(whole == cut, kName, "objects differ between one piece and many");
    }
    return 0;
}
