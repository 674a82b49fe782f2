// Standalone fake portal: fakeportal --scenario FILE [--port N]
//                                    [--tls-cert FILE --tls-key FILE]
// Prints "listening on port N" once it listens on 127.0.0.1.

#include "fakeportal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Fake portal for tests");
    parser.addHelpOption();
    const QCommandLineOption scenarioOption("scenario", "Scenario JSON file.", "file");
    const QCommandLineOption portOption("port", "Port on 127.0.0.1 (0: any).", "port", "0");
    const QCommandLineOption certOption("tls-cert", "Server certificate (PEM): serve HTTPS.", "file");
    const QCommandLineOption keyOption("tls-key", "Server private key (PEM).", "file");
    parser.addOptions({scenarioOption, portOption, certOption, keyOption});
    parser.process(app);

    fakeportal::FakePortal portal;
    if (parser.isSet(scenarioOption)) {
        QFile file(parser.value(scenarioOption));
        if (!file.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "cannot open scenario %s\n", qPrintable(file.fileName()));
            return 2;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (!doc.isObject()) {
            fprintf(stderr, "scenario is not a JSON object: %s\n", qPrintable(error.errorString()));
            return 2;
        }
        portal.loadScenario(doc.object());
    }
    const quint16 port = quint16(parser.value(portOption).toUInt());
    bool ok;
    if (parser.isSet(certOption)) {
        QFile cert(parser.value(certOption)), key(parser.value(keyOption));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "cannot read certificate or key\n");
            return 2;
        }
        ok = portal.startTls(QSslCertificate(cert.readAll()), QSslKey(key.readAll(), QSsl::Rsa), port);
    } else {
        ok = portal.start(port);
    }
    if (!ok) {
        fprintf(stderr, "cannot listen: %s\n", qPrintable(portal.errorString()));
        return 1;
    }
    // With alarm events the portal is its own event source: users without
    // an address of one get this portal's.
    if (portal.state().contains("alarmEvents")) {
        QJsonArray users = portal.state().value("users").toArray();
        for (int i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            QJsonObject settings = user.value("settings").toObject();
            if (!settings.contains("EventSourceAddress"))
                settings.insert("EventSourceAddress", portal.baseUrl());
            user.insert("settings", settings);
            users[i] = user;
        }
        portal.state().insert("users", users);
    }
    QObject::connect(&portal, &fakeportal::FakePortal::requestReceived, [](const fakeportal::Request& r) {
        fprintf(stderr, "%s %s\n", qPrintable(r.method), qPrintable(r.path));
    });
    printf("listening on port %u\n", unsigned(portal.port()));
    fflush(stdout);
    return app.exec();
}
