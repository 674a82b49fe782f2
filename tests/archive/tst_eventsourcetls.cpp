// The alarm screen's event source over HTTPS: a server whose certificate the
// authorities of "TlsCaFile" vouch for delivers its events; without them the
// certificate is refused, nothing is taken from that server and the source
// reports that it is not connected.

#include "testenv.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include "fixtures.h"
#include "ssemanager.h"
#include "streamserver.h"
#include "testsettings.h"

class TestEventSourceTls : public QObject
{
    Q_OBJECT
private slots:
    void trustFromTlsCaFile_data()
    {
        QTest::addColumn<bool>("withCa");
        QTest::newRow("authority in TlsCaFile") << true;
        QTest::newRow("unknown authority") << false;
    }
    void trustFromTlsCaFile()
    {
        QFETCH(bool, withCa);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString log;
        QVERIFY2(fixtures::makeCertificates(dir.path(), &log), qPrintable(log));
        testsettings::clearAll();
        if (withCa)
            testsettings::setApp("TlsCaFile", dir.filePath("ca.pem"));

        StreamServer server;
        QVERIFY(server.addData("events/s1", "data: {\"ID\":5,\"CameraID\":7}\n\n", StreamServer::Mode::Plain, false));
        QVERIFY(server.listenTls(dir.filePath("server.pem"), dir.filePath("server.key")));

        SSEManager source;
        source.setReconnectDelay(60000);
        QSignalSpy loaded(&source, &SSEManager::newEventsLoaded);
        QSignalSpy notConnected(&source, &SSEManager::onNotConnected);
        source.setUrl(QUrl(server.url("events/s1")));
        source.doWork();
        QTRY_VERIFY_WITH_TIMEOUT(notConnected.size() == 1, 15000);
        if (withCa) {
            QCOMPARE(loaded.size(), 1);
            const QJsonArray events = source.takeEvents();
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.first().toObject().value("ID").toInt(), 5);
        } else {
            QCOMPARE(loaded.size(), 0);
            QVERIFY(source.takeEvents().isEmpty());
        }
        source.stop();
    }
};

VANTREL_TEST_MAIN(TestEventSourceTls)
#include "tst_eventsourcetls.moc"
