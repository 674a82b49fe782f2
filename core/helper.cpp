#include "helper.h"

#include "appsettings.h"
#include "settingsstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

int Helper::bufferedVideoFrameCount = 0;
int Helper::decoderType = -1;
bool Helper::useLocalAnalytics = false;
QStringList Helper::logMessages;
QMutex Helper::logMessagesMutex;

namespace {

QString& keyFileOverride()
{
    static QString path;
    return path;
}

QString defaultKeyFile()
{
#ifdef VANTREL_KEY_FILE
    const QString configured = QStringLiteral(VANTREL_KEY_FILE);
    if (!configured.isEmpty())
        return configured;
#endif
    return QCoreApplication::applicationDirPath() + "/scramble.key";
}

} // namespace

bool Helper::getSettings(const QString& key, bool defaultValue)
{
    return SettingsStore::value(SettingsStore::Client, key, defaultValue).toBool();
}

QString Helper::getSettings(const QString& key, const QString& defaultValue)
{
    return SettingsStore::value(SettingsStore::Client, key, defaultValue).toString();
}

int Helper::getSettings(const QString& key, int defaultValue)
{
    // As QString::toInt reads the stored text: a number beyond the range of
    // int reads 0 (QVariant::toInt would keep its low 32 bits).
    bool ok = false;
    const qlonglong number = SettingsStore::value(SettingsStore::Client, key, defaultValue).toLongLong(&ok);
    if (!ok || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;
    return int(number);
}

void Helper::setSettings(const QString& key, bool value)
{
    SettingsStore::setValue(SettingsStore::Client, key, value);
}

void Helper::setSettings(const QString& key, const QString& value)
{
    SettingsStore::setValue(SettingsStore::Client, key, value);
}

QString Helper::getMachineSetting(const QString& key)
{
    QSettings settings(MACHINE_SETTINGS_FILE, QSettings::NativeFormat);
    return settings.value(key, QString()).toString();
}

void Helper::logMessage(const QString& message)
{
    const QString text = message.size() > 150 ? message.left(100) + "[too long]" : message;
    const QString line = QString("%1 - %2 - %3")
                             .arg(QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz"))
                             .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()))
                             .arg(text);
    QMutexLocker lock(&logMessagesMutex);
    if (logMessages.size() >= maxLogLines)
        logMessages.removeFirst();
    logMessages.append(line);
}

QStringList Helper::logSnapshot()
{
    QMutexLocker lock(&logMessagesMutex);
    return logMessages;
}

QString Helper::XOR(const QString& text, const QString& key)
{
    QByteArray t = text.toUtf8();
    const QByteArray k = key.toUtf8();
    if (!k.isEmpty()) {
        for (int i = 0; i < t.size(); ++i)
            t[i] = char(t[i] ^ k[i % k.size()]);
    }
    // Explicit size: a scrambled byte may be 0 and must be kept.
    return QString::fromUtf8(t.constData(), t.size());
}

// Saved passwords.
//
// The stored form is the XOR-scrambled text whenever that text gives the
// password back exactly; this is always so for ASCII passwords (the scrambled
// bytes stay below 128), so their stored form is the one older versions and the
// archive panel write. Some non-ASCII passwords scramble into bytes that are
// not valid UTF-8, which the text form would alter; those are stored as
// scrambledBytesPrefix followed by the Base64 of the scrambled UTF-8 bytes. The
// prefix holds a non-ASCII character, which the scrambled form of an ASCII
// password can never contain, so an ASCII password's stored form is never read
// as the Base64 form. A value is read as the Base64 form only when the password
// it gives back would be stored that way; anything else is read as scrambled text.
const QString Helper::scrambledBytesPrefix = QString::fromUtf8("\xc2\xa7" "b64:");

namespace {

QByteArray xorBytes(QByteArray bytes, const QByteArray& key)
{
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

} // namespace

QString Helper::scramblePassword(const QString& password, const QString& key)
{
    if (password.isEmpty() || key.isEmpty())
        return QString();
    const QString text = XOR(password, key);
    if (XOR(text, key) == password)
        return text;
    const QByteArray scrambled = xorBytes(password.toUtf8(), key.toUtf8());
    return scrambledBytesPrefix + QString::fromLatin1(scrambled.toBase64());
}

QString Helper::unscramblePassword(const QString& stored, const QString& key)
{
    if (stored.isEmpty() || key.isEmpty())
        return QString();
    if (stored.startsWith(scrambledBytesPrefix)) {
        const auto decoded = QByteArray::fromBase64Encoding(
            stored.mid(scrambledBytesPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            const QByteArray bytes = xorBytes(*decoded, key.toUtf8());
            const QString password = QString::fromUtf8(bytes);
            if (password.toUtf8() == bytes && scramblePassword(password, key) == stored)
                return password;
        }
    }
    return XOR(stored, key);
}

void Helper::setScramblingKeyFile(const QString& path)
{
    keyFileOverride() = path;
}

QString Helper::scramblingKey()
{
    const QString path = keyFileOverride().isEmpty() ? defaultKeyFile() : keyFileOverride();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logMessage("Scrambling key file is missing: saved passwords are not stored");
        return QString();
    }
    const QString key = QString::fromLatin1(file.read(64)).trimmed();
    static const QRegularExpression valid("^[A-Za-z0-9]{8}$");
    if (!valid.match(key).hasMatch()) {
        logMessage("Scrambling key file is malformed: saved passwords are not stored");
        return QString();
    }
    return key;
}

void Helper::setPid(const QString& path)
{
    // Never follow a symbolic link somebody planted at the pid path.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        qDebug() << "pid file not written:" << strerror(errno);
        return;
    }
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::write(fd, text.constData(), size_t(text.size())) != text.size())
        qDebug() << "pid file not written completely";
    ::close(fd);
}

void Helper::resetPid(const QString& path)
{
    QFile::remove(path);
}

void Helper::parseCameras(const QJsonArray& cameras, QMap<QString, QList<int>>& groups,
                          QList<int>& ungrouped)
{
    for (int i = 0; i < cameras.size(); ++i) {
        const QJsonObject camera = cameras.at(i).toObject();
        if (camera.contains("AccountGroups")) {
            for (const QJsonValue& group : camera.value("AccountGroups").toArray()) {
                const QJsonObject object = group.toObject();
                if (group.isObject() && object.contains("Name"))
                    groups[object.value("Name").toString()].append(i);
            }
            continue;
        }
        const QString site = camera.value("AccountObjectName").toString();
        if (!site.isEmpty())
            groups[site].append(i);
        else
            ungrouped.append(i);
    }
}

bool Helper::checkCameraAccountGroup(const QJsonObject& camera, const QString& name)
{
    return CameraList::isOfObject(camera, name);
}

bool Helper::isIntercomCamera(const QJsonObject& camera)
{
    return CameraList::isIntercom(camera);
}

bool Helper::isPlaySoundCamerasAvalible(const QJsonArray& cameras)
{
    return CameraList(cameras).hasIntercom();
}

QString strDebugMessage(const QString& message)
{
    return QTime::currentTime().toString("HH:mm:ss.zzz") + " " + message + " ";
}

void Helper::setCameraAnalyticsSettings(int cameraId, const QString& settingsName, QJsonObject settings)
{
    const QString stored = AppSettings::text(settingsName, QString());
    qDebug().noquote() << "Helper::setCameraAnalyticsSettings:" << settingsName << "=" << stored;
    QJsonArray records;
    if (!stored.isEmpty())
        records = QJsonDocument::fromJson(stored.toUtf8()).array();
    // Only the first record of the camera goes; an element that is not an
    // object counts as camera 0's.
    for (int i = 0; i < records.size(); ++i) {
        if (records[i].toObject().value("CameraID").toInt(0) == cameraId) {
            records.removeAt(i);
            break;
        }
    }
    if (!settings.isEmpty()) {
        if (!settings.contains("CameraID"))
            settings["CameraID"] = cameraId;
        records.append(settings);
    }
    AppSettings::setJson(settingsName, QJsonDocument(records));
}
