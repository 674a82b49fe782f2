/*
 * Keeps the download records as JSON objects, matched to their transfers by the output path under
 * "File", and turns the transfers' signals into record edits. startNew reserves the file, appends
 * the record, wires up the transfer and starts it; onProgress, setState and onFinished then follow
 * it to its end. editArchive changes memory alone: changedNow writes the settings and tells the
 * window, while progress is written by the progressSave timer. The stored list has to be read
 * before anything is added or saved, or the new list would replace the old entries.
 */
#include "downloadslist.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTime>
#include <QUrl>

#include <algorithm>

#include "downloadthread.h"
#include "settingkeys.h"

bool bEdit = false;
DownloadsList downloads;

namespace {

QString systemDownloadFolder()
{
    // The returned location may be empty when the system names none, and may name a folder that
    // does not exist yet; hence the home fallback and the mkpath.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder;
}

// Whether a file can be made in `folder`: a temporary file of its own, so
// that no file of the user's is touched.
bool isWritableFolder(const QString& folder)
{
    // The probe removes its file again when it goes out of scope, so the check leaves nothing
    // behind.
    QTemporaryFile probe(folder + "/.vantrel-probe-XXXXXX");
    return probe.open();
}

} // namespace

DownloadsList::DownloadsList()
{
    progressSave.setSingleShot(true);
    progressSave.setInterval(1000);
    connect(&progressSave, &QTimer::timeout, this, &DownloadsList::storeDownloads);
}

DownloadsList::~DownloadsList()
{
    // Every change has been stored when it was made. The transfers ended
    // when the application quit (endAll): their network objects and threads
    // cannot outlive the application object.
    progressSave.stop();
    // Transfers still here are children, deleted by the QObject destructor after this class's own
    // members are gone. None of their signals may reach the list's slots by then.
    for (DownloadThread* thread : threads)
        thread->disconnect(this);
}

void DownloadsList::ensureRestored()
{
    if (!restored)
        restoreDownloads();
}

const QJsonArray& DownloadsList::records()
{
    ensureRestored();
    return recordArray;
}

void DownloadsList::restoreDownloads()
{
    // Set before the early return below, so that an empty setting counts as read too and later
    // changes can be stored.
    restored = true;
    recordArray = QJsonArray();
    const QString text = settingkeys::downloads.text();
    if (text.isEmpty())
        return;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    if (!array.isEmpty())
        recordArray = array;
    // A record still running belongs to a run that has ended (this one has
    // no transfer for it): it failed, and "Очистить список" takes it.
    for (int i = 0; i < recordArray.size(); ++i) {
        QJsonObject record = recordArray.at(i).toObject();
        const int state = record.value("State").toString().toInt();
        const QString file = record.value("File").toString();
        if (state != Downloading && state != Preparing)
            continue;
        // A repeated read can happen while transfers run; a record whose file belongs to one of
        // them keeps its state.
        const bool running = std::any_of(threads.begin(), threads.end(),
                                         [&](DownloadThread* thread) { return thread->outputFile() == file; });
        if (running)
            continue;
        // JSON objects taken from the array are copies, so the edited record takes effect only
        // through the replace below.
        record.insert("State", QString::number(Failed));
        record.insert("Error", failureText(DownloadFailure::Interrupted));
        recordArray.replace(i, record);
    }
    // Failed records of earlier runs may still hold the figures they had.
    for (int i = 0; i < recordArray.size(); ++i) {
        QJsonObject record = recordArray.at(i).toObject();
        if (record.value("State").toString().toInt() != Failed)
            continue;
        clearFigures(record);
        recordArray.replace(i, record);
    }
}

void DownloadsList::clearFigures(QJsonObject& record)
{
    // The keys stay with empty texts. "Progress", the bytes received, is left as it was.
    for (const char* key : {"Percent", "Speed", "ReceiveTime"})
        record.insert(key, QString());
}

void DownloadsList::clearFigures(const QString& file)
{
    for (int i = 0; i < recordArray.size(); ++i) {
        QJsonObject record = recordArray.at(i).toObject();
        if (record.value("File").toString() != file)
            continue;
        clearFigures(record);
        recordArray.replace(i, record);
    }
}

void DownloadsList::storeDownloads()
{
    // Before the first read recordArray is empty, and writing it would wipe the stored records.
    if (!restored)
        return;
    // This write holds everything a pending progress save would have written.
    progressSave.stop();
    settingkeys::downloads.set(QJsonDocument(recordArray));
}

void DownloadsList::changedNow()
{
    storeDownloads();
    emit changed();
}

bool DownloadsList::isAcceptedAddress(const QString& address)
{
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

QString DownloadsList::outputFolder()
{
    // An existing folder must pass the write probe; a missing one is created first and then
    // probed. Any failure falls back to the system folder without changing the setting, so the
    // chosen folder is tried again for the next download.
    QString folder = settingkeys::downloadsPath.get();
    if (folder.isEmpty())
        return systemDownloadFolder();
    if (QFileInfo(folder).isDir())
        return isWritableFolder(folder) ? folder : systemDownloadFolder();
    if (!QDir().mkpath(folder) || !isWritableFolder(folder))
        return systemDownloadFolder();
    return folder;
}

QString DownloadsList::reserveFileName(int cameraID, const QDateTime& start, int durationMinutes)
{
    const QDateTime local = start.toLocalTime();
    // Camera 12, a start on 5 March at 14:07:09 local time and 30 minutes give
    // "video-12-0503-140709-30".
    const QString name = QString("video-%1-%2-%3-%4")
                             .arg(cameraID)
                             .arg(local.toString("ddMM"), local.toString("HHmmss"))
                             .arg(durationMinutes);
    QString path = outputFolder() + "/" + name;
    // The file is made here, so that a second download of the same stretch
    // gets a name of its own even before the first has written anything.
    for (int n = 1; n < 10000; ++n) {
        QFile candidate(path + ".mp4");
        // NewOnly makes the open fail when the file exists, so checking and creating are one step.
        // The empty file stays when the handle closes on return, and the transfer later opens it
        // by name.
        if (candidate.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return candidate.fileName();
        if (!candidate.exists())
            return QString(); // the folder refuses files
        // The suffix is added to the already extended path, so the third try carries "(1)(2)".
        path += QString("(%1)").arg(n);
    }
    return QString();
}

QString DownloadsList::startNew(const QString& url, const QDateTime& requestTime, int cameraID,
                                const QString& cameraName, const QDateTime& start, int durationMinutes,
                                const QString& watermarkPath, bool isMp4)
{
    ensureRestored();
    if (!isAcceptedAddress(url)) {
        qWarning() << "download refused: the portal's address is no http or https address";
        return QString();
    }
    // The file is reserved before the record is added, because its path is the key that later
    // edits look for.
    const QString fileName = reserveFileName(cameraID, start, durationMinutes);
    if (fileName.isEmpty()) {
        qWarning() << "download refused: no output file could be made";
        return QString();
    }
    auto* thread = new DownloadThread(url, fileName, isMp4, watermarkPath, this);
    QJsonObject record{
        {"Date", requestTime.toString("dd.MM.yyyy")},
        {"CameraID", cameraID},
        {"CameraName", cameraName},
        {"RecordDate", start.toLocalTime().toString("dd.MM.yyyy - HH:mm")},
        {"Duration", QString::number(durationMinutes)},
        {"File", fileName},
        {"State", QString::number(Preparing)},
        {"Progress", ""},
        {"Percent", ""},
        {"Speed", ""},
        {"ReceiveTime", ""},
    };
    // The record and the connections must be in place before startDownload, which can fail at
    // once, for example when the output file does not open, and reports that through these same
    // signals.
    recordArray.append(record);
    threads.append(thread);
    connect(thread, &DownloadThread::finished, this, &DownloadsList::onFinished);
    connect(thread, &DownloadThread::progress, this, &DownloadsList::onProgress);
    connect(thread, &DownloadThread::stateChanged, this, &DownloadsList::setState);
    connect(thread, &DownloadThread::failedWith, this,
            [this](const QString& file, const QString& reason) { editArchive(file, "Error", reason); });
    // Hooked once, with the first download; a run without downloads needs no ending at quit.
    if (!quitHooked && QCoreApplication::instance()) {
        quitHooked = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { endAll(); });
    }
    // Stored as Preparing before the transfer starts, so a crash from here on leaves an entry that
    // the next start marks as interrupted.
    changedNow();
    thread->startDownload();
    return fileName;
}

void DownloadsList::endAll(int timeoutMs)
{
    // Children are searched instead of `threads`, because a stopped transfer has left that list
    // but lives on until its deferred deletion.
    const QList<DownloadThread*> all = findChildren<DownloadThread*>(QString(), Qt::FindDirectChildrenOnly);
    if (all.isEmpty())
        return;
    // One deadline serves all transfers: if the first takes 3 of the 5 seconds, the others share
    // the remaining 2. That is fair because all of them were told to stop before the first wait.
    const QDeadlineTimer deadline(timeoutMs);
    for (DownloadThread* thread : all)
        thread->beginQuit();
    QList<DownloadThread*> stuck;
    for (DownloadThread* thread : all) {
        if (!thread->endQuit(deadline))
            stuck << thread;
    }
    // The transfers are still connected during endQuit, so their last states and reasons are in
    // the records by now.
    storeDownloads();
    for (DownloadThread* thread : all) {
        threads.removeAll(thread);
        thread->disconnect(this);
        if (stuck.contains(thread)) {
            // Its worker still runs: the process ends it. Deleting the
            // transfer would wait for it without a bound.
            qWarning().noquote() << "download" << thread->outputFile() << "left running at quit";
            // Without a parent it is not deleted along with the list, whose destructor would
            // otherwise run the unbounded wait.
            thread->setParent(nullptr);
            continue;
        }
        // onFinished may already have asked for a deferred deletion; deleting the object here
        // drops that pending event.
        delete thread;
    }
}

void DownloadsList::stop(const QString& file)
{
    // A stopped transfer is done with: it is released at once.
    const QList<DownloadThread*> all = threads;
    // The loop runs over a copy because it takes entries out of `threads`.
    for (DownloadThread* thread : all) {
        if (!file.isEmpty() && thread->outputFile() != file)
            continue;
        if (thread->currentState() != Downloading && thread->currentState() != Preparing)
            continue;
        // The transfer reports nothing when stopped, neither a state nor an end, so the list has
        // to drop and release it here.
        thread->stop();
        threads.removeAll(thread);
        thread->disconnect(this);
        thread->deleteLater();
    }
}

void DownloadsList::remove(const QString& file)
{
    ensureRestored();
    bool removed = false;
    // Runs backwards so that a removal does not shift the entries still to be checked. A running
    // transfer is not stopped by this: its later reports find no record and leave the others as
    // they are.
    for (int i = recordArray.size() - 1; i >= 0; --i) {
        if (recordArray.at(i).toObject().value("File").toString() == file) {
            recordArray.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        changedNow();
}

void DownloadsList::removeAt(int index)
{
    ensureRestored();
    if (index < 0 || index >= recordArray.size())
        return;
    recordArray.removeAt(index);
    changedNow();
}

void DownloadsList::clear()
{
    ensureRestored();
    bool removed = false;
    for (int i = recordArray.size() - 1; i >= 0; --i) {
        // Preparing and Downloading records stay. A missing or unreadable "State" converts to 0,
        // which is Failed, so such a record is taken off too.
        const int state = recordArray.at(i).toObject().value("State").toString().toInt();
        if (state == Failed || state == Done) {
            recordArray.removeAt(i);
            removed = true;
        }
    }
    if (removed)
        changedNow();
}

void DownloadsList::editArchive(const QString& file, const QString& key, const QString& value)
{
    ensureRestored();
    // The mutex is not recursive, so nothing called under it may edit the archive again. Neither
    // storing nor signalling happens here; callers do both after their last edit.
    QMutexLocker lock(&mutex);
    bEdit = true;
    for (int i = 0; i < recordArray.size(); ++i) {
        QJsonObject record = recordArray.at(i).toObject();
        if (record.value("File").toString() != file)
            continue;
        record.insert(key, value);
        recordArray.replace(i, record);
    }
    bEdit = false;
}

QString DownloadsList::getItemValue(const QString& file, const QString& key)
{
    for (const QJsonValue& value : records()) {
        const QJsonObject record = value.toObject();
        if (record.value("File").toString() == file) {
            const QJsonValue item = record.value(key);
            // "CameraID" is stored as a JSON number, for which toString would give an empty text.
            return item.isDouble() ? QString::number(item.toDouble()) : item.toString();
        }
    }
    return QString();
}

void DownloadsList::setState(const QString& fileName, int state)
{
    // A failing transfer sends its reason before its state, so the save below holds both.
    editArchive(fileName, "State", QString::number(state));
    if (state == Failed)
        clearFigures(fileName);
    changedNow();
}

void DownloadsList::onFinished(DownloadThread* thread)
{
    threads.removeAll(thread);
    // The signal comes from inside the transfer.
    thread->disconnect(this);
    thread->deleteLater();
}

QString DownloadsList::speedText(double bytesPerSecond)
{
    if (bytesPerSecond <= 0)
        return QString();
    QString unit = "Байт/с";
    double shown = bytesPerSecond;
    if (bytesPerSecond >= 1048576) {
        // For 1572864 bytes per second the text is "1.5 МБайт/с". The unit is chosen before
        // rounding, so 1048575 still reads "1024.0 КБайт/с".
        shown = bytesPerSecond / 1048576;
        unit = "МБайт/с";
    } else if (bytesPerSecond >= 1024) {
        shown = bytesPerSecond / 1024;
        unit = "КБайт/с";
    }
    return QString("%1 %2").arg(shown, 3, 'f', 1).arg(unit);
}

QString DownloadsList::timeLeftText(qint64 received, qint64 total, double bytesPerSecond)
{
    qint64 leftMs = 0;
    // With 5242880 of 10485760 bytes received at 1048576 per second, 5000 ms remain and the text
    // is "00:00:05". An unknown total or speed leaves 0, shown as "00:00:00".
    if (total > 0 && bytesPerSecond > 0)
        leftMs = qint64(double(total - received) * 1000.0 / bytesPerSecond);
    // QTime wraps at midnight, so 25 hours would read as one; from 24 hours on, and when more came
    // than was announced, the text is empty.
    if (leftMs < 0 || leftMs >= 24LL * 3600 * 1000)
        return QString();
    return QTime(0, 0).addMSecs(int(leftMs)).toString("HH:mm:ss");
}

void DownloadsList::onProgress(const QString& file, qint64 progress, qint64 total, double speed)
{
    // Records in Preparing show no progress, failed ones none any more (a
    // report queued before the end may come after it).
    const QString state = records().isEmpty() ? QString() : getItemValue(file, "State");
    if (state.isNull() || state == QString::number(Preparing) || state == QString::number(Failed))
        return;
    // Integer division rounds down: 999 of 1000 bytes is 99%. Without a known total the figure
    // stays at 0%.
    const qint64 percent = total > 0 ? progress * 100 / total : 0;
    editArchive(file, "Percent", QString::number(percent) + "%");
    editArchive(file, "Progress", QString::number(progress));
    editArchive(file, "Speed", speedText(speed));
    editArchive(file, "ReceiveTime", timeLeftText(progress, total, speed));
    // One signal follows the four edits, so listeners see them together.
    emit changed();
    // A running timer is left alone. Restarting it with each report would push the save back for
    // as long as reports keep coming.
    if (!progressSave.isActive())
        progressSave.start();
}
