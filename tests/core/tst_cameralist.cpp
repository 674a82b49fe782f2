/*
 * Checks CameraList on small JSON arrays written out in the tests, with no settings file or portal
 * involved. Lookups and positions share the deliberately uneven list from mixed(), while the
 * ordering, swapping and filtering tests build lists of their own. Results are mostly compared as
 * names or ids, which show both the records chosen and their order. Each test makes its list
 * afresh, so the tests do not depend on the order they run in.
 */
#include "testenv.h"

#include "cameralist.h"

#include <QJsonDocument>

// The account's camera list: lookups by id as the portal sends "CameraID"
// (a number, but also text, fractions or nothing), the stored order, swaps
// and the views the windows ask for.
class TestCameraList : public QObject
{
    Q_OBJECT

private:
    // Text that does not parse gives an empty array, so a typing error in a literal shows up as an
    // empty list and not as a parse error.
    static QJsonArray array(const QByteArray& json) { return QJsonDocument::fromJson(json).array(); }

    // One list of every shape of record the lookups meet.
    static CameraList mixed()
    {
        // The expected positions in lookups and positions count from 0 in this array, with the
        // bare 7 at position 7. A record inserted in the middle shifts the ones after it and the
        // rows that name them.
        return array(R"([
            {"CameraID": 1, "Name": "Вход"},
            {"CameraID": "2", "Name": "id as text"},
            {"CameraID": 3, "Name": "Склад"},
            {"CameraID": 3, "Name": "Склад, second record"},
            {"CameraID": 4.5, "Name": "fraction"},
            {"CameraID": 6.0, "Name": "whole double"},
            {"Name": "no id"},
            7,
            {"CameraID": 8}
        ])");
    }

    // A record without a name adds an empty string, so the result has as many entries as the list
    // and positions still match.
    static QStringList names(const CameraList& list)
    {
        QStringList out;
        for (int i = 0; i < list.size(); ++i)
            out << list.at(i).value("Name").toString();
        return out;
    }

private slots:
    void lookups_data()
    {
        QTest::addColumn<int>("id");
        // The first position holding the id, or -1 when there is none; "indexes" lists every such
        // position, and "after" names the record that follows the first one.
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("indexes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("after");

        QTest::newRow("first") << 1 << 0 << QList<int>{0} << "Вход" << "id as text";
        QTest::newRow("duplicate id: the first record") << 3 << 2 << QList<int>{2, 3} << "Склад" << "Склад, second record";
        // 6.0 is a whole number and reads as id 6, while 4.5 is not rounded to 4 and reads as 0.
        QTest::newRow("whole double") << 6 << 5 << QList<int>{5} << "whole double" << "no id";
        // The name is empty because this record has none. It sits at position 8, the end of the
        // list, so the next one is position 0.
        QTest::newRow("last: after it the first") << 8 << 8 << QList<int>{8} << "" << "Вход";
        // Text, fractions, a record without the member and an element that
        // is no object all read as camera 0: the first of them is found.
        QTest::newRow("camera 0") << 0 << 1 << QList<int>{1, 4, 6, 7} << "id as text" << "Склад";
        // The record with "2" exists at position 1, but its text is not converted to a number, so
        // id 2 is not found.
        QTest::newRow("id only as text") << 2 << -1 << QList<int>() << "" << "";
        QTest::newRow("id only as fraction") << 4 << -1 << QList<int>() << "" << "";
        QTest::newRow("missing") << 99 << -1 << QList<int>() << "" << "";
        QTest::newRow("negative") << -1 << -1 << QList<int>() << "" << "";
    }

    void lookups()
    {
        QFETCH(int, id);
        QFETCH(int, index);
        QFETCH(QList<int>, indexes);
        QFETCH(QString, name);
        QFETCH(QString, after);
        const CameraList list = mixed();

        QCOMPARE(list.indexOf(id), index);
        QCOMPARE(list.indexesOf(id), indexes);
        QCOMPARE(list.contains(id), index >= 0);
        // An id that is not found gives an empty object, and a duplicate id gives the record at
        // its first position.
        QCOMPARE(list.find(id), index >= 0 ? list.records().at(index).toObject() : QJsonObject());
        QCOMPARE(list.name(id), name);
        QCOMPARE(list.after(id).value("Name").toString(), after);
        // An empty name could also come from a following record without one, so the empty object
        // for a missing id is checked separately.
        QCOMPARE(list.after(id).isEmpty(), index < 0);
        if (index >= 0)
            QCOMPARE(list.idAt(index), id);
    }

    void positions()
    {
        const CameraList list = mixed();
        // The element that is no object is counted too, which keeps list positions equal to array
        // positions.
        QCOMPARE(list.size(), 9);
        QCOMPARE(list.ids(), (QList<int>{1, 0, 3, 3, 0, 6, 0, 0, 8}));
        // Outside the list: nothing, and no position is taken for another.
        QCOMPARE(list.at(-1), QJsonObject());
        QCOMPARE(list.at(9), QJsonObject());
        // 0 is also the id of a record without a readable one, so the result alone does not tell
        // that a position is outside the list.
        QCOMPARE(list.idAt(9), 0);
        // The ids come in the order the positions were asked, and positions outside the list are
        // dropped: 8, 0 and 2 give ids 8, 1 and 3, while -1 and 9 add nothing.
        QCOMPARE(list.idsAt({8, -1, 0, 9, 2}), (QList<int>{8, 1, 3}));

        const CameraList empty;
        QVERIFY(empty.isEmpty());
        // Id 0 matches records that lack an id, but not the absence of records.
        QCOMPARE(empty.indexOf(0), -1);
        QCOMPARE(empty.after(0), QJsonObject());
        QCOMPARE(CameraList::none().size(), 0);
    }

    void storedOrder_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("expected");

        const QByteArray server = R"([{"CameraID": 1, "Name": "a"}, {"CameraID": 2, "Name": "b"},
                                      {"CameraID": 3, "Name": "c"}])";
        // The stored order 3, 1 puts c and a first; b, which the stored list does not know,
        // follows.
        QTest::newRow("stored first, new last") << server << QByteArray(R"([{"CameraID": 3}, {"CameraID": 1}])")
                                                << QStringList{"c", "a", "b"};
        // Stored id 7 has no record in the server's list and leaves no gap; the cameras not stored
        // keep the server's order behind b.
        QTest::newRow("camera gone from the account")
            << server << QByteArray(R"([{"CameraID": 7}, {"CameraID": 2}])") << QStringList{"b", "a", "c"};
        QTest::newRow("stored twice, placed once")
            << server << QByteArray(R"([{"CameraID": 2}, {"CameraID": 2}, {"CameraID": 1}])")
            << QStringList{"b", "a", "c"};
        QTest::newRow("nothing stored") << server << QByteArray("[]") << QStringList{"a", "b", "c"};
        // The fresh record is taken, whatever else the stored one holds.
        QTest::newRow("stored members ignored")
            << server << QByteArray(R"([{"CameraID": 2, "Name": "old"}])") << QStringList{"b", "a", "c"};
        // Both records with id 1 must survive the reordering, though the stored list names that id
        // once.
        QTest::newRow("server lists an id twice")
            << QByteArray(R"([{"CameraID": 1, "Name": "a"}, {"CameraID": 1, "Name": "a2"}, {"CameraID": 2, "Name": "b"}])")
            << QByteArray(R"([{"CameraID": 2}, {"CameraID": 1}])") << QStringList{"b", "a", "a2"};
        // The stored "1" reads as 0 and so matches the record without an id, which moves to the
        // front, while camera 1 counts as not stored.
        QTest::newRow("stored id as text reads as 0")
            << QByteArray(R"([{"CameraID": 1, "Name": "a"}, {"Name": "no id"}])")
            << QByteArray(R"([{"CameraID": "1"}])") << QStringList{"no id", "a"};
        QTest::newRow("no cameras on the server") << QByteArray("[]") << QByteArray(R"([{"CameraID": 1}])")
                                                  << QStringList();
    }

    void storedOrder()
    {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, expected);
        QCOMPARE(names(CameraList::inStoredOrder(array(server), array(stored))), expected);
    }

    void swap_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QList<int>>("expected");
        // The position that the record of "first" has after the swap, or -1 when the list was left
        // unchanged.
        QTest::addColumn<int>("firstNowAt");

        QTest::newRow("neighbours") << QList<int>{1, 2, 3} << 2 << 3 << QList<int>{1, 3, 2} << 2;
        // Id 3 moves from position 2 to position 0, and the position returned is that of the first
        // id asked, not the lower one.
        QTest::newRow("far apart") << QList<int>{1, 2, 3} << 3 << 1 << QList<int>{3, 2, 1} << 0;
        QTest::newRow("with itself") << QList<int>{1, 2, 3} << 2 << 2 << QList<int>{1, 2, 3} << -1;
        QTest::newRow("first missing") << QList<int>{1, 2, 3} << 9 << 2 << QList<int>{1, 2, 3} << -1;
        QTest::newRow("second missing") << QList<int>{1, 2, 3} << 1 << 9 << QList<int>{1, 2, 3} << -1;
        // The last record of each id is the one that moves.
        QTest::newRow("duplicates") << QList<int>{1, 2, 1, 2} << 1 << 2 << QList<int>{1, 2, 2, 1} << 3;
    }

    void swap()
    {
        QFETCH(QList<int>, ids);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QList<int>, expected);
        QFETCH(int, firstNowAt);
        QJsonArray records;
        // The name records the original position, so records with the same id can still be told
        // apart when whole records are compared.
        for (int i = 0; i < ids.size(); ++i)
            records.append(QJsonObject{{"CameraID", ids.at(i)}, {"Name", QString::number(i)}});
        CameraList list(records);
        QCOMPARE(list.swap(first, second), firstNowAt);
        QCOMPARE(list.ids(), expected);
        if (firstNowAt >= 0)
            QCOMPARE(list.idAt(firstNowAt), first);
        else
            QCOMPARE(list.records(), records);
    }

    void views()
    {
        // Camera 1 is an intercom by the number in IsIntercom and camera 3 by its device type.
        // Camera 4 is not one, because its IsIntercom is text.
        const CameraList list = array(R"([
            {"CameraID": 1, "Name": "Калитка", "IsIntercom": 1, "AccountObjectName": "Дом",
             "ParentAccountGroupID": 4, "ParentAccountGroupName": "Жилые"},
            {"CameraID": 2, "Name": "Двор", "AccountGroups": [{"Name": "Дом"}, {"Name": "Улица"}],
             "AccountObjectName": "Склад"},
            {"CameraID": 3, "Name": "Дверь", "Devices": [{"TypeID": 39}], "AccountGroups": [],
             "AccountObjectName": "Дом", "ParentAccountGroupID": 4, "ParentAccountGroupName": "Жильё"},
            {"CameraID": 4, "Name": "Склад", "IsIntercom": "1", "AccountObjectName": "Склад",
             "ParentAccountGroupID": 2, "ParentAccountGroupName": "Склады"}
        ])");

        QCOMPARE(names(list.intercoms()), (QStringList{"Калитка", "Дверь"}));
        QVERIFY(list.hasIntercom());
        // Positions 1 and 3 are cameras 2 and 4, the two that are no intercoms.
        QVERIFY(!CameraList(QJsonArray{list.at(1), list.at(3)}).hasIntercom());

        // Groups win over the object name; an empty group list is no object.
        QCOMPARE(names(list.ofObject("Дом")), (QStringList{"Калитка", "Двор"}));
        // Camera 2 also has this object name, but its groups name other objects, so only camera 4
        // remains.
        QCOMPARE(names(list.ofObject("Склад")), QStringList{"Склад"});
        QCOMPARE(list.ofObject("Нигде").size(), 0);

        QCOMPARE(names(list.ofCategory(4)), (QStringList{"Калитка", "Дверь"}));
        // Category 0 means no filter: the whole list comes back, including camera 2, which has no
        // parent group.
        QCOMPARE(list.ofCategory(0), list);
        QCOMPARE(list.ofCategory(9).size(), 0);
        // Cameras 1 and 3 give category 4 different names, and the later record's name is kept.
        // Camera 2 adds no entry for a category 0.
        QCOMPARE(list.categories(), (QMap<int, QString>{{2, "Склады"}, {4, "Жильё"}}));

        // In list order, whatever the order asked.
        QCOMPARE(list.withIds({4, 1, 9}).ids(), (QList<int>{1, 4}));
    }

    void analyticsModules()
    {
        const QJsonArray modules{QJsonObject{{"algorithm", "Fire"}}};
        CameraList list = array(R"([{"CameraID": 1, "Analytics": {"Enabled": 1, "Modules": []}},
                                    {"CameraID": 2}, {"CameraID": 1}])");

        // Passed in empty and filled by the call with the record's resulting Analytics: Enabled
        // stays 1 from the record, and the empty Modules is replaced by the new array.
        QJsonObject analytics;
        QVERIFY(list.setAnalyticsModules(1, modules, analytics));
        QCOMPARE(analytics, (QJsonObject{{"Enabled", 1}, {"Modules", modules}}));
        QCOMPARE(list.at(0).value("Analytics").toObject(), analytics);
        // Only the first record with the id is changed, unlike swap, which moves the last one.
        QCOMPARE(list.at(2), (QJsonObject{{"CameraID", 1}}));

        // Without "Analytics" of its own the record takes what is passed in.
        QVERIFY(list.setAnalyticsModules(2, modules, analytics));
        // Enabled comes from the object the previous call filled, since camera 2 had nothing of
        // its own; the two calls must stay in this order.
        QCOMPARE(list.at(1).value("Analytics").toObject(), (QJsonObject{{"Enabled", 1}, {"Modules", modules}}));

        // An unknown id must return false and leave both the list and the caller's object as they
        // were, so copies with known contents are compared afterwards.
        const CameraList before = list;
        QJsonObject untouched{{"x", 1}};
        QVERIFY(!list.setAnalyticsModules(5, modules, untouched));
        QCOMPARE(list, before);
        QCOMPARE(untouched, (QJsonObject{{"x", 1}}));
    }
};

VANTREL_TEST_CORE_MAIN(TestCameraList)
#include "tst_cameralist.moc"
