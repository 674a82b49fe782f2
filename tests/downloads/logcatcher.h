/*
 * Swaps in its own Qt message handler and puts the previous one back at the end; messages go to a
 * static list, since the handler has no object to reach, and are not passed on.
 */
#pragma once

// Collects the Qt log messages written while it lives.

#include <QString>
#include <QStringList>
#include <QtGlobal>

struct LogCatcher
{
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { lines() << message; }
    LogCatcher()
    {
        // Starts empty, dropping what an earlier catcher collected.
        lines().clear();
        previous = qInstallMessageHandler(&LogCatcher::handler);
    }
    ~LogCatcher() { qInstallMessageHandler(previous); }
    // Messages that contain `part`.
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines())
            n += line.contains(part);
        return n;
    }
    QtMessageHandler previous;
};
