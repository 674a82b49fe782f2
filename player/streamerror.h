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

// How long a stream may deliver nothing before it is taken for stalled.
//
// A live camera sends every frame as it is made, so its longest normal gap
// is one key-frame interval, for servers and cameras that deliver a whole
// group of pictures at once, or the frame interval of a slow camera: at most
// about 5 s in the cameras we serve (1-5 s key-frame intervals, 1 fps and
// up). Five seconds past that a live stream that delivered nothing has
// stalled: it is closed and reported lost (lostConnection), as a broken
// connection is, so that the player reopens it instead of showing its last
// picture as live.
//
// An archive stream is not watched by default: at slow speeds (down to
// 1/32) the server legitimately sends nothing for many seconds. The
// client setting "CameraInactivityReconnectTimeout" (seconds), when
// positive, replaces the bound for every stream, live or archive, and a
// stall it notices is reported as notConnected.
inline constexpr int liveStallTimeoutMs = 10000;

struct StallTimeout {
    int ms = 0;                   // 0: the stream is not watched
    bool explicitSetting = false; // the bound is the client setting's
};
// The bound for a live (`live`) or archive stream, as the settings stand now.
StallTimeout stallTimeout(bool live);

// What the video label says for `error`: a sentence for each code, "Камера
// не отвечает" for an empty text, and any other text (the portal's own
// words) as it stands.
QString operatorText(const QString& error);

} // namespace streamerror
