/*
 * Produces test media and certificates by running command-line tools and turning their exit status
 * into a bool. The media makers only build argument lists; they go through one ffmpeg wrapper,
 * which like the certificate maker ends in a single process runner with a time limit. The caller's
 * optional log is overwritten by each run, so after several steps it holds the text of the last
 * one.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

namespace fixtures {

// Stderr is merged into stdout so that error text lands in `log`. Success needs a normal exit as
// well as code 0, because the exit code means nothing after a crash.
static bool runTool(const QString& program, const QStringList& args, QString* log, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        if (log)
            *log = program + ": cannot start";
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait lets the killed process end before the QProcess is destroyed.
        process.kill();
        process.waitForFinished(5000);
        if (log)
            *log = program + ": timed out";
        return false;
    }
    if (log)
        *log = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// "-nostdin" keeps ffmpeg from reading the terminal, and "-y" lets it replace a file left by an
// earlier run.
bool runFfmpeg(const QStringList& args, QString* log, int timeoutMs)
{
    return runTool("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error", "-nostdin"} + args, log,
                   timeoutMs);
}

bool makeMedia(const QString& path, const Media& m, QString* log)
{
    const bool flv = path.endsWith(".flv", Qt::CaseInsensitive);
    if (flv && m.video == Media::Video::H265) {
        if (log)
            *log = "the ffmpeg tool cannot write H.265 into FLV";
        return false;
    }
    // Odd sizes need a source and a codec that take them: testsrc2 and
    // yuv420p round to even sizes, so odd pictures come from the RGB testsrc
    // and are coded as 4:4:4.
    const bool odd = (m.width % 2) || (m.height % 2);
    QStringList args;
    args << "-f" << "lavfi" << "-i"
         << QString("%1=size=%2x%3:rate=%4:duration=%5")
                .arg(odd ? "testsrc" : "testsrc2")
                .arg(m.width)
                .arg(m.height)
                .arg(m.fps)
                .arg(m.seconds);
    if (m.audio)
        args << "-f" << "lavfi" << "-i"
             << QString("sine=frequency=%1:sample_rate=%2:duration=%3").arg(m.toneHz).arg(m.sampleRate).arg(m.seconds);
    // Both encoders run without B-frames, so frames are stored in the order they are shown.
    if (m.video == Media::Video::H264)
        args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-tune" << "zerolatency" << "-bf" << "0";
    else
        args << "-c:v" << "libx265" << "-preset" << "ultrafast" << "-x265-params" << "log-level=error:bframes=0";
    args << "-pix_fmt" << (odd ? "yuv444p" : "yuv420p") << "-g" << QString::number(m.gop);
    if (m.audio)
        args << "-c:a" << "aac" << "-b:a" << "64k" << "-ac" << QString::number(m.channels);
    // The format is named outright: a path with any extension but ".flv" gets MPEG-TS.
    args << "-f" << (flv ? "flv" : "mpegts") << path;
    // ffmpeg does not create missing directories itself.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return runFfmpeg(args, log, 120000);
}

bool makeGreyFlv(const QString& path, QString* log)
{
    return runFfmpeg({"-f", "lavfi", "-i", "color=c=0x303030:size=320x240:rate=25:duration=20", "-c:v", "libx264",
                      "-preset", "ultrafast", "-bf", "0", "-g", "25", "-f", "flv", path},
                     log);
}

QString refusingUrl(const QString& name)
{
    QTcpServer probe;
    // Port 0, the default, lets the system pick a free port.
    if (!probe.listen(QHostAddress::LocalHost))
        return QString();
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now
    return QString("http://127.0.0.1:%1/%2").arg(port).arg(name);
}

bool makeCertificates(const QString& dir, QString* log)
{
    QDir().mkpath(dir);
    const QString d = QDir(dir).absolutePath() + "/";
    QFile ext(d + "server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // Signing with `openssl x509 -req` takes its extensions from this file. It must be closed, and
    // so flushed, before the steps run.
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    ext.close();
    // The order matters: signing server.csr needs the CA pair and the request made by the two
    // steps before it. The self-signed pair depends on none of them. The first failing step ends
    // the run and leaves the files already written.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Vantrel Test CA",
         "-keyout", d + "ca.key", "-out", d + "ca.pem"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", d + "server.key", "-out",
         d + "server.csr"},
        {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial",
         "-days", "2", "-extfile", d + "server.ext", "-out", d + "server.pem"},
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", d + "self.key", "-out", d + "self.pem"},
    };
    for (const QStringList& step : steps) {
        if (!runTool("openssl", step, log, 60000))
            return false;
    }
    return true;
}

} // namespace fixtures
