#pragma once

// Media and certificates for player tests, made with the `ffmpeg` and
// `openssl` tools at test time (nothing large is kept in the repository).

#include <QString>
#include <QStringList>

namespace fixtures {

struct Media {
    enum class Video { H264, H265 };
    Video video = Video::H264;
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 4;
    int gop = 25;          // key frame every `gop` frames
    bool audio = true;     // AAC sine tone
    int toneHz = 440;
    int sampleRate = 44100;
    int channels = 1;
};

// Runs the ffmpeg tool with `args` (after "-y -hide_banner -loglevel error"),
// at most `timeoutMs`. On failure `log` receives its output.
bool runFfmpeg(const QStringList& args, QString* log = nullptr, int timeoutMs = 60000);

// Writes `media` to `path`; the container follows the extension: ".flv"
// (H.264 only) or ".ts".
bool makeMedia(const QString& path, const Media& media, QString* log = nullptr);

// Writes to `path` 20 s of a flat dark grey 320x240 H.264 FLV without sound
// or B-frames: a picture with nothing yellow or white of its own, for tests
// that look for what is drawn over the video.
bool makeGreyFlv(const QString& path, QString* log = nullptr);

// "http://127.0.0.1:PORT/<name>" on a port nothing listens on (it was free a
// moment ago): a stream server that refuses connections. Null when no port
// could be had.
QString refusingUrl(const QString& name);

// In `dir`: "ca.pem"/"ca.key" (a test CA), "server.pem"/"server.key" (signed
// by it, for 127.0.0.1 and localhost), "self.pem"/"self.key" (self-signed).
bool makeCertificates(const QString& dir, QString* log = nullptr);

} // namespace fixtures
