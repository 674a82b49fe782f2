// The application settings accessor against the real settings file of a
// private home: values as earlier versions and administrators wrote them
// (numbers and flags as text, JSON as text or bytes), defaults for missing
// and garbled values, and what it writes back.

#include "testenv.h"

#include "appsettings.h"
#include "settingsstore.h"
#include "testsettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QSettings>

// Checks AppSettings in both directions against a settings file in a private home. The reading
// tests put a value into the store through testsettings, bypassing the accessor, and then ask
// AppSettings for it. The writing test goes the other way: it writes through AppSettings, then
// looks at the raw bytes of the file and at what a separate QSettings makes of them. The tests
// share that one file, so cleanup() has to empty it between them for the rows that expect a
// missing key.
class TestAppSettings : public QObject
{
    Q_OBJECT

    static QByteArray fileText()
    {
        // No event loop runs between a test's change and this read, so without the flush the bytes
        // could lack what was just written.
        SettingsStore::flush(); // changes are written once the current event is through
        // The path follows XDG_CONFIG_HOME, which testenv::isolate() has pointed into the
        // temporary home. A file that cannot be opened reads as empty bytes.
        QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantrel/Vantrel.conf");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    // Qt Test calls this after each data row as well as after each plain test function, so a value
    // stored by one row cannot answer for the next.
    void cleanup() { testsettings::clearApp(); }

    void intValue_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: the key is missing
        QTest::addColumn<int>("expected");
        QTest::newRow("missing") << QVariant() << 25;
        QTest::newRow("number") << QVariant(7) << 7;
        QTest::newRow("text") << QVariant("60") << 60;
        // A stored -1 is an ordinary value and does not trigger the default.
        QTest::newRow("negative text") << QVariant("-1") << -1;
        // Text counts only when the whole of it is an integer: "", "12abc" and "1.5" give the
        // default 25, not 0, 12 or 1.
        QTest::newRow("empty text") << QVariant("") << 25;
        QTest::newRow("garbled text") << QVariant("12abc") << 25;
        QTest::newRow("fraction") << QVariant("1.5") << 25;
        QTest::newRow("flag word") << QVariant("true") << 25;
    }
    void intValue()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // An invalid variant must not be stored, because QSettings would then hold the key with an
        // invalid value and the row would no longer test a missing key.
        if (stored.isValid())
            testsettings::setApp("OpenInputTimeout", stored);
        QCOMPARE(AppSettings::intValue("OpenInputTimeout", 25), expected);
    }

    void boolValue_data()
    {
        QTest::addColumn<QVariant>("stored");
        // Rows with a readable value use the opposite of the expected result as default, so
        // falling back to the default cannot pass for reading the value.
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        QTest::newRow("missing, default set") << QVariant() << true << true;
        QTest::newRow("missing, default unset") << QVariant() << false << false;
        QTest::newRow("bool true") << QVariant(true) << false << true;
        QTest::newRow("bool false") << QVariant(false) << true << false;
        QTest::newRow("text true") << QVariant("true") << false << true;
        QTest::newRow("text false") << QVariant("false") << true << false;
        QTest::newRow("text True") << QVariant("True") << false << true;
        QTest::newRow("text 1") << QVariant("1") << false << true;
        QTest::newRow("text 0") << QVariant("0") << true << false;
        // Numeric text other than 0 counts as true, so "2" gives true even with the default false.
        QTest::newRow("text 2") << QVariant("2") << false << true;
        QTest::newRow("number 0") << QVariant(0) << true << false;
        QTest::newRow("empty text") << QVariant("") << true << true;
        QTest::newRow("garbled text") << QVariant("yes please") << true << true;
        QTest::newRow("garbled text, default unset") << QVariant("yes please") << false << false;
    }
    void boolValue()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        if (stored.isValid())
            testsettings::setApp("MainWindowIsMaximized", stored);
        QCOMPARE(AppSettings::boolValue("MainWindowIsMaximized", defaultValue), expected);
    }

    void text()
    {
        QCOMPARE(AppSettings::text("TlsCaFile"), QString());
        QCOMPARE(AppSettings::text("LastGridButton", "[\"x.png\", 4, 4]"), QString("[\"x.png\", 4, 4]"));
        // In an INI file an unquoted comma separates list items, so this path checks that such
        // text comes back as one string.
        testsettings::setApp("TlsCaFile", "/etc/ssl/ca, local.pem");
        QCOMPARE(AppSettings::text("TlsCaFile", "other"), QString("/etc/ssl/ca, local.pem"));
    }

    void json_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QByteArray>("expected"); // compact JSON; empty: a null document
        QTest::newRow("missing") << QVariant() << QByteArray();
        QTest::newRow("indented text") << QVariant(QString("[\n    {\n        \"CameraID\": 3\n    }\n]\n"))
                                       << QByteArray(R"([{"CameraID":3}])");
        QTest::newRow("bytes") << QVariant(QByteArray(R"({"[1, 1]": {"7": true}})"))
                               << QByteArray(R"({"[1, 1]":{"7":true}})");
        QTest::newRow("non-ASCII text") << QVariant(QString::fromUtf8(R"([{"Name": "Утро"}])"))
                                        << QByteArray(R"([{"Name":"Утро"}])");
        QTest::newRow("empty text") << QVariant(QString("")) << QByteArray();
        // JSON cut short gives a null document; the part before the cut is not salvaged.
        QTest::newRow("garbled text") << QVariant(QString("[{\"CameraID\": 3")) << QByteArray();
    }
    void json()
    {
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, expected);
        if (stored.isValid())
            testsettings::setApp("Cameras", stored);
        const QJsonDocument document = AppSettings::json("Cameras");
        if (expected.isEmpty())
            QVERIFY(document.isNull());
        else
            QCOMPARE(document.toJson(QJsonDocument::Compact), expected);
    }

    // What the accessor writes is on disk when the call returns, in the
    // form readers of the file expect: JSON as indented text (not bytes).
    void writesReachTheFile()
    {
        const QJsonArray pages{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 2}}};
        AppSettings::setJson("CameraScreens", QJsonDocument(pages));
        AppSettings::setValue("CurrentScreenProfilesIndex", 1);
        AppSettings::setValue("MainWindowIsMaximized", false);
        AppSettings::setValue("MainWindowGeometry", QRect(10, 20, 300, 200));
        const QByteArray file = fileText();
        // QJsonObject orders its keys, so GridIndex comes first although ScreenIndex was given
        // first. The bracket right after the opening quote shows plain text, since QSettings would
        // put @ByteArray( there for bytes.
        QVERIFY2(file.contains("CameraScreens=\"[\\n    {\\n        \\\"GridIndex\\\": 2,"), file.constData());
        // The line break is part of the match, so that a value such as 10 would not pass for 1.
        QVERIFY2(file.contains("CurrentScreenProfilesIndex=1\n"), file.constData());
        QVERIFY2(file.contains("MainWindowIsMaximized=false\n"), file.constData());
        QVERIFY2(file.contains("MainWindowGeometry=@Rect(10 20 300 200)\n"), file.constData());

        QSettings reader(APP_ORGANIZATION_NAME, APP_NAME);
        // The type is checked on its own because toString() would turn a byte array into the same
        // text.
        QCOMPARE(reader.value("CameraScreens").userType(), int(QMetaType::QString));
        QCOMPARE(reader.value("CameraScreens").toString(),
                 QString::fromUtf8(QJsonDocument(pages).toJson(QJsonDocument::Indented)));
        QCOMPARE(AppSettings::value("MainWindowGeometry").toRect(), QRect(10, 20, 300, 200));

        AppSettings::remove("CurrentScreenProfilesIndex");
        QVERIFY(!fileText().contains("CurrentScreenProfilesIndex"));
        // The default -1 differs from the 1 stored earlier, so getting it shows that the key is
        // really gone.
        QCOMPARE(AppSettings::intValue("CurrentScreenProfilesIndex", -1), -1);
    }
};

VANTREL_TEST_CORE_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
