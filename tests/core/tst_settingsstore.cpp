// The held settings stores against damaged, huge and shared settings files
// in a private home: what could be read is kept byte for byte, the original
// is kept beside it, the report names what was lost; a huge value is read
// once; another program copy's writes are seen; a failed write is reported.

#include "testenv.h"

#include "appsettings.h"
#include "helper.h"
#include "settingsdamage.h"
#include "settingsstore.h"
#include "testsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRect>
#include <QSaveFile>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

QString appFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantrel/Vantrel.conf";
}

QString clientFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Vantrel.conf";
}

// Bytes this process has read from files so far.
qint64 bytesRead()
{
    const QByteArray io = settingsdamage::readFile("/proc/self/io");
    for (const QByteArray& line : io.split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// The keys and values Qt reads from `text` as a settings file of its own.
QVariantMap parsed(const QByteArray& text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("parsed.conf");
    settingsdamage::writeFile(path, text);
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// The keys in a store's own file (the application store without its fallback).
QStringList ownKeys(const QString& store)
{
    QSettings settings = store == "app" ? QSettings(APP_ORGANIZATION_NAME, APP_NAME) : QSettings(APP_NAME, "");
    settings.setFallbacksEnabled(false);
    QStringList keys = settings.allKeys();
    keys.sort();
    return keys;
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

    static void fill(const QString& store)
    {
        const QJsonArray pages{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 2}, {"FirstCameraIndex", 4}},
                               QJsonObject{{"ScreenIndex", 1}, {"GridIndex", 0}}};
        const QJsonArray profiles{QJsonObject{{"Name", "Смена 1"}, {"Screens", pages}}};
        const QJsonArray users{QJsonObject{{"login", "op"}, {"password", "x%1"}},
                               QJsonObject{{"login", "guard"}, {"autologin", true}}};
        if (store == "app") {
            testsettings::setApp("CameraScreens", testsettings::jsonText(pages));
            testsettings::setApp("DownloadMp4Only", 1);
            testsettings::setApp("DownloadsPath", "/home/op/Видео, архив");
            testsettings::setApp("HideTimer", 5);
            testsettings::setApp("LightStreams", QByteArray("{\"[1, 1]\":{\"7\":true}}"));
            testsettings::setApp("MainWindowGeometry", QRect(10, 20, 300, 200));
            testsettings::setApp("OpenInputTimeout", "60");
            testsettings::setApp("ScreenProfiles", testsettings::jsonText(profiles));
            testsettings::setApp("TlsCaFile", "/etc/ssl/portal ca.pem");
            testsettings::setApp("WatermarkImage", "/srv/w.png");
            testsettings::setApp("ZoneActivityDetectorSettings", testsettings::jsonText(QJsonArray{
                                                                       QJsonObject{{"CameraID", 7}}}));
        } else {
            testsettings::setClient("LogPath", "/var/log/vantrel");
            testsettings::setClient("TourInterval", "30");
            testsettings::setClient("TourSorting", "1");
            testsettings::setClient("audio", true);
            testsettings::setClient("login", "op");
            testsettings::setClient("player-type", "1");
            testsettings::setClient("ratio", true);
            testsettings::setClient("server", "https://portal.example:8443");
            testsettings::setClient("show-fps", true);
            testsettings::setClient("users", testsettings::jsonText(users));
        }
    }

    static void removeCopies()
    {
        for (const QString& path : {appFile(), clientFile()}) {
            for (const QString& copy : settingsdamage::copiesOf(path))
                QFile::remove(copy);
        }
    }

private slots:
    void init()
    {
        SettingsStore::reopen();
        testsettings::clearAll();
        removeCopies();
    }
    void cleanupTestCase()
    {
        testsettings::clearAll();
        removeCopies();
    }

    void damagedFile_data()
    {
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("damage");        // none, garbage, cut, invalid JSON
        QTest::addColumn<QByteArray>("key");        // the key cut or made invalid
        QTest::addColumn<QStringList>("reported");  // parts of the report; none: no report

        QTest::newRow("app, undamaged") << "app" << "none" << QByteArray() << QStringList();
        QTest::newRow("client, undamaged") << "client" << "none" << QByteArray() << QStringList();
        QTest::newRow("app, garbage after line 3")
            << "app" << "garbage" << QByteArray() << QStringList{"Не прочитаны строки: 4, 5."};
        QTest::newRow("client, garbage after line 3")
            << "client" << "garbage" << QByteArray() << QStringList{"Не прочитаны строки: 4, 5."};
        QTest::newRow("app, JSON text cut before its closing quote")
            << "app" << "cut" << QByteArray("CameraScreens")
            << QStringList{"Не прочитаны строки: 2.", "Оборваны значения: «CameraScreens»."};
        QTest::newRow("client, JSON text cut before its closing quote")
            << "client" << "cut" << QByteArray("users")
            << QStringList{"Не прочитаны строки: 11.", "Оборваны значения: «users»."};
        QTest::newRow("app, invalid JSON values")
            << "app" << "invalid" << QByteArray("ScreenProfiles")
            << QStringList{"Значения не разобраны как JSON: «LightStreams», «ScreenProfiles»."};
        QTest::newRow("client, invalid JSON value")
            << "client" << "invalid" << QByteArray("users")
            << QStringList{"Значения не разобраны как JSON: «users»."};
    }

    // What could be read is kept byte for byte (also once the store has
    // written the file again), nothing else appears, the original is kept
    // beside the file, and the report says what was lost and where the copy is.
    void damagedFile()
    {
        QFETCH(QString, store);
        QFETCH(QString, damage);
        QFETCH(QByteArray, key);
        QFETCH(QStringList, reported);
        const QString path = store == "app" ? appFile() : clientFile();
        fill(store);
        if (damage == "invalid") {
            if (store == "app") {
                testsettings::setApp("ScreenProfiles", "[{\"Name\": \"Смена 1\", \"Screens\": [}]");
                testsettings::setApp("LightStreams", QByteArray("{\"[1, 1]\":{\"7\":tru"));
            } else {
                testsettings::setClient("users", "[\n    {\n        \"login\": \"op\",\n");
            }
        }
        const QByteArray original = settingsdamage::readFile(path);
        QByteArray damaged = original;
        if (damage == "garbage")
            damaged = settingsdamage::withGarbage(original);
        else if (damage == "cut")
            damaged = settingsdamage::withCutValue(original, key);
        QVERIFY(settingsdamage::writeFile(path, damaged));

        SettingsStore::reopen();
        const QString report = SettingsStore::loadReport();

        QVariantMap kept = parsed(original);
        QMap<QByteArray, QByteArray> keptLines = settingsdamage::keyLines(original);
        if (damage == "cut") {
            kept.remove(QString::fromLatin1(key));
            keptLines.remove(key);
        }
        const auto storeValue = [&](const QString& name) {
            return SettingsStore::value(store == "app" ? SettingsStore::Application : SettingsStore::Client, name);
        };
        for (auto it = kept.constBegin(); it != kept.constEnd(); ++it) {
            const QVariant value = storeValue(it.key());
            QVERIFY2(value == it.value() && value.userType() == it.value().userType(), qPrintable(it.key()));
        }
        QCOMPARE(ownKeys(store), QStringList(kept.keys()));

        // The store writes the file again: every kept line is there as it was.
        if (store == "app")
            AppSettings::setValue("Marker", "1");
        else
            Helper::setSettings("Marker", QString("1"));
        SettingsStore::flush();
        const QMap<QByteArray, QByteArray> linesNow = settingsdamage::keyLines(settingsdamage::readFile(path));
        for (auto it = keptLines.constBegin(); it != keptLines.constEnd(); ++it)
            QCOMPARE(linesNow.value(it.key()), it.value());
        QCOMPARE(linesNow.value("Marker"), QByteArray("Marker=1"));

        const QStringList copies = settingsdamage::copiesOf(path);
        if (reported.isEmpty()) {
            QCOMPARE(report, QString());
            QVERIFY(copies.isEmpty());
            return;
        }
        QCOMPARE(copies.size(), 1);
        QCOMPARE(settingsdamage::readFile(copies.first()), damaged);
        QVERIFY2(report.startsWith("Файл настроек " + path + " прочитан не полностью."), qPrintable(report));
        for (const QString& part : reported)
            QVERIFY2(report.contains(part), qPrintable(report));
        QVERIFY2(report.contains("Исходный файл сохранён как " + copies.first() + "."), qPrintable(report));
        QVERIFY2(report.endsWith("Прочитанные настройки сохранены."), qPrintable(report));
        // The other store's file read whole: it is not named.
        QVERIFY(!report.contains(store == "app" ? clientFile() : appFile()));
        // A value that is no JSON is kept as it is, not replaced.
        if (damage == "invalid")
            QCOMPARE(storeValue(QString::fromLatin1(key)), parsed(original).value(QString::fromLatin1(key)));
    }

    // A 50 MB value costs its size when the store is opened, and not on
    // every read: reads of both stores (the application store falls back to
    // the client file) read nothing from the files.
    void hugeValueIsReadOnce()
    {
        testsettings::setClient("player-type", "1");
        testsettings::setClient("Blob", QString(50 * 1024 * 1024, QChar('x')));
        testsettings::setApp("HideTimer", 5);
        SettingsStore::reopen();

        QElapsedTimer timer;
        timer.start();
        const qint64 beforeOpen = bytesRead();
        QCOMPARE(SettingsStore::loadReport(), QString());
        const qint64 openBytes = bytesRead() - beforeOpen;
        const qint64 openMs = timer.restart();

        const qint64 beforeReads = bytesRead();
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(Helper::getSettings("player-type", QString()), QString("1"));
            QCOMPARE(AppSettings::intValue("HideTimer", 0), 5);
            QCOMPARE(AppSettings::text("player-type"), QString("1")); // from the client file
        }
        const qint64 readBytes = bytesRead() - beforeReads;
        const qint64 readMs = timer.restart();
        // A login's worth of changes in one event: one write.
        Helper::setSettings("player-type", QString("0"));
        Helper::setSettings("login", QString("op"));
        Helper::setSettings("onexit", false);
        Helper::setSettings("RememberPassword", true);
        Helper::setSettings("users", QString("[]"));
        const qint64 changeMs = timer.restart();
        SettingsStore::flush();
        const qint64 writeMs = timer.restart();
        Helper::setSettings("player-type", QString("0")); // unchanged: not written
        SettingsStore::flush();
        const qint64 unchangedMs = timer.restart();

        qInfo("50 MB value: opening read %lld MB in %lld ms; 60 reads read %lld bytes in %lld ms; "
              "5 changes made in %lld ms and written together in %lld ms; an unchanged value in %lld ms",
              openBytes / (1024 * 1024), openMs, readBytes, readMs, changeMs, writeMs, unchangedMs);
        QVERIFY(openBytes >= 50 * 1024 * 1024);
        QVERIFY2(readBytes < 1024 * 1024, qPrintable(QString::number(readBytes)));
        QCOMPARE(testsettings::client("player-type").toString(), QString("0"));
        testsettings::removeClient("Blob");
    }

    // Another program copy on the same settings folder writes the file: the
    // next read sees its value, and the next write (once the current event
    // is through) keeps its keys.
    void anotherCopysWritesAreSeen()
    {
        testsettings::setApp("HideTimer", 5);
        QCOMPARE(AppSettings::intValue("HideTimer", 0), 5);

        QSaveFile other(appFile());
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("[General]\nHideTimer=12\nWatermarkImage=/srv/other.png\n");
        QVERIFY(other.commit());

        QCOMPARE(AppSettings::intValue("HideTimer", 0), 12);
        AppSettings::setValue("DownloadsPath", "/home/op");
        QMap<QByteArray, QByteArray> lines;
        QTRY_VERIFY((lines = settingsdamage::keyLines(settingsdamage::readFile(appFile()))).contains("DownloadsPath"));
        QCOMPARE(lines.value("WatermarkImage"), QByteArray("WatermarkImage=/srv/other.png"));
        QCOMPARE(lines.value("DownloadsPath"), QByteArray("DownloadsPath=/home/op"));
        QCOMPARE(lines.value("HideTimer"), QByteArray("HideTimer=12"));
    }

    // A write that cannot reach the file is reported once, in Russian, until
    // a write succeeds again.
    void failedWriteIsReported()
    {
        QSignalSpy failures(SettingsStore::notifier(), &SettingsStoreNotifier::writeFailed);
        AppSettings::setValue("HideTimer", 1);
        SettingsStore::flush();
        QCOMPARE(failures.count(), 0);

        const QString folder = QFileInfo(appFile()).absolutePath();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(settingsdamage::writeFile(folder, "not a folder")); // the store's folder is a file now
        AppSettings::setValue("HideTimer", 2);
        SettingsStore::flush();
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.first().first().toString(),
                 "Настройки не сохранены: не удалось записать файл " + appFile() + ".");
        AppSettings::setValue("HideTimer", 3);
        SettingsStore::flush();
        QCOMPARE(failures.count(), 1);

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        AppSettings::setValue("HideTimer", 4);
        SettingsStore::flush();
        QCOMPARE(failures.count(), 1);
        QCOMPARE(settingsdamage::keyLines(settingsdamage::readFile(appFile())).value("HideTimer"),
                 QByteArray("HideTimer=4"));
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(settingsdamage::writeFile(folder, "not a folder"));
        AppSettings::setValue("HideTimer", 5);
        SettingsStore::flush();
        QCOMPARE(failures.count(), 2);
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
    }

    // A file that cannot be read is never written: the session's changes are
    // held in memory, and the operator is told.
    void unreadableFileIsNeverWritten()
    {
        QVERIFY(QFile::remove(clientFile()) || !QFile::exists(clientFile()));
        QVERIFY(QDir().mkpath(clientFile())); // a folder where the file should be
        const auto restore = qScopeGuard([] { QDir(clientFile()).removeRecursively(); });
        SettingsStore::reopen();
        QSignalSpy failures(SettingsStore::notifier(), &SettingsStoreNotifier::writeFailed);

        const QString report = SettingsStore::loadReport();
        QVERIFY2(report.startsWith("Файл настроек " + clientFile() + " прочитан не полностью.\nФайл не удалось прочитать"),
                 qPrintable(report));
        QVERIFY2(!report.contains(appFile()), qPrintable(report));
        QVERIFY2(report.endsWith("Файл не будет изменён: изменения настроек не сохранятся после выхода."),
                 qPrintable(report));
        Helper::setSettings("player-type", QString("1"));
        SettingsStore::flush();
        QCOMPARE(Helper::getSettings("player-type", QString("0")), QString("1"));
        QCOMPARE(AppSettings::text("player-type"), QString()); // the application store's fallback reads the file only
        QVERIFY(QFileInfo(clientFile()).isDir());
        QVERIFY(QDir(clientFile()).isEmpty());
        QCOMPARE(failures.count(), 0);
    }

    // The store names the files Qt uses for the two stores.
    void fileNames()
    {
        QCOMPARE(SettingsStore::fileName(SettingsStore::Application), QSettings(APP_ORGANIZATION_NAME, APP_NAME).fileName());
        QCOMPARE(SettingsStore::fileName(SettingsStore::Client), QSettings(APP_NAME, "").fileName());
    }
};

VANTREL_TEST_CORE_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
