// libFuzzer target for the frame cutter of the analytics share client:
// arbitrary bytes as what a share server sends, in one piece and in pieces
// derived from the input. No frame above the limit is handed on or waited
// for, and the pieces give exactly the frames of the whole.
//
// Every frame text, and the input itself, also goes through the JSON parse
// every peer's bytes pass: on well-formed text the repeated-key guard names
// exactly the key a strict recursive walk (keys compared as Qt reads them)
// finds first; whatever the guard names is a key, and is refused.

#include "fuzzsupport.h"
#include "jsonparse.h"
#include "vashare.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <cstring>
#include <set>

namespace {

const char* const kName = "vashare_fuzzer";
using Cut = VAClient::FrameCut;

// The first repeated key by a strict recursive walk, keys read by Qt's
// parser one at a time (a document with a repeated key must never reach it
// whole: Qt 5.15 loses memory on some). -1: none; -2: the walk found the
// text malformed (unbalanced, a missing ':' or ',', text after the end, a
// key Qt does not read), where the guard's answer is free.
class RepeatWalk
{
public:
    explicit RepeatWalk(const QByteArray& json) : d(json) {}

    int find()
    {
        if (d.startsWith("\xEF\xBB\xBF"))
            pos = 3; // Qt's parser skips a byte order mark
        value(0);
        blanks();
        if (found < 0 && pos != d.size())
            bad = true;
        return bad ? -2 : found;
    }

private:
    char at() const { return pos < d.size() ? d[pos] : '\0'; }
    void blanks()
    {
        while (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')
            ++pos;
    }
    bool expect(char c)
    {
        blanks();
        if (at() != c)
            bad = true;
        ++pos;
        return !bad;
    }
    // The string at `pos` as written, quotes included; `pos` moves past it.
    QByteArray string()
    {
        const int start = pos++;
        while (pos < d.size() && d[pos] != '"')
            pos += d[pos] == '\\' ? 2 : 1;
        if (pos >= d.size()) {
            bad = true;
            return QByteArray();
        }
        ++pos;
        return d.mid(start, pos - start);
    }
    void value(int depth)
    {
        blanks();
        const char c = at();
        if (c == '{' || c == '[') {
            if (depth >= 1024) {
                bad = true;
                return;
            }
            ++pos;
            const char closer = c == '{' ? '}' : ']';
            std::set<QString> keys;
            std::set<QByteArray> rawForms;
            blanks();
            if (at() == closer) {
                ++pos;
                return;
            }
            for (;;) {
                if (c == '{') {
                    blanks();
                    const int keyAt = pos;
                    if (at() != '"') {
                        bad = true;
                        return;
                    }
                    QJsonParseError error{};
                    const QByteArray written = string();
                    const QJsonDocument key = QJsonDocument::fromJson("[" + written + "]", &error);
                    if (bad || error.error != QJsonParseError::NoError) {
                        bad = true;
                        return;
                    }
                    if (!keys.insert(key.array().at(0).toString()).second) {
                        found = keyAt;
                        return;
                    }
                    // Keys without escapes are one key to Qt when their
                    // lengths are the same and so are their bytes up to the
                    // first NUL, as written.
                    const QByteArray raw = written.mid(1, written.size() - 2);
                    if (!raw.contains('\\') && raw.contains('\0')) {
                        const QByteArray form = QByteArray::number(raw.size()) + ':' + raw.left(raw.indexOf('\0'));
                        if (!rawForms.insert(form).second) {
                            found = keyAt;
                            return;
                        }
                    }
                    if (!expect(':'))
                        return;
                }
                value(depth + 1);
                if (bad || found >= 0)
                    return;
                blanks();
                if (at() == closer) {
                    ++pos;
                    return;
                }
                if (!expect(','))
                    return;
            }
        } else if (c == '"') {
            string();
        } else {
            const int start = pos;
            while (pos < d.size() && !std::strchr(",]}: \t\n\r{[\"", d[pos]))
                ++pos;
            if (pos == start)
                bad = true;
        }
    }

    const QByteArray& d;
    int pos = 0;
    int found = -1;
    bool bad = false;
};

void checkJson(const QByteArray& text)
{
    const int repeated = jsonparse::repeatedKeyAt(text);
    if (repeated >= 0) {
        fuzzsupport::check(text.at(repeated) == '"', kName, "the repeated key named is no string");
        QJsonParseError error{};
        const QJsonDocument document = jsonparse::parse(text, &error);
        fuzzsupport::check(document.isNull() && error.error == QJsonParseError::IllegalValue && error.offset == repeated,
                           kName, "a repeated key was not refused");
    }
    const int walked = RepeatWalk(text).find();
    fuzzsupport::check(walked == -2 || walked == repeated, kName, "the guard and the walk differ");
}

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
            checkJson(text);
            // What the client hands on.
            out << QString::fromUtf8(jsonparse::parse(text).toJson(QJsonDocument::Compact));
        }
    }
    out << "end:" + QString::number(buffer.size());
    return out;
}

void test(const QByteArray& stream)
{
    checkJson(stream);
    fuzzsupport::check(run({stream}) == run(fuzzsupport::pieces(stream)), kName, "frames differ between one piece and many");
}

} // namespace

VANTREL_FUZZ_TARGET(test)
