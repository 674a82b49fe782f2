#include "jsonparse.h"

#include <QSet>
#include <QString>

#include <vector>

namespace jsonparse {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the string whose opening quote is at `pos`; leaves `pos` after its
// closing quote. With `text`, also gives its value with the escapes resolved
// (in UTF-16 units, as Qt stores it). False for an unterminated string or a
// broken \u escape.
bool readString(const QByteArray& json, int& pos, QString* text)
{
    const int size = json.size();
    const char* const d = json.constData();
    int run = ++pos;   // start of the bytes not yet copied to `text`
    while (pos < size) {
        const char c = d[pos];
        if (c == '"') {
            if (text)
                text->append(QString::fromUtf8(d + run, pos - run));
            ++pos;
            return true;
        }
        if (c != '\\') {
            ++pos;
            continue;
        }
        if (pos + 1 >= size)
            return false;
        if (text)
            text->append(QString::fromUtf8(d + run, pos - run));
        const char e = d[pos + 1];
        pos += 2;
        if (e == 'u') {
            if (pos + 4 > size)
                return false;
            int code = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hexDigit(d[pos + i]);
                if (h < 0)
                    return false;
                code = code * 16 + h;
            }
            pos += 4;
            if (text)
                text->append(QChar(ushort(code)));
        } else if (text) {
            switch (e) {
            case '"': case '\\': case '/': text->append(QChar(e)); break;
            case 'b': text->append(QChar('\b')); break;
            case 'f': text->append(QChar('\f')); break;
            case 'n': text->append(QChar('\n')); break;
            case 'r': text->append(QChar('\r')); break;
            case 't': text->append(QChar('\t')); break;
            // Qt reads any other escaped character as itself.
            default: text->append(QChar(uchar(e))); break;
            }
        }
        run = pos;
    }
    return false;
}

struct Level
{
    bool object = false;
    bool expectKey = false;
    QSet<QString> keys;
};

} // namespace

int repeatedKeyAt(const QByteArray& json)
{
    std::vector<Level> levels;
    const int size = json.size();
    int pos = 0;
    while (pos < size) {
        const char c = json.at(pos);
        switch (c) {
        case '{':
        case '[':
            levels.emplace_back();
            levels.back().object = c == '{';
            levels.back().expectKey = c == '{';
            ++pos;
            break;
        case '}':
        case ']':
            if (levels.empty() || levels.back().object != (c == '}'))
                return -1;
            levels.pop_back();
            ++pos;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().expectKey = true;
            ++pos;
            break;
        case ':':
            if (!levels.empty())
                levels.back().expectKey = false;
            ++pos;
            break;
        case '"': {
            const int start = pos;
            const bool key = !levels.empty() && levels.back().expectKey;
            QString text;
            if (!readString(json, pos, key ? &text : nullptr))
                return -1;
            if (key) {
                Level& level = levels.back();
                if (level.keys.contains(text))
                    return start;
                level.keys.insert(text);
                // A second string before the ':' is a fault, not a key.
                level.expectKey = false;
            }
            break;
        }
        default:
            // Blanks, numbers, true, false, null and whatever is not JSON.
            ++pos;
            break;
        }
    }
    return -1;
}

QJsonDocument parse(const QByteArray& json, QJsonParseError* error)
{
    const int repeated = repeatedKeyAt(json);
    if (repeated < 0)
        return QJsonDocument::fromJson(json, error);
    if (error) {
        error->error = QJsonParseError::IllegalValue;
        error->offset = repeated;
    }
    return QJsonDocument();
}

} // namespace jsonparse
