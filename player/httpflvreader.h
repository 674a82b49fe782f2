#pragma once

// The HTTP side of the own HTTP-FLV reader: one GET per stream on the thread
// that owns this object (the GUI thread), every chunk of the body straight
// into the FLV parser, the inactivity timer, and TLS checked the ordinary way
// (with the authorities of the application setting "TlsCaFile").

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>

class FlvTagReader;
class QAuthenticator;
class QNetworkReply;
class QTimer;

class HttpFlvReader : public QObject
{
    Q_OBJECT
public:
    // Bytes the network layer may hold unread for this reader.
    static constexpr qint64 readBufferSize = 4 * 1024 * 1024;

    explicit HttpFlvReader(FlvTagReader* parser, QObject* parent = nullptr);
    ~HttpFlvReader() override;

    // How the last reply failed before it ended, if it did.
    enum class Failure { None, Network, Certificate };

    // Only these schemes are ever requested.
    static bool isSupportedUrl(const QUrl& url);

    // Without the inactivity setting, a reply that delivers nothing for `ms`
    // (from the GET on, restarted by every chunk) is given up: stalled(),
    // then it ends as one that failed. 0 (the default): not watched.
    void setStallTimeoutMs(int ms) { stallTimeoutMs = ms; }

    bool isFinished() const { return replyFinished; }
    Failure failure() const { return replyFailure; }
    bool hasReply() const { return !reply.isNull(); }

signals:
    // The GET has been sent.
    void connected(const QString& path);
    // The reply has ended (error, error status, refused certificate, end of
    // body or stop).
    void finished();
    // No data for the "CameraInactivityReconnectTimeout" period; repeats.
    void inactive();
    // No data for the stall time-out: the reply is being given up.
    void stalled();
    // A non-empty chunk of the body arrived (before it is parsed).
    void chunkReceived(int bytes);
    // Developer trace line of a function of this class.
    void trace(const QString& function, const QString& text);

public slots:
    void stop();
    void onHttpFinished();
    void onHttpReadyRead();
    void onHttpConnect(const QString& path);
    void slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    // (Re)arms the stall timer unless the inactivity setting rules.
    void watchForStall(int inactivitySetting);
    void onStall();

    QNetworkAccessManager networkManager;
    QPointer<QNetworkReply> reply;
    QTimer* inactivityTimer = nullptr;
    QTimer* stallTimer = nullptr;
    int stallTimeoutMs = 0;
    bool stalledOut = false;
    bool firstDataLogged = false;
    bool replyFinished = false;
    bool certificateRefused = false;
    Failure replyFailure = Failure::None;
    FlvTagReader* parser;
};
