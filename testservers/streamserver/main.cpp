// Standalone stream server for demos and manual tests:
//   vantrel-streamserver [--port N] [--tls CERT.pem KEY.pem] [--demo DIR] [--feed FILE] [--stall-after MS]
//                        NAME=FILE[:flv|:ts|:plain] ...
// --demo DIR makes two demo streams with the ffmpeg tool into DIR (H.264+AAC
// FLV "demo-h264.flv" and H.265+AAC MPEG-TS "demo-h265.ts") and serves them.
// --feed FILE answers analytics feed requests from a JSON file mapping feed
// paths ("/va/...") to lists of bodies: each path's bodies in turn, over and
// over, about one a second on each connection.
// --stall-after MS: every stream goes silent MS ms after it began and keeps
// its connection open (a camera that hangs).
// Prints the URL of every file and serves until interrupted.

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include "fixtures.h"
#include "streamserver.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    quint16 port = 0;
    QString cert;
    QString key;
    StreamServer server;
    QStringList names;
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == "--port" && i + 1 < args.size()) {
            port = quint16(args.at(++i).toUInt());
        } else if (a == "--stall-after" && i + 1 < args.size()) {
            server.setStallAfterMs(args.at(++i).toInt());
        } else if (a == "--tls" && i + 2 < args.size()) {
            cert = args.at(++i);
            key = args.at(++i);
        } else if (a == "--demo" && i + 1 < args.size()) {
            const QString dir = args.at(++i);
            fixtures::Media h264;
            h264.width = 640;
            h264.height = 360;
            h264.seconds = 20;
            fixtures::Media h265 = h264;
            h265.video = fixtures::Media::Video::H265;
            QString log;
            if (!fixtures::makeMedia(dir + "/demo-h264.flv", h264, &log) ||
                !fixtures::makeMedia(dir + "/demo-h265.ts", h265, &log)) {
                err << "cannot make the demo streams: " << log << "\n";
                return 1;
            }
            server.addFile("demo-h264.flv", dir + "/demo-h264.flv", StreamServer::Mode::PacedFlv);
            server.addFile("demo-h265.ts", dir + "/demo-h265.ts", StreamServer::Mode::PacedTs);
            names << "demo-h264.flv" << "demo-h265.ts";
        } else if (a == "--feed" && i + 1 < args.size()) {
            const QString path = args.at(++i);
            QFile file(path);
            QMap<QString, QList<QByteArray>> cycles;
            QString reason;
            if (!file.open(QIODevice::ReadOnly)) {
                err << "cannot read " << path << ": " << file.errorString() << "\n";
                return 1;
            }
            if (!StreamServer::parseFeedFile(file.readAll(), &cycles, &reason)) {
                err << "bad feed file " << path << ": " << reason << "\n";
                return 1;
            }
            for (auto it = cycles.cbegin(); it != cycles.cend(); ++it)
                server.setFeedCycle(it.key(), it.value(), 1000);
        } else if (a.contains('=')) {
            const QString name = a.section('=', 0, 0);
            QString file = a.section('=', 1);
            StreamServer::Mode mode = file.endsWith(".ts") ? StreamServer::Mode::PacedTs : StreamServer::Mode::PacedFlv;
            if (file.endsWith(":plain")) {
                mode = StreamServer::Mode::Plain;
                file.chop(6);
            } else if (file.endsWith(":ts")) {
                mode = StreamServer::Mode::PacedTs;
                file.chop(3);
            } else if (file.endsWith(":flv")) {
                mode = StreamServer::Mode::PacedFlv;
                file.chop(4);
            }
            if (!server.addFile(name, file, mode)) {
                err << "cannot serve " << file << "\n";
                return 1;
            }
            names << name;
        } else {
            err << "usage: vantrel-streamserver [--port N] [--tls CERT KEY] [--demo DIR] [--feed FILE] [--stall-after MS] NAME=FILE[:flv|:ts|:plain] ...\n";
            return 2;
        }
    }
    const bool ok = cert.isEmpty() ? server.listen(port) : server.listenTls(cert, key, port);
    if (!ok) {
        err << "cannot listen\n";
        return 1;
    }
    for (const QString& n : names)
        out << server.url(n) << "\n";
    out.flush();
    return app.exec();
}
