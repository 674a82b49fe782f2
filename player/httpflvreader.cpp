#include "httpflvreader.h"

#include "flvtagreader.h"
#include "helper.h"
#include "networkaccess.h"
#include "settingkeys.h"

#include <QAuthenticator>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// A URL for log lines: no query string, no user information.
QString loggableUrl(const QUrl& url)
{
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

} // namespace

HttpFlvReader::HttpFlvReader(FlvTagReader* parser, QObject* parent)
    : QObject(parent)
    , parser(parser)
{
    connect(&networkManager, &QNetworkAccessManager::authenticationRequired,
            this, &HttpFlvReader::slotAuthenticationRequired);
    connect(&networkManager, &QNetworkAccessManager::sslErrors, this, &HttpFlvReader::sslErrors);
}

HttpFlvReader::~HttpFlvReader()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
}

bool HttpFlvReader::isSupportedUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void HttpFlvReader::onHttpConnect(const QString& path)
{
    emit trace("onHttpConnect", ": before connect");
    replyFailure = Failure::None;
    certificateRefused = false;
    const QUrl url(path, QUrl::TolerantMode);
    if (!isSupportedUrl(url)) {
        // Nothing but http and https is opened by this reader; the stream
        // fails like a GET that failed at once.
        qDebug() << "HTTP unsupported stream address:" << loggableUrl(url);
        if (!path.isEmpty())
            replyFailure = Failure::Network;
        emit connected(path);
        emit trace("onHttpConnect", ": after connect");
        onHttpFinished();
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Certificates are verified against the system's authorities plus those
    // every connection trusts ("TlsCaFile"); errors are never ignored.
    networkaccess::applyTrust(request);
    reply = networkManager.get(request);
    reply->setReadBufferSize(readBufferSize);
    stalledOut = false;
    watchForStall(settingkeys::cameraInactivityReconnectTimeout.get());
    emit connected(path);
    connect(reply.data(), &QNetworkReply::finished, this, &HttpFlvReader::onHttpFinished);
    connect(reply.data(), &QNetworkReply::readyRead, this, &HttpFlvReader::onHttpReadyRead);
    emit trace("onHttpConnect", ": after connect");
}

void HttpFlvReader::onHttpReadyRead()
{
    if (!reply)
        return;
    // An error page (404 with an HTML body, say) is no stream: it is not
    // parsed, the reply is given up, and the stream fails as one whose reply
    // ended before it started.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        qDebug() << "HTTP error status:" << status;
        reply->readAll();
        stop();
        return;
    }
    const int timeoutSeconds = settingkeys::cameraInactivityReconnectTimeout.get();
    if (timeoutSeconds > 0) {
        delete inactivityTimer;
        inactivityTimer = new QTimer(this);
        connect(inactivityTimer, &QTimer::timeout, this, &HttpFlvReader::inactive);
        inactivityTimer->start(timeoutSeconds * 1000);
    }
    watchForStall(timeoutSeconds);

    const QByteArray bytes = reply->readAll();
    if (!firstDataLogged) {
        firstDataLogged = true;
        emit trace("onHttpReadyRead", ": first data recieved size:" + QString::number(bytes.size()));
    }
    if (!bytes.isEmpty()) {
        emit chunkReceived(bytes.size());
        if (parser) {
            parser->dataRecieved(bytes, bytes.size());
            if (parser->hasFailed()) // nothing more of this body is wanted
                stop();
        }
    }
}

void HttpFlvReader::onHttpFinished()
{
    qDebug() << "HTTP finished";
    if (reply && reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError) {
        replyFailure = certificateRefused ? Failure::Certificate : Failure::Network;
        qDebug() << "HTTP error:" << int(reply->error());
    }
    if (stalledOut) // given up for silence: a failed connection, not a stop
        replyFailure = Failure::Network;
    if (stallTimer)
        stallTimer->stop();
    replyFinished = true;
    emit finished();
}

void HttpFlvReader::slotAuthenticationRequired(QNetworkReply*, QAuthenticator*)
{
    // No credentials are supplied: the request fails and the reply finishes.
    qDebug() << "HTTP slotAuthenticationRequired";
}

void HttpFlvReader::sslErrors(QNetworkReply*, const QList<QSslError>& errors)
{
    // The errors are not ignored: the reply fails and finishes.
    certificateRefused = true;
    QStringList texts;
    for (const QSslError& error : errors)
        texts << error.errorString();
    qDebug() << "http ssl errors: " + texts.join(", ");
}

void HttpFlvReader::watchForStall(int inactivitySetting)
{
    if (stallTimeoutMs <= 0 || inactivitySetting > 0 || !reply || replyFinished) {
        if (stallTimer)
            stallTimer->stop();
        return;
    }
    if (!stallTimer) {
        stallTimer = new QTimer(this);
        stallTimer->setSingleShot(true);
        stallTimer->setTimerType(Qt::PreciseTimer); // never before the time-out
        connect(stallTimer, &QTimer::timeout, this, &HttpFlvReader::onStall);
    }
    stallTimer->start(stallTimeoutMs);
}

void HttpFlvReader::onStall()
{
    if (!reply || replyFinished)
        return;
    qDebug() << "HTTP no data for" << stallTimeoutMs << "ms";
    stalledOut = true;
    emit stalled();
    stop();
}

void HttpFlvReader::stop()
{
    if (inactivityTimer)
        inactivityTimer->stop();
    if (stallTimer)
        stallTimer->stop();
    if (reply) {
        reply->close();
        reply->abort();
    }
}
