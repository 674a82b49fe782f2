// The connections of the analytics share and feed let go of at awkward
// moments, over 127.0.0.1: a client deleted, stopped or restarted by the
// receiver of its own data (inside its socket's signal), share peers that
// come and go in every way while frames are written to them, a peer that
// leaves with a frame half written, and a share server destroyed with that
// frame still queued.

#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "vashare.h"
#include "videoanalyticsclient.h"

namespace {

// What the receiver of a client's data does with the client.
enum class Reaction { Delete, Stop, Restart };

// The far end of a client: keeps every connection it accepts and counts
// those the client has closed.
struct Listener {
    QTcpServer server;
    QList<QPointer<QTcpSocket>> connections;
    int closedByClient = 0;

    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connections << socket;
                QObject::connect(socket, &QTcpSocket::disconnected, &server, [this] { ++closedByClient; });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QTcpSocket* last() const { return connections.isEmpty() ? nullptr : connections.last().data(); }
    bool lastConnected() const { return last() && last()->state() == QAbstractSocket::ConnectedState; }
};

// The two clients as the tests below drive them: what start() takes, when
// the far end may answer, the bytes that carry item `n`, and item `n` as
// the client hands it on.
struct ShareClient {
    using Client = VAClient;
    static constexpr auto signal = &VAClient::vaDataReceived;
    static QString target(quint16 port) { return QString("127.0.0.1:%1").arg(port); }
    static bool mayAnswer(const Listener& far) { return far.lastConnected(); }
    static QByteArray bytes(int n) { return VAServer::frame(item(n)); }
    static QJsonDocument item(int n) { return QJsonDocument(QJsonArray{n}); }
};
struct FeedClient {
    using Client = VideoAnalyticsClient;
    static constexpr auto signal = &VideoAnalyticsClient::dataReceived;
    static QString target(quint16 port) { return QString("http://127.0.0.1:%1/rtsp/cam1").arg(port); }
    // Once the request is in.
    static bool mayAnswer(const Listener& far) { return far.lastConnected() && far.last()->bytesAvailable() > 0; }
    static QByteArray bytes(int n)
    {
        const QByteArray body = item(n).toUtf8();
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    static QString item(int n) { return QString("{\"n\":%1}").arg(n); }
};

enum class ClientKind { Share, Feed };

// Two items in one write: the receiver of the first deletes, stops or
// restarts the client. The second never comes from the old connection, the
// client's end of it closes, and a restarted client takes items on a new
// one.
template <typename Kind>
void letGoInsideItsSignal(Reaction reaction)
{
    using Client = typename Kind::Client;
    using Item = decltype(Kind::item(0));
    Listener far;
    QVERIFY(far.start());
    const QString target = Kind::target(far.server.serverPort());
    QList<Item> received;
    const QPointer<Client> client = new Client;
    const auto deleteClient = qScopeGuard([&client] { delete client.data(); });
    QObject::connect(client, Kind::signal, &far.server, [&received, reaction, target, client](const Item& item) {
        received << item;
        if (received.size() > 1)
            return;
        if (reaction == Reaction::Delete)
            delete client.data();
        else if (reaction == Reaction::Stop)
            client->stop();
        else
            client->start(target);
    });
    client->start(target);
    QTRY_VERIFY_WITH_TIMEOUT(Kind::mayAnswer(far), 10000);
    QPointer<QTcpSocket> firstSocket;
    if constexpr (std::is_same_v<Client, VideoAnalyticsClient>)
        firstSocket = client->getTcpSocket();
    far.last()->write(Kind::bytes(1) + Kind::bytes(2));

    QTRY_COMPARE_WITH_TIMEOUT(far.closedByClient, 1, 10000);
    QCOMPARE(received, QList<Item>{Kind::item(1)});
    QCOMPARE(client.isNull(), reaction == Reaction::Delete);
    if constexpr (std::is_same_v<Client, VideoAnalyticsClient>) {
        // The old socket is deleted, not kept until the client goes.
        QTRY_VERIFY_WITH_TIMEOUT(firstSocket.isNull(), 10000);
        if (reaction == Reaction::Stop)
            QCOMPARE(client->getTcpSocket(), nullptr);
    }
    if (reaction == Reaction::Restart) {
        QTRY_COMPARE_WITH_TIMEOUT(far.connections.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Kind::mayAnswer(far), 10000);
        far.last()->write(Kind::bytes(3));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
        QCOMPARE(received[1], Kind::item(3));
        // The old connection's end was no error of the client's.
        if constexpr (std::is_same_v<Client, VideoAnalyticsClient>)
            QCOMPARE(client->errorCount(), 0);
    }
    QCOMPARE(far.connections.size(), reaction == Reaction::Restart ? 2 : 1);
}

// About 1 MiB of indented JSON.
QJsonDocument bigDocument()
{
    QJsonArray array;
    for (int i = 0; i < 64; ++i)
        array.append(QJsonObject{{"CameraID", i}, {"Pad", QString(16 * 1024, 'x')}});
    return QJsonDocument(array);
}

// A share peer that reads and keeps whatever the server sends.
struct Reader {
    QTcpSocket socket;
    QByteArray heard;
    explicit Reader(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { heard += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

} // namespace

Q_DECLARE_METATYPE(Reaction)
Q_DECLARE_METATYPE(ClientKind)

class TestAnalyticsSockets : public QObject
{
    Q_OBJECT
private slots:
    // The share server writes every document it sends to the debug log:
    // megabytes for the large ones here.
    void initTestCase() { QLoggingCategory::setFilterRules("default.debug=false"); }

    void clientLetGoInsideItsSignal_data()
    {
        QTest::addColumn<ClientKind>("kind");
        QTest::addColumn<Reaction>("reaction");
        const std::pair<const char*, ClientKind> kinds[] = {{"share", ClientKind::Share}, {"feed", ClientKind::Feed}};
        const std::pair<const char*, Reaction> reactions[] = {
            {"deleted", Reaction::Delete}, {"stopped", Reaction::Stop}, {"restarted", Reaction::Restart}};
        for (const auto& [kindName, kind] : kinds) {
            for (const auto& [reactionName, reaction] : reactions)
                QTest::addRow("%s client %s", kindName, reactionName) << kind << reaction;
        }
    }
    void clientLetGoInsideItsSignal()
    {
        QFETCH(ClientKind, kind);
        QFETCH(Reaction, reaction);
        if (kind == ClientKind::Share)
            letGoInsideItsSignal<ShareClient>(reaction);
        else
            letGoInsideItsSignal<FeedClient>(reaction);
    }

    // Rounds of a full house of peers that leave in every way (closing,
    // aborting, destroyed) while a large frame is on its way to them: each
    // round the server sheds them all and serves a full house again, and a
    // peer that stays gets every frame whole.
    void sharePeersComeAndGo()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QJsonDocument big = bigDocument();
        for (int round = 0; round < 3; ++round) {
            std::vector<std::unique_ptr<QTcpSocket>> peers;
            for (int i = 0; i < VAServer::maxPeers; ++i) {
                peers.emplace_back(new QTcpSocket);
                peers.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            }
            QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), VAServer::maxPeers, 10000);
            QVERIFY(QTest::qWaitFor([&] { return server.send(big); }, 10000));
            for (int i = 0; i < VAServer::maxPeers; ++i) {
                if (i % 3 == 0)
                    peers[i]->disconnectFromHost();
                else if (i % 3 == 1)
                    peers[i]->abort();
                else
                    peers[i].reset();
            }
            QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 0, 10000);
        }
        Reader stays(server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 1, 10000);
        const QJsonDocument small(QJsonArray{1, 2, 3});
        QVERIFY(QTest::qWaitFor([&] { return server.send(big); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return server.send(small); }, 10000));
        const QByteArray expected = VAServer::frame(big) + VAServer::frame(small);
        QTRY_COMPARE_WITH_TIMEOUT(stays.heard.size(), expected.size(), 20000);
        QVERIFY(stays.heard == expected);
        server.stop();
    }

    // A peer that does not read has frames queued at the server (it has
    // already lost one for a full queue); then either the peer goes, and the
    // server goes on with the others, or the server is destroyed, and every
    // peer sees its connection end.
    void shareEndsWithFrameQueued_data()
    {
        QTest::addColumn<bool>("serverDestroyed");
        QTest::newRow("peer leaves") << false;
        QTest::newRow("server destroyed") << true;
    }
    void shareEndsWithFrameQueued()
    {
        QFETCH(bool, serverDestroyed);
        auto server = std::make_unique<VAServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        QTcpSocket stuck;
        stuck.setReadBufferSize(1);
        stuck.connectToHost(QHostAddress::LocalHost, server->serverPort());
        Reader reader(server->serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server->peerCount(), 2, 10000);
        const QJsonDocument big = bigDocument();
        const QByteArray frame = VAServer::frame(big);
        int sent = 0;
        while (server->droppedFrames() == 0 && sent < 200) {
            QVERIFY(QTest::qWaitFor([&] { return server->send(big); }, 10000));
            ++sent;
            QTRY_COMPARE_WITH_TIMEOUT(reader.heard.size(), sent * frame.size(), 20000);
        }
        QVERIFY(server->droppedFrames() > 0);

        if (serverDestroyed) {
            server.reset();
            // The stuck peer reads what is still on its way, then sees the end.
            stuck.setReadBufferSize(0);
            QTRY_COMPARE_WITH_TIMEOUT(stuck.state(), QAbstractSocket::UnconnectedState, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(reader.socket.state(), QAbstractSocket::UnconnectedState, 10000);
            return;
        }
        stuck.abort();
        QTRY_COMPARE_WITH_TIMEOUT(server->peerCount(), 1, 10000);
        const QJsonDocument last(QJsonArray{7});
        QVERIFY(QTest::qWaitFor([&] { return server->send(last); }, 10000));
        QTRY_COMPARE_WITH_TIMEOUT(reader.heard.size(), sent * frame.size() + VAServer::frame(last).size(), 20000);
        QVERIFY(reader.heard.endsWith(VAServer::frame(last)));
        server->stop();
    }
};

VANTREL_TEST_CORE_MAIN(TestAnalyticsSockets)
#include "tst_analyticssockets.moc"
