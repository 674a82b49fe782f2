/*
 * Swaps the program file for its downloaded replacement with two renames, going through ".old" so
 * that the first can be undone. The short overload passes QFile::rename to the other, which does
 * the work.
 */
#include "updateinstall.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace updateinstall {

bool install(const QString& downloadPath, const QString& programPath)
{
    return install(downloadPath, programPath,
                   [](const QString& from, const QString& to) { return QFile::rename(from, to); });
}

bool install(const QString& downloadPath, const QString& programPath, const RenameFunction& rename)
{
    const QString oldPath = programPath + ".old";

    // A download that cannot be made executable like the program would leave
    // an installation that does not start: stop before touching anything.
    const QFileDevice::Permissions permissions = QFile::permissions(programPath);
    if (!QFileInfo(downloadPath).isFile() || !QFile::setPermissions(downloadPath, permissions)) {
        qDebug().noquote() << "rename error: " + downloadPath;
        return false;
    }

    // exists() follows links and reports a dangling one as missing, hence the second test. The old
    // file has to go because QFile::rename does not overwrite; if removal fails, that rename fails
    // too and install() returns false.
    if (QFileInfo::exists(oldPath) || QFileInfo(oldPath).isSymLink()) {
        if (!QFile::remove(oldPath))
            qDebug().noquote() << "rename error: " + oldPath;
    }

    // Nothing has been moved at this point, so a failure needs no rollback.
    if (!rename(programPath, oldPath)) {
        qDebug().noquote() << "rename error: " + programPath;
        return false;
    }

    if (!rename(downloadPath, programPath)) {
        qDebug().noquote() << "rename error: " + downloadPath + " -> " + programPath;
        if (!rename(oldPath, programPath))
            qDebug().noquote() << "rename error: " + oldPath + " -> " + programPath;
        return false;
    }
    return true;
}

} // namespace updateinstall
