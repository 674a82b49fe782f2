/*
 * Exercises updateinstall::install and startup::restartProgram on real files. Before each test,
 * init lays out a temporary folder with an installed program and a download beside it, told apart
 * by their contents and permissions. The install tests then check what lies at the program path,
 * at its ".old" backup and at the download path. Failures are provoked either by passing install a
 * rename function that refuses chosen moves or by locking the download's folder on disk. The
 * restart test runs a small probe program, which reports back through a file.
 */
#include "testenv.h"

#include "startup.h"
#include "updateinstall.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so comparing the result with non-empty text also
// proves that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The permissions are set explicitly after writing because those of a newly created file depend on
// the process's umask.
void writeFile(const QString& path, const QByteArray& data, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
    file.close();
    QVERIFY(QFile::setPermissions(path, permissions));
}

const QFile::Permissions programPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther;
// No execute bit and nothing for group or others, so a test can tell whether the program's
// permissions were carried over to the installed file.
const QFile::Permissions downloadPermissions = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;
    QString program, download;

    // Runs a program and returns what the probe wrote: tag and arguments.
    static QStringList probeOutput(const QString& outFile)
    {
        // Skipping empty parts drops the piece after the last newline: "new\n0\n" becomes {"new",
        // "0"}. A file not written yet gives an empty list, which lets the restart test poll.
        return QString::fromUtf8(readFile(outFile)).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        program = dir->path() + "/vantrel";
        download = program + ".download";
        writeFile(program, "old program", programPermissions);
        writeFile(download, "new program", downloadPermissions);
    }

    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    void installsWithProgramPermissions()
    {
        // A backup from an earlier update is already in the way. QFile::rename does not overwrite
        // an existing target, so install has to deal with it and still end with the latest program
        // in ".old".
        writeFile(program + ".old", "older program", programPermissions);
        QVERIFY(updateinstall::install(download, program));
        QCOMPARE(readFile(program), QByteArray("new program"));
        QCOMPARE(readFile(program + ".old"), QByteArray("old program"));
        QVERIFY(!QFile::exists(download));
        // On Unix QFile::permissions also reports the current user's bits (0x0700), which
        // programPermissions does not hold. The mask drops them: 0x7755 & 0x7077 = 0x7055.
        QCOMPARE(QFile::permissions(program) & 0x7077, programPermissions);
    }

    void missingDownloadTouchesNothing()
    {
        QVERIFY(QFile::remove(download));
        QVERIFY(!updateinstall::install(download, program));
        QCOMPARE(readFile(program), QByteArray("old program"));
        QVERIFY(!QFile::exists(program + ".old"));
    }

    // The final rename fails: the program file must come back.
    void failedFinalRenameRestoresProgram()
    {
        int calls = 0;
        const bool ok = updateinstall::install(download, program, [&](const QString& from, const QString& to) {
            ++calls;
            // Only the move of the download is refused; other moves really happen, so the
            // restoring move can succeed.
            if (from == download)
                return false;
            return QFile::rename(from, to);
        });
        QVERIFY(!ok);
        // The three calls are the program moved aside, the refused download and the program moved
        // back.
        QCOMPARE(calls, 3);
        QCOMPARE(readFile(program), QByteArray("old program"));
        QCOMPARE(QFile::permissions(program) & 0x7077, programPermissions);
        QVERIFY(!QFile::exists(program + ".old"));
        QCOMPARE(readFile(download), QByteArray("new program"));
    }

    // The same with a real file system refusal: the download lies in a folder
    // from which nothing may be moved (immutable for root, read-only otherwise).
    void failedFinalRenameOnDisk()
    {
        // Only the download sits in the locked folder. The program's own folder stays writable, so
        // moving the program aside and back remains possible.
        const QString locked = dir->path() + "/locked";
        QVERIFY(QDir().mkpath(locked));
        const QString lockedDownload = locked + "/vantrel.download";
        writeFile(lockedDownload, "new program", downloadPermissions);
        bool isLocked = false;
        // Root is not held back by permission bits, hence the immutable attribute. If chattr is
        // missing or fails, execute returns a non-zero value and the test is skipped.
        if (geteuid() == 0)
            isLocked = QProcess::execute("chattr", {"+i", locked}) == 0;
        else
            isLocked = QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        if (!isLocked)
            QSKIP("cannot make a folder whose files cannot be moved here");
        // The result is kept and checked only after unlocking: a failing QVERIFY leaves the
        // function at once, and the locked folder could then not be removed with the temporary
        // directory.
        const bool ok = updateinstall::install(lockedDownload, program);
        if (geteuid() == 0)
            QProcess::execute("chattr", {"-i", locked});
        else
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!ok);
        QCOMPARE(readFile(program), QByteArray("old program"));
        QVERIFY(!QFile::exists(program + ".old"));
    }

    void failedProgramRenameStops()
    {
        QStringList renames;
        const bool ok = updateinstall::install(download, program, [&](const QString& from, const QString& to) {
            renames << from;
            return false;
        });
        QVERIFY(!ok);
        // Exactly one attempt, with the program as its source: after the first refusal install
        // neither tries the download nor moves anything back.
        QCOMPARE(renames, QStringList{program});
        QCOMPARE(readFile(program), QByteArray("old program"));
        QCOMPARE(readFile(download), QByteArray("new program"));
    }

    // main's restart step: the program path started again with no arguments.
    void restartStartsProgramWithoutArguments()
    {
        const QString installed = dir->path() + "/probe";
        QVERIFY(QFile::copy(UPDATE_PROBE_NEW, installed));
        const QString out = dir->path() + "/probe.out";
        // The started program inherits this environment variable and learns from it where to
        // write.
        qputenv("VANTREL_PROBE_OUT", out.toLocal8Bit());
        QVERIFY(startup::restartProgram(installed));
        // The new process runs on its own, so its output is polled. Waiting for two lines covers
        // both the tag and the argument count, here "new" and "0".
        QTRY_VERIFY_WITH_TIMEOUT(probeOutput(out).size() >= 2, 10000);
        QCOMPARE(probeOutput(out), (QStringList{"new", "0"}));
        QVERIFY(!startup::restartProgram(dir->path() + "/no-such-program"));
    }
};

VANTREL_TEST_CORE_MAIN(TestUpdateInstall)
#include "tst_updateinstall.moc"
