// The settings keys header against the real settings files of a private
// home: what its handles write is, byte for byte, what earlier versions wrote
// under the same names (operators' files keep working), what they read back
// from files those versions wrote, and that no key is named twice in a store
// by mistake.

#include "testenv.h"

#include "settingkeys.h"
#include "settingsstore.h"
#include "testsettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRect>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <functional>

using Writer = std::function<void()>;
// QTest::addColumn and QFETCH carry column values through Qt's metatype system, which does not
// know std::function by itself. The declaration lets a data row hold the very call it tests, so
// one test body can serve handles of different types.
Q_DECLARE_METATYPE(Writer)
using Reader = std::function<QVariant()>;
Q_DECLARE_METATYPE(Reader)

const char* const lightStreamsJson = "{\"[1, 1]\":{\"7\":true}}";

// Most tests here are table driven: a _data function fills rows with closures over the handles,
// and the function of the same name runs them once per row. The settings files on disk and the
// stores held in memory are shared by all rows, so each row relies on cleanup() having emptied
// both. Checks go round the handles where they can, through the file's bytes, through testsettings
// or through the former way of reading and writing, so that a handle's reading and writing cannot
// be wrong together unnoticed.
class TestSettingKeys : public QObject
{
    Q_OBJECT

    static QByteArray fileText(const QString& store)
    {
        SettingsStore::flush(); // changes are written once the current event is through
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Any store name but "app" means the client file here, so a misspelt name in a row reads
        // that file and gives no error.
        QFile file(store == "app" ? home + "/Vantrel/Vantrel.conf" : home + "/Vantrel.conf");
        // A file that cannot be opened, for instance because nothing was written to that store
        // yet, counts as empty text. The checks that a key is absent from a file rely on this.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QVERIFY and QCOMPARE leave only the function they stand in, so after a failure here the row
    // is marked as failed but the caller still runs on. They also need a function that returns
    // void. QFile creates the file but not its folder, which must exist already.
    static void writeFile(const QString& name, const QByteArray& text)
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), qint64(text.size()));
        // Closing pushes the buffered bytes out to the file. It has to come before the reopening,
        // or the store could load a file that is still empty.
        file.close();
        SettingsStore::reopen();
    }

    // Reads a key without its handle, so the type and value a handle left behind are seen as
    // stored and not as the handle would convert them.
    static QVariant raw(const QString& store, const QString& key)
    {
        return store == "app" ? testsettings::app(key) : testsettings::client(key);
    }

private slots:
    // Qt Test calls this after each test function and after each row of a table, also when the row
    // failed. The files are emptied first and the store reopened last; in the other order it could
    // load the old row's values again.
    void cleanup()
    {
        testsettings::clearAll();
        // The store named after the application is cleared apart from the others, for the row
        // marked "appname". The temporary QSettings writes its change out when it is destroyed at
        // the end of this statement, so the file is empty before the reopening below.
        QSettings(QCoreApplication::applicationName(), QString()).clear();
        SettingsStore::reopen();
    }

    // Each handle writes the name and the form an earlier version wrote.
    void writesTheStoredForm_data()
    {
        // The rows must stream their values in the order of these columns and with exactly these
        // types; a QString column does not take a QByteArray. QFETCH later finds them by name, so
        // renaming a column means renaming its variable in the test.
        QTest::addColumn<Writer>("write");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");   // the value as QSettings reads it back (type included)
        QTest::addColumn<QByteArray>("line");   // the line in the file; empty: not checked

        // QJsonObject keeps its members sorted by name, whatever the order given here. That is why
        // the line expected for CameraScreens has GridIndex first, although ScreenIndex is listed
        // first. That expected line also stops in the middle of the value: it is searched for in
        // the file, so a beginning is enough.
        const QJsonArray pages{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 2}}};
        const QString pagesText = testsettings::jsonText(pages);
        const QJsonArray detectors{QJsonObject{{"CameraID", 7}, {"Line1.A.x", 10}}};

        // Formerly read and written under tr().
        QTest::newRow("MainWindowIsMaximized, bool")
            << Writer([] { settingkeys::mainWindowIsMaximized.set(false); }) << "app" << "MainWindowIsMaximized"
            << QVariant(false) << QByteArray("MainWindowIsMaximized=false\n");
        QTest::newRow("MainWindowGeometry, rectangle")
            << Writer([] { settingkeys::mainWindowGeometry.set(QRect(10, 20, 300, 200)); }) << "app"
            << "MainWindowGeometry" << QVariant(QRect(10, 20, 300, 200))
            << QByteArray("MainWindowGeometry=@Rect(10 20 300 200)\n");
        // The INI format writes bytes that are not printable as hexadecimal escapes without
        // padding, so the byte 0x01 appears as \x1 and not as \x01.
        QTest::newRow("previewWindowGeometry, bytes")
            << Writer([] { settingkeys::previewWindowGeometry.set(QByteArray("\x01\xd9\xd0\xcb", 4)); }) << "app"
            << "previewWindowGeometry" << QVariant(QByteArray("\x01\xd9\xd0\xcb", 4))
            << QByteArray("previewWindowGeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n");
        QTest::newRow("OpenInputTimeout, int")
            << Writer([] { settingkeys::openInputTimeout.set(5); }) << "app" << "OpenInputTimeout" << QVariant(5)
            << QByteArray("OpenInputTimeout=5\n");
        QTest::newRow("DemoModeTimeout, int")
            << Writer([] { settingkeys::demoModeTimeout.set(90); }) << "app" << "DemoModeTimeout" << QVariant(90)
            << QByteArray("DemoModeTimeout=90\n");
        QTest::newRow("ShowCameraNamesInFullscreen, flag as a number")
            << Writer([] { settingkeys::showCameraNamesInFullscreen.set(true); }) << "app"
            << "ShowCameraNamesInFullscreen" << QVariant(1) << QByteArray("ShowCameraNamesInFullscreen=1\n");

        // Client flags: a bool, and the "0"/"1" texts.
        QTest::newRow("use-cat-tree, bool") << Writer([] { settingkeys::useCatTree.set(true); }) << "client"
                                            << "use-cat-tree" << QVariant(true) << QByteArray("use-cat-tree=true\n");
        QTest::newRow("ShowVA, bool") << Writer([] { settingkeys::showVa.set(false); }) << "client" << "ShowVA"
                                      << QVariant(false) << QByteArray("ShowVA=false\n");
        QTest::newRow("FullscreenIsEnabled, text flag")
            << Writer([] { settingkeys::fullscreenIsEnabled.set(true); }) << "client" << "FullscreenIsEnabled"
            << QVariant(QString("1")) << QByteArray("FullscreenIsEnabled=1\n");
        // The handle takes an int, but the stored value is a text: the row expects a QString "1"
        // where the application store's OpenInputTimeout row expects the int 5.
        QTest::newRow("player-type, int") << Writer([] { settingkeys::playerType.set(1); }) << "client"
                                          << "player-type" << QVariant(QString("1")) << QByteArray("player-type=1\n");
        // Client ints go out as their decimal text.
        QTest::newRow("WarningScreenActualTime, int")
            << Writer([] { settingkeys::warningScreenActualTime.set(45); }) << "client" << "WarningScreenActualTime"
            << QVariant(QString("45")) << QByteArray("WarningScreenActualTime=45\n");
        QTest::newRow("WarningScreenIsSound, text flag")
            << Writer([] { settingkeys::warningScreenIsSound.set(false); }) << "client" << "WarningScreenIsSound"
            << QVariant(QString("0")) << QByteArray("WarningScreenIsSound=0\n");

        // Keys built at run time.
        QTest::newRow("CrossingLine.In.<camera>")
            << Writer([] { settingkeys::crossingLineIn(7).set(12); }) << "client" << "CrossingLine.In.7"
            << QVariant(QString("12")) << QByteArray("CrossingLine.In.7=12\n");
        // The minus sign must survive: a negative count is written as it is, not raised to 0.
        QTest::newRow("CrossingLine.Out.<camera>")
            << Writer([] { settingkeys::crossingLineOut(1234).set(-3); }) << "client" << "CrossingLine.Out.1234"
            << QVariant(QString("-3")) << QByteArray("CrossingLine.Out.1234=-3\n");
        // The row has no line to look for, so only the stored text is compared. The closure copies
        // the array, because it runs after this function has returned and its locals are gone.
        QTest::newRow("detector settings of type 1")
            << Writer([detectors] { settingkeys::detectorSettings(1).set(QJsonDocument(detectors)); }) << "app"
            << "CrossingLineDetectorSettings" << QVariant(testsettings::jsonText(detectors)) << QByteArray();

        // JSON: indented text, or bytes where the key always held bytes.
        QTest::newRow("CameraScreens, JSON text")
            << Writer([pages] { settingkeys::cameraScreens.set(QJsonDocument(pages)); }) << "app" << "CameraScreens"
            << QVariant(pagesText) << QByteArray("CameraScreens=\"[\\n    {\\n        \\\"GridIndex\\\": 2,");
        // setBytes() stores the text as given, with no indenting, and the value stays a
        // QByteArray. Hence the @ByteArray( ) wrapper in the file; the quotes around the whole
        // come from the INI format, which quotes values that hold commas or quotes.
        QTest::newRow("LightStreams, JSON bytes")
            << Writer([] { settingkeys::lightStreams.setBytes(lightStreamsJson); }) << "app"
            << "LightStreams" << QVariant(QByteArray(lightStreamsJson))
            << QByteArray("LightStreams=\"@ByteArray({\\\"[1, 1]\\\":{\\\"7\\\":true}})\"");
        // This handle takes a ready text and not a JSON document, so the caller chooses the form
        // of the JSON; here it is the same text as in the CameraScreens row.
        QTest::newRow("WarningScreenCameraIDs, JSON in a client text")
            << Writer([pages] { settingkeys::warningScreenCameraIds.set(testsettings::jsonText(pages)); }) << "client"
            << "WarningScreenCameraIDs" << QVariant(pagesText) << QByteArray();
    }
    void writesTheStoredForm()
    {
        QFETCH(Writer, write);
        QFETCH(QString, store);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QByteArray, line);

        write();
        // The raw value is read before fileText() flushes, so this step sees the change as the
        // store offers it at once, and the next steps see it as the file holds it.
        const QVariant value = raw(store, key);
        // The types are compared on their own because QVariant treats numbers and bools of equal
        // value as equal: QVariant(true) == QVariant(1) holds. Without this check a flag stored as
        // "true" instead of 1 would pass the comparison of values.
        QCOMPARE(value.userType(), stored.userType());
        QCOMPARE(value, stored);
        const QByteArray file = fileText(store);
        if (!line.isEmpty())
            QVERIFY2(file.contains(line), file.constData());
        // Nothing goes to the other store's file.
        QVERIFY(!fileText(store == "app" ? "client" : "app").contains(key.toUtf8()));
    }

    // Files as earlier versions (and administrators) wrote them read back
    // through the handles; a missing key gives the default the program
    // always used there.
    void readsEarlierFiles()
    {
        // Each default has to be read before its key is set, and a fresh store is assumed: a value
        // left by another test would be taken for a wrong default.
        QCOMPARE(settingkeys::mainWindowIsMaximized.get(), true);
        // The value is set as a text and not as a bool, because an INI file keeps no type for it:
        // MainWindowIsMaximized=false comes back from disk as the string "false", which the handle
        // must turn into a bool.
        testsettings::setApp("MainWindowIsMaximized", "false");
        QCOMPARE(settingkeys::mainWindowIsMaximized.get(), false);

        QCOMPARE(settingkeys::demoModeTimeout.get(), 60);
        testsettings::setApp("DemoModeTimeout", "15");
        QCOMPARE(settingkeys::demoModeTimeout.get(), 15);

        QCOMPARE(settingkeys::useCatTree.get(), false);
        testsettings::setClient("use-cat-tree", "true");
        QCOMPARE(settingkeys::useCatTree.get(), true);

        QCOMPARE(settingkeys::warningScreenActualTime.get(), 30);
        testsettings::setClient("WarningScreenActualTime", "45");
        QCOMPARE(settingkeys::warningScreenActualTime.get(), 45);

        // The cast is needed because QCOMPARE wants the same type on both sides, and the count is
        // a 64-bit number.
        QCOMPARE(settingkeys::crossingLineIn(7).get(), qint64(0));
        testsettings::setClient("CrossingLine.In.7", "12");
        QCOMPARE(settingkeys::crossingLineIn(7).get(), qint64(12));
        // The value stored for camera 7 must not show through for camera 8: the number is part of
        // the key, so each camera has its own default.
        QCOMPARE(settingkeys::crossingLineIn(8).get(), qint64(0));

        QCOMPARE(settingkeys::lastGridButton.get(), QString("[\":/images/4x4_3x3.png\", 4, 4, 3, 3]"));
        // With no key stored, a JSON handle gives a null document, which callers can tell from a
        // stored but empty object.
        QVERIFY(settingkeys::lightStreams.get().isNull());
        testsettings::setApp("LightStreams", QByteArray(lightStreamsJson));
        QCOMPARE(settingkeys::lightStreams.get().object().value("[1, 1]").toObject().value("7").toBool(), true);

        // getOr() takes its default from the caller and not from the handle. For the geometry it
        // gives a QVariant, hence toRect(). In the serverScheme lines below, the same default
        // "https" is passed twice and gives way once "http" is stored.
        QCOMPARE(settingkeys::mainWindowGeometry.getOr(QRect(1, 2, 3, 4)).toRect(), QRect(1, 2, 3, 4));
        QCOMPARE(settingkeys::serverScheme.getOr("https"), QString("https"));
        testsettings::setClient("serverScheme", "http");
        QCOMPARE(settingkeys::serverScheme.getOr("https"), QString("http"));
    }

    // Numbers and flags as an operator's file may hold them, read through
    // each kind of typed handle and, beside it, the way the program read the
    // key before the handles were typed (the text read with toInt() and
    // tested at the call). Both give the expected value, except in the rows
    // marked as changed on purpose.
    void readsOperatorsValues_data()
    {
        // The two readers run against the same file: `read` goes through the handle, `before`
        // repeats the former expression. A row thus shows both that the handle is right and that
        // it agrees with what the program did.
        QTest::addColumn<Reader>("read");
        QTest::addColumn<Reader>("before");
        QTest::addColumn<QString>("store"); // "client", "app" or "appname"
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("stored"); // the value in the file; null: no such key
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("changed"); // `before` read another value

        // The literal given for `expected` also fixes its type, which the test compares: 0 makes
        // an int, false a bool and qint64(0) a 64-bit number. Writing 0 in a flag's row would fail
        // even where the handle is right.
        struct Case {
            const char* stored;
            QVariant expected;
            bool changed = false;
        };
        const auto rows = [](const char* kind, const QString& store, const QString& key, const Reader& read,
                             const Reader& before, std::initializer_list<Case> cases) {
            // A null pointer and "" are different cases. QByteArray("") is empty but not null, so
            // the row writes a line with nothing after the equals sign; a null pointer gives a
            // null QByteArray, and no file is written at all. The row names keep them apart too,
            // as `missing` and `""`.
            for (const Case& c : cases) {
                const QString value = c.stored ? QString("\"%1\"").arg(c.stored) : QString("missing");
                QTest::newRow(qPrintable(QString("%1, %2").arg(kind, value)))
                    << read << before << store << key << (c.stored ? QByteArray(c.stored) : QByteArray())
                    << c.expected << c.changed;
            }
        };
        // The readers below capture this lambda by value. They are stored in the table and run
        // after this function has returned, when a reference to it would dangle.
        const auto clientText = [](const QString& key, const char* fallback) {
            return Helper::getSettings(key, QString(fallback));
        };

        // Integers kept as text, formerly text handles read with toInt().
        rows("player-type (int, default 0)", "client", "player-type",
             [] { return QVariant(settingkeys::playerType.get()); },
             [clientText] { return QVariant(clientText("player-type", "0").toInt()); },
             {{nullptr, 0}, {"0", 0}, {"1", 1}, {"2", 2}, {"-1", -1}, {"", 0}, {"true", 0}, {"H.265", 0},
              {"4294967297", 0}});
        // The default of 1000 stands in for a missing key only: an empty or unreadable value gives
        // 0. toInt() takes no exponent, so "1e3" is unreadable here, while the CrossingLine
        // counts, read as a double, make 1000 of it.
        rows("VAServerSendIntervalMs (int, default 1000)", "client", "VAServerSendIntervalMs",
             [] { return QVariant(settingkeys::vaServerSendIntervalMs.get()); },
             [clientText] { return QVariant(clientText("VAServerSendIntervalMs", "1000").toInt()); },
             {{nullptr, 1000}, {"200", 200}, {"", 0}, {"fast", 0}, {"1e3", 0}});
        // Spaces around the number do not matter, and a negative interval comes through as it is:
        // "-5" gives -5, with no lower limit.
        rows("TourInterval (int, default 0)", "client", "TourInterval",
             [] { return QVariant(settingkeys::tourInterval.get()); },
             [clientText] { return QVariant(clientText("TourInterval", "0").trimmed().toInt()); },
             {{nullptr, 0}, {"30", 30}, {"-5", -5}, {" 30 ", 30}, {"half", 0}});
        // An int handle from before: the same but for a number beyond int,
        // which QVariant::toInt cut to its low 32 bits.
        rows("WarningScreenActualTime (int, default 30)", "client", "WarningScreenActualTime",
             [] { return QVariant(settingkeys::warningScreenActualTime.get()); },
             [] {
                 // The number in the last case is 2^32 + 30, so its low 32 bits are 30 and this
                 // reader gives 30. The handle treats it as out of range and gives 0, which is why
                 // that case is marked as changed.
                 return QVariant(QSettings(APP_NAME, "").value("WarningScreenActualTime", 30).toInt());
             },
             {{nullptr, 30}, {"45", 45}, {"", 0}, {"long", 0}, {"4294967326", 0, true}});

        // Client flags, "1"/"0" texts: set by 1 only ...
        rows("FullscreenIsEnabled (flag, 1 sets it)", "client", "FullscreenIsEnabled",
             [] { return QVariant(settingkeys::fullscreenIsEnabled.get()); },
             [clientText] { return QVariant(clientText("FullscreenIsEnabled", "0").toInt() == 1); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"2", false}, {"-1", false},
              {"true", false}, {"01", true}});
        // The default "set" applies to a missing key only. An empty value reads as 0 and so clears
        // the flag, as do "2" and "yes".
        rows("updateUserActivity (flag, 1 sets it, default set)", "client", "updateUserActivity",
             [] { return QVariant(settingkeys::updateUserActivity.get()); },
             [clientText] { return QVariant(clientText("updateUserActivity", "1").toInt() == 1); },
             {{nullptr, true}, {"1", true}, {"0", false}, {"", false}, {"2", false}, {"yes", false}});
        rows("IsLoginServerHidden (flag, 1 sets it)", "client", "IsLoginServerHidden",
             [] { return QVariant(settingkeys::isLoginServerHidden.get()); },
             [clientText] {
                 // The fallback is the empty text and not "0", so a missing key and an empty value
                 // take the same path and both give false.
                 const QString value = clientText("IsLoginServerHidden", "");
                 return QVariant(!value.isEmpty() && value.toInt() == 1);
             },
             {{nullptr, false}, {"1", true}, {"", false}, {"2", false}, {"true", false}});
        rows("AutoLoginIsControlled (flag, 1 sets it)", "client", "AutoLoginIsControlled",
             [] { return QVariant(settingkeys::autoLoginIsControlled.get()); },
             [] { return QVariant(QSettings(APP_NAME, "").value("AutoLoginIsControlled", 0).toInt() == 1); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"2", false}, {"true", false}});
        // ... or by any number but 0.
        rows("adminDebugMode (flag, non-zero sets it)", "client", "adminDebugMode",
             [] { return QVariant(settingkeys::adminDebugMode.get()); },
             [clientText] { return QVariant(clientText("adminDebugMode", "0").toInt() != 0); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"2", true}, {"-1", true},
              {"true", false}, {"on", false}});
        // Compare FullscreenIsEnabled: "2" sets this flag but not that one. The word "true" sets
        // neither, since toInt() makes 0 of it.
        rows("TourSorting (flag, non-zero sets it)", "client", "TourSorting",
             [] { return QVariant(settingkeys::tourSorting.get()); },
             [clientText] { return QVariant(clientText("TourSorting", "0").trimmed().toInt() != 0); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"2", true}, {"true", false}});
        // 4294967297 is 2^32 + 1. The former reader cut it to its low 32 bits, got 1 and took the
        // flag as set; the handle finds no int in it, gets 0 and reads the flag as cleared. The
        // default "set" does not come into it, as the key is there.
        rows("WarningScreenIsSound (flag, non-zero sets it, default set)", "client", "WarningScreenIsSound",
             [] { return QVariant(settingkeys::warningScreenIsSound.get()); },
             [] { return QVariant(QSettings(APP_NAME, "").value("WarningScreenIsSound", 1).toInt() != 0); },
             {{nullptr, true}, {"1", true}, {"0", false}, {"", false}, {"2", true}, {"true", false},
              {"4294967297", false, true}});

        // Application flags, stored as numbers.
        rows("DisableDownloadDialog (app flag, 1 sets it)", "app", "DisableDownloadDialog",
             [] { return QVariant(settingkeys::disableDownloadDialog.get()); },
             [] { return QVariant(AppSettings::intValue("DisableDownloadDialog", 0) == 1); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"2", false}, {"", false}, {"true", false}});
        rows("DownloadMp4Only (app flag, non-zero sets it)", "app", "DownloadMp4Only",
             [] { return QVariant(settingkeys::downloadMp4Only.get()); },
             [] { return QVariant(AppSettings::intValue("DownloadMp4Only", 0) != 0); },
             {{nullptr, false}, {"1", true}, {"0", false}, {"2", true}, {"-1", true}, {"true", false}});
        // The third rule for flags differs from the others at both ends: "5" sets this one, unlike
        // a flag that only 1 sets, and "-1" does not, unlike DownloadMp4Only.
        rows("HideTimer (app flag, above 0 sets it)", "app", "HideTimer",
             [] { return QVariant(settingkeys::hideTimer.get()); },
             [] { return QVariant(AppSettings::intValue("HideTimer", 0) > 0); },
             {{nullptr, false}, {"1", true}, {"5", true}, {"0", false}, {"-1", false}, {"yes", false}});

        // The store named after the application.
        rows("IgnoreSensorMode (flag, non-zero sets it)", "appname", "IgnoreSensorMode",
             [] { return QVariant(settingkeys::ignoreSensorMode.get()); },
             [] {
                 QSettings settings(QCoreApplication::applicationName(), QString());
                 return QVariant(settings.value("IgnoreSensorMode", 0).toInt() != 0);
             },
             {{nullptr, false}, {"1", true}, {"0", false}, {"2", true}, {"true", false}});

        // Counts kept as text, read as a number and cut to a whole count.
        rows("CrossingLine.In.<camera> (count)", "client", "CrossingLine.In.7",
             [] { return QVariant(settingkeys::crossingLineIn(7).get()); },
             [clientText] {
                 // The text is read as a double, so fractions and exponents are accepted: "12.7"
                 // becomes 12, cut towards zero, and "1e3" becomes 1000.
                 const double value = clientText("CrossingLine.In.7", "0").toDouble();
                 // Converting a double beyond the range of qint64 is undefined in C++, so the
                 // value is limited first. The limit of 9.0e18 lies just below the largest qint64,
                 // about 9.22e18, and a double holds it exactly: "1e30" ends as
                 // 9000000000000000000.
                 return QVariant(qint64(std::max(-9.0e18, std::min(9.0e18, value))));
             },
             {{nullptr, qint64(0)}, {"12", qint64(12)}, {"-3", qint64(-3)}, {"", qint64(0)},
              {"many", qint64(0)}, {"12.7", qint64(12)}, {"1e3", qint64(1000)},
              {"1e30", qint64(9000000000000000000LL)}});
    }
    void readsOperatorsValues()
    {
        QFETCH(Reader, read);
        QFETCH(Reader, before);
        QFETCH(QString, store);
        QFETCH(QString, key);
        QFETCH(QByteArray, stored);
        QFETCH(QVariant, expected);
        QFETCH(bool, changed);

        // isNull() and not isEmpty(): an empty value must still be written to the file, or the ""
        // rows would repeat the missing-key rows.
        if (!stored.isNull()) {
            // As an operator's editor leaves the file: the text as it is.
            const QString file = store == "app"      ? SettingsStore::fileName(SettingsStore::Application)
                                 : store == "client" ? SettingsStore::fileName(SettingsStore::Client)
                                                     : QSettings(QCoreApplication::applicationName(), QString())
                                                           .fileName();
            // QSettings keeps keys that belong to no group under [General]. The key can be written
            // as it is because letters, digits, dots and hyphens need no escaping in an INI key.
            // The file is replaced as a whole, so it holds this one key.
            writeFile(file, "[General]\n" + key.toUtf8() + "=" + stored + "\n");
        }
        const QVariant value = read();
        // Checked apart from the value, since QVariant would accept a bool for an equal int.
        QCOMPARE(value.userType(), expected.userType());
        QCOMPARE(value, expected);
        // A marked row must really differ, so a mark that is no longer true makes the test fail as
        // well.
        if (changed)
            QVERIFY(before() != expected);
        else
            QCOMPARE(before(), expected);
    }

    // What each kind of typed handle writes is, byte for byte, what the
    // program wrote before under that key (the texts "1"/"0" and decimal
    // texts in the client store, numbers in the application store), and it
    // reads back the same from the file.
    void writesAsBefore_data()
    {
        QTest::addColumn<Writer>("write");
        QTest::addColumn<Writer>("before");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Reader>("read");
        QTest::addColumn<QVariant>("readBack");

        // Builds the former write of a client text. The closure keeps the two pointers and not
        // copies of the texts, and runs after this function has returned, so pass string literals,
        // which live as long as the program.
        const auto client = [](const char* key, const char* text) {
            return Writer([key, text] { Helper::setSettings(QString(key), QString(text)); });
        };
        QTest::newRow("int: player-type 1")
            << Writer([] { settingkeys::playerType.set(1); }) << client("player-type", "1") << "client"
            << QByteArray("player-type=1\n") << Reader([] { return QVariant(settingkeys::playerType.get()); })
            << QVariant(1);
        QTest::newRow("int: TourInterval 30")
            << Writer([] { settingkeys::tourInterval.set(30); }) << client("TourInterval", "30") << "client"
            << QByteArray("TourInterval=30\n") << Reader([] { return QVariant(settingkeys::tourInterval.get()); })
            << QVariant(30);
        // Zero is written out like other numbers; the key is not left out of the file because its
        // value is 0.
        QTest::newRow("int: LastQueueDetectorDebugCameraID 0")
            << Writer([] { settingkeys::lastQueueDetectorDebugCameraId.set(0); })
            << client("LastQueueDetectorDebugCameraID", "0") << "client"
            << QByteArray("LastQueueDetectorDebugCameraID=0\n")
            << Reader([] { return QVariant(settingkeys::lastQueueDetectorDebugCameraId.get()); }) << QVariant(0);
        QTest::newRow("flag: FullscreenIsEnabled on")
            << Writer([] { settingkeys::fullscreenIsEnabled.set(true); }) << client("FullscreenIsEnabled", "1")
            << "client" << QByteArray("FullscreenIsEnabled=1\n")
            << Reader([] { return QVariant(settingkeys::fullscreenIsEnabled.get()); }) << QVariant(true);
        // Switching a flag off writes 0 and does not remove the key, so a stored "off" stays
        // distinct from a key never set.
        QTest::newRow("flag: AutoLoginIsEnabled off")
            << Writer([] { settingkeys::autoLoginIsEnabled.set(false); }) << client("AutoLoginIsEnabled", "0")
            << "client" << QByteArray("AutoLoginIsEnabled=0\n")
            << Reader([] { return QVariant(settingkeys::autoLoginIsEnabled.get()); }) << QVariant(false);
        QTest::newRow("flag: WarningScreenIsEnabled on")
            << Writer([] { settingkeys::warningScreenIsEnabled.set(true); }) << client("WarningScreenIsEnabled", "1")
            << "client" << QByteArray("WarningScreenIsEnabled=1\n")
            << Reader([] { return QVariant(settingkeys::warningScreenIsEnabled.get()); }) << QVariant(true);
        QTest::newRow("flag: TourSorting on")
            << Writer([] { settingkeys::tourSorting.set(true); }) << client("TourSorting", "1") << "client"
            << QByteArray("TourSorting=1\n") << Reader([] { return QVariant(settingkeys::tourSorting.get()); })
            << QVariant(true);
        // Written as an int before: the same text.
        QTest::newRow("flag: WarningScreenIsSound off")
            << Writer([] { settingkeys::warningScreenIsSound.set(false); })
            << Writer([] { Helper::setSettings(QString("WarningScreenIsSound"), QString::number(0)); }) << "client"
            << QByteArray("WarningScreenIsSound=0\n")
            << Reader([] { return QVariant(settingkeys::warningScreenIsSound.get()); }) << QVariant(false);
        // The application store holds the int 1 where the client store holds the text "1"; in the
        // file both appear as a bare 1.
        QTest::newRow("app flag: DownloadMp4Only on")
            << Writer([] { settingkeys::downloadMp4Only.set(true); })
            << Writer([] { AppSettings::setValue("DownloadMp4Only", 1); }) << "app"
            << QByteArray("DownloadMp4Only=1\n")
            << Reader([] { return QVariant(settingkeys::downloadMp4Only.get()); }) << QVariant(true);
        // 5000000000 is more than a 32-bit int holds (2147483647), so the row fails if the count
        // passes through an int on its way out or back.
        QTest::newRow("count: CrossingLine.Out.<camera>")
            << Writer([] { settingkeys::crossingLineOut(31).set(Q_INT64_C(5000000000)); })
            << client("CrossingLine.Out.31", "5000000000") << "client" << QByteArray("CrossingLine.Out.31=5000000000\n")
            << Reader([] { return QVariant(settingkeys::crossingLineOut(31).get()); })
            << QVariant(Q_INT64_C(5000000000));
    }
    void writesAsBefore()
    {
        QFETCH(Writer, write);
        QFETCH(Writer, before);
        QFETCH(QString, store);
        QFETCH(QByteArray, line);
        QFETCH(Reader, read);
        QFETCH(QVariant, readBack);

        // The former write goes first and its file is kept as the pattern. The line is checked in
        // it too, so that two equally empty files could not pass as equal.
        before();
        const QByteArray earlier = fileText(store);
        QVERIFY2(earlier.contains(line), earlier.constData());
        // The store is emptied and the line confirmed gone before the handle writes. Otherwise a
        // handle that wrote nothing would pass on what the former write left.
        testsettings::clearAll();
        SettingsStore::reopen();
        QVERIFY(!fileText(store).contains(line));

        write();
        // The whole file is compared and not just the line, so an extra key or another order of
        // lines fails too.
        QCOMPARE(fileText(store), earlier);
        // Read back from the file, not from what the store held.
        SettingsStore::reopen();
        QCOMPARE(read(), readBack);
    }

    // One key read with two defaults on purpose: each handle keeps its own,
    // and both read the same stored value.
    void sharedKeysKeepTheirDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("first");  // missing key: the first handle's result
        QTest::addColumn<QVariant>("second"); // missing key: the second handle's result
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("ShowVA") << "ShowVA" << QVariant(false) << QVariant(true) << QVariant(false);
        QTest::newRow("server") << "server" << QVariant(QString()) << QVariant(QString("127.0.0.1"))
                                << QVariant(QString("portal.example:8080"));
    }
    void sharedKeysKeepTheirDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, first);
        QFETCH(QVariant, second);
        QFETCH(QVariant, stored);
        const auto read = [&key] {
            // The key picks the pair of handles, in the order of the columns `first` and `second`.
            // A key other than ShowVA falls through to the server pair, so a new row needs a
            // branch of its own.
            if (key == "ShowVA")
                return QVariantList{settingkeys::showVa.get(), settingkeys::showVaForFeed.get()};
            return QVariantList{settingkeys::server.get(), settingkeys::serverForSync.get()};
        };
        // The parentheses round the list are needed: the preprocessor does not see braces as
        // grouping and would split the macro's argument at the comma.
        QCOMPARE(read(), (QVariantList{first, second}));
        // The stored value has to differ from at least one default, or the test could not tell
        // reading from falling back. For ShowVA, false equals the first default but not the
        // second, which is true.
        testsettings::setClient(key, stored);
        QCOMPARE(read(), (QVariantList{stored, stored}));
    }

    // No two handles name one key in one store, except where the header says
    // that the key is read with another default; the detector keys are
    // distinct and apart from the named ones.
    void keysAreUnique()
    {
        // The store is part of the map's key, so one name used in both stores is no clash. Each
        // entry collects the marks of all handles that share the name.
        QMap<QPair<int, QString>, QList<settingkeys::SharedKey>> byKey;
        for (const settingkeys::KeyEntry& entry : settingkeys::declaredKeys()) {
            QVERIFY2(!entry.key.isEmpty(), "a handle without a key");
            QVERIFY2(entry.key.trimmed() == entry.key, qPrintable(entry.key));
            byKey[{int(entry.store), entry.key}] << entry.shared;
        }
        // Guards the loops against passing on nothing: if the list of declared keys came back
        // empty or much too short, no duplicate would be found in it.
        QVERIFY(byKey.size() > 60);
        QStringList shared;
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            // True only if each handle of this key is marked as shared. With two handles and one
            // mark, the list still contains No and the key is reported as named twice.
            const bool marked = !it.value().contains(settingkeys::SharedKey::No);
            if (it.value().size() > 1) {
                QVERIFY2(marked, qPrintable("named twice: " + it.key().second));
                shared << it.key().second;
            } else {
                QVERIFY2(!marked, qPrintable("marked shared but named once: " + it.key().second));
            }
        }
        // The map is ordered by store first and by name second, so the names are sorted again to
        // compare them. The sort is case sensitive, which puts "ShowVA" before "server".
        shared.sort();
        QCOMPARE(shared, QStringList({"ShowVA", "server"}));

        QSet<QString> detectorKeys;
        // Detector types count from 1, and the last one is detectorTypeCount itself, hence the <=
        // in the condition.
        for (int type = 1; type <= settingkeys::detectorTypeCount; ++type) {
            const QString key = settingkeys::detectorSettingsKey(type);
            QVERIFY(!key.isEmpty());
            QVERIFY2(!byKey.contains({int(settingkeys::Store::App), key}), qPrintable(key));
            detectorKeys << key;
        }
        // A set drops repeats, so if two types shared a key it would end up smaller than the
        // number of types.
        QCOMPARE(detectorKeys.size(), settingkeys::detectorTypeCount);
        // The numbers just outside the range, 0 and detectorTypeCount + 1, must give an empty key
        // and not the key of a neighbouring type.
        QVERIFY(settingkeys::detectorSettingsKey(0).isEmpty());
        QVERIFY(settingkeys::detectorSettingsKey(settingkeys::detectorTypeCount + 1).isEmpty());
    }
};

// The class has Q_OBJECT but lives in a .cpp file, so the output of moc has to be included here,
// after the class definition; without it the class's meta-object would be undefined when linking.
VANTREL_TEST_CORE_MAIN(TestSettingKeys)
#include "tst_settingkeys.moc"
