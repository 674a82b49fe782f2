// Pure helpers of the player's actions and analytics: snapshot names, event
// texts, zone geometry, camera menu order, feed bodies, the saved module list
// and the shared analytics state.

#include "testenv.h"

#include "cameralist.h"
#include "playeractionlogic.h"
#include "playeranalyticslogic.h"

#include <QJsonDocument>

using namespace PlayerActionLogic;
using namespace PlayerAnalyticsLogic;

namespace {
// Text that does not parse, or whose top level is not an object, gives an empty object without an
// error, so a typo in a literal shows up as an empty input.
QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}
// Like obj(), but for a list at the top level: broken text or an object gives an empty array.
QJsonArray arr(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}
} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus "_data". QFETCH reads the
// columns by name and type, so a renamed or retyped column must be changed in both slots.
class TestPlayerActionLogic : public QObject
{
    Q_OBJECT
private slots:
    // The expected prefix ends with the space that separates the name from the time. A name with
    // nothing usable in it, such as "..", therefore leaves that space alone.
    void snapshotName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("plain") << "Вход 1" << "Вход 1 ";
        QTest::newRow("slashes") << "a/b\\c" << "abc ";
        // Losing the slashes gives "....etcx", and the leading dots must go too, which leaves
        // "etcx".
        QTest::newRow("parent folder") << "../../etc/x" << "etcx ";
        QTest::newRow("dots only") << ".." << " ";
        QTest::newRow("reserved and control") << "a:b*c?\"d<e>f|g\th\ni" << "abcdefghi ";
        QTest::newRow("hidden") << ".secret" << "secret ";
        QTest::newRow("empty") << "" << " ";
    }
    void snapshotName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expectedPrefix);
        // A fixed time with one-digit parts, so the zero padding shows: day 04, time 05.06.07.
        const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
        const QString file = snapshotFileName(name, now);
        QVERIFY2(file.startsWith(expectedPrefix), qPrintable(file));
        // The time is written with dots because a colon is not allowed in Windows file names. The
        // month comes from the same Qt formatting, so its spelling is not fixed here.
        QVERIFY(file.endsWith(now.toString("dd MMM yyyy HH.mm.ss") + ".png"));
        QVERIFY(!file.contains('/'));
        QVERIFY(!file.contains('\\'));
        QVERIFY(!file.startsWith('.'));
    }

    void cameraNameLookup()
    {
        const QJsonArray cameras = arr(R"([{"CameraID":1,"Name":"A"},{"CameraID":2,"Name":"B"},{"CameraID":2,"Name":"C"}])");
        // Camera 2 is listed twice and the first entry wins. The unknown id 9 below gives an empty
        // name.
        QCOMPARE(CameraList(cameras).name(2), QString("B"));
        QCOMPARE(CameraList(cameras).name(9), QString(""));
    }

    void customEvent_data()
    {
        // The offset is in seconds east of UTC: 10800 is three hours, so 03:04:05 reads 06:04:05,
        // while -18000 goes back five hours, past midnight into 1 January.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("shown");
        // 2026-01-02 03:04:05 UTC on portals east and west of UTC: the
        // portal's reading, whatever the machine's zone (the test runs in
        // zones far from both).
        QTest::newRow("UTC") << 0 << "03:04:05 02.01.2026";
        QTest::newRow("UTC+3") << 10800 << "06:04:05 02.01.2026";
        QTest::newRow("UTC+14: the next day") << 50400 << "17:04:05 02.01.2026";
        QTest::newRow("UTC-5: the day before") << -18000 << "22:04:05 01.01.2026";
    }

    void customEvent()
    {
        QFETCH(int, offset);
        QFETCH(QString, shown);
        const qint64 t = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC).toSecsSinceEpoch();
        // The portal time may carry a fraction of a second; the extra 0.4 must not change the
        // second shown.
        QJsonObject e{{"Name", "Дверь"}, {"Time", double(t) + 0.4}};
        QCOMPARE(customEventText(e, offset), "Дверь " + shown);
        // A name that is not text is still shown: a number as its digits, a list as compact JSON.
        e["Name"] = 42;
        QCOMPARE(customEventText(e, offset), "42 " + shown);
        e["Name"] = QJsonArray{1, "x"};
        QCOMPARE(customEventText(e, offset), "[1,\"x\"] " + shown);
    }

    void onlineEvents()
    {
        const QJsonObject a{{"CreationDate", "2026-01-01 10:00:00"}, {"EventSubjectName", "Движение"}};
        const QJsonObject b{{"CreationDate", "2026-01-01 10:00:05"}, {"EventSubjectName", "Тревога"},
                            {"Comment", "<b>этаж 2</b>"}};
        // Starting from an empty text must not leave a blank first line.
        QString text = appendOnlineEvent(QString(), a, 200);
        QCOMPARE(text, QString("2026-01-01 10:00:00 Движение"));
        // The comment goes on a line of its own with its markup characters kept as they are.
        text = appendOnlineEvent(text, b, 200);
        QCOMPARE(text, QString("2026-01-01 10:00:00 Движение\n2026-01-01 10:00:05 Тревога\n<b>этаж 2</b>"));
        // Room for two lines: one line is dropped per call, never more.
        text = appendOnlineEvent(text, b, 40);
        // Three lines plus the two of the new event make five. One is dropped from the top, the
        // line of the first event, so four stay although there is room for two.
        QCOMPARE(text.split('\n').size(), 4);
        QVERIFY(text.startsWith("2026-01-01 10:00:05 Тревога"));
    }

    void zone_data()
    {
        QTest::addColumn<QString>("param");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QVector<QPoint>>("points");
        // Zone coordinates are percentages of the picture size: 10 % of 640 is 64 and 20 % of 360
        // is 72.
        QTest::newRow("square") << R"({"Zone":[[10,20],[50,20],[50,80],[10,80]]})" << QSize(640, 360)
                                << QVector<QPoint>{{64, 72}, {320, 72}, {320, 288}, {64, 288}};
        // 33.3 % of 50 is 16.65, which rounding would turn into 17.
        QTest::newRow("fractions truncated") << R"({"Zone":[[33.3,33.3]]})" << QSize(100, 50)
                                             << QVector<QPoint>{{33, 16}};
        // A bad entry keeps its place in the polygon: "x" gives 0, the missing second number gives
        // 0, and the 7, not a pair at all, gives the point (0, 0).
        QTest::newRow("bad coordinates count as 0") << R"({"Zone":[["x",50],[50],7]})" << QSize(100, 100)
                                                    << QVector<QPoint>{{0, 50}, {50, 0}, {0, 0}};
        QTest::newRow("no zone") << R"({"Other":1})" << QSize(100, 100) << QVector<QPoint>{};
        QTest::newRow("zone not an array") << R"({"Zone":"1,2"})" << QSize(100, 100) << QVector<QPoint>{};
        // Results are clamped to a million either way; converting a double outside the range of
        // int is undefined behaviour in C++.
        QTest::newRow("huge") << R"({"Zone":[[1e300,-1e300]]})" << QSize(100, 100)
                              << QVector<QPoint>{{1000000, -1000000}};
    }
    void zone()
    {
        QFETCH(QString, param);
        QFETCH(QSize, size);
        QFETCH(QVector<QPoint>, points);
        QCOMPARE(zonePoints(QJsonDocument::fromJson(param.toUtf8()).object(), size), points);
    }

    void menuOrder()
    {
        const QJsonArray cameras = arr(R"([{"Name":"b"},{"Name":"a"},{"Name":"B"},{"Name":"a"},{"Name":"a"}])");
        QStringList lengthened;
        // The second member of a returned pair is the camera's position in the list, which still
        // identifies it when names are equal.
        const auto sorted = sortedByName(cameras, {0, 1, 2, 3, 4}, &lengthened);
        QList<int> order;
        for (const auto& p : sorted)
            order.append(p.second);
        // Case-sensitive code-unit order; equal names in list order.
        QCOMPARE(order, (QList<int>{2, 1, 3, 4, 0}));
        // Repeated names are told apart by trailing spaces: the first "a" stays as it is, the
        // second gets one space, the third two.
        QCOMPARE(lengthened, (QStringList{"a ", "a  "}));
        // A single ampersand in a Qt menu text marks the shortcut letter and is not shown; a
        // doubled one shows as one.
        QCOMPARE(menuText("R&D"), QString("R&&D"));
    }

    // --- analytics -------------------------------------------------------------
    void feed_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("firstKey");
        QTest::newRow("object") << R"({"FireDetectionEvent":{},"PTS":1})" << 1 << "FireDetectionEvent";
        QTest::newRow("array") << R"([{"In":1},{"Out":2}])" << 2 << "In";
        // The blank in front is enough for the body to give no records, although the JSON after it
        // is valid.
        QTest::newRow("blank before object") << R"( {"In":1})" << 0 << "";
        // A broken object still counts as one record, an empty one, whereas a broken array below
        // gives none.
        QTest::newRow("broken object") << R"({"In":)" << 1 << "";
        QTest::newRow("broken array") << R"([{"In":1})" << 0 << "";
        // A reply naming a key twice gives what a broken one gives.
        QTest::newRow("object with a repeated key") << R"({"In":[1],"In":2})" << 1 << "";
        QTest::newRow("array with a repeated key") << R"([{"In":1},{"Out":{},"Out":2}])" << 0 << "";
        // The 3 becomes an empty record rather than being skipped, so the count stays 2 and the
        // first record has no key.
        QTest::newRow("non-object element") << R"([3,{"In":1}])" << 2 << "";
        QTest::newRow("empty") << "" << 0 << "";
    }
    void feed()
    {
        QFETCH(QString, body);
        QFETCH(int, count);
        QFETCH(QString, firstKey);
        const QList<QJsonObject> records = feedRecords(body);
        QCOMPARE(records.size(), count);
        // first() must not be called on an empty list. QJsonObject returns its keys sorted, and
        // value(0) gives an empty string for a record without keys.
        if (count)
            QCOMPARE(records.first().keys().value(0), firstKey);
    }

    void feedStart()
    {
        // The feed is wanted for a non-empty module list with the first flag false and the second
        // true; the lines after it break one condition at a time.
        const QJsonObject withModules = obj(R"({"Modules":[{"algorithm":"FireDetection"}]})");
        QVERIFY(feedWanted(withModules, false, true));
        QVERIFY(!feedWanted(withModules, true, true));
        QVERIFY(!feedWanted(withModules, false, false));
        QVERIFY(!feedWanted(obj(R"({"Modules":[]})"), false, true));
        QVERIFY(!feedWanted(QJsonObject(), false, true));
    }

    void readOnly_data()
    {
        QTest::addColumn<QString>("analytics");
        QTest::addColumn<bool>("ro");
        QTest::newRow("true") << R"({"RO":true})" << true;
        QTest::newRow("1") << R"({"RO":1})" << true;
        QTest::newRow("false") << R"({"RO":false})" << false;
        QTest::newRow("0") << R"({"RO":0})" << false;
        QTest::newRow("missing") << R"({})" << false;
        // Text does not count as a number here, so "1" is not read-only although the number 1 is.
        QTest::newRow("text") << R"({"RO":"1"})" << false;
        QTest::newRow("fraction") << R"({"RO":0.5})" << false;
    }
    void readOnly()
    {
        QFETCH(QString, analytics);
        QFETCH(bool, ro);
        QCOMPARE(isReadOnly(QJsonDocument::fromJson(analytics.toUtf8()).object()), ro);
    }

    void settingsText()
    {
        QCOMPARE(moduleSettingsText(QJsonObject()), QString(""));
        QCOMPARE(moduleSettingsText(obj(R"({"algorithm":"x"})")), QString(""));
        // Settings of the wrong type give an empty object, while missing settings give an empty
        // text.
        QCOMPARE(moduleSettingsText(obj(R"({"Settings":5})")), QString("{}"));
        QCOMPARE(moduleSettingsText(obj(R"({"Settings":{"a":1}})")), QString(R"({"a":1})"));
    }

    // The checked rows in row order and nothing else.
    void savedModules()
    {
        QList<ModuleRow> rows;
        rows << ModuleRow{"Plate", false, ""} << ModuleRow{"Fire", true, R"({"t":2})"}
             << ModuleRow{"Face", true, "not json"};
        // Keys are written in sorted order, and a capital S sorts before a small a. The unreadable
        // text of the "Face" row is saved as an empty object, the case the next test guards
        // against.
        QCOMPARE(QString::fromUtf8(QJsonDocument(moduleList(rows)).toJson(QJsonDocument::Compact)),
                 QString(R"([{"Settings":{"t":2},"algorithm":"Fire"},{"Settings":{},"algorithm":"Face"}])"));
        QVERIFY(moduleList({}).isEmpty());
        QVERIFY(moduleList({ModuleRow{"Fire", false, R"({"t":2})"}}).isEmpty());
    }

    // A checked row whose settings text is not a JSON object would reach the
    // portal as an empty object: it is named, so the list is not saved.
    void unreadableSettings_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("object") << QString("{\"Name\":\"Сыр \\\"Р\\\" \\\\ 1\"}") << true << false;
        QTest::newRow("empty: no settings") << "" << true << false;
        QTest::newRow("quote left unescaped") << QString("{\"Name\":\"Сыр \"Р\"\"}") << true << true;
        QTest::newRow("cut short") << QString("{\"Zones\":[{\"ID\":3") << true << true;
        QTest::newRow("array") << "[1]" << true << true;
        QTest::newRow("unchecked row: not saved anyway") << "not json" << false << false;
    }
    void unreadableSettings()
    {
        QFETCH(QString, settings);
        QFETCH(bool, checked);
        QFETCH(bool, unreadable);
        // The first row is readable in each case, so it must not be named along with the second.
        const QList<ModuleRow> rows{ModuleRow{"Fire", true, "{}"}, ModuleRow{"Shelf", checked, settings}};
        QCOMPARE(unreadableRows(rows), unreadable ? QStringList{"Shelf"} : QStringList());
    }

    void vaStateRoundTrip()
    {
        QJsonObject state;
        CrossingValues c;
        // Larger than a 32-bit integer can hold, yet exact in the double that JSON numbers are
        // stored as.
        c.in = 5000000000LL;
        c.out = 7;
        c.lines = {{0.1, 0.2, 0.3, 0.4}, {0.5, 0.6}};
        writeCrossing(state, c);
        // Both kinds of values go into the same state object under different keys, so neither
        // write may disturb the other.
        writeQueue(state, 45.5, 2.5, 3, {{0.1, 0.2}, {0.3}});
        QCOMPARE(state.value("In").toDouble(), 5000000000.0);
        // The second line was given two numbers; it is filled up with zeros to four when written,
        // so readers find complete lines.
        QCOMPARE(state.value("CrossingLine.DetectionLines").toArray().at(1).toArray().size(), 4);

        CrossingValues rc;
        QVERIFY(readCrossing(state, rc));
        QCOMPARE(rc.in, 5000000000LL);
        QCOMPARE(rc.out, 7LL);
        QCOMPARE(rc.lines.size(), size_t(2));
        QCOMPARE(rc.lines[1], (std::vector<double>{0.5, 0.6, 0, 0}));

        QueueValues q;
        QVERIFY(readQueue(state, q));
        QCOMPARE(q.percentage, 0);   // 45.5 is not a whole number
        QCOMPARE(q.peopleCounter, 3);
        QCOMPARE(q.avgPeopleCounter, 2.5);
        QCOMPARE(q.area[1], (std::vector<double>{0.3, 0}));

        state["Queue.Percentage"] = 45;
        QVERIFY(readQueue(state, q));
        QCOMPARE(q.percentage, 45);
    }

    void vaStatePartial()
    {
        CrossingValues c;
        // One of the crossing values is enough for a successful read: the missing one is 0, and
        // 3.9 is cut to 3.
        QVERIFY(readCrossing(obj(R"({"Out":3.9})"), c));
        QCOMPARE(c.in, 0LL);
        QCOMPARE(c.out, 3LL);
        QVERIFY(c.lines.empty());
        // Keys of other analytics in the shared state do not make it a crossing state.
        QVERIFY(!readCrossing(obj(R"({"ZoneActivity.Percentage":4,"CameraID":2})"), c));
        QueueValues q;
        // Unlike the crossing, a queue is not recognised by its people counter alone.
        QVERIFY(!readQueue(obj(R"({"Queue.PeopleCounter":4})"), q));
    }
};

VANTREL_TEST_CORE_MAIN(TestPlayerActionLogic)
#include "tst_playeractionlogic.moc"
