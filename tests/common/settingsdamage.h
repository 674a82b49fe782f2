#pragma once

// Settings files damaged the ways operators' files get damaged: bytes of
// garbage in the middle, a value cut before its closing quote. Works on the
// bytes of a file Qt wrote, one key per line.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QStringList>

namespace settingsdamage {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file as another program would. Qt keeps the settings files a
// QSettings of this process has read or written, and takes its own copy again
// (with the types it was given, not the text) while the file's size and
// modification time are unchanged; a rewrite of the same size in the same
// clock tick would go unseen here, where a starting program reads the file.
// The modification time moves on when the write left it where it was.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    const QDateTime before = QFileInfo(path).lastModified();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    if (before.isValid() && QFileInfo(path).lastModified() == before)
        return file.setFileTime(before.addSecs(1), QFileDevice::FileModificationTime);
    return true;
}

// Each key's line ("key" -> "key=value") of the [General] section.
inline QMap<QByteArray, QByteArray> keyLines(const QByteArray& text)
{
    QMap<QByteArray, QByteArray> lines;
    for (const QByteArray& line : text.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith('['))
            lines.insert(line.left(equals), line);
    }
    return lines;
}

// 256 bytes, every byte value once (line breaks, quotes, NULs and
// backslashes among them), in a fixed mixed order.
inline QByteArray garbage()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char((i * 167 + 13) % 256);
    return bytes;
}

// The text with the garbage after its line `afterLine` (1-based).
inline QByteArray withGarbage(const QByteArray& text, int afterLine = 3)
{
    int at = 0;
    for (int line = 0; line < afterLine; ++line)
        at = text.indexOf('\n', at) + 1;
    return text.left(at) + garbage() + '\n' + text.mid(at);
}

// The text with the value of `key` cut halfway: a quoted value loses its
// closing quote.
inline QByteArray withCutValue(const QByteArray& text, const QByteArray& key)
{
    const int start = text.indexOf('\n' + key + '=') + 1;
    const int end = text.indexOf('\n', start);
    if (start <= 0 || end < 0)
        return text;
    const int valueStart = start + key.size() + 1;
    return text.left(valueStart + (end - valueStart) / 2) + text.mid(end);
}

// The dated copies kept beside `path`.
inline QStringList copiesOf(const QString& path)
{
    const QFileInfo info(path);
    QStringList copies;
    for (const QString& name : info.dir().entryList({info.fileName() + ".damaged-*"}, QDir::Files))
        copies << info.dir().filePath(name);
    return copies;
}

} // namespace settingsdamage
