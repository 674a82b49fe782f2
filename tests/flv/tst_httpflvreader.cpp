#include "testenv.h"

#include "flvtestclient.h"
#include "helper.h"
#include "httpflvreader.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Answers every GET with `head` and then `body`, in pieces of `piece` bytes
// every `intervalMs`, stopping after `limit` body bytes (the connection then
// stays open: a stalled camera).
class TinyHttpServer : public QTcpServer
{
public:
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n";
    QByteArray body;
    int piece = 4096;
    int intervalMs = 5;
    int limit = -1;
    int requests = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            ++requests;
            socket->write(head);
            auto* timer = new QTimer(socket);
            auto sent = std::make_shared<int>(0);
            const int end = limit < 0 ? body.size() : qMin(limit, body.size());
            connect(timer, &QTimer::timeout, socket, [=] {
                if (*sent >= end) {
                    timer->stop();
                    if (limit < 0)
                        socket->disconnectFromHost();
                    return;
                }
                const int n = qMin(piece, end - *sent);
                socket->write(body.mid(*sent, n));
                *sent += n;
            });
            timer->start(intervalMs);
        });
    }
};

struct Reader
{
    RecordingClient client;
    FlvTagReader parser{&client};
    HttpFlvReader reader{&parser};
};

} // namespace

class TestHttpFlvReader : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Helper::setSettings("CameraInactivityReconnectTimeout", QString());
    }

    // The body arrives in whatever pieces the network makes and is parsed to
    // the same packets as the file in one go.
    void readsAndParsesTheBody_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("piece");
        QTest::newRow("H.264 + AAC, small pieces") << "h264_aac.flv" << 333;
        QTest::newRow("H.265, large pieces") << "h265_320x240.flv" << 16384;
    }
    void readsAndParsesTheBody()
    {
        QFETCH(QString, fixture);
        QFETCH(int, piece);
        TinyHttpServer server;
        server.body = readFixture(fixture);
        server.piece = piece;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString url = QString("http://127.0.0.1:%1/live/cam.flv?token=secret").arg(server.serverPort());

        Reader r;
        QSignalSpy connected(&r.reader, &HttpFlvReader::connected);
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        QSignalSpy chunks(&r.reader, &HttpFlvReader::chunkReceived);
        r.reader.onHttpConnect(url);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(connected.first().first().toString(), url);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);

        RecordingClient whole;
        FlvTagReader parser(&whole);
        parser.dataRecieved(server.body, server.body.size());
        QCOMPARE(r.client.events, whole.events);
        QCOMPARE(r.client.started, 1);
        int bytes = 0;
        for (const auto& c : chunks)
            bytes += c.first().toInt();
        QCOMPARE(bytes, server.body.size());
    }

    // Pages instead of a stream: with 200 the parser refuses the body (not
    // FLV); with an error status nothing reaches the parser at all. Either
    // way the reply is given up at once, though the server keeps the
    // connection open.
    void pagesAreNoStream_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("parsed");
        QTest::newRow("200") << QByteArray("200 OK") << true;
        QTest::newRow("404") << QByteArray("404 Not Found") << false;
        QTest::newRow("503") << QByteArray("503 Service Unavailable") << false;
    }
    void pagesAreNoStream()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, parsed);
        TinyHttpServer server;
        server.head = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\n\r\n";
        server.body = QByteArray("<html>") + QByteArray(100000, 'x');
        server.limit = 2000;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Reader r;
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        r.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(server.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(r.client.errors.size(), parsed ? 1 : 0);
        QCOMPARE(r.parser.bufferedBytes(), 0);
        QCOMPARE(r.client.started, 0);
    }

    // Only http and https are requested; anything else fails like a GET that
    // fails at once.
    void otherSchemesAreNotOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("ftp") << "ftp://127.0.0.1/x.flv";
        QTest::newRow("data") << "data:video/x-flv;base64,RkxW";
        QTest::newRow("rtmp") << "rtmp://127.0.0.1/live/x";
        QTest::newRow("empty") << "";
        QTest::newRow("no host") << "http:///x.flv";
    }
    void otherSchemesAreNotOpened()
    {
        QFETCH(QString, url);
        Reader r;
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        r.reader.onHttpConnect(url);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!r.reader.hasReply());
        QCOMPARE(r.client.events, QStringList());
    }

    void refusedConnectionFinishes()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        Reader r;
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        r.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(port));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(r.client.started, 0);
    }

    // A stream that stops sending reports inactivity one period after its
    // last chunk, and again every period; one that never sent nothing.
    void inactivityIsReported()
    {
        Helper::setSettings("CameraInactivityReconnectTimeout", QString("1"));
        TinyHttpServer server;
        server.body = readFixture("h264_only.flv");
        server.limit = 5000;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Reader r;
        QSignalSpy inactive(&r.reader, &HttpFlvReader::inactive);
        QSignalSpy chunks(&r.reader, &HttpFlvReader::chunkReceived);
        r.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(server.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(!chunks.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(inactive.size(), 2, 5000);
        r.reader.stop();
        const int reported = inactive.size();
        QTest::qWait(1500); // more than a period passes
        QCOMPARE(inactive.size(), reported); // a stopped reader stays quiet

        TinyHttpServer silent;
        silent.head.clear();
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        Reader quiet;
        QSignalSpy quietInactive(&quiet.reader, &HttpFlvReader::inactive);
        quiet.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(silent.serverPort()));
        QTest::qWait(2500); // two periods pass
        QCOMPARE(quietInactive.size(), 0);
    }

    // With a stall time-out, a reply that delivers nothing for that long,
    // from the GET on or after its last chunk, is given up as a failed
    // connection; the inactivity setting, when set, rules instead.
    void stallIsGivenUp_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("settingS");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("silent after 5000 bytes") << "stops" << 0 << true;
        QTest::newRow("never answers") << "silent" << 0 << true;
        QTest::newRow("inactivity setting rules") << "stops" << 3 << false;
    }
    void stallIsGivenUp()
    {
        QFETCH(QString, server);
        QFETCH(int, settingS);
        QFETCH(bool, givenUp);
        if (settingS > 0)
            Helper::setSettings("CameraInactivityReconnectTimeout", QString::number(settingS));
        TinyHttpServer http;
        http.body = readFixture("h264_only.flv");
        http.limit = 5000;
        if (server == "silent") {
            http.head.clear();
            http.body.clear();
        }
        QVERIFY(http.listen(QHostAddress::LocalHost));
        Reader r;
        r.reader.setStallTimeoutMs(700);
        QSignalSpy stalled(&r.reader, &HttpFlvReader::stalled);
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        QSignalSpy chunks(&r.reader, &HttpFlvReader::chunkReceived);
        QElapsedTimer sinceData;
        sinceData.start();
        connect(&r.reader, &HttpFlvReader::chunkReceived, this, [&sinceData] { sinceData.restart(); });
        r.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(http.serverPort()));
        if (server == "stops")
            QTRY_VERIFY_WITH_TIMEOUT(!chunks.isEmpty(), 5000);
        if (givenUp) {
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
            QCOMPARE(stalled.size(), 1);
            QVERIFY2(sinceData.elapsed() >= 700, qPrintable(QString::number(sinceData.elapsed())));
            QCOMPARE(r.reader.failure(), HttpFlvReader::Failure::Network);
        } else {
            // Past the stall time-out the setting's first report comes, and
            // the reply goes on.
            QSignalSpy inactive(&r.reader, &HttpFlvReader::inactive);
            QTRY_COMPARE_WITH_TIMEOUT(inactive.size(), 1, 5000);
            QCOMPARE(stalled.size(), 0);
            QCOMPARE(finished.size(), 0);
        }
    }

    void stopAbortsTheReply()
    {
        TinyHttpServer server;
        server.body = readFixture("h264_only.flv");
        server.piece = 100;
        server.intervalMs = 20;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        Reader r;
        QSignalSpy finished(&r.reader, &HttpFlvReader::finished);
        r.reader.onHttpConnect(QString("http://127.0.0.1:%1/x.flv").arg(server.serverPort()));
        QTRY_VERIFY_WITH_TIMEOUT(r.client.started == 1, 5000);
        r.reader.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 2000);
        const int packets = r.client.video.size();
        QTest::qWait(300); // time for data that should no longer come
        QCOMPARE(r.client.video.size(), packets);
    }
};

VANTREL_TEST_CORE_MAIN(TestHttpFlvReader)
#include "tst_httpflvreader.moc"
