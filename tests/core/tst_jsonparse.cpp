// The JSON parse of network bytes: documents whose objects name a key twice
// (at any depth, however the key is escaped) are refused; everything else
// gives exactly what Qt's parser gives.

#include "jsonparse.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class TestJsonParse : public QObject
{
    Q_OBJECT

    static QByteArray nested(int depth, const QByteArray& inner)
    {
        return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
    }

    // An object of `count` distinct keys "k0", "k1"...; with `last`, one
    // more key of that name at the end.
    static QByteArray manyKeys(int count, const QByteArray& last)
    {
        QByteArray json("{");
        for (int i = 0; i < count; ++i)
            json += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ',';
        if (last.isEmpty())
            json.chop(1);
        else
            json += '"' + last + "\":0";
        return json + '}';
    }

private slots:
    void repeatedKey_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("offset"); // of the repeated key; -1: none

        QTest::newRow("top level, array first") << QByteArray(R"({"a":[1],"a":2})") << 9;
        QTest::newRow("top level, object first") << QByteArray(R"({"a":{"b":1},"a":2})") << 13;
        QTest::newRow("top level, numbers") << QByteArray(R"({"a":1,"a":2})") << 7;
        QTest::newRow("object last") << QByteArray(R"({"a":2, "a":{"b":1}})") << 8;
        QTest::newRow("third key repeats the first") << QByteArray(R"({"a":1,"b":2,"a":3})") << 13;
        QTest::newRow("in an object in an array") << QByteArray(R"([{"a":{"b":1},"a":2}])") << 14;
        QTest::newRow("in a nested object") << QByteArray(R"({"x":{"y":{"k":[],"k":[]}}})") << 18;
        QTest::newRow("in the second element") << QByteArray(R"([{"a":1},{"b":[],"b":1}])") << 17;
        QTest::newRow("escaped equal to plain") << QByteArray(R"({"a":[1],"\u0061":2})") << 9;
        QTest::newRow("escaped quote both ways")
            << QByteArray("{\"q\\\"\":[1],\"q\\u0022\":2}") << 11;
        // Qt takes an unknown escape for the character itself.
        QTest::newRow("unknown escape") << QByteArray(R"({"a":[1],"\a":2})") << 9;
        QTest::newRow("escaped solidus") << QByteArray(R"({"a/":1,"a\/":2})") << 8;
        QTest::newRow("surrogate pair equal to UTF-8")
            << QByteArray("{\"\xF0\x9F\x98\x80\":[],\"\\ud83d\\ude00\":1}") << 11;
        // The empty array is the 1024th level, the last one Qt takes.
        QTest::newRow("deep, at Qt's own limit")
            << nested(1022, R"({"a":[],"a":1})") << 1022 + 8;
        QTest::newRow("after a closed object with the same keys")
            << QByteArray(R"({"a":{"b":1,"c":{"a":1,"b":2}},"b":2,"a":3})") << 37;
        QTest::newRow("escaped, after a closed object with escaped keys")
            << QByteArray(R"([{"\u0061":1},{"b":{"\u0062":1},"\u0062":2}])") << 32;
        // Qt drops a byte order mark written at the start of a string
        // without escapes.
        QTest::newRow("byte order mark before a key") << QByteArray("{\"a\":[1],\"\xEF\xBB\xBF" "a\":2}") << 9;
        QTest::newRow("lone surrogate twice") << QByteArray(R"({"\ud83d":1,"\ud83d":2})") << 12;
        // Qt tells keys without escapes apart by length and by their bytes
        // up to the first NUL: these pairs are one key to it.
        QTest::newRow("NUL first, same length") << QByteArray("{\"\0a\":[1],\"\0b\":2}", 17) << 10;
        QTest::newRow("NUL inside, non-ASCII before")
            << QByteArray("{\"\xC3\xA9\0a\":[1],\"\xC3\xA9\0b\":2}", 21) << 12;
        QTest::newRow("NUL first, UTF-8 after, same length")
            << QByteArray("{\"\0ab\":[1],\"\0\xC3\xA9\":2}", 19) << 11;
        QTest::newRow("NUL, byte order mark before both")
            << QByteArray("{\"\xEF\xBB\xBF\0a\":[1],\"\xEF\xBB\xBF\0b\":2}", 23) << 13;
        QTest::newRow("last of many keys repeats the first")
            << manyKeys(300000, "k0") << manyKeys(300000, "k0").lastIndexOf("\"k0\"");
        QTest::newRow("before text that does not parse") << QByteArray(R"({"x":{"a":[1],"a":2}, !!!)") << 14;

        QTest::newRow("same key in sibling objects") << QByteArray(R"([{"a":1},{"a":{"b":[1]}}])") << -1;
        QTest::newRow("same key in parent and child") << QByteArray(R"({"a":{"a":{"a":1}}})") << -1;
        QTest::newRow("key text as a value") << QByteArray(R"({"a":"a","b":"a"})") << -1;
        QTest::newRow("keys differing after escapes") << QByteArray(R"({"a\n":1,"a\\n":2,"a\/":3,"a/b":4})") << -1;
        QTest::newRow("case differs") << QByteArray(R"({"\u00e9":1,"\u00C9":2})") << -1;
        QTest::newRow("braces and quotes inside strings")
            << QByteArray("{\"a\":\"}{\\\"a\\\":1,\\\"a\\\":2}\",\"b\":\"[{\",\"c\":{\"a\":1}}") << -1;
        QTest::newRow("empty key once") << QByteArray(R"({"":1,"x":""})") << -1;
        QTest::newRow("deep, no repeat") << nested(3000, R"({"a":[],"b":1})") << -1;
        // Qt refuses the nesting itself, before any key.
        QTest::newRow("deep, past Qt's own limit") << nested(1023, R"({"a":[],"a":1})") << -1;
        QTest::newRow("16 MiB of [") << QByteArray(16 * 1024 * 1024, '[') << -1;
        // A string with escapes Qt decodes itself, the mark included.
        QTest::newRow("byte order mark before an escaped key")
            << QByteArray("{\"\\na\":[1],\"\xEF\xBB\xBF\\na\":2,\"b\":3,\"\xEF\xBB\xBF\\u0062\":4}") << -1;
        QTest::newRow("byte order mark kept inside or escaped")
            << QByteArray("{\"a\":1,\"\\n\xEF\xBB\xBF" "a\":2,\"\\na\":3,\"\\ufeffa\":4}") << -1;
        QTest::newRow("lone surrogates differing") << QByteArray(R"({"\ud83d":1,"\ude00":2,"\ud83d\ude00":3})") << -1;
        QTest::newRow("NUL first, lengths differ") << QByteArray("{\"\0a\":[1],\"\0bc\":2}", 18) << -1;
        QTest::newRow("NUL, escaped against plain")
            << QByteArray("{\"\0a\":[1],\"\\u0000b\":2,\"\\u0000c\":3}", 34) << -1;
        QTest::newRow("NUL, plain after the mark against plain")
            << QByteArray("{\"\xEF\xBB\xBF\0a\":[1],\"\0b\":2}", 20) << -1;
        QTest::newRow("many keys, none repeated") << manyKeys(300000, "") << -1;
        QTest::newRow("not JSON") << QByteArray("{not json}") << -1;
        QTest::newRow("unterminated string") << QByteArray("{\"a\":1,\"a") << -1;
        QTest::newRow("broken escape") << QByteArray(R"({"a":1,"\u00zz":1,"a":2})") << -1;
        QTest::newRow("mismatched closer") << QByteArray(R"({"a":1]{"a":1,"a":2})") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
    }

    void repeatedKey()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, offset);
        QCOMPARE(jsonparse::repeatedKeyAt(json), offset);

        QJsonParseError error;
        const QJsonDocument document = jsonparse::parse(json, &error);
        if (offset >= 0) {
            QVERIFY(document.isNull());
            QCOMPARE(error.error, QJsonParseError::IllegalValue);
            QCOMPARE(error.offset, offset);
        } else {
            // Everything else is Qt's own answer, parsed or refused.
            QJsonParseError qtError;
            const QJsonDocument qtDocument = QJsonDocument::fromJson(json, &qtError);
            QCOMPARE(document, qtDocument);
            QCOMPARE(error.error, qtError.error);
            QCOMPARE(error.offset, qtError.offset);
        }
    }

    // Valid documents come through whole; Qt refuses nesting this deep by itself.
    void documentsKept()
    {
        const QByteArray json = "{\"CameraID\":\"5\",\"Param\":{\"Zones\":[{\"x\":1},{\"x\":2}],\"t\":\"\\\"}\"},\"list\":[[],{}]}";
        const QJsonDocument document = jsonparse::parse(json);
        QVERIFY(document.isObject());
        QCOMPARE(document.object().value("Param").toObject().value("Zones").toArray().size(), 2);
        QCOMPARE(document.object().value("Param").toObject().value("t").toString(), QString("\"}"));

        QJsonParseError error;
        QVERIFY(jsonparse::parse(nested(3000, "1"), &error).isNull());
        QCOMPARE(error.error, QJsonParseError::DeepNesting);
    }
};

QTEST_GUILESS_MAIN(TestJsonParse)
#include "tst_jsonparse.moc"
