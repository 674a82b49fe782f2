// The analytics event feed client against a small feed server of our own:
// request line, Content-Length framing across pieces, the NUL cut, errors
// and reconnects, and stopping.

#include "testenv.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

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
    void requestPath()
    {
        QCOMPARE(VideoAnalyticsClient::requestPath(QUrl("http://h:1/rtsp/live/rtsp1?x=1")),
                 QString("/va/live/va1"));
        QCOMPARE(VideoAnalyticsClient::requestPath(QUrl("http://h:1/a%20b/RTSP")), QString("/a b/RTSP"));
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
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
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
