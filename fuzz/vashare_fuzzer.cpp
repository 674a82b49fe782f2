// libFuzzer target for the frame cutter of the analytics share client:
// arbitrary bytes as what a share server sends, in one piece and in pieces
// derived from the input. No frame above the limit is handed on or waited
// for, and the pieces give exactly the frames of the whole.

#include "fuzzsupport.h"
#include "jsonparse.h"
#include "vashare.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

const char* const kName = "vashare_fuzzer";
using Cut = VAClient::FrameCut;

QStringList run(const QList<QByteArray>& pieces)
{
    QStringList out;
    QByteArray buffer;
    for (const QByteArray& piece : pieces) {
        buffer += piece;
        for (;;) {
            QByteArray text;
            const int before = buffer.size();
            const Cut cut = VAClient::cutFrame(buffer, text);
            if (cut == Cut::Incomplete) {
                fuzzsupport::check(buffer.size() == before, kName, "an incomplete frame changed the buffer");
                fuzzsupport::check(buffer.size() < 4 + VAClient::maxFrameBytes, kName, "waits for a frame above the limit");
                break;
            }
            if (cut == Cut::Refused) {
                out << "refused";
                return out;
            }
            fuzzsupport::check(buffer.size() <= before - 4, kName, "a frame took less than its count");
            fuzzsupport::check(text.size() <= VAClient::maxFrameBytes && !text.contains('\0'), kName, "bad frame text");
            // What the client hands on.
            out << QString::fromUtf8(jsonparse::parse(text).toJson(QJsonDocument::Compact));
        }
    }
    out << "end:" + QString::number(buffer.size());
    return out;
}

void test(const QByteArray& stream)
{
    fuzzsupport::check(run({stream}) == run(fuzzsupport::pieces(stream)), kName, "frames differ between one piece and many");
}

} // namespace

VANTREL_FUZZ_TARGET(test)
