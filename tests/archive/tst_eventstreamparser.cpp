// The event-stream reader: events framed by blank lines whatever the reads
// look like, keep-alive comments and other fields ignored, unusable events
// dropped, and the last event id kept as the event-source rules keep it.

#include "eventstreamparser.h"
#include "testenv.h"

#include <QJsonDocument>

namespace {

// The events of `chunks` read in turn, each as compact JSON.
QStringList readAll(const QList<QByteArray>& chunks)
{
    // One parser takes all the chunks, so an event cut between two reads is completed by the later
    // one. Bytes left without a closing blank line yield nothing and are lost with the parser.
    EventStreamParser parser;
    QStringList out;
    for (const QByteArray& chunk : chunks) {
        for (const QJsonObject& event : parser.feed(chunk))
            out << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    }
    return out;
}

// Ends in its own blank line, so copies can be strung together with `+` and each stays a separate
// event.
const QByteArray kOne = "data: {\"CameraID\":5,\"CreationDate\":\"15.12.2026 14:05:31\"}\n\n";
// QJsonObject keeps its keys sorted, so the compact text lists them in that order, whatever the
// order in the stream. A key added to `kOne` must go in at its sorted place here.
const QString kOneJson = "{\"CameraID\":5,\"CreationDate\":\"15.12.2026 14:05:31\"}";

} // namespace

// Each `_data` slot fills the table for the slot of the same name, which Qt Test runs once per
// row; QFETCH finds a column by its name, and the types must agree. Every run builds its own
// parser, so no row depends on another.
class TestEventStreamParser : public QObject
{
    Q_OBJECT
private slots:
    void framing_data();
    void framing();
    void everySplitOfTwoEvents_data();
    void everySplitOfTwoEvents();
    void resetForgetsPartialEvent();
    void lastEventId_data();
    void lastEventId();
    void oversizeEventIsDroppedUpToBlankLine_data();
    void oversizeEventIsDroppedUpToBlankLine();
};

void TestEventStreamParser::framing_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("one event") << QList<QByteArray>{kOne} << QStringList{kOneJson};
    QTest::newRow("two events in one read") << QList<QByteArray>{kOne + kOne} << QStringList{kOneJson, kOneJson};
    QTest::newRow("keep-alive comments only")
        << QList<QByteArray>{":\n\n", ": keep-alive\n\n", ":ping\r\n\r\n"} << QStringList{};
    QTest::newRow("comment inside an event")
        << QList<QByteArray>{"data: {\"a\":1}\n: note\n\n"} << QStringList{"{\"a\":1}"};
    QTest::newRow("other fields ignored")
        << QList<QByteArray>{"event: alarm\nid: 7\nretry: 1000\ndata: {\"a\":1}\n\n"} << QStringList{"{\"a\":1}"};
    QTest::newRow("only line breaks") << QList<QByteArray>{"\n\n\n\r\n"} << QStringList{};
    QTest::newRow("event without data")
        << QList<QByteArray>{"event: alarm\n\n"} << QStringList{};
    // Both spellings give an empty value, which is no JSON object, so neither blank line delivers
    // anything.
    QTest::newRow("empty data") << QList<QByteArray>{"data:\n\ndata: \n\n"} << QStringList{};
    QTest::newRow("not json") << QList<QByteArray>{"data: hello\n\n"} << QStringList{};
    QTest::newRow("json array") << QList<QByteArray>{"data: [1,2]\n\n"} << QStringList{};
    // The broken object is closed by its own blank line, so the damage must not reach the event
    // after it.
    QTest::newRow("bad json between good")
        << QList<QByteArray>{kOne + "data: {\"a\":\n\n" + kOne} << QStringList{kOneJson, kOneJson};
    // The repeated `a` sits in a nested object, yet the whole event goes; neither of its values is
    // picked.
    QTest::newRow("repeated key between good")
        << QList<QByteArray>{kOne + "data: {\"p\":{\"a\":[1],\"a\":2}}\n\n" + kOne}
        << QStringList{kOneJson, kOneJson};
    // The pieces meet between JSON tokens, where white space is allowed, so this row does not tell
    // which separator joins them.
    QTest::newRow("data lines joined")
        << QList<QByteArray>{"data: {\"a\":\ndata: 1,\ndata:\"b\":2}\n\n"} << QStringList{"{\"a\":1,\"b\":2}"};
    QTest::newRow("no space after colon") << QList<QByteArray>{"data:{\"a\":1}\n\n"} << QStringList{"{\"a\":1}"};
    // The second space stays in the value, where JSON ignores it. The `data:` inside the string
    // must not be taken for a field, as it does not start a line.
    QTest::newRow("only one space stripped")
        << QList<QByteArray>{"data:  {\"a\":\"x  data: y\"}\n\n"} << QStringList{"{\"a\":\"x  data: y\"}"};
    QTest::newRow("crlf lines") << QList<QByteArray>{"data: {\"a\":1}\r\n\r\n"} << QStringList{"{\"a\":1}"};
    QTest::newRow("cr lines") << QList<QByteArray>{"data: {\"a\":1}\r\r"} << QStringList{"{\"a\":1}"};
    // The bytes are `\r\n\r\n`, cut inside both pairs, so each LF arrives one read after its CR.
    QTest::newRow("crlf split between reads")
        << QList<QByteArray>{"data: {\"a\":1}\r", "\n\r", "\n"} << QStringList{"{\"a\":1}"};
    QTest::newRow("unfinished event is kept back")
        << QList<QByteArray>{"data: {\"a\":1}\n"} << QStringList{};
    // The three-byte mark is itself cut between reads. The literal is split after `\xBF` because
    // the `d` and `a` of `data` are hex digits and would be read as part of the escape.
    QTest::newRow("byte order mark at start")
        << QList<QByteArray>{"\xEF\xBB", "\xBF" "data: {\"a\":1}\n\n"} << QStringList{"{\"a\":1}"};
    QTest::newRow("utf-8 text") << QList<QByteArray>{"data: {\"n\":\"Вход\"}\n\n"}
                                << QStringList{QString::fromUtf8("{\"n\":\"Вход\"}")};
}

void TestEventStreamParser::framing()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, events);
    QCOMPARE(readAll(chunks), events);
}

void TestEventStreamParser::everySplitOfTwoEvents_data()
{
    QTest::addColumn<QByteArray>("stream");
    // The comment line has no blank line after it, so it belongs to the first event's block and
    // cuts fall inside it too.
    QTest::newRow("lf") << QByteArray(": hi\n" + kOne + kOne);
    QByteArray crlf = kOne;
    crlf.replace("\n", "\r\n");
    QTest::newRow("crlf") << QByteArray(":\r\n" + crlf + crlf);
}

// The network cuts a stream anywhere: every cut into two or three reads
// gives the same two events.
void TestEventStreamParser::everySplitOfTwoEvents()
{
    QFETCH(QByteArray, stream);
    for (int i = 0; i <= stream.size(); ++i) {
        // With `j == i` the middle read is empty, so every cut into two is tried. The second cut
        // moves 7 bytes at a time, which samples the cuts into three.
        for (int j = i; j <= stream.size(); j += 7) {
            const QStringList events = readAll({stream.left(i), stream.mid(i, j - i), stream.mid(j)});
            if (events != QStringList{kOneJson, kOneJson})
                QFAIL(qPrintable(QString("cut at %1 and %2: %3").arg(i).arg(j).arg(events.join(" | "))));
        }
    }
}

void TestEventStreamParser::resetForgetsPartialEvent()
{
    EventStreamParser parser;
    QVERIFY(parser.feed("data: {\"a\":").isEmpty());
    // Without this the held bytes would run straight into `kOne`, giving the value `{"a":data:
    // {...}`, which is no JSON, and no event would come out.
    parser.reset();
    const QList<QJsonObject> events = parser.feed(kOne);
    // QCOMPARE leaves the test on a mismatch, so `first()` is not reached with an empty list.
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().value("CameraID").toInt(), 5);
}

void TestEventStreamParser::lastEventId_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<bool>("resetBetween");   // a reconnect between the chunks
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<int>("events");

    QTest::newRow("no ids") << QList<QByteArray>{kOne, kOne} << false << QByteArray() << 2;
    QTest::newRow("the last of several")
        << QList<QByteArray>{"id: 41\n" + kOne, "id: 42\n" + kOne} << false << QByteArray("42") << 2;
    QTest::newRow("kept by a later event without id")
        << QList<QByteArray>{"id: 41\n" + kOne, kOne} << false << QByteArray("41") << 2;
    // Only one event is delivered, but the blank line still makes 43 the last id.
    QTest::newRow("an event without data sets it")
        << QList<QByteArray>{"id: 41\n" + kOne, "id: 43\n\n"} << false << QByteArray("43") << 1;
    // A line without a colon is a field name with an empty value.
    QTest::newRow("an empty id clears it")
        << QList<QByteArray>{"id: 41\n" + kOne, "id\n" + kOne} << false << QByteArray() << 2;
    // The length 8 is given because the constructor would otherwise stop at the NUL: `id: ` is 4
    // bytes, then `4`, NUL, `2` and LF. The literal is split since `\02` would be a single octal
    // escape. The event carrying the bad id is still delivered.
    QTest::newRow("an id holding NUL is ignored")
        << QList<QByteArray>{"id: 41\n" + kOne, QByteArray("id: 4\0" "2\n", 8) + kOne} << false
        << QByteArray("41") << 2;
    QTest::newRow("only after the event's end")
        << QList<QByteArray>{"id: 41\n" + kOne, "id: 42\ndata: {\"a\":1}\n"} << false << QByteArray("41") << 1;
    QTest::newRow("outlives a reconnect")
        << QList<QByteArray>{"id: 41\n" + kOne, kOne} << true << QByteArray("41") << 2;
    // The first chunk delivers one event and leaves 42 pending. Had the reset kept it, the blank
    // line of the second chunk would make it the last id.
    QTest::newRow("an unfinished event's id does not count after a reconnect")
        << QList<QByteArray>{"id: 41\n" + kOne + "id: 42\ndata: {", kOne} << true << QByteArray("41") << 2;
    QTest::newRow("CRLF lines, no space after the colon")
        << QList<QByteArray>{"id:a-7\r\ndata: {\"a\":1}\r\n\r\n"} << false << QByteArray("a-7") << 1;
}

void TestEventStreamParser::lastEventId()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(bool, resetBetween);
    QFETCH(QByteArray, id);
    QFETCH(int, events);
    EventStreamParser parser;
    int received = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        // The first chunk goes to a fresh parser, so a reset comes only between chunks.
        if (i > 0 && resetBetween)
            parser.reset();
        received += parser.feed(chunks.at(i)).size();
    }
    QCOMPARE(received, events);
    QCOMPARE(parser.lastEventId(), id);
}

void TestEventStreamParser::oversizeEventIsDroppedUpToBlankLine_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("oversize");

    const int limit = EventStreamParser::defaultMaxEventBytes;
    // A data value of `size` bytes that is one JSON object.
    const auto object = [](int size) { return "{\"p\":\"" + QByteArray(size - 8, 'x') + "\"}"; };
    // The limit applies to the value alone: this line is `limit + 6` bytes long with its `data: `
    // and must still pass.
    const QByteArray atLimit = "data: " + object(limit) + "\n\n";
    const QByteArray overLimit = "data: " + object(limit + 1) + "\n\n";
    QByteArray manyLines;
    // 40 lines of 32 KiB make 1,310,720 bytes of value. The row using them needs the limit to stay
    // below that sum.
    for (int i = 0; i < 40; ++i)
        manyLines += "data: " + QByteArray(32 * 1024, 'y') + "\n";
    const QByteArray endless = "data: " + QByteArray(3 * limit, 'z');
    const QString atLimitJson = QString::fromUtf8(object(limit));

    for (int chunk : {1, 4093, 1 << 20}) {
        const QByteArray tag = "in pieces of " + QByteArray::number(chunk) + ": ";
        if (chunk > 1) {
            QTest::newRow(tag + "event of the limit's size")
                << atLimit + kOne << chunk << QStringList{atLimitJson, kOneJson} << 0;
        }
        QTest::newRow(tag + "event one byte above the limit")
            << overLimit + kOne << chunk << QStringList{kOneJson} << 1;
        QTest::newRow(tag + "line without an end, then a blank line")
            << endless + "\n\n" + kOne << chunk << QStringList{kOneJson} << 1;
        // The CRLF ends only the long line, so the first `kOne` is still part of the dropped event
        // and its blank line closes it. Only the second `kOne` comes out; an LF mistaken for a
        // blank line would let both through.
        QTest::newRow(tag + "line cut just before its end (CRLF)")
            << "data: " + QByteArray(limit + 59, 'z') + "\r\n" + kOne + "\r\n" + kOne << chunk
            << QStringList{kOneJson} << 1;
        // `data: {}` would be a valid event by itself; it must vanish with the lines before it.
        QTest::newRow(tag + "many data lines, no blank line until later")
            << kOne + manyLines + "data: {}\n\n" + kOne << chunk << QStringList{kOneJson, kOneJson} << 1;
        // Neither block carries data, yet each counts as oversize, hence 2.
        QTest::newRow(tag + "long comment and other field are no event")
            << ":" + QByteArray(2 * limit, 'c') + "\n\nevent: " + QByteArray(2 * limit, 'e') + "\n\n" + kOne << chunk
            << QStringList{kOneJson} << 2;
    }
}

// An event above the limit is dropped with everything up to the next blank
// line; the events after it come through, and what the parser holds stays
// bounded whatever the reads look like.
void TestEventStreamParser::oversizeEventIsDroppedUpToBlankLine()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, chunk);
    QFETCH(QStringList, events);
    QFETCH(int, oversize);

    EventStreamParser parser;
    QStringList out;
    int mostHeld = 0;
    for (int at = 0; at < stream.size(); at += chunk) {
        for (const QJsonObject& event : parser.feed(stream.mid(at, chunk)))
            out << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        // Sampled after each read, so it shows what is carried over, not a peak inside `feed`.
        mostHeld = qMax(mostHeld, parser.heldBytes());
    }
    QCOMPARE(out.size(), events.size());
    // QVERIFY prints only the expression on failure, where QCOMPARE would print the differing
    // strings, which can be as long as the limit.
    QVERIFY(out == events);
    QCOMPARE(parser.oversizeCount(), oversize);
    // In pieces of 1 the bound is `2 * limit + 65`, which a parser storing the whole `3 * limit`
    // line would exceed.
    QVERIFY2(mostHeld <= 2 * EventStreamParser::defaultMaxEventBytes + chunk + 64, qPrintable(QString::number(mostHeld)));
}

VANTREL_TEST_CORE_MAIN(TestEventStreamParser)
#include "tst_eventstreamparser.moc"
