#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The problem report and the log export of the about dialog.
namespace feedback {

// The application version and build the about dialog and the report name.
extern const QString appVersion;
extern const int appBuild;

// The report: "[APP]" with the system, version and session lines,
// "[USERMESSAGE]" with `description` as typed, "[TRACE]" with `log`.
QString reportText(const QString& description, const QStringList& log);

// "<working folder>/Vantrel_yyyyMMdd-HHmmss.txt" for the local time `now`.
QString logExportPath(const QDateTime& now);

// Writes every line of `log` followed by a line feed, as UTF-8, to `path`
// (replaced). False when the file cannot be opened.
bool writeLog(const QString& path, const QStringList& log);

} // namespace feedback
