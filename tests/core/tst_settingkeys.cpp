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

#include <functional>

using Writer = std::function<void()>;
Q_DECLARE_METATYPE(Writer)

const char* const lightStreamsJson = "{\"[1, 1]\":{\"7\":true}}";

class TestSettingKeys : public QObject
{
    Q_OBJECT

    static QByteArray fileText(const QString& store)
    {
        SettingsStore::flush(); // changes are written once the current event is through
        const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
        QFile file(store == "app" ? home + "/Vantrel/Vantrel.conf" : home + "/Vantrel.conf");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QVariant raw(const QString& store, const QString& key)
    {
        return store == "app" ? testsettings::app(key) : testsettings::client(key);
    }

private slots:
    void cleanup() { testsettings::clearAll(); }

    // Each handle writes the name and the form an earlier version wrote.
    void writesTheStoredForm_data()
    {
        QTest::addColumn<Writer>("write");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");   // the value as QSettings reads it back (type included)
        QTest::addColumn<QByteArray>("line");   // the line in the file; empty: not checked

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
        QTest::newRow("previewWindowGeometry, bytes")
            << Writer([] { settingkeys::previewWindowGeometry.set(QByteArray("\x01\xd9\xd0\xcb", 4)); }) << "app"
            << "previewWindowGeometry" << QVariant(QByteArray("\x01\xd9\xd0\xcb", 4))
            << QByteArray("previewWindowGeometry=@ByteArray(\\x1\\xd9\\xd0\\xcb)\n");
        QTest::newRow("HideTimer, int") << Writer([] { settingkeys::hideTimer.set(5); }) << "app" << "HideTimer"
                                        << QVariant(5) << QByteArray("HideTimer=5\n");
        QTest::newRow("DemoModeTimeout, int")
            << Writer([] { settingkeys::demoModeTimeout.set(90); }) << "app" << "DemoModeTimeout" << QVariant(90)
            << QByteArray("DemoModeTimeout=90\n");
        QTest::newRow("ShowCameraNamesInFullscreen, int")
            << Writer([] { settingkeys::showCameraNamesInFullscreen.set(1); }) << "app"
            << "ShowCameraNamesInFullscreen" << QVariant(1) << QByteArray("ShowCameraNamesInFullscreen=1\n");

        // Client flags: a bool, and the "0"/"1" texts.
        QTest::newRow("use-cat-tree, bool") << Writer([] { settingkeys::useCatTree.set(true); }) << "client"
                                            << "use-cat-tree" << QVariant(true) << QByteArray("use-cat-tree=true\n");
        QTest::newRow("ShowVA, bool") << Writer([] { settingkeys::showVa.set(false); }) << "client" << "ShowVA"
                                      << QVariant(false) << QByteArray("ShowVA=false\n");
        QTest::newRow("FullscreenIsEnabled, text flag")
            << Writer([] { settingkeys::fullscreenIsEnabled.set("1"); }) << "client" << "FullscreenIsEnabled"
            << QVariant(QString("1")) << QByteArray("FullscreenIsEnabled=1\n");
        QTest::newRow("player-type, text") << Writer([] { settingkeys::playerType.set("1"); }) << "client"
                                           << "player-type" << QVariant(QString("1")) << QByteArray("player-type=1\n");
        // Client ints go out as their decimal text.
        QTest::newRow("WarningScreenActualTime, int")
            << Writer([] { settingkeys::warningScreenActualTime.set(45); }) << "client" << "WarningScreenActualTime"
            << QVariant(QString("45")) << QByteArray("WarningScreenActualTime=45\n");
        QTest::newRow("WarningScreenIsSound, int flag")
            << Writer([] { settingkeys::warningScreenIsSound.set(0); }) << "client" << "WarningScreenIsSound"
            << QVariant(QString("0")) << QByteArray("WarningScreenIsSound=0\n");

        // Keys built at run time.
        QTest::newRow("CrossingLine.In.<camera>")
            << Writer([] { settingkeys::crossingLineIn(7).set("12"); }) << "client" << "CrossingLine.In.7"
            << QVariant(QString("12")) << QByteArray("CrossingLine.In.7=12\n");
        QTest::newRow("CrossingLine.Out.<camera>")
            << Writer([] { settingkeys::crossingLineOut(1234).set("-3"); }) << "client" << "CrossingLine.Out.1234"
            << QVariant(QString("-3")) << QByteArray("CrossingLine.Out.1234=-3\n");
        QTest::newRow("detector settings of type 1")
            << Writer([detectors] { settingkeys::detectorSettings(1).set(QJsonDocument(detectors)); }) << "app"
            << "CrossingLineDetectorSettings" << QVariant(testsettings::jsonText(detectors)) << QByteArray();

        // JSON: indented text, or bytes where the key always held bytes.
        QTest::newRow("CameraScreens, JSON text")
            << Writer([pages] { settingkeys::cameraScreens.set(QJsonDocument(pages)); }) << "app" << "CameraScreens"
            << QVariant(pagesText) << QByteArray("CameraScreens=\"[\\n    {\\n        \\\"GridIndex\\\": 2,");
        QTest::newRow("LightStreams, JSON bytes")
            << Writer([] { settingkeys::lightStreams.setBytes(lightStreamsJson); }) << "app"
            << "LightStreams" << QVariant(QByteArray(lightStreamsJson))
            << QByteArray("LightStreams=\"@ByteArray({\\\"[1, 1]\\\":{\\\"7\\\":true}})\"");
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
        const QVariant value = raw(store, key);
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
        QCOMPARE(settingkeys::mainWindowIsMaximized.get(), true);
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

        QCOMPARE(settingkeys::crossingLineIn(7).get(), QString("0"));
        testsettings::setClient("CrossingLine.In.7", "12");
        QCOMPARE(settingkeys::crossingLineIn(7).get(), QString("12"));
        QCOMPARE(settingkeys::crossingLineIn(8).get(), QString("0"));

        QCOMPARE(settingkeys::lastGridButton.get(), QString("[\":/images/4x4_3x3.png\", 4, 4, 3, 3]"));
        QVERIFY(settingkeys::lightStreams.get().isNull());
        testsettings::setApp("LightStreams", QByteArray(lightStreamsJson));
        QCOMPARE(settingkeys::lightStreams.get().object().value("[1, 1]").toObject().value("7").toBool(), true);

        QCOMPARE(settingkeys::mainWindowGeometry.getOr(QRect(1, 2, 3, 4)).toRect(), QRect(1, 2, 3, 4));
        QCOMPARE(settingkeys::serverScheme.getOr("https"), QString("https"));
        testsettings::setClient("serverScheme", "http");
        QCOMPARE(settingkeys::serverScheme.getOr("https"), QString("http"));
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
            if (key == "ShowVA")
                return QVariantList{settingkeys::showVa.get(), settingkeys::showVaForFeed.get()};
            return QVariantList{settingkeys::server.get(), settingkeys::serverForSync.get()};
        };
        QCOMPARE(read(), (QVariantList{first, second}));
        testsettings::setClient(key, stored);
        QCOMPARE(read(), (QVariantList{stored, stored}));
    }

    // No two handles name one key in one store, except where the header says
    // that the key is read with another default; the detector keys are
    // distinct and apart from the named ones.
    void keysAreUnique()
    {
        QMap<QPair<int, QString>, QList<settingkeys::SharedKey>> byKey;
        for (const settingkeys::KeyEntry& entry : settingkeys::declaredKeys()) {
            QVERIFY2(!entry.key.isEmpty(), "a handle without a key");
            QVERIFY2(entry.key.trimmed() == entry.key, qPrintable(entry.key));
            byKey[{int(entry.store), entry.key}] << entry.shared;
        }
        QVERIFY(byKey.size() > 60);
        QStringList shared;
        for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
            const bool marked = !it.value().contains(settingkeys::SharedKey::No);
            if (it.value().size() > 1) {
                QVERIFY2(marked, qPrintable("named twice: " + it.key().second));
                shared << it.key().second;
            } else {
                QVERIFY2(!marked, qPrintable("marked shared but named once: " + it.key().second));
            }
        }
        shared.sort();
        QCOMPARE(shared, QStringList({"ShowVA", "server"}));

        QSet<QString> detectorKeys;
        for (int type = 1; type <= settingkeys::detectorTypeCount; ++type) {
            const QString key = settingkeys::detectorSettingsKey(type);
            QVERIFY(!key.isEmpty());
            QVERIFY2(!byKey.contains({int(settingkeys::Store::App), key}), qPrintable(key));
            detectorKeys << key;
        }
        QCOMPARE(detectorKeys.size(), settingkeys::detectorTypeCount);
        QVERIFY(settingkeys::detectorSettingsKey(0).isEmpty());
        QVERIFY(settingkeys::detectorSettingsKey(settingkeys::detectorTypeCount + 1).isEmpty());
    }
};

VANTREL_TEST_CORE_MAIN(TestSettingKeys)
#include "tst_settingkeys.moc"
