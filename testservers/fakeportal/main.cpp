// Standalone fake portal: fakeportal --scenario FILE [--port N]
//                                    [--tls-cert FILE --tls-key FILE] [--intercom]
// Prints "listening on port N" once it listens on 127.0.0.1. With --intercom
// it also serves a fake door intercom: the scenario's "intercoms" with port
// 0 point at it, and what each connection received is told on stderr.
// A scenario with "onlineEvents" (a list of event records) also runs an
// online-event server, given to every user as OnlineEventServer, that sends
// the next of those records into the held poll every five seconds.

#include "fakeeventserver.h"
#include "fakeintercom.h"
#include "fakeportal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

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
    const QCommandLineOption intercomOption("intercom", "Serve a fake door intercom for the scenario's intercoms.");
    parser.addOptions({scenarioOption, portOption, certOption, keyOption, intercomOption});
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
    fakeevents::FakeEventServer events;
    QTimer eventTimer;
    const QJsonArray onlineEvents = portal.state().value("onlineEvents").toArray();
    if (!onlineEvents.isEmpty()) {
        if (!events.start()) {
            fprintf(stderr, "cannot listen for online events: %s\n", qPrintable(events.errorString()));
            return 1;
        }
        QJsonArray users = portal.state().value("users").toArray();
        for (int i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            QJsonObject settings = user.value("settings").toObject();
            settings.insert("OnlineEventServer", events.baseUrl());
            user.insert("settings", settings);
            users.replace(i, user);
        }
        portal.state().insert("users", users);
        // The counter lives in the lambda: this block ends long before the timer fires.
        QObject::connect(&eventTimer, &QTimer::timeout, [&events, next = 0, onlineEvents]() mutable {
            if (events.heldReplies() == 0)
                return;
            events.push(fakeevents::record(onlineEvents.at(next).toObject()) + "\r\n");
            next = (next + 1) % onlineEvents.size();
        });
        eventTimer.start(5000);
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
    fakeintercom::FakeIntercom intercom;
    QTimer intercomReport;
    if (parser.isSet(intercomOption)) {
        if (!intercom.start()) {
            fprintf(stderr, "intercom cannot listen\n");
            return 1;
        }
        QJsonObject intercoms = portal.state().value("intercoms").toObject();
        for (auto it = intercoms.begin(); it != intercoms.end(); ++it) {
            QJsonObject device = it.value().toObject();
            if (device.value("Port").toInt() == 0)
                device.insert("Port", intercom.port());
            it.value() = device;
        }
        portal.state().insert("intercoms", intercoms);
        printf("intercom on port %u\n", unsigned(intercom.port()));
        QObject::connect(&intercomReport, &QTimer::timeout, [&intercom] {
            static QList<int> reported;
            for (int i = 0; i < intercom.connectionCount(); ++i) {
                const int size = intercom.bytes(i).size();
                if (reported.size() <= i)
                    reported << -1;
                if (reported[i] != size)
                    fprintf(stderr, "intercom connection %d: %d bytes%s\n", i + 1, size, intercom.isClosed(i) ? ", closed" : "");
                reported[i] = size;
            }
        });
        intercomReport.start(1000);
    }
    printf("listening on port %u\n", unsigned(portal.port()));
    fflush(stdout);
    return app.exec();
}
