#pragma once

// What every Qt network path of the program shares (portal and update
// service calls, the update download, the own HTTP-FLV reader): the
// certificate authorities it trusts, and the operator's words for an exchange
// that failed. FFmpeg's streams take the same authorities through
// `ca_file` = caFile() with `tls_verify` = 1.

#include <QNetworkReply>
#include <QString>

class QNetworkRequest;

namespace networkaccess {

// The application setting "TlsCaFile": a PEM file of certificate authorities
// trusted besides the system's (a portal with a private CA); "" when unset.
QString caFile();

// Gives `request` the TLS configuration every connection uses: the system's
// authorities plus those of caFile() (the request keeps Qt's default one when
// the setting names none). Certificate errors are never ignored.
void applyTrust(QNetworkRequest& request);

// The operator's sentence (Russian) for an exchange that failed with `code`;
// `httpStatus` is the reply's status (0 when none came), `certificateRefused`
// whether the server's certificate was refused during the handshake.
QString failureText(QNetworkReply::NetworkError code, int httpStatus, bool certificateRefused);

// Sentences shared with the code that ends or bounds requests itself.
QString timeoutText();      // the server did not answer within the wait
QString interruptedText();  // the request was ended before its answer

} // namespace networkaccess
