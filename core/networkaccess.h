#pragma once

// What every Qt network path of the program shares (portal and update
// service calls, the update download, the own HTTP-FLV reader): the
// certificate authorities it trusts, and the operator's words for an exchange
// that failed. FFmpeg's streams take the same authorities through
// `ca_file` = caFile() with `tls_verify` = 1.

#include <QList>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

class QNetworkRequest;

namespace networkaccess {

// The application setting "TlsCaFile": a PEM file of certificate authorities
// trusted besides the system's (a portal with a private CA); "" when unset.
QString caFile();

// Authorities trusted besides the system's and those of caFile() (tests hand
// in their own CA). Process-wide.
void setExtraCaCertificates(const QList<QSslCertificate>& certificates);

// The system's authorities plus those of caFile() and setExtraCaCertificates.
// Certificate errors are never ignored.
QSslConfiguration sslConfiguration();

// Gives `request` that configuration (the request keeps Qt's default one when
// nothing is trusted besides the system's authorities).
void applyTrust(QNetworkRequest& request);

// The operator's sentence (Russian) for an exchange that failed with `code`;
// `httpStatus` is the reply's status (0 when none came), `certificateRefused`
// whether the server's certificate was refused during the handshake.
QString failureText(QNetworkReply::NetworkError code, int httpStatus, bool certificateRefused);

// Sentences shared with the code that ends or bounds requests itself.
QString timeoutText();      // the server did not answer within the wait
QString interruptedText();  // the request was ended before its answer

} // namespace networkaccess
