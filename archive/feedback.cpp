/*
 * Builds the text of a problem report and exports a log to a file. The report reads its session
 * lines from APIClient at the moment of the call, while the log lines come from the caller. For an
 * export, the path from logExportPath can be handed to writeLog, which opens it as given.
 */
#include "feedback.h"

#include "apiclient.h"
#include "constants.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTextStream>
#include <QTimeZone>

namespace feedback {

const QString appVersion = QStringLiteral("1.0.9");
const int appBuild = 1279;

QString reportText(const QString& description, const QStringList& log)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString text;
    QTextStream out(&text);
    out << "[APP]\n";
    // No Windows version on this system: 0, then the system's own version.
    out << QString("WinVersion=%1 (%2)").arg(0).arg(QSysInfo::productVersion()) << "\n";
    out << "CPU=" << QSysInfo::currentCpuArchitecture() << "\n";
    out << "Version=" << appVersion << "\n";
    out << "Build=" << appBuild << "\n";
    // Pointer size tells the bitness of this build, not of the system: 8 bytes gives x64.
    out << "Bitness=" << (sizeof(void*) == 8 ? "x64" : "x32") << "\n";
    out << "LocalTimeSpec=" << int(now.timeSpec()) << "\n";
    // In seconds east of UTC: UTC+3 prints 10800.
    out << "LocalTimezoneOffset=" << now.offsetFromUtc() << "\n";
    out << "LocalTimezoneOffset2=" << now.timeZone().offsetFromUtc(now) << "\n";
    out << "ServerTimezoneOffset=" << APIClient::timezoneOffset.load() << "\n";
    // An address typed with a user and password keeps them to itself.
    out << "ServerAddress=" << APIClient::redactUrl(APIClient::getServerAddress()) << "\n";
    out << "Login=" << APIClient::getSessionLogin() << "\n";
    out << "\n\n";
    out << "[USERMESSAGE]\n";
    out << description << "\n";
    out << "\n\n";
    out << "[TRACE]\n";
    for (const QString& line : log)
        out << line << "\n";
    out.flush();
    return text;
}

QString logExportPath(const QDateTime& now)
{
    // 14:07:09 on 5 March 2024 ends the name in "_20240305-140709.txt"; two calls within one
    // second give the same path.
    return QDir::currentPath() + "/" + APP_NAME + "_" + now.toString("yyyyMMdd-HHmmss") + ".txt";
}

bool writeLog(const QString& path, const QStringList& log)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    for (const QString& line : log) {
        file.write(line.toUtf8());
        file.write("\n");
    }
    file.close();
    return true;
}

} // namespace feedback
