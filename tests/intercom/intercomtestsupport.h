#pragma once

// What the intercom tests share.

#include "helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

namespace intercomtest {

// The log lines (without time and thread) written since `before` was
// taken; the log keeps only its last lines, so they are found after the
// last line of `before`.
inline QStringList logLinesSince(const QStringList& before)
{
    const QStringList now = Helper::logSnapshot();
    const int from = before.isEmpty() ? 0 : now.lastIndexOf(before.last()) + 1;
    QStringList lines;
    for (const QString& line : now.mid(from))
        lines << line.section(" - ", 2);
    return lines;
}

// The first stream of the media file at `path` as ffprobe describes it;
// empty when ffprobe fails.
inline QJsonObject firstStream(const QString& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_streams", "-of", "json", path});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object().value("streams").toArray().at(0).toObject();
}

} // namespace intercomtest
