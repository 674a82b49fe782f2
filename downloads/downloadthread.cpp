#include "downloadthread.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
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

DownloadThread::DownloadThread(const QString& url, const QString& fileName, bool isMp4,
                               const QString& watermarkPath, QObject* parent)
    : QObject(parent), url(url), fileName(fileName), watermarkPath(watermarkPath), state(Preparing), isMp4(isMp4)
{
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
        reply->disconnect(this);
        reply->abort();
    }
    if (transcoder) {
        transcoder->stopFlag = true;
        transcoder->wait();
    }
    delete parser;
}

DownloadThread::Timings& DownloadThread::timings()
{
    static Timings values;
    return values;
}

bool DownloadThread::looksLikeErrorBody(const QByteArray& start)
{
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
        finish(false, "refused address (only http and https are read)");
        return;
    }
    if (!watermarkPath.isEmpty()) {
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
        path.insert(1, "\\\\");
        transcoder->watermarkPath = path;
        transcoder->setOpenAttempts(transcoderAttempts, transcoderIntervalMs);
        startTime.start();
        transcoder->start(QThread::InheritPriority);
        return;
    }
    if (!isMp4 && !parser) {
        parser = new FlvParser();
        parser->setOutputFileName(fileName);
    }
    if (rawMode() && !file.isOpen()) {
        file.setFileName(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qWarning().noquote() << "download: could not open" << fileName << "for writing:" << file.errorString();
            finish(false, "output file not writable");
            return;
        }
        written = 0;
    }
    sendRequest();
}

void DownloadThread::sendRequest()
{
    if (state == Stopped || ended)
        return;
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    ++attempts;
    bodyStart.clear();
    bodyChecked = false;
    errorBody = false;
    replyOffset = 0;
    replyBytes = 0;

    QNetworkRequest request{QUrl(url)};
    networkaccess::applyTrust(request);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (rawMode() && written > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(written) + "-");
    reply = manager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadThread::downloadProgress);
    connect(reply, &QNetworkReply::finished, this, &DownloadThread::downloadFinished);
    connect(reply, &QNetworkReply::readyRead, this, &DownloadThread::downloadReadyRead);
    stallTimer.start(stallTimeout);
    startTime.start();
}

void DownloadThread::setStateAndReport(int newState)
{
    if (state == newState)
        return;
    state = newState;
    emit stateChanged(fileName, newState);
}

void DownloadThread::downloadReadyRead()
{
    if (!reply || state == Stopped || ended)
        return;
    stallTimer.start(stallTimeout);
    QByteArray data = reply->readAll();
    replyBytes += data.size();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 || errorBody)
        return; // an error page: not media; the end of the reply tells the failure

    if (!bodyChecked) {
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
            if (status == 206 && !(m.hasMatch() && m.captured(1).toLongLong() == written)) {
                // A part other than the one asked for: ask for the whole file.
                written = 0;
                file.resize(0);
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
                file.resize(0);
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (status != 206 && length.isValid())
                    total = length.toLongLong();
            }
            expectedTotal = total;
            file.seek(replyOffset);
        }
    }

    if (rawMode()) {
        if (file.write(data) != data.size()) {
            qWarning().noquote() << "download: writing" << fileName << "failed:" << file.errorString();
            finish(false, "output file not writable");
            return;
        }
        written += data.size();
    } else if (parser) {
        parser->parseData(data, data.size());
    }
    setStateAndReport(Downloading);
}

void DownloadThread::downloadProgress(qint64 bytesRecieved, qint64 bytesTotal)
{
    if (state == Stopped || ended)
        return;
    const double speed = averageSpeed(bytesRecieved, startTime.isValid() ? startTime.elapsed() : 0);
    emit progress(fileName, replyOffset + bytesRecieved, bytesTotal > 0 ? replyOffset + bytesTotal : bytesTotal,
                  speed);
}

void DownloadThread::downloadFinished()
{
    if (state == Stopped || ended)
        return;
    if (transcoder && sender() == transcoder) {
        const int result = transcoder->resultCode;
        finish(result == 0, result == 0 ? QString() : QString("transcoder result %1").arg(result));
        return;
    }
    if (!reply || sender() != reply)
        return;
    if (reply->bytesAvailable() > 0)
        downloadReadyRead();
    if (ended || state == Stopped)
        return;
    stallTimer.stop();

    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt's error text holds the whole address: only the code is logged.
    const QString why = error != QNetworkReply::NoError
                            ? QString("network error %1, HTTP status %2").arg(int(error)).arg(status)
                            : QString("HTTP status %1").arg(status);
    if (!bodyStart.isEmpty() && !bodyChecked)
        bodyChecked = true; // blanks only: nothing usable came

    if (errorBody) {
        finish(false, "the server answered with an error instead of the archive");
        return;
    }
    if (status >= 400 && status < 500) {
        finish(false, why); // the address is wrong or has expired: asking again changes nothing
        return;
    }
    // A body shorter than announced was cut, whatever the network layer says.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const bool cut = announced.isValid() && replyBytes < announced.toLongLong();
    if (!rawMode()) {
        finish(error == QNetworkReply::NoError && status < 300 && !cut,
               cut ? QString("cut after %1 bytes").arg(replyBytes) : why);
        return;
    }
    if (error != QNetworkReply::NoError || status >= 300) {
        retryOrFail(why);
        return;
    }
    if (expectedTotal > 0 && written < expectedTotal) {
        retryOrFail(QString("cut after %1 of %2 bytes").arg(written).arg(expectedTotal));
        return;
    }
    if (written == 0) {
        finish(false, "no data");
        return;
    }
    finish(true, QString());
}

void DownloadThread::retryOrFail(const QString& why)
{
    if (attempts >= maxAttempts) {
        finish(false, why + QString(", %1 requests made").arg(attempts));
        return;
    }
    qDebug().noquote() << "download of" << logAddress() << "interrupted (" + why + "), trying again";
    if (reply) {
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    setStateAndReport(Preparing);
    retryTimer.start(firstRetryPauseMs << qMin(attempts - 1, 16));
}

void DownloadThread::onStall()
{
    if (state == Stopped || ended)
        return;
    finish(false, QString("no data for %1 ms").arg(stallTimeout));
}

void DownloadThread::releaseRequest()
{
    stallTimer.stop();
    retryTimer.stop();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
}

void DownloadThread::finish(bool success, const QString& why)
{
    if (ended)
        return;
    ended = true;
    releaseRequest();
    if (parser) {
        parser->onStop();
        if (success && (parser->resultCode() != 0 || QFileInfo(fileName).size() == 0)) {
            success = false;
            qWarning().noquote() << "download: remuxing failed:" << parser->errorText();
        }
    }
    if (file.isOpen())
        file.close();
    if (!success)
        qWarning().noquote() << "download of" << logAddress() << "failed:" << why;
    setStateAndReport(success ? Done : Failed);
    emit finished(this);
}

void DownloadThread::stop()
{
    if (state == Stopped || ended)
        return;
    state = Stopped;
    releaseRequest();
    if (transcoder)
        transcoder->stopFlag = true;
    // What came so far stays a playable file.
    if (parser)
        parser->onStop();
    if (file.isOpen())
        file.close();
}
