/*
 * Fetches one recording into its reserved file in one of three ways: bytes written as they come, a
 * stream remuxed by a parser on its own thread, or a transcoder thread that reads the address
 * itself and adds a watermark. startDownload picks the way; the reply's signals drive the first
 * two, and a cut raw download resumes from the bytes on disk. Ordinary ends go through finish and
 * complete, which check the file and report the reason, the state and the end in that order.
 * `ended`, `finishing` and the Stopped state guard the callbacks so that an end is told once. At
 * quit beginQuit has to come before endQuit.
 */
#include "downloadthread.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include "apiclient.h"
#include "downloadslist.h"
#include "flvparser.h"
#include "networkaccess.h"
#include "overlaythread.h"

#include <cerrno>

namespace {

// What the remuxer may hold that it has not consumed yet; beyond it the
// reply waits (its read buffer is as large).
constexpr qint64 maxQueuedBytes = 4 * 1024 * 1024;

// A write the file refused: a full disk when the system said so or the
// folder has no room for the chunk.
DownloadFailure writeFailure(int error, const QString& path, qint64 needed)
{
    // errno values are positive here, unlike the negated ones failureOfMediaError takes.
    if (error == ENOSPC || error == EDQUOT)
        return DownloadFailure::DiskFull;
    // A short write may leave no error code, so the free room decides: 12288 bytes still to write
    // with 10000 available counts as a full disk.
    const QStorageInfo storage(QFileInfo(path).absolutePath());
    if (storage.isValid() && storage.bytesAvailable() < needed)
        return DownloadFailure::DiskFull;
    return DownloadFailure::WriteFailed;
}

} // namespace

// The text itself is stored in the record, so a changed wording applies to later failures only.
// The switch has no default, which lets a compiler warn about a value without a text; the return
// after it serves values outside the enumeration.
QString failureText(DownloadFailure failure)
{
    switch (failure) {
    case DownloadFailure::None:
        return QString();
    case DownloadFailure::DiskFull:
        return QStringLiteral("Недостаточно места на диске");
    case DownloadFailure::WriteFailed:
        return QStringLiteral("Не удалось записать файл");
    case DownloadFailure::FileNotCreated:
        return QStringLiteral("Не удалось создать файл");
    case DownloadFailure::ServerCut:
        return QStringLiteral("Сервер прервал передачу");
    case DownloadFailure::NoAnswer:
        return QStringLiteral("Нет ответа сервера");
    case DownloadFailure::Unreachable:
        return QStringLiteral("Сервер недоступен");
    case DownloadFailure::NotFound:
        return QStringLiteral("Запись не найдена на сервере");
    case DownloadFailure::ServerError:
        return QStringLiteral("Сервер ответил ошибкой");
    case DownloadFailure::BadStream:
        return QStringLiteral("Сервер прислал повреждённую запись");
    case DownloadFailure::WatermarkFailed:
        return QStringLiteral("Не удалось наложить водяной знак");
    case DownloadFailure::RefusedAddress:
        return QStringLiteral("Адрес записи не принят");
    case DownloadFailure::Interrupted:
        return QStringLiteral("Загрузка прервана: программа была закрыта");
    case DownloadFailure::FileLost:
        return QStringLiteral("Файл загрузки удалён или недоступен");
    }
    return QString();
}

// Takes FFmpeg's codes, where system errors are negated errno values. WriteFailed is also the
// answer for a code not listed here, and onTranscoderFinished relies on that to recognise an
// unknown one.
DownloadFailure failureOfMediaError(int code)
{
    if (code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT))
        return DownloadFailure::DiskFull;
    if (code == AVERROR(ETIMEDOUT))
        return DownloadFailure::NoAnswer;
    if (code == AVERROR(EIO) || code == AVERROR(EPIPE) || code == AVERROR(ECONNRESET))
        return DownloadFailure::ServerCut;
    if (code == AVERROR(ECONNREFUSED) || code == AVERROR(EHOSTUNREACH) || code == AVERROR(ENETUNREACH))
        return DownloadFailure::Unreachable;
    if (code == AVERROR_HTTP_NOT_FOUND)
        return DownloadFailure::NotFound;
    if (code == AVERROR_HTTP_BAD_REQUEST || code == AVERROR_HTTP_UNAUTHORIZED || code == AVERROR_HTTP_FORBIDDEN
        || code == AVERROR_HTTP_OTHER_4XX || code == AVERROR_HTTP_SERVER_ERROR)
        return DownloadFailure::ServerError;
    if (code == AVERROR_INVALIDDATA || code == AVERROR_STREAM_NOT_FOUND)
        return DownloadFailure::BadStream;
    return DownloadFailure::WriteFailed;
}


DownloadThread::DownloadThread(const QString& url, const QString& fileName, bool isMp4,
                               const QString& watermarkPath, QObject* parent)
    : QObject(parent), url(url), fileName(fileName), watermarkPath(watermarkPath), state(Preparing), isMp4(isMp4)
{
    // The timings are copied, so changing them affects transfers made afterwards, not this one.
    // The state starts as Preparing, the same as the new record's, so it needs no report.
    const Timings& now = timings();
    stallTimeout = now.stallTimeoutMs;
    maxAttempts = now.maxAttempts;
    firstRetryPauseMs = now.firstRetryPauseMs;
    transcoderAttempts = now.transcoderAttempts;
    transcoderIntervalMs = now.transcoderIntervalMs;
    manager = new QNetworkAccessManager(this);
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, &DownloadThread::onStall);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &DownloadThread::sendRequest);
}

DownloadThread::~DownloadThread()
{
    if (reply) {
        // abort emits finished, which must not reach an object that is being destroyed.
        reply->disconnect(this);
        reply->abort();
    }
    if (transcoder) {
        // The flag only asks; the wait has no bound and lasts until the transcoder's thread has
        // returned.
        transcoder->stopFlag = true;
        transcoder->wait();
    }
    if (parserThread) {
        // The remuxer first takes what was handed to it (a stop's finishing
        // of the file included), then its thread ends.
        parser->disconnect(this);
        // The quit is queued to the remuxer behind the chunks and the onStop already waiting
        // there. Called directly, it could end the event loop with those undone. If the thread has
        // ended already, the call is not delivered and the wait returns at once.
        QMetaObject::invokeMethod(parser.get(), [thread = parserThread] { thread->quit(); }, Qt::QueuedConnection);
        parserThread->wait();
    }
}

DownloadThread::Timings& DownloadThread::timings()
{
    // Handed out by reference, so a caller can change the values for later transfers.
    static Timings values;
    return values;
}

bool DownloadThread::looksLikeErrorBody(const QByteArray& start)
{
    // The first character that is no blank decides: "\r\n {" reads as a JSON error, "FLV" as
    // media. A start of blanks alone gives false.
    for (char c : start) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{';
    }
    return false;
}

double DownloadThread::averageSpeed(qint64 bytes, qint64 elapsedMs)
{
    if (elapsedMs <= 0 || bytes <= 0)
        return 0;
    // 3000000 bytes in 1500 ms give 2000000 bytes per second. The guard above keeps a report in
    // the first millisecond from dividing by zero.
    return double(bytes) * 1000.0 / double(elapsedMs);
}

QString DownloadThread::logAddress() const
{
    return APIClient::redactUrl(url);
}

void DownloadThread::startDownload()
{
    if (state == Stopped || ended)
        return;
    if (!DownloadsList::isAcceptedAddress(url)) {
        // No worker or open file exists yet, so finish goes straight to complete, which also
        // removes the empty reserved file.
        finish(false, DownloadFailure::RefusedAddress, "refused address (only http and https are read)");
        return;
    }
    // A watermark takes precedence over isMp4: either kind of recording goes to the transcoder,
    // which opens the address itself, and no request is sent from here.
    if (!watermarkPath.isEmpty()) {
        // The transcoder and its connections are made once, so a repeated start does not receive
        // its signals twice.
        if (!transcoder) {
            transcoder = new OverlayThread(this);
            connect(transcoder, &OverlayThread::downloadProgress, this, &DownloadThread::downloadProgress);
            connect(transcoder, &QThread::finished, this, &DownloadThread::downloadFinished);
            connect(transcoder, &OverlayThread::stateChanged, this, [this](const QString&, int reported) {
                // The transcoder's own end is told by finished and its result.
                if (reported == Downloading && state == Preparing)
                    setStateAndReport(Downloading);
            });
        }
        transcoder->url = url;
        transcoder->fileName = fileName;
        // The filter graph reads the path with two levels of escaping.
        QString path = QDir::fromNativeSeparators(watermarkPath);
        // For "C:/logo.png" this puts two backslashes before the colon, which the filter syntax
        // would otherwise take as a separator.
        path.insert(1, "\\\\");
        transcoder->watermarkPath = path;
        transcoder->setOpenAttempts(transcoderAttempts, transcoderIntervalMs);
        transcoder->setStallTimeout(stallTimeout);
        startTime.start();
        transcoder->start(QThread::InheritPriority);
        return;
    }
    if (!isMp4 && !parser) {
        // The remuxer works on a thread of its own: the GUI never waits for
        // the muxer or the disk.
        parser = std::make_unique<FlvParser>();
        parser->setOutputFileName(fileName);
        parserThread = new QThread(this);
        parserThread->setObjectName("flv remux");
        parser->moveToThread(parserThread);
        // The remuxer emits on its own thread, so these slots run later on this object's thread,
        // possibly after the transfer has ended; each of them checks for that.
        connect(parser.get(), &FlvParser::failed, this, &DownloadThread::onParserFailed);
        connect(parser.get(), &FlvParser::chunkDone, this, &DownloadThread::onParserChunkDone);
        connect(parser.get(), &FlvParser::fileFinished, this, &DownloadThread::onParserFinished);
        parserThread->start();
    }
    if (rawMode() && !file.isOpen()) {
        file.setFileName(fileName);
        // Unbuffered: a refused write shows at the write, not at the close.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            qWarning().noquote() << "download: could not open" << fileName << "for writing:" << file.errorString();
            finish(false, DownloadFailure::FileNotCreated, "output file not writable");
            return;
        }
        // `written` and `boxes` describe the file's content and carry over from one request to the
        // next, so they are reset with the file and not in sendRequest.
        written = 0;
        boxes.reset();
    }
    sendRequest();
}

void DownloadThread::sendRequest()
{
    if (state == Stopped || ended)
        return;
    if (reply) {
        // Without the disconnect the abort would report finished, and that would be taken for the
        // end of the new request.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    ++attempts;
    // From here on the fields describe a single reply; a retry must not inherit the previous one's
    // error mark or byte count.
    bodyStart.clear();
    bodyChecked = false;
    errorBody = false;
    replyOffset = 0;
    replyBytes = 0;
    lengthKnown = false;

    QNetworkRequest request{QUrl(url)};
    networkaccess::applyTrust(request);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // With 1000 bytes on disk the header is "bytes=1000-", which asks for offset 1000 up to the
    // end.
    if (rawMode() && written > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + "-");
    reply = manager->get(request);
    if (parser)
        reply->setReadBufferSize(maxQueuedBytes); // the socket waits while the remuxer catches up
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadThread::downloadProgress);
    connect(reply, &QNetworkReply::finished, this, &DownloadThread::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadThread::downloadReadyRead);
    // Started together with the request, so a server that never answers runs into the same limit
    // as one that falls silent midway.
    stallTimer.start(stallTimeout);
    // Restarted for each request, because the bytes Qt reports count from the start of the current
    // reply.
    startTime.start();
}

void DownloadThread::setStateAndReport(int newState)
{
    // Called for every chunk. Repeats are dropped because each report makes the list write its
    // records to the settings.
    if (state == newState)
        return;
    state = newState;
    emit stateChanged(fileName, newState);
}

void DownloadThread::downloadReadyRead()
{
    if (!reply || state == Stopped || ended || finishing)
        return;
    stallTimer.start(stallTimeout);
    // Bytes left in the reply are fetched later by onParserChunkDone. A finished reply is read
    // regardless of the limit, since downloadFinished judges the transfer right after this read.
    if (parser && queuedBytes >= maxQueuedBytes && !reply->isFinished())
        return; // read once the remuxer has taken what it holds
    QByteArray data = reply->readAll();
    // Counted before the checks below, so that the sum can be compared with the announced length
    // of the whole body.
    replyBytes += data.size();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 || errorBody)
        return; // an error page: not media; the end of the reply tells the failure

    if (!bodyChecked) {
        // Leading blanks are held back until something else arrives, then passed on together with
        // it, so a media stream loses no bytes to the check.
        bodyStart += data;
        if (bodyStart.trimmed().isEmpty())
            return;
        bodyChecked = true;
        data = bodyStart;
        bodyStart.clear();
        if (looksLikeErrorBody(data)) {
            errorBody = true;
            return;
        }
        if (rawMode()) {
            // A resumed request goes on where the file ends; a full answer
            // writes it afresh, so no part is stored twice.
            qint64 total = -1;
            const QString range = QString::fromLatin1(reply->rawHeader("Content-Range"));
            const QRegularExpressionMatch m =
                QRegularExpression("^bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)").match(range);
            // With 1000 bytes on disk, "bytes 1000-4999/5000" fits: writing goes on at 1000 and
            // the total is 5000. A "*" in place of the total leaves it at -1, unknown.
            if (status == 206 && !(m.hasMatch() && m.captured(1).toLongLong() == written)) {
                // A part other than the one asked for: ask for the whole file.
                written = 0;
                boxes.reset();
                if (!file.resize(0)) {
                    finish(false, DownloadFailure::WriteFailed, "the file could not be emptied");
                    return;
                }
                // The abort emits finished, which leads through replyFinished to retryOrFail; that
                // may release the reply, so nothing may use it afterwards. With `written` at 0 the
                // next request carries no Range header.
                reply->abort();
                return;
            }
            if (status == 206) {
                replyOffset = written;
                if (m.captured(3) != "*")
                    total = m.captured(3).toLongLong();
            } else {
                replyOffset = 0;
                written = 0;
                boxes.reset();
                if (!file.resize(0)) {
                    finish(false, DownloadFailure::WriteFailed, "the file could not be emptied");
                    return;
                }
                // Without this header the total stays -1, and replyFinished then judges the file
                // by its box structure.
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (length.isValid())
                    total = length.toLongLong();
            }
            expectedTotal = total;
            if (!file.seek(replyOffset)) {
                finish(false, DownloadFailure::WriteFailed, "seek in the file failed");
                return;
            }
        } else {
            // Kept for completeAfterRemux: with an announced length a cut is found by counting
            // bytes, without one by comparing durations.
            lengthKnown = reply->header(QNetworkRequest::ContentLengthHeader).isValid();
        }
    }

    if (rawMode()) {
        // On a refused write the transfer has already ended, and reporting Downloading after that
        // would overwrite the failed state.
        if (!writeChunk(data))
            return;
    } else if (parser) {
        // Raised here and lowered in onParserChunkDone. The lambda keeps its own copy of the
        // array, so the bytes live until the remuxer gets to them.
        queuedBytes += data.size();
        QMetaObject::invokeMethod(
            parser.get(), [p = parser.get(), data] { p->parseData(data, data.size()); }, Qt::QueuedConnection);
    }
    // Reached only once usable data has come, so the record stays Preparing through the
    // connection, blanks and error pages.
    setStateAndReport(Downloading);
}

bool DownloadThread::writeChunk(const QByteArray& data)
{
    // Cleared so that a code left by some earlier call is not taken for this write's error.
    errno = 0;
    const qint64 done = file.write(data);
    if (done == data.size()) {
        written += data.size();
        // Fed only after a complete write and in file order, so the box check covers the same
        // bytes that `written` counts.
        boxes.feed(data.constData(), data.size());
        return true;
    }
    const int error = errno;
    // A failed write returns -1, which counts as nothing stored. If 4096 of 16384 bytes went
    // through, 12288 are still needed.
    const DownloadFailure failure = writeFailure(error, fileName, data.size() - qMax<qint64>(done, 0));
    finish(false, failure, "writing the file failed: " + file.errorString());
    return false;
}

void DownloadThread::onParserChunkDone(int bytes)
{
    // Lowered even after the end, before any check, so the count keeps matching what the remuxer
    // holds.
    queuedBytes -= bytes;
    // The remuxer caught up: what the reply holds is read now.
    if (reply && !ended && !finishing && state != Stopped && queuedBytes < maxQueuedBytes
        && reply->bytesAvailable() > 0)
        downloadReadyRead();
}

void DownloadThread::onParserFailed(int code, const QString& text)
{
    // While finishing, the error is not lost: completeAfterRemux asks the remuxer for its result
    // code.
    if (ended || finishing || state == Stopped)
        return;
    // The first refused write ends the transfer: nothing more is fetched.
    finish(false, failureOfMediaError(code), "remuxing failed: " + text);
}

void DownloadThread::onParserFinished()
{
    // After stop or beginQuit the remuxer also closes its file and reports it, but without
    // `finishing` set nobody waits for that report.
    if (!finishing || state == Stopped)
        return;
    completeAfterRemux();
}

void DownloadThread::completeAfterRemux()
{
    finishing = false;
    // A pending success can still turn into a failure here, by the remuxer's own error or a stream
    // that ended too early. A pending failure keeps its first reason.
    bool success = pendingSuccess;
    DownloadFailure failure = pendingFailure;
    QString why = pendingWhy;
    // The remuxer's thread is idle now: it has finished the file.
    if (success && parser->resultCode() != 0) {
        success = false;
        failure = failureOfMediaError(parser->resultCode());
        why = "remuxing failed: " + parser->errorText();
    } else if (success && !lengthKnown && parser->endsCutShort()) {
        success = false;
        failure = DownloadFailure::ServerCut;
        why = QString("the stream without a length ended part-way (%1 ms of media, %2 ms announced)")
                  .arg(parser->mediaDurationMs())
                  .arg(parser->declaredDurationMs());
    }
    complete(success, failure, why);
}

void DownloadThread::downloadProgress(qint64 bytesRecieved, qint64 bytesTotal)
{
    if (state == Stopped || ended)
        return;
    const double speed = averageSpeed(bytesRecieved, startTime.isValid() ? startTime.elapsed() : 0);
    // After resuming at 1000, a reply that reports 500 of 4000 is passed on as 1500 of 5000. An
    // unknown total of -1 goes through unchanged.
    emit progress(fileName, replyOffset + bytesRecieved, bytesTotal > 0 ? replyOffset + bytesTotal : bytesTotal,
                  speed);
}

void DownloadThread::downloadFinished()
{
    if (state == Stopped || ended || finishing)
        return;
    // The slot serves both the transcoder and the reply, so the sender tells which of them ended.
    if (transcoder && sender() == transcoder) {
        onTranscoderFinished();
        return;
    }
    if (!reply || sender() != reply)
        return;
    // The last bytes may still be in the reply, held back for the remuxer or not yet announced,
    // and belong in the file before the end is judged.
    if (reply->bytesAvailable() > 0)
        downloadReadyRead();
    // The read just made can itself end the transfer, for example on a full disk.
    if (ended || finishing || state == Stopped)
        return;
    stallTimer.stop();
    replyFinished();
}

void DownloadThread::onTranscoderFinished()
{
    const int result = transcoder->resultCode;
    if (result == 0) {
        finish(true, DownloadFailure::None, QString());
        return;
    }
    // 1: the input never opened; the last attempt's code tells why.
    const int code = result == 1 ? transcoder->openError.load() : result;
    // A connection refused on opening becomes Unreachable. A code without a mapping, such as
    // AVERROR(EINVAL), comes back as WriteFailed and is replaced below according to the stage that
    // failed.
    DownloadFailure failure = failureOfMediaError(code);
    // Codes of no known meaning: the input never came, or the marking failed.
    if (failure == DownloadFailure::WriteFailed)
        failure = result == 1 ? DownloadFailure::Unreachable : DownloadFailure::WatermarkFailed;
    finish(false, failure, QString("transcoder result %1 (%2)").arg(result).arg(av::errorText(code)));
}

void DownloadThread::replyFinished()
{
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt's error text holds the whole address: only the code is logged.
    const QString why = error != QNetworkReply::NoError
                            ? QString("network error %1, HTTP status %2").arg(int(error)).arg(status)
                            : QString("HTTP status %1").arg(status);
    if (!bodyStart.isEmpty() && !bodyChecked)
        bodyChecked = true; // blanks only: nothing usable came

    // Tested before the status, because a JSON error can arrive with status 200.
    if (errorBody) {
        finish(false, DownloadFailure::ServerError, "the server answered with an error instead of the archive");
        return;
    }
    if (status >= 400 && status < 500) {
        finish(false, failureOfReply(error, status), why); // the address is wrong or has expired: asking again changes nothing
        return;
    }
    // A body shorter than announced was cut, whatever the network layer says.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // 5000 bytes announced and 3200 received is a cut.
    const bool cut = announced.isValid() && replyBytes < announced.toLongLong();
    // A remuxed stream is not asked for again: only the raw mode can continue from a byte offset,
    // so any failure here is final.
    if (!rawMode()) {
        if (error == QNetworkReply::NoError && status < 300 && !cut)
            finish(true, DownloadFailure::None, QString()); // the remuxer still checks how the stream ended
        else
            finish(false, cut ? DownloadFailure::ServerCut : failureOfReply(error, status),
                   cut ? QString("cut after %1 bytes").arg(replyBytes) : why);
        return;
    }
    if (error != QNetworkReply::NoError || status >= 300) {
        retryOrFail(failureOfReply(error, status), why);
        return;
    }
    // `written` sums up all requests, so it is compared with the size of the whole file. With 3200
    // of 5000 bytes stored, the next request asks from 3200 on.
    if (expectedTotal > 0 && written < expectedTotal) {
        retryOrFail(DownloadFailure::ServerCut, QString("cut after %1 of %2 bytes").arg(written).arg(expectedTotal));
        return;
    }
    // An empty body without an error is final and is not asked for again.
    if (written == 0) {
        finish(false, DownloadFailure::BadStream, "no data");
        return;
    }
    if (expectedTotal <= 0 && !boxes.isComplete()) {
        // Without a length only the file itself tells that it is whole.
        retryOrFail(DownloadFailure::ServerCut,
                    QString("the body without a length ends %1 after %2 bytes")
                        .arg(boxes.hasIndex() ? "inside a box" : "without an index")
                        .arg(written));
        return;
    }
    finish(true, DownloadFailure::None, QString());
}

DownloadFailure DownloadThread::failureOfReply(QNetworkReply::NetworkError error, int status) const
{
    // The status goes first because Qt also turns HTTP errors into network errors. Without an
    // answer the status is 0 and the network error decides.
    if (status == 404 || status == 410)
        return DownloadFailure::NotFound;
    if (status >= 300)
        return DownloadFailure::ServerError;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::SslHandshakeFailedError:
        return DownloadFailure::Unreachable;
    case QNetworkReply::TimeoutError:
        return DownloadFailure::NoAnswer;
    default:
        return DownloadFailure::ServerCut;
    }
}

void DownloadThread::retryOrFail(DownloadFailure failure, const QString& why)
{
    // sendRequest counts the attempts, so the first request is included: a maximum of 3 means two
    // retries.
    if (attempts >= maxAttempts) {
        finish(false, failure, why + QString(", %1 requests made").arg(attempts));
        return;
    }
    qDebug().noquote() << "download of" << logAddress() << "interrupted (" + why + "), trying again";
    if (reply) {
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    // Back to Preparing during the pause; the list ignores progress in that state, and the next
    // usable chunk sets Downloading again.
    setStateAndReport(Preparing);
    // The pause doubles with each attempt: a first pause of 500 ms is followed by 1000 and 2000.
    // The cap of 16 keeps the shift within bounds.
    retryTimer.start(firstRetryPauseMs << qMin(attempts - 1, 16));
}

void DownloadThread::onStall()
{
    if (state == Stopped || ended || finishing)
        return;
    // Silence ends the transfer at once, even when attempts are left.
    finish(false, DownloadFailure::NoAnswer, QString("no data for %1 ms").arg(stallTimeout));
}

void DownloadThread::releaseRequest()
{
    stallTimer.stop();
    // Stopped as well, or a retry already scheduled would send a request for a transfer that is
    // over.
    retryTimer.stop();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
}

void DownloadThread::finish(bool success, DownloadFailure failure, const QString& why)
{
    // The first verdict stands; later ones, including those that arrive while the remuxer is
    // finishing, are dropped.
    if (ended || finishing)
        return;
    // Released first, so nothing more is fetched or reported while the remuxer closes the file.
    releaseRequest();
    if (parser && !parserStopAsked) {
        // The remuxer finishes the file on its thread; the end is told
        // once it has (onParserFinished).
        parserStopAsked = true;
        finishing = true;
        pendingSuccess = success;
        pendingFailure = failure;
        pendingWhy = why;
        // Queued behind the chunks already handed over, so those still reach the file before it is
        // finished.
        QMetaObject::invokeMethod(parser.get(), [p = parser.get()] { p->onStop(); }, Qt::QueuedConnection);
        return;
    }
    complete(success, failure, why);
}

void DownloadThread::complete(bool success, DownloadFailure failure, QString why)
{
    // Set before any signal goes out, so that a callback arriving in the meantime finds the
    // transfer closed.
    ended = true;
    if (file.isOpen()) {
        // Unbuffered, so nothing is left to write; the close is checked all the same.
        errno = 0;
        const bool flushed = file.flush();
        file.close();
        if (success && (!flushed || file.error() != QFileDevice::NoError)) {
            success = false;
            // A needed size of 1 means that without an error code only a volume with no free byte
            // counts as full.
            failure = writeFailure(errno, fileName, 1);
            why = "closing the file failed: " + file.errorString();
        }
    }
    // Every mode writes through a handle that outlives the name: a file
    // removed meanwhile (its folder with it) took the bytes along.
    QString missing;
    // Checked only for a success; a failure already has its reason.
    if (success && !outputStands(&missing)) {
        success = false;
        failure = DownloadFailure::FileLost;
        why = missing;
    }
    if (!success) {
        qWarning().noquote() << "download of" << logAddress() << "failed:" << why;
        // Nothing was written: the name reserved for it goes too.
        const QFileInfo output(fileName);
        // A failed download that has written something keeps its partial file.
        if (output.exists() && output.size() == 0)
            QFile::remove(fileName);
        // Sent before the state, because the list stores its records on the state change and the
        // reason has to be in them by then.
        emit failedWith(fileName, failureText(failure));
    }
    setStateAndReport(success ? Done : Failed);
    // Comes last: the receiver disconnects the transfer and schedules its deletion.
    emit finished(this);
}

bool DownloadThread::outputStands(QString* why) const
{
    const QFileInfo output(fileName);
    if (!output.exists() || !output.isFile()) {
        *why = "the output file is gone";
        return false;
    }
    QFile check(fileName);
    if (!check.open(QIODevice::ReadOnly)) {
        *why = "the output file cannot be read: " + check.errorString();
        return false;
    }
    const qint64 size = check.size();
    // Raw mode knows the exact size, so a file replaced or shortened meanwhile is noticed. The
    // other modes have no count to compare with, and any content passes; the message then shows
    // -1.
    if (size <= 0 || (rawMode() && size != written)) {
        *why = QString("the output file holds %1 bytes, %2 were written").arg(size).arg(rawMode() ? written : -1);
        return false;
    }
    return true;
}

void DownloadThread::beginQuit()
{
    // Only asks the workers to stop and does not wait, so several transfers can wind down at the
    // same time. The state stays as it was, because endQuit still has to give the verdict.
    if (!ended && state != Stopped)
        stopWorkers();
    // The remuxer's thread ends once it has taken what was handed to it
    // (the finishing of the file included).
    if (parserThread && parserThread->isRunning())
        QMetaObject::invokeMethod(parser.get(), [thread = parserThread] { thread->quit(); }, Qt::QueuedConnection);
}

bool DownloadThread::endQuit(QDeadlineTimer deadline)
{
    bool workersEnded = true;
    // The wait stands first in the expression, so it runs whatever the flag holds.
    if (transcoder)
        workersEnded = transcoder->wait(deadline) && workersEnded;
    if (parserThread)
        workersEnded = parserThread->wait(deadline) && workersEnded;
    // The result was already told, or a stop wanted none; only the workers' end matters then.
    if (ended || state == Stopped)
        return workersEnded;
    if (!workersEnded) {
        // The file is still being written: it is neither whole nor
        // finished, and goes (the worker writes on into nothing).
        qWarning().noquote() << "download of" << logAddress() << "did not end in time at quit";
        // Set first so that nothing can deliver a second verdict; complete is skipped because it
        // would inspect a file still in use.
        ended = true;
        QFile::remove(fileName);
        emit failedWith(fileName, failureText(DownloadFailure::Interrupted));
        setStateAndReport(Failed);
        return false;
    }
    // This thread was blocked in the waits, so the remuxer's fileFinished is still queued and its
    // work is done here. If it is delivered later, `finishing` is false and it is ignored.
    if (finishing && parser) {
        // The whole body had come; the remuxer has finished the file.
        completeAfterRemux();
    } else if (transcoder && transcoder->isFinished() && !transcoder->stoppedEarly) {
        // The transcoder had reached the input's end before the stop.
        onTranscoderFinished();
    } else {
        // The transfer was cut by the quit itself. complete removes the file if it is empty and
        // leaves one with content.
        finishing = false;
        complete(false, DownloadFailure::Interrupted, "the program quit while the transfer ran");
    }
    return true;
}

void DownloadThread::stop()
{
    if (state == Stopped || ended)
        return;
    // Set directly and not through setStateAndReport, so no signal goes out and the record keeps
    // its last state. The caller has to release the transfer, as DownloadsList::stop does.
    state = Stopped;
    stopWorkers();
    // The raw file is closed but not removed, so what was received stays on disk.
    if (file.isOpen())
        file.close();
}

void DownloadThread::stopWorkers()
{
    // Returns without waiting for a worker; the destructor or endQuit does the waiting.
    releaseRequest();
    if (transcoder)
        transcoder->stopFlag = true;
    // What came so far stays a playable file.
    if (parser && !parserStopAsked) {
        // Marks the request as made, so that onStop is not queued a second time.
        parserStopAsked = true;
        QMetaObject::invokeMethod(parser.get(), [p = parser.get()] { p->onStop(); }, Qt::QueuedConnection);
    }
}

const QObject* DownloadThread::remuxer() const
{
    // Null for raw and watermarked downloads, and before startDownload has created the remuxer.
    return parser.get();
}
