// The analytics event feed client against a small feed server of our own:
// request line, Content-Length framing across pieces, the NUL cut, errors
// and reconnects, and stopping.

#include "testenv.h"
#include "testports.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include "helper.h"
#include "streamserver.h"
#include "videoanalyticsclient.h"

namespace {

// Answers each request with the next scripted piece list (pieces 30 ms apart).
struct FeedServer {
    QTcpServer server;
    QList<QByteArray> requests;
    QList<QList<QByteArray>> replies;
    int connections = 0;

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = server.nextPendingConnection();
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                requests << socket->readAll();
                if (replies.isEmpty())
                    return;
                const QList<QByteArray> pieces = replies.takeFirst();
                for (int i = 0; i < pieces.size(); ++i) {
                    QTimer::singleShot(30 * i, socket, [socket, piece = pieces[i]] {
                        socket->write(piece);
                        socket->flush();
                    });
                }
            });
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString& path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
};

QByteArray reply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

class TestVaClient : public QObject
{
    Q_OBJECT
private slots:
    void requestPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("rtsp everywhere") << "http://h:1/rtsp/live/rtsp1?x=1" << QByteArray("/va/live/va1");
        QTest::newRow("case kept") << "http://h:1/a%20b/RTSP" << QByteArray("/a%20b/RTSP");
        // A path that would break the request line into several lines.
        QTest::newRow("CR LF") << "http://h:1/rtsp/x%0D%0AHost:%20evil%0D%0A"
                               << QByteArray("/va/x%0D%0AHost:%20evil%0D%0A");
        QTest::newRow("control and non-ASCII") << QString("http://h:1/rtsp/\u043a%01%7F") << QByteArray("/va/%D0%BA%01%7F");
        QTest::newRow("percent") << "http://h:1/rtsp/100%25" << QByteArray("/va/100%25");
    }
    void requestPath()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, path);
        QCOMPARE(VideoAnalyticsClient::requestPath(QUrl(url, QUrl::TolerantMode)), path);
    }

    // The log names the feed's URL without its query and user information.
    void startLogHidesSecrets()
    {
        VideoAnalyticsClient client;
        client.start("http://user:secret@127.0.0.1:1/rtsp/cam?token=abc");
        client.stop();
        const QStringList log = Helper::logSnapshot();
        const QString all = log.join('\n');
        QVERIFY(all.contains("translationURL=http://127.0.0.1:1/rtsp/cam"));
        QVERIFY(!all.contains("secret"));
        QVERIFY(!all.contains("token"));
    }

    // ---- against the stream server's own port, as the player uses it

    // Each piece list is one write schedule of the server; every reply in it
    // is delivered once and answered by exactly one next request.
    void feedDelivery_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<QStringList>("bodies");
        const QByteArray one = StreamServer::feedReply("{\"In\":1}");
        const QByteArray two = StreamServer::feedReply("[{\"Out\":2}]");
        QTest::newRow("whole") << one << 0 << QStringList{"{\"In\":1}"};
        QTest::newRow("every byte apart") << one << 1 << QStringList{"{\"In\":1}"};
        QTest::newRow("two replies in one write") << one + two << 0 << QStringList{"{\"In\":1}", "[{\"Out\":2}]"};
        QTest::newRow("two replies, every byte apart") << one + two << 1
                                                       << QStringList{"{\"In\":1}", "[{\"Out\":2}]"};
        QTest::newRow("header lines in any case") << QByteArray("HTTP/1.1 200 OK\r\nX: y\r\ncontent-LENGTH:  2 \r\n\r\n{}")
                                                  << 3 << QStringList{"{}"};
        QTest::newRow("NUL cuts the body") << StreamServer::feedReply(QByteArray("{}\0xyz", 6)) << 0 << QStringList{"{}"};
    }
    void feedDelivery()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pieceSize);
        QFETCH(QStringList, bodies);
        StreamServer server;
        QVERIFY(server.listen());
        server.queueFeedReply(bytes, pieceSize, pieceSize ? 3 : 0);
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(server.url("rtsp/cam 7?session=1"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), bodies.size(), 15000);
        for (int i = 0; i < bodies.size(); ++i)
            QCOMPARE(received[i][0].toString(), bodies[i]);
        // One request to begin with and one right after each reply; the
        // connection stays open and no error was counted.
        QTRY_COMPARE_WITH_TIMEOUT(server.feedRequests().size(), 1 + bodies.size(), 10000);
        const QByteArray request("GET /va/cam%207 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        for (const QByteArray& sent : server.feedRequests())
            QCOMPARE(sent, request);
        QCOMPARE(server.feedConnections(), 1);
        QCOMPARE(client.errorCount(), 0);
        QTest::qWait(100); // proves nothing more arrives
        QCOMPARE(received.size(), bodies.size());
        QCOMPARE(server.feedRequests().size(), 1 + bodies.size());
    }

    // Bad replies: each counts one error, and a new connection follows after
    // the back-off.
    void feedBadReply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}");
        QTest::newRow("no length") << QByteArray("HTTP/1.1 200 OK\r\nX: 1\r\n\r\n{}");
        QTest::newRow("length with a second colon") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2:3\r\n\r\n{}");
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}");
        // Garbage after a good reply: the good one is delivered first.
        QTest::newRow("garbage after a reply") << StreamServer::feedReply("{}") + QByteArray(100, 'x');
    }
    void feedBadReply()
    {
        QFETCH(QByteArray, bytes);
        StreamServer server;
        QVERIFY(server.listen());
        server.queueFeedReply(bytes);
        server.queueFeedReply(StreamServer::feedReply("{\"ok\":1}"));
        VideoAnalyticsClient client;
        client.setIntervals(VideoAnalyticsClient::defaultNoResponseMs, 50);
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(server.url("rtsp/cam1"));
        QTRY_COMPARE_WITH_TIMEOUT(server.feedConnections(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.last()[0].toString() == "{\"ok\":1}", 10000);
        QVERIFY(received.size() <= 2);
        const QString log = Helper::logSnapshot().join('\n');
        QVERIFY(log.contains("error=-1, connectionErrorCount=1"));
        QVERIFY(!log.contains("connectionErrorCount=2"));
    }

    // A server that keeps quiet, or stops halfway through a reply: after the
    // no-answer time a new connection, with no error counted.
    void feedNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("partial");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("status line cut") << QByteArray("HTTP/1.1");
        QTest::newRow("header cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
        QTest::newRow("body cut") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"");
    }
    void feedNoAnswer()
    {
        QFETCH(QByteArray, partial);
        StreamServer server;
        QVERIFY(server.listen());
        if (!partial.isEmpty())
            server.queueFeedReply(partial);
        VideoAnalyticsClient client;
        client.setIntervals(300, 50);
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(server.url("rtsp/cam1"));
        QTRY_COMPARE_WITH_TIMEOUT(server.feedConnections(), 2, 10000);
        // The new connection asks afresh and takes a whole reply.
        server.queueFeedReply(StreamServer::feedReply("{}"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(client.errorCount(), 0);
    }

    // A reply whose bytes come steadily but too slowly (each gap far below
    // the no-answer time, the whole far above it) is given up at the
    // no-answer time, as a silent server is: never delivered, no error
    // counted, a new connection asks afresh.
    void feedTrickleTimesOut()
    {
        StreamServer server;
        QVERIFY(server.listen());
        // About 80 bytes, one every 100 ms: 8 s for the whole reply.
        server.queueFeedReply(StreamServer::feedReply("{\"In\":1,\"pad\":\"" + QByteArray(20, 'x') + "\"}"), 1, 100);
        VideoAnalyticsClient client;
        client.setIntervals(400, 50);
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        QElapsedTimer clock;
        clock.start();
        client.start(server.url("rtsp/cam1"));
        QTRY_COMPARE_WITH_TIMEOUT(server.feedConnections(), 2, 6000);
        qInfo("trickled reply given up after %lld ms", clock.elapsed());
        QCOMPARE(received.size(), 0);
        QCOMPARE(client.errorCount(), 0);
        server.queueFeedReply(StreamServer::feedReply("{}"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received[0][0].toString(), QString("{}"));
    }

    void defaultIntervals()
    {
        QCOMPARE(VideoAnalyticsClient::defaultNoResponseMs, 10000);
        QCOMPARE(VideoAnalyticsClient::defaultRetryStepMs, 500);
    }

    // Eleven failed connections in a row: ten retries, each later by one
    // step, then none.
    void feedBackOffAndGiveUp()
    {
        const quint16 port = testenv::unusedPort();
        Helper::logMessage("back-off test begins");
        VideoAnalyticsClient client;
        client.setIntervals(1000, 20);
        client.start(QString("http://127.0.0.1:%1/rtsp/x").arg(port));
        QTRY_COMPARE_WITH_TIMEOUT(client.errorCount(), 11, 20000);
        QTest::qWait(400); // longer than the next step would be
        QCOMPARE(client.errorCount(), 11);
        QStringList lines = Helper::logSnapshot();
        while (!lines.isEmpty() && !lines.first().contains("back-off test begins"))
            lines.removeFirst();
        QStringList delays;
        for (const QString& line : lines) {
            const int at = line.indexOf("reconnect in ");
            if (at >= 0)
                delays << line.mid(at + 13);
        }
        QCOMPARE(delays, (QStringList{"20 ms", "40 ms", "60 ms", "80 ms", "100 ms", "120 ms", "140 ms", "160 ms",
                                      "180 ms", "200 ms"}));
        QVERIFY(lines.join('\n').contains("giving up"));
        // Only a new start begins again.
        QTcpServer late;
        QVERIFY(late.listen(QHostAddress::LocalHost, port));
        QTest::qWait(300); // proves no new connection without a start
        QVERIFY(!late.hasPendingConnections());
        client.start(QString("http://127.0.0.1:%1/rtsp/x").arg(port));
        QTRY_VERIFY_WITH_TIMEOUT(late.hasPendingConnections(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(client.errorCount(), 0, 10000);
    }

    // A successful connection starts the count again.
    void feedErrorCountResets()
    {
        StreamServer server;
        QVERIFY(server.listen());
        const quint16 port = server.port();
        server.close();
        VideoAnalyticsClient client;
        client.setIntervals(1000, 20);
        client.start(QString("http://127.0.0.1:%1/rtsp/x").arg(port));
        QTRY_VERIFY_WITH_TIMEOUT(client.errorCount() >= 3, 10000);
        QVERIFY(server.listen(port));
        QTRY_COMPARE_WITH_TIMEOUT(server.feedConnections(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(client.errorCount(), 0, 10000);
    }

    void repliesInPieces()
    {
        FeedServer feed;
        QVERIFY(feed.start());
        const QByteArray first = reply("{}");
        QByteArray second = reply(QByteArray("[{\"In\":1}]\0tail", 15));
        feed.replies << QList<QByteArray>{first};
        feed.replies << QList<QByteArray>{second.left(20), second.mid(20)};
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(feed.url("/rtsp/cam1"));
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0][0].toString(), QString("{}"));
        QCOMPARE(received[1][0].toString(), QString("[{\"In\":1}]"));
        QCOMPARE(feed.requests.first(), QByteArray("GET /va/cam1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        // After each complete reply the next request follows on the same connection.
        QTRY_VERIFY(feed.requests.size() >= 3);
        QCOMPARE(feed.connections, 1);
        client.stop();
        QVERIFY(client.getTcpSocket() == nullptr);
    }

    void errorReconnects_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
        QTest::newRow("HTTP/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    }
    void errorReconnects()
    {
        QFETCH(QByteArray, bad);
        FeedServer feed;
        QVERIFY(feed.start());
        feed.replies << QList<QByteArray>{bad} << QList<QByteArray>{reply("{\"ok\":1}")};
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(feed.url("/rtsp/cam1"));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toString(), QString("{\"ok\":1}"));
        QCOMPARE(feed.connections, 2);
    }

    void refusedThenNothingAfterStop()
    {
        const quint16 port = testenv::unusedPort();
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(QString("http://127.0.0.1:%1/rtsp/x").arg(port));
        // The first attempt is refused (a retry is then due).
        QTRY_COMPARE_WITH_TIMEOUT(client.getTcpSocket() ? client.getTcpSocket()->error()
                                                        : QAbstractSocket::UnknownSocketError,
                                  QAbstractSocket::ConnectionRefusedError, 5000);
        client.stop();
        // A stopped client schedules nothing more.
        QTcpServer late;
        QVERIFY(late.listen(QHostAddress::LocalHost, port));
        QTest::qWait(1200); // longer than the first retry would wait
        QVERIFY(!late.hasPendingConnections());
        QCOMPARE(received.size(), 0);
    }
};

VANTREL_TEST_CORE_MAIN(TestVaClient)
#include "tst_vaclient.moc"
