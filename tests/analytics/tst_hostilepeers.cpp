// The analytics feed client and the share server against peers on 127.0.0.1
// that send without end: a feed reply above its limit (or a header that
// never ends) drops the connection, which is opened again; the share server
// reads and drops what peers send and serves a bounded number of them. The
// program's resident memory stays bounded all along.

#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <functional>
#include <memory>

#include "helper.h"
#include "residentmemory.h"
#include "vashare.h"
#include "videoanalyticsclient.h"

namespace {

constexpr qint64 kFlood = 300 * residentmemory::MiB;

int logLinesWith(const QString& text)
{
    int count = 0;
    for (const QString& line : Helper::logSnapshot())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// Writes `chunk` to whatever `socket()` gives while it is connected, never
// more than 1 MiB ahead of the peer.
residentmemory::Flood flood(const std::function<QTcpSocket*()>& socket, const QByteArray& chunk, qint64 total,
                            int time_ms)
{
    residentmemory::Flood flood;
    flood.run(
        [&] {
            QTcpSocket* s = socket();
            return s && s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < residentmemory::MiB;
        },
        [&] { socket()->write(chunk); }, chunk.size(), total, time_ms);
    return flood;
}

// A stream server's feed end: every request on a connection is answered
// with `head`, and the test floods what follows.
struct HostileFeed {
    QTcpServer server;
    QByteArray head;
    QList<QByteArray> requests;
    QPointer<QTcpSocket> current;
    int connections = 0;

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    requests << socket->readAll();
                    socket->write(head);
                    current = socket;
                });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QString("http://127.0.0.1:%1/rtsp/cam1").arg(server.serverPort()); }
};

} // namespace

class TestHostilePeers : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QMutexLocker lock(&Helper::logMessagesMutex);
        Helper::logMessages.clear();
    }

    void feedReplyAboveLimit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("chunk");
        QTest::newRow("Content-Length 2147483000, then bytes")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483000\r\n\r\n") << QByteArray(256 * 1024, 'x');
        QTest::newRow("Content-Length one above 16 MiB")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(VideoAnalyticsClient::maxReplyBytes + 1)
                   + "\r\n\r\n"
            << QByteArray(256 * 1024, 'x');
        QTest::newRow("header that never ends")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Pad: ") << QByteArray(256 * 1024, 'a');
    }

    // Dropped at the limit and opened again (as after any failure), one log
    // line each time; nothing is handed on and memory stays bounded.
    void feedReplyAboveLimit()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, chunk);
        HostileFeed feed;
        feed.head = head;
        QVERIFY(feed.start());
        VideoAnalyticsClient client;
        client.setIntervals(10000, 20);
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(feed.url());
        QTRY_VERIFY_WITH_TIMEOUT(!feed.requests.isEmpty(), 10000);

        // Each connection is dropped at the limit, so the whole flood would
        // take long: a while of it shows the drops.
        const residentmemory::Flood sent = flood([&] { return feed.current.data(); }, chunk, kFlood, 5000);
        QVERIFY2(sent.bounded(), qPrintable(QString::number(sent.growth)));
        QVERIFY(feed.connections >= 2);
        QCOMPARE(received.size(), 0);
        const int drops = logLinesWith("reply above");
        QVERIFY2(drops >= 1 && drops <= feed.connections, qPrintable(QString::number(drops)));
        client.stop();
    }

    // A reply of exactly the limit is still a reply.
    void feedReplyAtLimit()
    {
        HostileFeed feed;
        const QByteArray body(VideoAnalyticsClient::maxReplyBytes, 'b');
        feed.head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QVERIFY(feed.start());
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(feed.url());
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= 1, 20000);
        QCOMPARE(received.first().first().toString().size(), body.size());
        QCOMPARE(feed.connections, 1);
        QCOMPARE(logLinesWith("reply above"), 0);
        client.stop();
    }

    // A peer that writes without end to the share server: the server reads
    // and drops it and goes on serving the peer that listens.
    void shareServerDropsWhatPeersSend()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket talker;
        talker.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTcpSocket listener;
        QByteArray heard;
        connect(&listener, &QTcpSocket::readyRead, &listener, [&] { heard += listener.readAll(); });
        listener.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 2, 10000);

        // All of it goes (the bound only ends a test that hangs).
        const residentmemory::Flood sent = flood([&] { return &talker; }, QByteArray(256 * 1024, 'q'), kFlood, 180000);
        QCOMPARE(sent.sent, kFlood);
        QVERIFY2(sent.bounded(), qPrintable(QString::number(sent.growth)));
        QCOMPARE(server.peerCount(), 2);

        const QJsonDocument document(QJsonArray{QJsonObject{{"CameraID", 1}}});
        QVERIFY(QTest::qWaitFor([&] { return server.send(document); }, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(heard, VAServer::frame(document), 10000);
        server.stop();
    }

    // At most maxPeers at a time: one more is closed at once, with a log
    // line; once a peer leaves, a new one is served.
    void shareServerLimitsPeers()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < VAServer::maxPeers; ++i) {
            peers.emplace_back(new QTcpSocket);
            peers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), VAServer::maxPeers, 10000);

        QTcpSocket extra;
        QSignalSpy extraGone(&extra, &QTcpSocket::disconnected);
        extra.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(extraGone.size(), 1, 10000);
        QCOMPARE(server.peerCount(), VAServer::maxPeers);
        QCOMPARE(logLinesWith("peers already"), 1);

        peers.front()->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), VAServer::maxPeers - 1, 10000);
        QTcpSocket late;
        QByteArray heard;
        connect(&late, &QTcpSocket::readyRead, &late, [&] { heard += late.readAll(); });
        late.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), VAServer::maxPeers, 10000);
        const QJsonDocument document(QJsonArray{1, 2});
        QVERIFY(QTest::qWaitFor([&] { return server.send(document); }, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(heard, VAServer::frame(document), 10000);
        QCOMPARE(late.state(), QAbstractSocket::ConnectedState);
        server.stop();
    }
};

VANTREL_TEST_CORE_MAIN(TestHostilePeers)
#include "tst_hostilepeers.moc"
