#pragma once

// One archive download, from the portal's address to a local MP4 file, in
// one of three modes:
//   - raw MP4 (isMp4, no watermark): the portal's MP4 is written as it comes;
//     a failed request is tried again (a bounded number of times, the pause
//     doubling), resuming with a Range request when the server allows it and
//     writing the file afresh otherwise;
//   - FLV remux (no watermark): the FLV stream goes through FlvParser;
//   - watermark (watermarkPath set): OverlayThread decodes, marks and encodes.
// It reports stateChanged (DownloadRecordState) and progress, and emits
// finished(this) once it has ended as Done or Failed; before Failed,
// failedWith tells why in the operator's words. A stopped transfer emits
// nothing more. Lives on the GUI thread; the remuxer and the transcoder
// work on threads of their own.
//
// Done means every byte is in the file: each write, the flush and the close
// are checked, the first refused write ends the transfer, and at the end the
// file must stand whole where the record says (a file removed meanwhile,
// its folder with it, is a failure). A body that
// comes without a length is checked for its end: an FLV stream must not
// stop inside a tag or well short of its announced duration, an MP4 file
// must end at a box boundary and hold its index ("moov"). A failure before
// anything was written removes the reserved empty file.

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

#include "mp4boxwalker.h"

class FlvParser;
class QThread;
class OverlayThread;
class QNetworkAccessManager;


// Why a download failed; failureText gives the words the manager window shows.
enum class DownloadFailure {
    None,
    DiskFull,
    WriteFailed,
    FileNotCreated,
    ServerCut,
    NoAnswer,
    Unreachable,
    NotFound,
    ServerError,
    BadStream,
    WatermarkFailed,
    RefusedAddress,
    Interrupted, // the program ended while it ran
    FileLost,    // the finished file is gone or unreadable where the record says
};
QString failureText(DownloadFailure failure);
// The failure an FFmpeg error code of the remuxer or the transcoder stands for.
DownloadFailure failureOfMediaError(int code);

class DownloadThread : public QObject
{
    Q_OBJECT
public:
    DownloadThread(const QString& url, const QString& fileName, bool isMp4, const QString& watermarkPath,
                   QObject* parent = nullptr);
    ~DownloadThread() override;

    void startDownload();
    void stop();

    // The program quits, in two steps so that all transfers end side by
    // side: beginQuit stops fetching and asks the remuxer or the transcoder
    // to finish the file with what came; endQuit waits for them (until
    // `deadline`) and ends the transfer: Done when the whole body had
    // arrived and its file stands, else Failed (Interrupted) with what came
    // kept as the file was closed (nothing written: no file). A stopped
    // transfer only has its workers waited for. endQuit returns false when a
    // worker did not end in time: the transfer has failed, its unfinished
    // file is removed, and the transfer must not be deleted.
    void beginQuit();
    bool endQuit(QDeadlineTimer deadline);

    const QString& outputFile() const { return fileName; }
    const QString& watermark() const { return watermarkPath; }
    bool mp4() const { return isMp4; }
    int currentState() const { return state; }
    // The FLV remuxer (null in the other modes); it lives on a thread of its own.
    const QObject* remuxer() const;

    // Timings of new transfers: the wait without data before a transfer
    // fails, the requests of a raw download and the first pause between two
    // (doubling), the transcoder's tries to open its input. Tests shorten them.
    struct Timings
    {
        int stallTimeoutMs = 300000;
        int maxAttempts = 5;
        int firstRetryPauseMs = 1000;
        int transcoderAttempts = 60;
        int transcoderIntervalMs = 1000;
    };
    static Timings& timings();

    // What a transfer sees as the portal's error answer instead of media: a
    // body that begins (after blanks) with a JSON object.
    static bool looksLikeErrorBody(const QByteArray& start);
    // Bytes per second; 0 while no time has passed.
    static double averageSpeed(qint64 bytes, qint64 elapsedMs);

signals:
    void finished(DownloadThread* thread);
    void progress(const QString& outputFile, qint64 recieved, qint64 total, double speed);
    void stateChanged(const QString& fileName, int state);
    // Emitted just before the state becomes Failed: why, in Russian.
    void failedWith(const QString& fileName, const QString& reason);

public slots:
    void downloadProgress(qint64 bytesRecieved, qint64 bytesTotal);
    void downloadFinished();
    void downloadReadyRead();

private:
    bool rawMode() const { return watermarkPath.isEmpty() && isMp4; }
    void sendRequest();
    void setStateAndReport(int newState);
    // Stops the timers and lets the current request go (every stop path).
    void releaseRequest();
    // Stops fetching; the transcoder stops, the remuxer finishes the file
    // with what came (a stop, a quit).
    void stopWorkers();
    // Ends the transfer as Done or Failed; `why` goes to the log. With a
    // remuxer the end waits until it has finished the file.
    void finish(bool success, DownloadFailure failure, const QString& why);
    void complete(bool success, DownloadFailure failure, QString why);
    void onStall();
    // A raw request that failed: tries again after a pause, or ends Failed.
    void retryOrFail(DownloadFailure failure, const QString& why);
    // Raw mode: writes a chunk; false (and the transfer ended) when the file refused it.
    bool writeChunk(const QByteArray& data);
    void onParserFailed(int code, const QString& text);
    void onParserChunkDone(int bytes);
    void onParserFinished();
    // The remuxer has finished the file: the transfer ends as finish() asked.
    void completeAfterRemux();
    // The transcoder's thread has ended: its result ends the transfer.
    void onTranscoderFinished();
    // The current reply has ended with all its data read.
    void replyFinished();
    // Whether the output file stands whole where the record says; `why` for the log.
    bool outputStands(QString* why) const;
    DownloadFailure failureOfReply(QNetworkReply::NetworkError error, int status) const;
    QString logAddress() const;

    QFile file;
    QElapsedTimer startTime;
    QNetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> reply;
    std::unique_ptr<FlvParser> parser; // lives on parserThread; goes once that has ended
    QThread* parserThread = nullptr;
    qint64 queuedBytes = 0;        // handed to the remuxer, not yet consumed
    bool parserStopAsked = false;
    bool finishing = false;        // waiting for the remuxer to finish the file
    bool pendingSuccess = false;
    DownloadFailure pendingFailure = DownloadFailure::None;
    QString pendingWhy;
    bool lengthKnown = false;      // the current reply announced its length
    Mp4BoxWalker boxes;            // raw mode: the file as written
    QString url;
    QString fileName;
    QString watermarkPath;
    int state;
    bool isMp4;
    OverlayThread* transcoder = nullptr;
    QTimer stallTimer;
    QTimer retryTimer;
    int stallTimeout;
    int maxAttempts;
    int firstRetryPauseMs;
    int attempts = 0;
    int transcoderAttempts;
    int transcoderIntervalMs;

    // Raw mode: bytes of the file that hold the served file from its start;
    // what the current reply delivers goes after them.
    qint64 written = 0;
    // Raw mode: the current reply's body is being looked at / is an error.
    QByteArray bodyStart;
    bool bodyChecked = false;
    bool errorBody = false;
    qint64 replyOffset = 0;   // where the current reply's body starts in the file
    qint64 expectedTotal = -1; // size of the whole served file, when known
    qint64 replyBytes = 0;     // body bytes of the current reply
    bool ended = false;
};
