// libFuzzer target for the reply cutter of the analytics event feed:
// arbitrary bytes as what the stream server answers, in one piece and in
// pieces derived from the input. The cutter never hands on or waits for more
// than its limits, and the pieces give exactly the replies of the whole.

#include "fuzzsupport.h"
#include "videoanalyticsclient.h"

#include <QStringList>

namespace {

const char* const kName = "vafeed_fuzzer";
using Cut = VideoAnalyticsClient::ReplyCut;

// The bodies cut from `pieces` until the stream is refused, then how it ended.
QStringList run(const QList<QByteArray>& pieces)
{
    QStringList out;
    QByteArray buffer;
    for (const QByteArray& piece : pieces) {
        buffer += piece;
        for (;;) {
            QByteArray body;
            const int before = buffer.size();
            const Cut cut = VideoAnalyticsClient::cutReply(buffer, body);
            if (cut == Cut::Incomplete) {
                fuzzsupport::check(buffer.size() == before, kName, "an incomplete reply changed the buffer");
                fuzzsupport::check(buffer.size() <= VideoAnalyticsClient::maxHeaderBytes + 4
                                       + VideoAnalyticsClient::maxReplyBytes,
                                   kName, "waits for more than one reply may hold");
                break;
            }
            if (cut != Cut::Reply) {
                out << (cut == Cut::Bad ? "bad" : "too large");
                return out;
            }
            fuzzsupport::check(buffer.size() < before, kName, "a reply took no bytes");
            fuzzsupport::check(body.size() <= VideoAnalyticsClient::maxReplyBytes, kName, "body above the limit");
            fuzzsupport::check(!body.contains('\0'), kName, "body holds a NUL");
            out << QString::fromLatin1(body.toHex());
            if (buffer.isEmpty())
                break;
        }
    }
    out << "end:" + QString::number(buffer.size());
    return out;
}

void test(const QByteArray& stream)
{
    fuzzsupport::check(run({stream}) == run(fuzzsupport::pieces(stream)), kName, "replies differ between one piece and many");
}

} // namespace

VANTREL_FUZZ_TARGET(test)
