// The analytics share over loopback: the server's frames to every peer, a
// peer that does not read, stopping; the client's framing, its refusal of
// absurd lengths and its reconnecting.

#include "testenv.h"
#include "testports.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>

#include "vashare.h"

namespace {

QByteArray sizeField(quint32 size)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(size, bytes.data());
    return bytes;
}

// Counts the client's reports of a refused connection while it lives.
class RefusalCounter
{
public:
    RefusalCounter() { previous = qInstallMessageHandler(&RefusalCounter::handle); }
    ~RefusalCounter() { qInstallMessageHandler(previous); }
    int count() const { return refusals.loadAcquire(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (message.contains("VAClient::onError") && message.contains("ConnectionRefused"))
            refusals.ref();
        if (previous)
            previous(type, context, message);
    }
    static inline QtMessageHandler previous = nullptr;
    static inline QAtomicInt refusals = 0;
};

QByteArray frameOf(const QByteArray& text)
{
    return sizeField(quint32(text.size())) + text;
}

// Reads whole frames off a peer connection.
QList<QByteArray> takeFrames(QByteArray& buffer)
{
    QList<QByteArray> frames;
    while (buffer.size() >= 4) {
        const qint32 size = qFromBigEndian<qint32>(buffer.constData());
        if (buffer.size() < 4 + size)
            break;
        frames << buffer.mid(4, size);
        buffer.remove(0, 4 + size);
    }
    return frames;
}

// A peer of the share server, reading what it sends.
struct Peer {
    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> frames;
    explicit Peer(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            buffer += socket.readAll();
            frames << takeFrames(buffer);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
};

// A stand-in share server for the client: accepts connections and lets the
// test write to the latest one.
struct FakeShareServer {
    QTcpServer server;
    QList<QTcpSocket*> connections;
    bool start(quint16 port = 0)
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                connections << s;
        });
        return server.listen(QHostAddress::LocalHost, port);
    }
    QString hostPort() const { return QString("127.0.0.1:%1").arg(server.serverPort()); }
    QTcpSocket* last() const { return connections.isEmpty() ? nullptr : connections.last(); }
};

QJsonDocument records(int n, int padding = 0)
{
    QJsonArray array;
    for (int i = 0; i < n; ++i)
        array.append(QJsonObject{{"CameraID", i}, {"In", i}, {"Pad", QString(padding, 'x')}});
    return QJsonDocument(array);
}

// Sends `document` as soon as the server takes it (the previous one may
// still be on its way).
bool sendWhenFree(VAServer& server, const QJsonDocument& document)
{
    return QTest::qWaitFor([&] { return server.send(document); }, 10000);
}

} // namespace

class TestVaShare : public QObject
{
    Q_OBJECT
private slots:
    // Every connected peer gets each document as one frame: the signed
    // big-endian count of the indented JSON text, then the text.
    void serverFramesToEveryPeer()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(server.serverPort() != 0);
        Peer first(server.serverPort());
        Peer second(server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 2, 10000);

        const QByteArray emptyText = QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented);
        QCOMPARE(VAServer::frame(QJsonDocument(QJsonArray())), frameOf(emptyText));
        QVERIFY(server.send(QJsonDocument(QJsonArray())));
        QTRY_COMPARE_WITH_TIMEOUT(first.frames.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(second.frames.size(), 1, 10000);
        QCOMPARE(first.frames[0], emptyText);
        QCOMPARE(first.buffer, QByteArray());

        const QJsonDocument three = records(3);
        QVERIFY(sendWhenFree(server, three));
        QTRY_COMPARE_WITH_TIMEOUT(second.frames.size(), 2, 10000);
        QCOMPARE(second.frames[1], three.toJson(QJsonDocument::Indented));

        // A peer that leaves is no longer written to.
        first.socket.disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 1, 10000);
        QVERIFY(sendWhenFree(server, records(1)));
        QTRY_COMPARE_WITH_TIMEOUT(second.frames.size(), 3, 10000);
        server.stop();
        QVERIFY(server.isFinished());
    }

    // Nothing listens when the port is taken; sending still works (to no one).
    void serverPortTaken()
    {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost));
        VAServer server;
        QVERIFY(!server.listen(QHostAddress::LocalHost, holder.serverPort()));
        QVERIFY(server.send(records(1)));
        server.stop();
    }

    // A peer that never reads: sending never waits for it, it loses frames
    // instead of filling memory, a reading peer gets every frame, and stop
    // returns in time.
    void serverSlowPeer()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket stuck;
        stuck.setReadBufferSize(1); // takes one byte, then leaves the rest in the kernel
        stuck.connectToHost(QHostAddress::LocalHost, server.serverPort());
        Peer reader(server.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 2, 10000);

        const QJsonDocument big = records(64, 16 * 1024); // about 1 MiB of text
        const QByteArray text = big.toJson(QJsonDocument::Indented);
        const int frames = 40;
        for (int i = 0; i < frames; ++i) {
            QVERIFY(sendWhenFree(server, big));
            // The reading peer keeps up before the next frame goes.
            QTRY_COMPARE_WITH_TIMEOUT(reader.frames.size(), i + 1, 20000);
        }
        for (const QByteArray& f : reader.frames)
            QCOMPARE(f.size(), text.size());
        // Far more than the peer's queue and the kernel's buffers hold was
        // sent: the stuck peer lost frames, the reader none.
        QVERIFY(server.droppedFrames() > 0);

        QElapsedTimer clock;
        clock.start();
        server.stop();
        QVERIFY(clock.elapsed() < VAServer::stopTimeoutMs);
        QVERIFY(server.isFinished());
    }

    // Stopping a server that waits for documents, or that has none to send.
    void serverStopIdle()
    {
        auto server = std::make_unique<VAServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        Peer peer(server->serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(server->peerCount(), 1, 10000);
        server.reset(); // the destructor stops it
        QTRY_VERIFY_WITH_TIMEOUT(peer.socket.state() == QAbstractSocket::UnconnectedState, 10000);
        VAServer never;
        never.stop();
        QVERIFY(!never.send(records(1)));
    }

    void clientStartForms_data()
    {
        QTest::addColumn<QString>("hostPort");
        QTest::addColumn<bool>("starts");
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4 and port") << "127.0.0.1:7000" << true << 7000;
        QTest::newRow("name and port") << "share.local:7001" << true << 7001;
        QTest::newRow("no port") << "127.0.0.1" << false << 0;
        QTest::newRow("IPv6 with port") << "::1:7000" << false << 0;
        QTest::newRow("bracketed IPv6") << "[::1]:7000" << false << 0;
        QTest::newRow("port not a number") << "127.0.0.1:x" << true << 0;
        QTest::newRow("empty") << "" << false << 0;
    }
    void clientStartForms()
    {
        QFETCH(QString, hostPort);
        QFETCH(bool, starts);
        QFETCH(int, port);
        VAClient client;
        client.start(hostPort);
        QCOMPARE(!client.getHost().isEmpty(), starts);
        QCOMPARE(client.getPort(), port);
        client.stop();
    }

    // Frames as they may arrive: whole, several at once, a byte at a time.
    void clientFraming_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pieceSize");
        QTest::addColumn<QList<QJsonDocument>>("documents");
        const QByteArray a = QJsonDocument(QJsonArray{1, 2}).toJson();
        const QByteArray b = QJsonDocument(QJsonArray{QJsonObject{{"CameraID", 5}}}).toJson();
        const QJsonDocument docA = QJsonDocument::fromJson(a);
        const QJsonDocument docB = QJsonDocument::fromJson(b);
        QTest::newRow("one frame") << frameOf(a) << 0 << QList<QJsonDocument>{docA};
        QTest::newRow("two frames in one write") << frameOf(a) + frameOf(b) << 0 << QList<QJsonDocument>{docA, docB};
        QTest::newRow("a byte at a time") << frameOf(a) + frameOf(b) << 1 << QList<QJsonDocument>{docA, docB};
        QTest::newRow("split in the count") << frameOf(b) << 2 << QList<QJsonDocument>{docB};
        QTest::newRow("empty frame") << frameOf(QByteArray()) << 0 << QList<QJsonDocument>{QJsonDocument()};
        QTest::newRow("not JSON") << frameOf("[1,") + frameOf(a) << 0 << QList<QJsonDocument>{QJsonDocument(), docA};
        QTest::newRow("NUL ends the text") << frameOf(QByteArray("[7]\0[8", 6)) << 0
                                           << QList<QJsonDocument>{QJsonDocument(QJsonArray{7})};
    }
    void clientFraming()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pieceSize);
        QFETCH(QList<QJsonDocument>, documents);
        FakeShareServer fake;
        QVERIFY(fake.start());
        VAClient client;
        QList<QJsonDocument> received;
        connect(&client, &VAClient::vaDataReceived, this, [&](const QJsonDocument& d) { received << d; });
        client.start(fake.hostPort());
        QTRY_VERIFY_WITH_TIMEOUT(fake.last() && fake.last()->state() == QAbstractSocket::ConnectedState, 10000);
        QTcpSocket* peer = fake.last();
        if (pieceSize == 0) {
            peer->write(bytes);
        } else {
            for (int at = 0; at < bytes.size(); at += pieceSize) {
                peer->write(bytes.mid(at, pieceSize));
                peer->flush();
                QTest::qWait(2);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), documents.size(), 10000);
        QCOMPARE(received, documents);
        QTest::qWait(50); // proves no further document follows
        QCOMPARE(received.size(), documents.size());
        QCOMPARE(fake.connections.size(), 1);
    }

    // A count that is negative or far too large, followed by endless bytes:
    // the connection is dropped at once, memory stays small, nothing is
    // emitted, and a new connection follows after the retry time.
    void clientRefusesLength_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::newRow("0xFFFFFFFF (negative)") << 0xFFFFFFFFu;
        QTest::newRow("0x7FFFFFF0") << 0x7FFFFFF0u;
        QTest::newRow("16 MiB + 1") << quint32(VAClient::maxFrameBytes + 1);
    }
    void clientRefusesLength()
    {
        QFETCH(quint32, size);
        FakeShareServer fake;
        QVERIFY(fake.start());
        VAClient client;
        QSignalSpy received(&client, &VAClient::vaDataReceived);
        client.start(fake.hostPort());
        QTRY_VERIFY_WITH_TIMEOUT(fake.last() && fake.last()->state() == QAbstractSocket::ConnectedState, 10000);
        QPointer<QTcpSocket> peer = fake.last();
        peer->write(sizeField(size));
        // Endless bytes, for as long as the peer is connected (at most 10 s).
        QTimer flood;
        QElapsedTimer clock;
        clock.start();
        connect(&flood, &QTimer::timeout, this, [&] {
            if (peer && peer->state() == QAbstractSocket::ConnectedState && clock.elapsed() < 10000 &&
                peer->bytesToWrite() < 1024 * 1024)
                peer->write(QByteArray(64 * 1024, 'z'));
        });
        flood.start(2);
        qint64 largest = 0;
        QTRY_VERIFY_WITH_TIMEOUT((largest = qMax(largest, client.bufferedBytes()),
                                  !peer || peer->state() != QAbstractSocket::ConnectedState),
                                 10000);
        QVERIFY(largest < 1024 * 1024);
        QTRY_COMPARE_WITH_TIMEOUT(fake.connections.size(), 2, 10000);
        flood.stop();
        QCOMPARE(received.size(), 0);
        // The new connection takes frames as before.
        fake.last()->write(frameOf("[1]"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    }

    // No server yet, then a server that goes away: the client keeps trying
    // every second and takes up again on its own.
    void clientReconnects()
    {
        const quint16 port = testenv::unusedPort();
        VAClient client;
        QSignalSpy received(&client, &VAClient::vaDataReceived);
        RefusalCounter refusals;
        const int before = refusals.count();
        client.start(QString("127.0.0.1:%1").arg(port));
        QTRY_VERIFY_WITH_TIMEOUT(refusals.count() > before, 10000); // refused at least once
        FakeShareServer fake;
        QVERIFY(fake.start(port));
        QTRY_COMPARE_WITH_TIMEOUT(fake.connections.size(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fake.last()->state() == QAbstractSocket::ConnectedState, 10000);
        fake.last()->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(fake.connections.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fake.last()->state() == QAbstractSocket::ConnectedState, 10000);
        fake.last()->write(frameOf("[2]"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        client.stop();
        // Stopped: no more attempts.
        QTest::qWait(1300);
        QCOMPARE(fake.connections.size(), 2);
    }

    // The two ends together.
    void serverToClient()
    {
        VAServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        VAClient client;
        QList<QJsonDocument> received;
        connect(&client, &VAClient::vaDataReceived, this, [&](const QJsonDocument& d) { received << d; });
        client.start(QString("127.0.0.1:%1").arg(server.serverPort()));
        QTRY_COMPARE_WITH_TIMEOUT(server.peerCount(), 1, 10000);
        const QJsonDocument document = records(2);
        QVERIFY(server.send(document));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received[0], document);
    }
};

VANTREL_TEST_CORE_MAIN(TestVaShare)
#include "tst_vashare.moc"
