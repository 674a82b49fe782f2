#pragma once

// The error codes a stream thread reports with onError, and the sentences
// the operator reads for them on the video label. The codes themselves only
// go to the logs.

#include <QString>

namespace streamerror {

// No stream address: the camera record has no link and the portal gave none.
inline const QString notFound = QStringLiteral("not_find");
// The stream could not be opened (refused, unreachable, no video in it).
inline const QString notConnected = QStringLiteral("not_connected");
// The stream broke off after it had started.
inline const QString lostConnection = QStringLiteral("lost_connection");
// The stream server's TLS certificate is not trusted.
inline const QString untrustedCertificate = QStringLiteral("untrusted_certificate");

// What the video label says for `error`: a sentence for each code, "Камера
// не отвечает" for an empty text, and any other text (the portal's own
// words) as it stands.
QString operatorText(const QString& error);

} // namespace streamerror
