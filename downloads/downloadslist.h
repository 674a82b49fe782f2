#pragma once

// The archive downloads of the process: one record per download (what the
// download manager window shows, kept in the application setting
// "Downloads" across restarts) and the transfers that are running.
//
//   const QString file = DownloadManager::createDownload(url, portaltime::now(), cameraID,
//                                                        cameraName, start, minutes, watermark, isMp4);
//   if (file.isEmpty()) ...                  // the address was refused
//   downloads.getItemValue(file, "State");   // "3", "1", then "2" or "0"
//
// A failed download's record tells why under "Error", in the operator's
// words. A record that an ended run left "Downloading" or "Preparing" reads
// as failed (interrupted) when the list is read at the next start.
//
// A failed record shows no percentage, speed or time left: none of them is
// true once the transfer has ended.
//
// When the application quits (its event loop ends: the main window was
// closed, or the program restarts) the transfers are ended while Qt still
// runs (endAll), before the windows and the application object go.
//
// The records are read from the settings on first use (not while the
// program's globals are built: a test or the program points the settings
// somewhere first) and written back every time the list changes, so a crash
// loses no entry. Everything here runs on the GUI thread.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class DownloadThread;

// State of a download: the `State` text of its record and the state of its
// transfer. Stopped is held by a stopped transfer only, never written.
enum DownloadRecordState { Failed = 0, Downloading = 1, Done = 2, Preparing = 3, Stopped = 4 };

// True while a record is being rebuilt; the manager window skips its refresh.
extern bool bEdit;

class DownloadsList : public QObject
{
    Q_OBJECT
public:
    DownloadsList();
    ~DownloadsList() override;

    // The records in order of creation.
    const QJsonArray& records();
    int count() { return records().size(); }
    QJsonObject record(int index) { return records().at(index).toObject(); }
    // Takes the record at `index` off the list (the file stays).
    void removeAt(int index);

    // Names and reserves the output file, adds the record and starts its
    // transfer; returns the output path, or "" when `url` is no http or
    // https address (nothing is added then).
    QString startNew(const QString& url, const QDateTime& requestTime, int cameraID, const QString& cameraName,
                     const QDateTime& start, int durationMinutes, const QString& watermarkPath, bool isMp4);

    // Stops the running transfers of `file` (all of them when `file` is "")
    // and lets them go; their records keep the state they had.
    void stop(const QString& file);
    // Takes the records of `file` off the list.
    void remove(const QString& file);
    // Ends every transfer, running or stopped, side by side: each stops
    // fetching, its file is finished or removed as its record then says
    // (DownloadThread::endQuit), the records are stored and the transfers
    // are deleted; waits at most `timeoutMs` for them all. Run when the
    // application quits; needs the application object.
    void endAll(int timeoutMs = quitWaitMs);
    static constexpr int quitWaitMs = 5000;
    void editArchive(const QString& file, const QString& key, const QString& value);
    // The `key` of the first record of `file`; a null string when none.
    QString getItemValue(const QString& file, const QString& key);

    // The running transfers.
    QList<DownloadThread*> transfers() const { return threads; }

    // Whether a download address is one the program fetches: http or https
    // with a host (never file:, qrc: or anything else).
    static bool isAcceptedAddress(const QString& url);

    // The output folder new downloads go to: the setting "DownloadsPath"
    // when it is usable, else the system download folder.
    static QString outputFolder();
    // Creates the (empty) output file of a download and returns its path:
    // "video-<camera>-<ddMM>-<hhmmss>-<minutes>.mp4", with "(1)", "(1)(2)",
    // ... appended before ".mp4" while a file of that name exists.
    static QString reserveFileName(int cameraID, const QDateTime& start, int durationMinutes);

    // The settings are read once, on first use; tests read them again.
    void restoreDownloads();
    void storeDownloads();

    // Texts of a progress report, as the record shows them.
    static QString speedText(double bytesPerSecond);
    static QString timeLeftText(qint64 received, qint64 total, double bytesPerSecond);

public slots:
    void onFinished(DownloadThread* thread);
    void onProgress(const QString& file, qint64 progress, qint64 total, double speed);
    // Takes the finished (Done) and failed records off the list.
    void clear();
    void setState(const QString& fileName, int state);

signals:
    // The records changed (a record added, removed or edited).
    void changed();

private:
    void ensureRestored();
    void changedNow();
    // Takes the progress figures off the records of `file`.
    void clearFigures(const QString& file);
    static void clearFigures(QJsonObject& record);

    QMutex mutex;
    QList<DownloadThread*> threads;
    QJsonArray recordArray;
    bool restored = false;
    bool quitHooked = false;
    // Progress reports are many: they reach the settings at most once a second.
    QTimer progressSave;
};

// The one list of the process.
extern DownloadsList downloads;

class DownloadManager
{
public:
    // The download dialog's entry; see DownloadsList::startNew.
    static QString createDownload(const QString& url, const QDateTime& requestTime, int cameraID,
                                  const QString& cameraName, const QDateTime& start, int durationMinutes,
                                  const QString& watermarkPath, bool isMp4)
    {
        return downloads.startNew(url, requestTime, cameraID, cameraName, start, durationMinutes, watermarkPath,
                                  isMp4);
    }
};
