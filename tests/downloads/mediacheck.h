#pragma once

// Looks at media files with the ffmpeg and ffprobe tools, bounded in time.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace mediacheck {

// Runs a tool; its standard output, or an empty text when it failed.
inline QByteArray run(const QString& program, const QStringList& args, QByteArray* errors = nullptr,
                      int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (errors)
        *errors = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The hashes of the decoded frames of one kind of stream ("v" or "a"), in
// order, from `ffmpeg -f framemd5`, each frame at its own size (not scaled
// to the first one's); `decodeErrors` gets what the decoder complained about.
inline QStringList frameHashes(const QString& file, const QString& kind, QByteArray* decodeErrors = nullptr)
{
    const QByteArray out = run("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-map", "0:" + kind + "?",
                                          "-fps_mode", "passthrough", "-autoscale", "0", "-f", "framemd5", "-"},
                               decodeErrors);
    QStringList hashes;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        hashes << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return hashes;
}

// One field of the first stream of a kind, as ffprobe reports it
// ("codec_name", "width", "channels", "nb_read_frames" with count = true).
inline QString streamField(const QString& file, const QString& kind, const QString& field, bool count = false)
{
    QStringList args{"-v", "error", "-select_streams", kind + ":0", "-show_entries", "stream=" + field,
                     "-of", "default=noprint_wrappers=1:nokey=1"};
    if (count)
        args.prepend("-count_frames");
    return QString::fromLatin1(run("ffprobe", args << file).trimmed());
}

// "WIDTHxHEIGHT" of every decoded video frame, in order.
inline QStringList videoFrameSizes(const QString& file)
{
    const QByteArray out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=width,height", "-of", "csv=p=0:s=x", file});
    QStringList sizes;
    for (const QByteArray& line : out.split('\n')) {
        // Side data of a frame comes as a line of its own, empty here.
        const QList<QByteArray> fields = line.trimmed().split('x');
        if (fields.size() >= 2 && !fields[0].isEmpty())
            sizes << QString::fromLatin1(fields[0] + 'x' + fields[1]);
    }
    return sizes;
}

// Presentation times of the decoded video frames in milliseconds, in
// display order.
inline QList<qint64> videoFrameTimesMs(const QString& file)
{
    const QByteArray out = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "frame=pts_time", "-of", "csv=p=0", file});
    QList<qint64> times;
    for (const QByteArray& line : out.split('\n')) {
        const QByteArray value = line.split(',').first().trimmed();
        if (!value.isEmpty())
            times << qRound64(value.toDouble() * 1000);
    }
    return times;
}

// Makes `seconds` of 320x240 noise (which does not compress: about 1 MB a
// second) as H.264 in `format` ("flv", "mp4") at `path`; the file's bytes.
inline QByteArray noiseVideo(const QString& path, int seconds, const QString& format)
{
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "nullsrc=s=320x240:r=25,geq=lum='random(1)*255':cb=128:cr=128", "-t", QString::number(seconds),
                   "-c:v", "libx264", "-preset", "ultrafast", "-qp", "12", "-pix_fmt", "yuv420p", "-f", format, path},
        nullptr, 120000);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace mediacheck
