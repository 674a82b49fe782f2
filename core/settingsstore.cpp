#include "settingsstore.h"

#include "constants.h"
#include "helper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

// A store that writes only when told: Qt's own deferred flush (an event
// posted to the object's thread) would touch the object outside the store's
// lock.
class HeldSettings : public QSettings
{
public:
    using QSettings::QSettings;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            return true;
        return QSettings::event(event);
    }
};

// --- the line check --------------------------------------------------------------------------

// One line of a settings file (without its line break) as Qt's INI reader
// takes it: fine (a key, a section, a comment, blank), or not readable. A
// value cut inside its quotes names its key.
struct LineCheck {
    bool readable = true;
    QString cutKey;
    QString section;  // of a section line
    QString jsonKey;  // of a key whose value starts like JSON ("{", "[")
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

LineCheck checkLine(const char* begin, const char* end)
{
    for (const char* p = begin; p != end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if ((byte < 0x20 && byte != '\t' && !(byte == '\r' && p + 1 == end)) || byte == 0x7f)
            return {false, QString(), QString(), QString()}; // Qt cuts a value at a NUL; nothing writes these
    }
    while (begin != end && isBlank(*begin))
        ++begin;
    while (end != begin && isBlank(end[-1]))
        --end;
    if (begin == end)
        return {};
    const char* equals = std::find(begin, end, '=');
    if (*begin == ';' || (*begin == '#' && equals == end))
        return {};
    if (*begin == '[' && end[-1] == ']' && equals == end)
        return {true, QString(), QString::fromLatin1(begin + 1, int(end - begin - 2)), QString()};
    const char* keyEnd = equals;
    while (keyEnd != begin && isBlank(keyEnd[-1]))
        --keyEnd;
    if (equals == end || keyEnd == begin)
        return {false, QString(), QString(), QString()};
    for (const char* p = begin; p != keyEnd; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte > 0x7e)
            return {false, QString(), QString(), QString()}; // Qt writes a key's other characters as %XX
    }
    const QString key = QString::fromLatin1(begin, int(keyEnd - begin));
    // Quotes run on over line breaks, and so does a closing backslash: Qt
    // would swallow the following lines into this value.
    bool quoted = false;
    bool escaped = false;
    for (const char* p = begin; p != end; ++p) {
        if (escaped)
            escaped = false;
        else if (*p == '\\')
            escaped = true;
        else if (*p == '"')
            quoted = !quoted;
    }
    if (quoted || escaped)
        return {false, key, QString(), QString()};
    const char* value = equals + 1;
    while (value != end && isBlank(*value))
        ++value;
    if (value != end && *value == '"')
        ++value;
    static const char byteArray[] = "@ByteArray(";
    const int byteArrayLength = int(sizeof(byteArray)) - 1;
    if (end - value >= byteArrayLength && std::equal(byteArray, byteArray + byteArrayLength, value))
        value += byteArrayLength;
    if (value != end && (*value == '{' || *value == '['))
        return {true, QString(), QString(), key};
    return {};
}

// --- one store ----------------------------------------------------------------------------------

struct Store {
    QString organization;
    QString application;
    QString path;
    std::unique_ptr<HeldSettings> settings;
    bool loaded = false;
    bool readOnly = false;      // the file is never written this session
    bool writeReported = false; // a failed write was reported and none succeeded since
    bool readReported = false;
    bool dirty = false;         // changes not yet written to the file
    // The session's changes while readOnly.
    QHash<QString, QVariant> changed;
    QSet<QString> removed;
    QString report;
};

struct Stores {
    QMutex mutex;
    bool flushScheduled = false;
    bool flushAtExit = false;
    Store stores[2];
    bool loaded = false;
    Stores()
    {
        stores[SettingsStore::Application].organization = APP_ORGANIZATION_NAME;
        stores[SettingsStore::Application].application = APP_NAME;
        stores[SettingsStore::Client].organization = APP_NAME;
    }
};

// Never destroyed: values are written as they change, and code that runs
// after main() has returned still reads and writes settings.
Stores& stores()
{
    static Stores* all = new Stores;
    return *all;
}

// Where Qt keeps the store (QSettings::fileName() would read the file).
QString storePath(const Store& store)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (store.application.isEmpty())
        return folder + "/" + store.organization + ".conf";
    return folder + "/" + store.organization + "/" + store.application + ".conf";
}

std::unique_ptr<HeldSettings> openSettings(const Store& store)
{
    auto settings = std::make_unique<HeldSettings>(store.organization, store.application);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (settings->thread() != app->thread())
            settings->moveToThread(app->thread());
    }
    return settings;
}

QString quotedList(const QStringList& names)
{
    QStringList quoted;
    for (const QString& name : names)
        quoted << QString::fromUtf8("«%1»").arg(name);
    return quoted.join(", ");
}

// Keeps the file as it is beside it; the copy's name, or "" when none could be made.
QString keepCopy(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString copy = path + ".damaged-" + stamp;
    for (int i = 1; QFileInfo::exists(copy); ++i)
        copy = path + ".damaged-" + stamp + "-" + QString::number(i);
    if (!QFile::copy(path, copy))
        return QString();
    if (QFileInfo(copy).size() != QFileInfo(path).size()) {
        QFile::remove(copy);
        return QString();
    }
    return copy;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Those of `candidates` (keys whose value in the file starts like JSON)
// whose value does not parse as JSON.
QStringList invalidJsonKeys(QSettings& settings, const QStringList& candidates)
{
    QStringList keys;
    settings.setFallbacksEnabled(false);
    for (const QString& key : candidates) {
        const QVariant value = settings.value(key);
        QByteArray bytes;
        if (value.userType() == QMetaType::QByteArray)
            bytes = value.toByteArray();
        else if (value.userType() == QMetaType::QString)
            bytes = value.toString().toUtf8();
        else
            continue;
        int start = 0;
        while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\n' || bytes[start] == '\t'
                                        || bytes[start] == '\r'))
            ++start;
        if (start == bytes.size() || (bytes[start] != '{' && bytes[start] != '['))
            continue;
        QJsonParseError error;
        QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            keys << key;
    }
    settings.setFallbacksEnabled(true);
    return keys;
}

// Checks the store's file, keeps a copy and writes back its readable lines
// where needed, and opens the store.
void load(Store& store)
{
    store.settings.reset();
    store.changed.clear();
    store.removed.clear();
    store.readOnly = false;
    store.writeReported = false;
    store.readReported = false;
    store.report.clear();
    store.path = storePath(store);

    QStringList problems;
    QStringList jsonCandidates;
    QString copy;
    bool copyFailed = false;
    QFile file(store.path);
    if (file.exists()) {
        QLockFile lock(store.path + ".lock"); // the lock Qt's writers take
        lock.setStaleLockTime(5000);
        lock.tryLock(5000);
        if (!file.open(QIODevice::ReadOnly)) {
            problems << QString::fromUtf8("Файл не удалось прочитать (%1).").arg(file.errorString());
            store.readOnly = true;
        } else {
            const QByteArray content = file.readAll();
            file.close();
            QStringList unreadLines;
            QStringList cutKeys;
            QString section;
            QByteArray readable; // the file without its unreadable lines
            const char* const data = content.constData();
            const char* const dataEnd = data + content.size();
            const char* copied = data;
            int number = 0;
            for (const char* line = data; line <= dataEnd; ++number) {
                const char* lineEnd = std::find(line, dataEnd, '\n');
                const LineCheck check = checkLine(line, lineEnd);
                if (!check.section.isNull())
                    section = check.section;
                if (!check.jsonKey.isEmpty())
                    jsonCandidates << (section.isEmpty() || section == "General" ? check.jsonKey
                                                                                 : section + "/" + check.jsonKey);
                const char* next = lineEnd == dataEnd ? dataEnd + 1 : lineEnd + 1;
                if (!check.readable) {
                    unreadLines << QString::number(number + 1);
                    if (!check.cutKey.isEmpty())
                        cutKeys << check.cutKey;
                    readable.append(copied, int(line - copied));
                    copied = std::min(next, dataEnd);
                }
                line = next;
            }
            if (!unreadLines.isEmpty()) {
                readable.append(copied, int(dataEnd - copied));
                QString line = QString::fromUtf8("Не прочитаны строки: %1.").arg(unreadLines.join(", "));
                if (!cutKeys.isEmpty())
                    line += QString::fromUtf8(" Оборваны значения: %1.").arg(quotedList(cutKeys));
                problems << line;
                copy = keepCopy(store.path);
                if (copy.isEmpty()) {
                    copyFailed = true;
                    store.readOnly = true;
                } else if (!writeFile(store.path, readable)) {
                    problems << QString::fromUtf8("Прочитанные строки не удалось записать в файл.");
                    store.readOnly = true;
                }
            }
        }
    }

    store.settings = openSettings(store);
    // The file itself was read above; an error here belongs to a fallback
    // file (the client file behind the application store), which its own
    // store reports.
    if (store.settings->status() != QSettings::NoError)
        qDebug() << "settings: opening" << store.path << "gave" << store.settings->status();
    const QStringList invalid = invalidJsonKeys(*store.settings, jsonCandidates);
    if (!invalid.isEmpty()) {
        problems << QString::fromUtf8("Значения не разобраны как JSON: %1.").arg(quotedList(invalid));
        if (copy.isEmpty() && !copyFailed) {
            copy = keepCopy(store.path);
            copyFailed = copy.isEmpty();
            store.readOnly = store.readOnly || copyFailed;
        }
    }
    store.loaded = true;
    if (problems.isEmpty())
        return;

    QStringList text;
    text << QString::fromUtf8("Файл настроек %1 прочитан не полностью.").arg(store.path);
    text << problems;
    if (!copy.isEmpty())
        text << QString::fromUtf8("Исходный файл сохранён как %1.").arg(copy);
    if (copyFailed)
        text << QString::fromUtf8("Копию файла сохранить не удалось.");
    if (store.readOnly)
        text << QString::fromUtf8("Файл не будет изменён: изменения настроек не сохранятся после выхода.");
    else
        text << QString::fromUtf8("Прочитанные настройки сохранены.");
    store.report = text.join('\n');
    qDebug().noquote() << "settings file read incompletely:" << store.path << (copy.isEmpty() ? "(no copy)" : copy);
    Helper::logMessage("Settings file read incompletely: " + QFileInfo(store.path).fileName());
}

void ensureLoaded(Stores& all)
{
    if (all.loaded)
        return;
    // Both files are checked before either store is opened: the application
    // store reads the client file as its fallback.
    load(all.stores[SettingsStore::Client]);
    load(all.stores[SettingsStore::Application]);
    all.loaded = true;
}

// Another program copy may have written the file: Qt reads it again only
// when its size or time changed. Qt keeps an error status on the object: a
// new one (sharing Qt's copy of the file) starts the next call afresh.
void refresh(Store& store)
{
    if (store.dirty)
        return; // the store's own changes are newer; the next write merges the file's
    store.settings->sync();
    if (store.settings->status() == QSettings::NoError) {
        store.readReported = false;
        return;
    }
    if (!store.readReported) {
        store.readReported = true;
        qDebug() << "settings: reading" << store.path << "failed:" << store.settings->status();
    }
    store.settings = openSettings(store);
}

// Writes the store's changes to its file; the text for the operator when
// that failed and was not reported yet, else "".
QString written(Store& store)
{
    store.settings->sync();
    if (store.settings->status() == QSettings::NoError) {
        store.writeReported = false;
        return QString();
    }
    store.settings = openSettings(store);
    if (store.writeReported)
        return QString();
    store.writeReported = true;
    Helper::logMessage("Settings not written: " + QFileInfo(store.path).fileName());
    return QString::fromUtf8("Настройки не сохранены: не удалось записать файл %1.").arg(store.path);
}


// Writes the changes of both stores; the texts of failures to report.
QStringList flushLocked(Stores& all)
{
    all.flushScheduled = false;
    QStringList failures;
    for (Store& store : all.stores) {
        if (!store.dirty)
            continue;
        store.dirty = false;
        const QString failure = written(store);
        if (!failure.isEmpty())
            failures << failure;
    }
    return failures;
}

void report(const QStringList& failures)
{
    for (const QString& failure : failures)
        emit SettingsStore::notifier()->writeFailed(failure);
}

void flushBeforeExit()
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    all.flushAtExit = false;
    const QStringList failures = flushLocked(all);
    lock.unlock();
    report(failures);
}

// A change is written once the current event is through, together with the
// others made meanwhile (a login changes several values in a row, and each
// write costs the whole file); without a running application at once.
// Returns whether to write now.
bool scheduleFlush(Stores& all)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QCoreApplication::closingDown())
        return true;
    if (!all.flushAtExit) {
        // Changes made after the event loop has ended are written as the
        // application goes.
        all.flushAtExit = true;
        qAddPostRoutine(flushBeforeExit);
    }
    if (!all.flushScheduled) {
        all.flushScheduled = true;
        QMetaObject::invokeMethod(app, [] { SettingsStore::flush(); }, Qt::QueuedConnection);
    }
    return false;
}

void changed(Stores& all, Store& store, QMutexLocker& lock)
{
    store.dirty = true;
    if (!scheduleFlush(all))
        return;
    const QStringList failures = flushLocked(all);
    lock.unlock();
    report(failures);
}

Store& loadedStore(Stores& all, SettingsStore::Which which)
{
    ensureLoaded(all);
    return all.stores[which];
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    return a.isValid() && a.userType() == b.userType() && a == b;
}

} // namespace

QVariant SettingsStore::value(Which which, const QString& key, const QVariant& defaultValue)
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    Store& store = loadedStore(all, which);
    if (store.readOnly) {
        if (store.removed.contains(key))
            return defaultValue;
        const auto it = store.changed.constFind(key);
        if (it != store.changed.constEnd())
            return *it;
    }
    refresh(store);
    return store.settings->value(key, defaultValue);
}

void SettingsStore::setValue(Which which, const QString& key, const QVariant& value)
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    Store& store = loadedStore(all, which);
    if (store.readOnly) {
        store.removed.remove(key);
        store.changed.insert(key, value);
        return;
    }
    refresh(store);
    // Unchanged values are not written again (the file may be large); only
    // the store's own file counts, not the fallback.
    store.settings->setFallbacksEnabled(false);
    const bool same = sameValue(store.settings->value(key), value);
    store.settings->setFallbacksEnabled(true);
    if (same)
        return;
    store.settings->setValue(key, value);
    changed(all, store, lock);
}

void SettingsStore::remove(Which which, const QString& key)
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    Store& store = loadedStore(all, which);
    if (store.readOnly) {
        store.changed.remove(key);
        store.removed.insert(key);
        return;
    }
    refresh(store);
    store.settings->remove(key);
    changed(all, store, lock);
}

void SettingsStore::flush()
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    const QStringList failures = flushLocked(all);
    lock.unlock();
    report(failures);
}

QString SettingsStore::loadReport()
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    ensureLoaded(all);
    QStringList reports;
    for (const Store& store : all.stores) {
        if (!store.report.isEmpty())
            reports << store.report;
    }
    return reports.join("\n\n");
}

QString SettingsStore::fileName(Which which)
{
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    ensureLoaded(all);
    return all.stores[which].path;
}

SettingsStoreNotifier* SettingsStore::notifier()
{
    static SettingsStoreNotifier* notifier = new SettingsStoreNotifier;
    return notifier;
}

void SettingsStore::reopen()
{
    flush();
    Stores& all = stores();
    QMutexLocker lock(&all.mutex);
    for (Store& store : all.stores) {
        store.settings.reset();
        store.loaded = false;
    }
    all.loaded = false;
}
