// The stream server's cyclic analytics feed (what the demo's cameras get):
// each path's bodies in turn and over again, counted per path, answers on a
// connection spaced by the interval, queued replies still served to other
// paths; the feed file's reading; and the player's feed client receiving a
// cycle as it would in the demo.

#include "testenv.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>

#include "streamserver.h"
#include "videoanalyticsclient.h"

namespace {

// A raw keep-alive feed connection: requests written by hand, replies read
// by their Content-Length.
class FeedConnection
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(10000);
    }

    void ask(const QByteArray& target, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            socket.write("GET " + target + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        socket.flush();
    }

    // The next reply's body (empty when none came within 15 s); `at` gets
    // the time of its arrival on `clock`.
    QByteArray nextBody(const QElapsedTimer& clock, qint64* at = nullptr)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 15000) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray header = buffer.left(end).toLower();
                const int field = header.indexOf("content-length:");
                const int length = field < 0 ? -1 : header.mid(field + 15).split('\r').value(0).trimmed().toInt();
                if (length >= 0 && buffer.size() >= end + 4 + length) {
                    const QByteArray body = buffer.mid(end + 4, length);
                    buffer.remove(0, end + 4 + length);
                    if (at)
                        *at = clock.elapsed();
                    return body;
                }
            }
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                return QByteArray();
            socket.waitForReadyRead(100);
            buffer += socket.readAll();
        }
        return QByteArray();
    }

    // Whether any byte arrives within `ms`.
    bool quietFor(int ms)
    {
        socket.waitForReadyRead(ms);
        buffer += socket.readAll();
        return buffer.isEmpty();
    }

private:
    QTcpSocket socket;
    QByteArray buffer;
};

} // namespace

class TestFeedCycle : public QObject
{
    Q_OBJECT
private slots:
    // One at a time and pipelined: the bodies come in their order, start
    // over after the last, and never two on a connection within the
    // interval (checked with a wide margin on the receiving side).
    void orderCyclingAndPacing_data()
    {
        QTest::addColumn<bool>("pipelined");
        QTest::newRow("one request after each reply") << false;
        QTest::newRow("all requests at once") << true;
    }
    void orderCyclingAndPacing()
    {
        QFETCH(bool, pipelined);
        const int intervalMs = 1000;
        StreamServer server;
        QVERIFY(server.listen());
        server.setFeedCycle("/va/cam1.flv", {"[1]", "[2]", "[3]"}, intervalMs);
        FeedConnection connection;
        QVERIFY(connection.open(server.port()));
        QElapsedTimer clock;
        clock.start();
        const int answers = 5;
        if (pipelined)
            connection.ask("/va/cam1.flv", answers);
        QList<QByteArray> bodies;
        QList<qint64> times;
        for (int i = 0; i < answers; ++i) {
            if (!pipelined)
                connection.ask("/va/cam1.flv");
            qint64 at = 0;
            bodies << connection.nextBody(clock, &at);
            times << at;
        }
        QCOMPARE(bodies, (QList<QByteArray>{"[1]", "[2]", "[3]", "[1]", "[2]"}));
        // A late arrival of one answer shortens the gap after it as seen
        // here: single gaps get a wide margin, the whole run a smaller one.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= intervalMs / 4,
                     qPrintable(QString("answer %1 came %2 ms after the one before").arg(i).arg(times[i] - times[i - 1])));
        QVERIFY2(times.last() - times.first() >= (answers - 1) * intervalMs - intervalMs / 2,
                 qPrintable(QString("%1 answers in %2 ms").arg(answers).arg(times.last() - times.first())));
        QCOMPARE(server.feedRequests().size(), answers);
        QCOMPARE(server.feedConnections(), 1);
    }

    // Each path has its own list and its own count, shared by the
    // connections asking for it (a query and percent-encoding do not change
    // the path); a path without a cycle takes the queued replies, which a
    // cycle path never takes; an empty list removes a cycle.
    void perPath()
    {
        StreamServer server;
        QVERIFY(server.listen());
        server.setFeedCycle("/va/a.flv", {"{\"a\":1}", "{\"a\":2}"}, 0);
        server.setFeedCycle(QString("/va/склад.flv"), {"{\"b\":1}", "{\"b\":2}", "{\"b\":3}"}, 0);
        QElapsedTimer clock;
        clock.start();
        FeedConnection a1, a2, b, other;
        QVERIFY(a1.open(server.port()) && a2.open(server.port()) && b.open(server.port()) && other.open(server.port()));

        server.queueFeedReply(StreamServer::feedReply("{\"queued\":1}"));
        a1.ask("/va/a.flv");
        QCOMPARE(a1.nextBody(clock), QByteArray("{\"a\":1}"));
        a2.ask("/va/a.flv?token=x");
        QCOMPARE(a2.nextBody(clock), QByteArray("{\"a\":2}"));
        a1.ask("/va/a.flv");
        QCOMPARE(a1.nextBody(clock), QByteArray("{\"a\":1}"));
        b.ask("/va/%D1%81%D0%BA%D0%BB%D0%B0%D0%B4.flv", 4);
        for (const QByteArray expected : {"{\"b\":1}", "{\"b\":2}", "{\"b\":3}", "{\"b\":1}"})
            QCOMPARE(b.nextBody(clock), expected);
        // The queued reply was left for a path of its own.
        other.ask("/va/other.flv", 2);
        QCOMPARE(other.nextBody(clock), QByteArray("{\"queued\":1}"));
        QVERIFY(other.quietFor(300));
        server.queueFeedReply(StreamServer::feedReply("{\"queued\":2}"));
        QCOMPARE(other.nextBody(clock), QByteArray("{\"queued\":2}"));

        server.setFeedCycle("/va/a.flv", {});
        a1.ask("/va/a.flv");
        QVERIFY(a1.quietFor(300));
        server.queueFeedReply(StreamServer::feedReply("{\"queued\":3}"));
        QCOMPARE(a1.nextBody(clock), QByteArray("{\"queued\":3}"));
    }

    // The player's feed client on a stream "rtsp/<name>" gets the cycle of
    // "/va/<name>", in order, and keeps asking.
    void playerFeedClientGetsTheCycle()
    {
        StreamServer server;
        QVERIFY(server.listen());
        server.setFeedCycle("/va/cam2.flv", {"[{\"PTS\":0,\"n\":1}]", "[{\"PTS\":0,\"n\":2}]"}, 200);
        VideoAnalyticsClient client;
        QSignalSpy received(&client, &VideoAnalyticsClient::dataReceived);
        client.start(server.url("rtsp/cam2.flv"));
        QTRY_VERIFY_WITH_TIMEOUT(received.size() >= 3, 20000);
        client.stop();
        QCOMPARE(received[0][0].toString(), QString("[{\"PTS\":0,\"n\":1}]"));
        QCOMPARE(received[1][0].toString(), QString("[{\"PTS\":0,\"n\":2}]"));
        QCOMPARE(received[2][0].toString(), QString("[{\"PTS\":0,\"n\":1}]"));
        QCOMPARE(client.errorCount(), 0);
        QCOMPARE(server.feedConnections(), 1);
    }

    void feedFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("paths and bodies") << QByteArray(R"({"/va/a.flv":[[{"PTS":0}],{"x":"ДЫМ"}],"/va/b.flv":[[]]})")
                                          << true << QString();
        QTest::newRow("no paths") << QByteArray("{}") << true << QString();
        QTest::newRow("not JSON") << QByteArray(R"({"/va/a.flv":[)") << false << QString("not JSON");
        QTest::newRow("a list at the top") << QByteArray(R"([{"/va/a.flv":[[]]}])") << false << QString("object");
        QTest::newRow("no feed path") << QByteArray(R"({"/rtsp/a.flv":[[]]})") << false << QString("/rtsp/a.flv");
        QTest::newRow("empty list") << QByteArray(R"({"/va/a.flv":[]})") << false << QString("/va/a.flv");
        QTest::newRow("one body, not a list") << QByteArray(R"({"/va/a.flv":{"x":1}})") << false << QString("/va/a.flv");
        QTest::newRow("a body that is text") << QByteArray(R"({"/va/a.flv":[[],"x"]})") << false << QString("/va/a.flv");
    }
    void feedFile()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QString, errorPart);
        QMap<QString, QList<QByteArray>> cycles;
        QString error;
        QCOMPARE(StreamServer::parseFeedFile(json, &cycles, &error), ok);
        if (!ok) {
            QVERIFY2(error.contains(errorPart), qPrintable(error));
            QVERIFY(cycles.isEmpty());
            return;
        }
        if (json.contains("/va/a.flv")) {
            QCOMPARE(cycles.keys(), (QStringList{"/va/a.flv", "/va/b.flv"}));
            QCOMPARE(cycles.value("/va/a.flv"), (QList<QByteArray>{"[{\"PTS\":0}]", QString("{\"x\":\"ДЫМ\"}").toUtf8()}));
            QCOMPARE(cycles.value("/va/b.flv"), QList<QByteArray>{"[]"});
        } else {
            QVERIFY(cycles.isEmpty());
        }
    }
};

VANTREL_TEST_CORE_MAIN(TestFeedCycle)
#include "tst_feedcycle.moc"
