// Standalone stream server for demos and manual tests:
//   vantrel-streamserver [--port N] [--tls CERT.pem KEY.pem] NAME=FILE[:flv|:ts|:plain] ...
// Prints the URL of every file and serves until interrupted.

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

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
        } else if (a == "--tls" && i + 2 < args.size()) {
            cert = args.at(++i);
            key = args.at(++i);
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
            err << "usage: vantrel-streamserver [--port N] [--tls CERT KEY] NAME=FILE[:flv|:ts|:plain] ...\n";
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
