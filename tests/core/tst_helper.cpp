/*
 * Exercises the Helper functions for logging, settings, text scrambling, the pid file and camera
 * JSON, then the startup functions for the proxy setting and restart arguments. Qt Test calls the
 * private slots one by one, and a slot with a _data partner runs once per row of that partner's
 * table. The tests share process-wide state: the log, the stored settings, the path of the
 * scrambling key file and the current folder. Only the log is emptied before each run, so a test
 * that changes the key path or the folder puts it back itself, and stored settings need distinct
 * key names or a fresh write.
 */
#include "testenv.h"

#include "helper.h"
#include "settingsstore.h"
#include "startup.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

// QFETCH looks up a column by name and type, so a renamed or retyped addColumn needs the same
// change in the slot that reads it. A failing QCOMPARE or QVERIFY returns from its slot at once
// and skips the rest of it.
class TestHelper : public QObject
{
    Q_OBJECT

private:
    // Text that does not parse, or is not an array at the top, gives an empty array without
    // complaint, so a typo in a literal looks like an account without cameras.
    static QJsonArray cameras(const char* json)
    {
        return QJsonDocument::fromJson(json).array();
    }

private slots:
    // Qt Test calls this before every slot and every data row, which is why tests may count log
    // lines from zero.
    void init()
    {
        // The list is guarded by this mutex. The locker releases it on return, before the test
        // body starts logging.
        QMutexLocker lock(&Helper::logMessagesMutex);
        Helper::logMessages.clear();
    }

    void logLineFormat()
    {
        Helper::logMessage("hello");
        const QStringList log = Helper::logSnapshot();
        QCOMPARE(log.size(), 1);
        // The captured number is the thread id; the date, the milliseconds and the separators are
        // matched by shape only.
        static const QRegularExpression line(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - (\d+) - hello$)");
        const auto match = line.match(log.first());
        QVERIFY2(match.hasMatch(), qPrintable(log.first()));
        // currentThreadId() returns a pointer-like handle, hence the two casts before it can be
        // compared with the decimal number in the line.
        QCOMPARE(match.captured(1).toULongLong(), quint64(reinterpret_cast<quintptr>(QThread::currentThreadId())));
    }

    void logCut_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("empty") << 0 << false;
        // The limit for cutting and the length kept differ: 150 characters pass whole, while 151
        // become the first 100 plus the 10 of "[too long]", 110 in all.
        QTest::newRow("150 kept whole") << 150 << false;
        QTest::newRow("151 cut") << 151 << true;
        QTest::newRow("long") << 5000 << true;
    }
    void logCut()
    {
        QFETCH(int, length);
        QFETCH(bool, cut);
        QString message;
        for (int i = 0; i < length; ++i)
            message += QChar('a' + i % 26);
        Helper::logMessage(message);
        const QString line = Helper::logSnapshot().constLast();
        // Takes everything after the second " - ", which skips time and thread id. It works
        // because the hyphens in the date have no spaces around them and the message holds letters
        // only.
        const QString tail = line.section(" - ", 2);
        QCOMPARE(tail, cut ? message.left(100) + "[too long]" : message);
    }

    void logCapDropsOldest()
    {
        for (int i = 0; i < 501; ++i)
            Helper::logMessage(QString("line %1").arg(i));
        const QStringList log = Helper::logSnapshot();
        QCOMPARE(log.size(), 500);
        QVERIFY(log.first().endsWith(" - line 1"));
        QVERIFY(log.last().endsWith(" - line 500"));
    }

    void logConcurrentWriters()
    {
        constexpr int threads = 8;
        // 8 writers with 400 lines each make 3200 lines for 500 places, so old lines are being
        // dropped while other threads still append.
        constexpr int perThread = 400;
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // The writer number is captured by value, since the loop variable has moved on by the
            // time the thread runs.
            workers.append(QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    Helper::logMessage(QString("w%1 %2").arg(t).arg(i));
            }));
        }
        for (QThread* w : workers)
            w->start();
        for (QThread* w : workers) {
            // The time limit turns a deadlock into a failure instead of an endless run. A QThread
            // may be deleted only once it has finished, so the wait comes first.
            QVERIFY(w->wait(20000));
            delete w;
        }
        const QStringList log = Helper::logSnapshot();
        QCOMPARE(log.size(), 500);
        // Lines of each writer keep their order and none is torn.
        QHash<QString, int> last;
        static const QRegularExpression tailRe(R"( - (w\d) (\d+)$)");
        for (const QString& line : log) {
            const auto m = tailRe.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const int n = m.captured(2).toInt();
            QVERIFY(n > last.value(m.captured(1), -1));
            last[m.captured(1)] = n;
        }
    }

    void settingsReaders_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<int>("asInt");
        QTest::newRow("text 1") << QVariant("1") << true << 1;
        QTest::newRow("text 0") << QVariant("0") << false << 0;
        QTest::newRow("bool true") << QVariant(true) << true << 1;
        QTest::newRow("bool false") << QVariant(false) << false << 0;
        // Text that is not a number is 0 for the int reader but can still be true for the bool
        // reader, whereas a stored bool true gives 1.
        QTest::newRow("text true") << QVariant("true") << true << 0;
        QTest::newRow("text 2") << QVariant("2") << true << 2;
        QTest::newRow("text -1") << QVariant("-1") << true << -1;
        QTest::newRow("text yes") << QVariant("yes") << true << 0;
        QTest::newRow("text empty") << QVariant("") << false << 0;
        QTest::newRow("text 01") << QVariant("01") << true << 1;
        // Beyond int: no number, as QString::toInt has it (not the low 32 bits).
        QTest::newRow("text 2^32 + 1") << QVariant("4294967297") << true << 0;
        QTest::newRow("text 2^31") << QVariant("2147483648") << true << 0;
        // The lowest int still fits, while 2^31 in the row above is one past the highest and reads
        // as 0.
        QTest::newRow("text -2^31") << QVariant("-2147483648") << true << int(-2147483648LL);
    }
    void settingsReaders()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, asBool);
        QFETCH(int, asInt);
        {
            // The inner block destroys this object before the Helper reads; its destructor writes
            // out pending changes.
            QSettings settings(APP_NAME, "");
            settings.setValue("Flag", stored);
        }
        // The default is the opposite of the expected value, so a reader that merely returned its
        // default would fail. The 77 below serves the same end, as no row expects it.
        QCOMPARE(Helper::getSettings("Flag", !asBool), asBool);
        QCOMPARE(Helper::getSettings("Flag", 77), asInt);
    }

    void settingsDefaultsAndRoundTrip()
    {
        QCOMPARE(Helper::getSettings("Absent", QString("dflt")), QString("dflt"));
        QCOMPARE(Helper::getSettings("Absent", true), true);
        QCOMPARE(Helper::getSettings("Absent", 5), 5);
        // Characters that URL encoding treats specially: if the text were decoded once too often,
        // "%41" would come back as "A" and "+" as a space.
        const QString text = "a+b c&d=e%41f#ü";
        Helper::setSettings("Text", text);
        QCOMPARE(Helper::getSettings("Text", QString()), text);
        Helper::setSettings("Bool", true);
        QCOMPARE(Helper::getSettings("Bool", false), true);
    }

    void settingsStoreLocations()
    {
        Helper::setSettings("ClientKey", QString("client"));
        {
            QSettings app(APP_ORGANIZATION_NAME, APP_NAME);
            app.setValue("AppKey", "app");
        }
        SettingsStore::flush(); // changes are written once the current event is through
        // QSettings keeps its files below this folder on Unix, so the variable must be set before
        // the test runs. The organisation-wide file lies directly in it, the application's file in
        // a subfolder named after the organisation.
        const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        QVERIFY(QFile::exists(config + "/Vantrel.conf"));
        QVERIFY(QFile::exists(config + "/Vantrel/Vantrel.conf"));
        // A key missing from the application settings falls back to the client settings.
        QSettings app(APP_ORGANIZATION_NAME, APP_NAME);
        QCOMPARE(app.value("ClientKey").toString(), QString("client"));
        QCOMPARE(app.value("AppKey").toString(), QString("app"));
    }

    void machineSettingsFile()
    {
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        // The settings file is found relative to the current folder, so the test moves into an
        // empty one.
        QDir::setCurrent(dir.path());
        QCOMPARE(Helper::getMachineSetting("AppName"), QString());
        {
            // On Unix a backslash is an ordinary character in a file name, so this is one file in
            // the folder, not a path of three parts. Leaving the block closes it, which puts the
            // text on disk before the reads.
            QFile file(dir.path() + "/HKEY_LOCAL_MACHINE\\Software\\Vantrel");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nAppName=Other\nAppServer=portal.example:8080\n");
        }
        QCOMPARE(Helper::getMachineSetting("AppName"), QString("Other"));
        QCOMPARE(Helper::getMachineSetting("AppServer"), QString("portal.example:8080"));
        // The temporary folder is deleted when the slot ends; without this, later tests would run
        // in a folder that no longer exists.
        QDir::setCurrent(old);
    }

    void xorRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty text") << QString() << QString("Ab3dEf7h");
        QTest::newRow("ascii") << QString("secret password 123") << QString("Ab3dEf7h");
        // "A" meets the key's own first letter, and a value XORed with itself is 0.
        QTest::newRow("byte becomes NUL") << QString("A") << QString("Ab3dEf7h");
        // The text is the key followed by its first two letters again, so it also covers the wrap
        // back to the start of the key.
        QTest::newRow("all NUL") << QString("Ab3dEf7hAb") << QString("Ab3dEf7h");
        QTest::newRow("empty key") << QString("plain") << QString();
        QTest::newRow("punctuation") << QString("a+b c&d=e%41f#") << QString("Zz09Zz09");
        QString longText;
        // Runs through the characters from '!' to 'z'. At 70000 characters, a 16-bit position
        // counter would wrap and spoil the result.
        for (int i = 0; i < 70000; ++i)
            longText += QChar('!' + i % 90);
        QTest::newRow("longer than 65535") << longText << QString("Ab3dEf7h");
    }
    void xorRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        const QString scrambled = Helper::XOR(text, key);
        QCOMPARE(scrambled.size(), text.size());
        // An empty key leaves the text as it is. Empty text is left out of the inequality check,
        // as it has nothing to change.
        if (key.isEmpty())
            QCOMPARE(scrambled, text);
        else if (!text.isEmpty())
            QVERIFY(scrambled != text);
        // Applying the same key twice restores the text, so one function serves both directions.
        QCOMPARE(Helper::XOR(scrambled, key), text);
    }

    void xorKeepsNulThroughSettings()
    {
        const QString key = "Ab3dEf7h";
        const QString scrambled = Helper::XOR("Abc", key);
        // "Abc" shares its first two letters with the key, so the scrambled text begins with NUL.
        // Storage that stopped at the first NUL would lose the whole password.
        QCOMPARE(scrambled.at(0), QChar(0));
        Helper::setSettings("password", scrambled);
        QCOMPARE(Helper::XOR(Helper::getSettings("password", QString()), key), QString("Abc"));
    }

    void scramblingKeyFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        // Eight letters or digits are accepted and the line end is dropped; the rows with four and
        // nine characters and the one with a hyphen give no key.
        QTest::newRow("valid") << QByteArray("Ab3dEf7h\n") << QString("Ab3dEf7h");
        QTest::newRow("too short") << QByteArray("Ab3d") << QString();
        QTest::newRow("not alnum") << QByteArray("Ab3d-f7h") << QString();
        QTest::newRow("too long") << QByteArray("Ab3dEf7hX") << QString();
    }
    void scramblingKeyFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = dir.path() + "/scramble.key";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        Helper::setScramblingKeyFile(path);
        QCOMPARE(Helper::scramblingKey(), key);
        if (key.isEmpty()) {
            // A refused key is reported in the last log line, but its content must not be written
            // there.
            QVERIFY(Helper::logSnapshot().constLast().contains("not stored"));
            QVERIFY(!Helper::logSnapshot().constLast().contains(QString::fromLatin1(content).trimmed()));
        }
        // A missing file also gives an empty key, which shows that the key of the previous path is
        // not kept.
        Helper::setScramblingKeyFile(dir.path() + "/missing");
        QCOMPARE(Helper::scramblingKey(), QString());
        // Clears the shared path, which would otherwise point into the deleted temporary folder
        // during later tests.
        Helper::setScramblingKeyFile(QString());
    }

    void pidFileLifeCycle()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/vantrel.pid";
        Helper::setPid(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        file.close();
        // An existing file is emptied first.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Longer than a process id, so digits left behind by a write without truncation would show
        // up in the comparison.
        file.write("999999999999999999999\n");
        file.close();
        Helper::setPid(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        file.close();
        Helper::resetPid(path);
        QVERIFY(!QFile::exists(path));
        // Removing a missing file and writing into a missing folder are ignored.
        Helper::resetPid(path);
        Helper::setPid(dir.path() + "/no/such/folder/x.pid");
    }

    void pidFileDoesNotFollowPlantedLink()
    {
        QTemporaryDir dir;
        const QString victim = dir.path() + "/victim";
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("precious");
        }
        const QString link = dir.path() + "/vantrel.pid";
        QVERIFY(QFile::link(victim, link));
        // Writing through the link would replace "precious" with a process id. Only the target is
        // checked, so both refusing to write and replacing the link itself satisfy the test.
        Helper::setPid(link);
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("precious"));
    }

    void parseCameras()
    {
        const QJsonArray list = cameras(R"([
            {"CameraID": 1, "AccountGroups": []},
            {"CameraID": 2, "AccountGroups": [{"Name": "Вход"}, {"Name": "Двор"}]},
            {"CameraID": 3},
            {"CameraID": 4, "AccountObjectName": "Склад"},
            {"CameraID": 5, "AccountObjectName": ""},
            {"CameraID": 6, "AccountGroups": [{"Id": 1}, 7, {"Name": "Двор"}], "AccountObjectName": "Склад"}
        ])");
        QMap<QString, QList<int>> groups;
        // The 99 is there beforehand to show that the function appends and does not clear the
        // list.
        QList<int> ungrouped{99};
        Helper::parseCameras(list, groups, ungrouped);
        // The numbers are positions in the array, not CameraID values: 2 is the camera with
        // neither field, 4 the one with an empty object name. Position 0, with an empty group
        // list, ends up nowhere.
        QCOMPARE(ungrouped, (QList<int>{99, 2, 4}));
        // QMap returns its keys sorted. The nameless entry and the bare 7 in the last camera must
        // not create a group.
        QCOMPARE(groups.keys(), (QStringList{"Вход", "Двор", "Склад"}));
        QCOMPARE(groups["Вход"], QList<int>{1});
        QCOMPARE(groups["Двор"], (QList<int>{1, 5}));
        // The last camera also names this object, but its groups take precedence, so position 5
        // appears under "Двор" alone.
        QCOMPARE(groups["Склад"], QList<int>{3});
    }

    void checkCameraAccountGroup_data()
    {
        QTest::addColumn<QByteArray>("camera");
        QTest::addColumn<bool>("inGroup");
        QTest::newRow("group matches") << QByteArray(R"({"AccountGroups":[{"Name":"A"},{"Name":"B"}]})") << true;
        QTest::newRow("groups win over site") << QByteArray(R"({"AccountGroups":[{"Name":"X"}],"AccountObjectName":"B"})") << false;
        // The mere presence of AccountGroups settles the answer, even when empty;
        // AccountObjectName counts only without it.
        QTest::newRow("empty groups") << QByteArray(R"({"AccountGroups":[],"AccountObjectName":"B"})") << false;
        QTest::newRow("site matches") << QByteArray(R"({"AccountObjectName":"B"})") << true;
        QTest::newRow("site differs") << QByteArray(R"({"AccountObjectName":"b"})") << false;
        QTest::newRow("neither") << QByteArray(R"({"Name":"B"})") << false;
    }
    void checkCameraAccountGroup()
    {
        QFETCH(QByteArray, camera);
        QFETCH(bool, inGroup);
        QCOMPARE(Helper::checkCameraAccountGroup(QJsonDocument::fromJson(camera).object(), "B"), inGroup);
    }

    void intercomCameras_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("available");
        QTest::newRow("none") << QByteArray(R"([])") << false;
        QTest::newRow("device 39") << QByteArray(R"([{"Devices":[{"TypeID":1},{"TypeID":39}]}])") << true;
        // The type must be a JSON number; the same digits as text do not count, and IsIntercom is
        // treated alike.
        QTest::newRow("device 39 as text") << QByteArray(R"([{"Devices":[{"TypeID":"39"}]}])") << false;
        // One matching camera is enough, wherever it stands in the list.
        QTest::newRow("IsIntercom 1") << QByteArray(R"([{"Devices":[]},{"IsIntercom":1}])") << true;
        QTest::newRow("IsIntercom text") << QByteArray(R"([{"IsIntercom":"1"}])") << false;
        QTest::newRow("IsIntercom 0") << QByteArray(R"([{"IsIntercom":0,"Devices":[{"TypeID":38}]}])") << false;
    }
    void intercomCameras()
    {
        QFETCH(QByteArray, list);
        QFETCH(bool, available);
        QCOMPARE(Helper::isPlaySoundCamerasAvalible(cameras(list.constData())), available);
    }

    void proxySetting_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("empty") << "" << false << "" << 0;
        QTest::newRow("http") << "http://proxy.local:3128" << true << "proxy.local" << 3128;
        // The host comes back in lower case, as QUrl normalises it.
        QTest::newRow("capitals") << "HTTP://Proxy.Local:8080" << true << "proxy.local" << 8080;
        QTest::newRow("credentials unused") << "http://u:p@10.0.0.1:81" << true << "10.0.0.1" << 81;
        // A port is required: without one no proxy is installed and no default is assumed.
        QTest::newRow("no port") << "http://proxy.local" << false << "" << 0;
        QTest::newRow("https") << "https://proxy.local:443" << false << "" << 0;
        QTest::newRow("socks5") << "socks5://proxy.local:1080" << false << "" << 0;
        QTest::newRow("garbage") << "::::" << false << "" << 0;
    }
    void proxySetting()
    {
        QFETCH(QString, setting);
        QFETCH(bool, installs);
        QFETCH(QString, host);
        QFETCH(int, port);
        const QNetworkProxy proxy = startup::proxyFromSetting(setting);
        // Rows that install nothing are judged by the proxy type alone; their host and port
        // columns are fillers.
        QCOMPARE(proxy.type() == QNetworkProxy::HttpProxy, installs);
        if (installs) {
            QCOMPARE(proxy.hostName(), host);
            QCOMPARE(int(proxy.port()), port);
            // A user name and password in the setting are dropped, as the row with "u:p" shows.
            QVERIFY(proxy.user().isEmpty());
        }
    }

    // A restarted program keeps its arguments but never the login text.
    void restartArguments_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("program only") << QStringList{"/opt/vantrel"} << QStringList();
        QTest::newRow("frame count") << QStringList{"/opt/vantrel", "7"} << QStringList{"7"};
        QTest::newRow("login text") << QStringList{"/opt/vantrel", "7", "op:pw@portal"} << QStringList{"7"};
        // Only the login text is taken out; the argument behind it moves up one place, and the
        // program path is not part of the result.
        QTest::newRow("more after it") << QStringList{"/opt/vantrel", "0", "op:pw@portal", "x"}
                                       << QStringList{"0", "x"};
    }
    void restartArguments()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QStringList, arguments);
        QCOMPARE(startup::restartArguments(commandLine), arguments);
    }

    void debugPrefix()
    {
        // Unlike a log line, this prefix has neither date nor thread id, and the message is
        // followed by a space.
        static const QRegularExpression re(R"(^\d\d:\d\d:\d\d\.\d{3} text $)");
        QVERIFY(re.match(strDebugMessage("text")).hasMatch());
    }
};

// The .moc file included below is needed because a class with Q_OBJECT is defined in a .cpp file.
VANTREL_TEST_CORE_MAIN(TestHelper)
#include "tst_helper.moc"
