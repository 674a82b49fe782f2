// The microphone sender on a thread of its own, fed blocks of PCM as the
// dialog feeds it, against fake intercoms and the fake portal: what a device
// receives (head, mu-law blocks, framing) for both dialects, also from a
// device whose every handshake takes about a second (and a live microphone
// that such a device still hears promptly, at its pace), the HikVision
// close/open/audio connections with a renewal after each of the first two,
// an unreachable or unknown device, a device that hangs up mid-stream, and
// stops while connecting and after the end.

#include "apiclient.h"
#include "devicepace.h"
#include "fakeintercom.h"
#include "fakeportal.h"
#include "intercomprotocol.h"
#include "microphonesocket.h"
#include "playaudiothread.h"
#include "portallogin.h"
#include "testenv.h"

#include <QJsonArray>
#include <QMap>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using fakeintercom::FakeIntercom;
using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;

namespace {

QJsonObject session(int id, const QString& type, quint16 port, const QString& login,
                    const QJsonArray& cameras = QJsonArray{7})
{
    return QJsonObject{{"ID", id},       {"IntercomType", type},        {"IP", "127.0.0.1"}, {"Port", port},
                       {"Login", login}, {"Password", "pw-" + login}, {"CameraIDList", cameras}};
}

QByteArray bewardHead(const QByteArray& login)
{
    return "POST /cgi-bin/transmitaudio_cgi?user=" + login + "&pwd=pw-" + login
           + " HTTP/1.1\r\nContent-Type: G.711U;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
}

QByteArray hikHead(const QByteArray& path, const QString& login)
{
    return "PUT /ISAPI/System/TwoWayAudio/channels/1/" + path + " HTTP/1.1\r\nAuthorization: Basic "
           + (login.toUtf8() + ":pw-" + login.toUtf8()).toBase64()
           + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
}

// 16-bit little-endian PCM of `samples` samples that differ block to block.
QByteArray pcmBlock(int samples, int seed)
{
    QByteArray pcm;
    for (int i = 0; i < samples; ++i) {
        const qint16 value = qint16((i * 997 + seed * 3001) % 60000 - 30000);
        pcm.append(char(value & 0xFF));
        pcm.append(char((value >> 8) & 0xFF));
    }
    return pcm;
}

// A live microphone's block `k`: 20 ms of silence whose first three samples
// spell k (base 16, levels whose mu-law bytes differ), so that the device's
// bytes tell which blocks arrived.
QByteArray numberedBlock(int k)
{
    static const qint16 levels[16] = {-30000, -20000, -12000, -7000, -4000, -2000, -1000, -400,
                                      400,    1000,   2000,   4000,   7000,   12000,  20000,  30000};
    QByteArray pcm(320, '\0');
    for (int digit = 0; digit < 3; ++digit) {
        const qint16 value = levels[(k >> (4 * digit)) & 15];
        pcm[2 * digit] = char(value & 0xFF);
        pcm[2 * digit + 1] = char((value >> 8) & 0xFF);
    }
    return pcm;
}

} // namespace

// Hands blocks to a sender across threads, as the dialog's audioData does.
class Feeder : public QObject
{
    Q_OBJECT
signals:
    void audioData(QByteArray block);
};

// A sender on its thread, wired as the dialog wires it, with the counts of
// its signals taken on its own thread.
struct Sender
{
    std::unique_ptr<QThread> thread{new QThread};
    MicrophoneSocket* socket;
    Feeder feeder;
    std::shared_ptr<std::atomic<int>> connected = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> disconnected = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> failed = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> lost = std::make_shared<std::atomic<int>>(0);

    explicit Sender(const QJsonObject& s) : socket(new MicrophoneSocket(s))
    {
        auto c = connected, d = disconnected, f = failed, l = lost;
        QObject::connect(socket, &MicrophoneSocket::onConnected, socket, [c] { ++*c; }, Qt::DirectConnection);
        QObject::connect(socket, &MicrophoneSocket::onDisconnected, socket, [d] { ++*d; }, Qt::DirectConnection);
        QObject::connect(socket, &MicrophoneSocket::error, socket, [f, l](int type) {
            if (type == PlayAudioThread::MicrophoneSenderFailed)
                ++*f;
            else if (type == PlayAudioThread::MicrophoneConnectionLost)
                ++*l;
        }, Qt::DirectConnection);
        QObject::connect(&feeder, &Feeder::audioData, socket, &MicrophoneSocket::processReadData);
        socket->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::started, socket, &MicrophoneSocket::start);
        QObject::connect(thread.get(), &QThread::finished, socket, &MicrophoneSocket::stop);
    }

    ~Sender()
    {
        stop();
        delete socket;
    }

    void feed(const QByteArray& block) { emit feeder.audioData(block); }

    // The dialog's stop: flag, end of any portal call, and the thread's end.
    bool stop()
    {
        socket->requestStop();
        thread->exit(0);
        return thread->wait(20000);
    }
};

class TestMicrophoneSocket : public QObject
{
    Q_OBJECT

    FakePortal portal;

private slots:
    void initTestCase() { QVERIFY(portallogin::startAndLogIn(portal)); }

    void init()
    {
        portal.clearRequests();
        portal.clearBehaviours();
        portal.resetRoutes();
    }

    // Blocks handed over while the sender still connects are written once
    // it has, in order, each as its mu-law bytes (an odd last byte
    // dropped) and, for a Beward device, followed by "--audio". A Beward
    // device is always told "G.711U". A HikVision device gets close and
    // open first, each followed by a renewal of the session, whose
    // credentials the next connection uses. The stop closes the connection
    // and later blocks go nowhere. A device whose handshakes take about a
    // second changes nothing of it.
    void stream_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("slowHandshake");
        QTest::newRow("Beward") << "Beward" << false;
        QTest::newRow("HikVision") << "HikVision" << false;
        QTest::newRow("Beward, one-second handshake") << "Beward" << true;
        QTest::newRow("HikVision, one-second handshakes") << "HikVision" << true;
    }

    void stream()
    {
        QFETCH(QString, type);
        QFETCH(bool, slowHandshake);
        FakeIntercom device;
        QVERIFY(slowHandshake ? device.startSlowHandshake(300) : device.start());
        const quint16 port = device.port();
        int renewals = 0;
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request&) {
            ++renewals;
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(100 + renewals, type, port,
                                                                           QString("user%1").arg(renewals),
                                                                           QJsonArray{7, 8})}}});
        });
        Sender sender(session(100, type, port, "user0", QJsonArray{7, 8}));
        const QList<QByteArray> blocks{pcmBlock(160, 1), pcmBlock(7, 2) + char(0x55), pcmBlock(400, 3)};
        sender.thread->start();
        for (const QByteArray& block : blocks)
            sender.feed(block);

        const bool beward = type == "Beward";
        const int audio = beward ? 0 : 2;
        const QByteArray head = beward ? bewardHead("user0") : hikHead("audioData", "user2");
        QByteArray body;
        for (const QByteArray& block : blocks)
            body += intercom::g711uEncode(block) + (beward ? "--audio" : "");
        QCOMPARE(body.size(), 567 + (beward ? 21 : 0));
        QTRY_COMPARE_WITH_TIMEOUT(device.bytes(audio), head + body, 20000);
        QCOMPARE(*sender.connected, 1);
        if (slowHandshake)
            QVERIFY(device.acceptTimes().value(0) >= 800);
        QCOMPARE(device.connectionCount(), audio + 1);
        if (!beward) {
            QCOMPARE(device.bytes(0), hikHead("close", "user0"));
            QCOMPARE(device.bytes(1), hikHead("open", "user1"));
            QVERIFY(device.isClosed(0) && device.isClosed(1));
        }
        QCOMPARE(sender.socket->sessionID(), beward ? 100 : 102);
        QCOMPARE(sender.socket->openedSessionIDs(), beward ? QList<int>{100} : (QList<int>{100, 101, 102}));
        const QList<Request> renewalRequests = portal.requests("/api/openintercomaudiosessions");
        QCOMPARE(renewalRequests.size(), beward ? 0 : 2);
        for (const Request& request : renewalRequests)
            QCOMPARE(request.field("CameraIDList"), QString("[7, 8]"));

        QVERIFY(sender.stop());
        QCOMPARE(*sender.disconnected, 1);
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(audio), 10000);
        sender.feed(pcmBlock(100, 4));
        QCoreApplication::processEvents();
        QCOMPARE(device.bytes(audio), head + body);
        QCOMPARE(*sender.failed + *sender.lost, 0);
    }

    // A microphone that speaks from the start of the call to a device whose
    // handshakes take about a second, and that plays what it gets at 8000
    // bytes a second from the first audio on: what was said while
    // connecting is cut to its last moments, so everything said once the
    // device is connected is heard there within 0.3 s, in order, and the
    // device gets 8000 bytes of mu-law a second.
    void liveAfterSlowHandshake_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("Beward") << "Beward";
        QTest::newRow("HikVision") << "HikVision";
    }

    void liveAfterSlowHandshake()
    {
        QFETCH(QString, type);
        const bool beward = type == "Beward";
        FakeIntercom device;
        QVERIFY(device.startSlowHandshake(300));
        const quint16 port = device.port();
        int renewals = 0;
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request&) {
            ++renewals;
            return Reply::json(QJsonObject{
                {"Sessions", QJsonArray{session(200 + renewals, type, port, QString("user%1").arg(renewals))}}});
        });
        Sender sender(session(200, type, port, "user0"));
        // The microphone: a block of 20 ms as each becomes due, by the clock
        // of the device's arrival times.
        QList<qint64> captured_ms;
        const qint64 callStart = device.elapsed();
        QTimer microphone;
        microphone.setTimerType(Qt::PreciseTimer);
        connect(&microphone, &QTimer::timeout, [&] {
            while ((captured_ms.size() + 1) * 20 <= device.elapsed() - callStart) {
                sender.feed(numberedBlock(captured_ms.size()));
                captured_ms << device.elapsed();
            }
        });
        microphone.start(10);
        sender.thread->start();
        const int audio = beward ? 0 : 2;
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == audio + 1, 20000);
        const qint64 connected = device.acceptTimes().value(audio);
        QVERIFY2(connected - callStart >= 800, qPrintable(QString::number(connected - callStart)));
        // Five seconds of the call after the connection.
        QVERIFY(QTest::qWaitFor([&] { return device.elapsed() >= connected + 5000; }, 20000));
        microphone.stop();
        QVERIFY(sender.stop());
        QCOMPARE(*sender.failed + *sender.lost, 0);
        // Everything sent has arrived once the device sees the sender close.
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(audio), 10000);

        // Which blocks arrived, and when.
        const QByteArray head = beward ? bewardHead("user0") : hikHead("audioData", "user2");
        const QByteArray bytes = device.bytes(audio);
        QVERIFY(bytes.startsWith(head));
        const int frame = 160 + (beward ? 7 : 0);
        QCOMPARE((bytes.size() - head.size()) % frame, 0);
        QMap<QByteArray, int> numbers;
        for (int k = 0; k < captured_ms.size(); ++k)
            numbers.insert(intercom::g711uEncode(numberedBlock(k)), k);
        const QList<FakeIntercom::Arrival> arrivals = device.arrivals(audio);
        QList<int> received;
        // From capture to the moment the device plays the block.
        QList<qint64> delays;
        qint64 played_ms = 0;
        int arrival = 0;
        qint64 arrived = 0;
        for (int end = head.size() + frame; end <= bytes.size(); end += frame) {
            const QByteArray block = bytes.mid(end - frame, 160);
            QVERIFY2(numbers.contains(block), qPrintable(QString("unknown block at %1").arg(end)));
            if (beward)
                QCOMPARE(bytes.mid(end - 7, 7), QByteArray("--audio"));
            const int k = numbers.value(block);
            QVERIFY2(received.isEmpty() || k > received.last(), "blocks out of order or repeated");
            received << k;
            while (arrived < end && arrival < arrivals.size())
                arrived += arrivals.at(arrival++).size;
            // Played once it is there and the block before has been played.
            played_ms = received.size() == 1 ? arrivals.at(arrival - 1).at_ms
                                             : qMax(arrivals.at(arrival - 1).at_ms, played_ms + 20);
            delays << played_ms - captured_ms.at(k);
        }
        QVERIFY(received.size() > 200);
        qDebug() << "connected after" << connected - callStart << "ms; first block sent was"
                 << connected - captured_ms.at(received.first()) << "ms old; blocks dropped:" << received.first()
                 << "; largest delay (ms):" << *std::max_element(delays.begin(), delays.end());
        // Everything captured once connected is heard within 0.3 s.
        for (int i = 0; i < received.size(); ++i) {
            if (captured_ms.at(received.at(i)) >= connected)
                QVERIFY2(delays.at(i) <= 300, qPrintable(QString("block %1: %2 ms").arg(received.at(i)).arg(delays.at(i))));
        }
        // After the first block nothing is dropped.
        QCOMPARE(received.last() - received.first() + 1, received.size());
        const double rate =
            devicepace::rate(devicepace::timeline(device, audio, head.size(), beward ? "--audio" : ""), 2000, 3000);
        QVERIFY2(rate >= 7600 && rate <= 8400, qPrintable(QString("%1 bytes/s").arg(rate)));
    }

    // A device that cannot be reached (or of no known type) makes its
    // sender report once; it never reports connected, and the blocks fed
    // to it are dropped.
    void unreachable_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("listening");
        QTest::newRow("closed port") << "Beward" << false;
        QTest::newRow("unknown type") << "Acme" << true;
    }

    void unreachable()
    {
        QFETCH(QString, type);
        QFETCH(bool, listening);
        FakeIntercom device;
        QVERIFY(device.start());
        Sender sender(session(5, type, listening ? device.port() : FakeIntercom::closedPort(), "u"));
        sender.thread->start();
        sender.feed(pcmBlock(80, 1));
        QTRY_COMPARE_WITH_TIMEOUT(sender.failed->load(), 1, 15000);
        for (int i = 0; i < 3; ++i)
            sender.feed(pcmBlock(80, i));
        QVERIFY(sender.stop());
        QCOMPARE(*sender.failed, 1);
        QCOMPARE(*sender.connected, 0);
        QCOMPARE(*sender.lost, 0);
        QCOMPARE(device.connectionCount(), 0);
        QCOMPARE(sender.socket->sessionID(), 5);
    }

    // A device that hangs up while the microphone streams is reported once
    // (not as a failed connection); the sender gives the connection up and
    // later blocks go nowhere.
    void deviceHangsUp()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        Sender sender(session(6, "Beward", device.port(), "u"));
        sender.thread->start();
        sender.feed(pcmBlock(80, 1));
        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0).size() == bewardHead("u").size() + 87, 15000);
        device.closeConnection(0);
        // The microphone goes on delivering blocks.
        QTRY_VERIFY_WITH_TIMEOUT((sender.feed(pcmBlock(80, 2)), sender.lost->load() == 1), 15000);
        for (int i = 0; i < 5; ++i)
            sender.feed(pcmBlock(80, i));
        QVERIFY(sender.stop());
        QCOMPARE(*sender.lost, 1);
        QCOMPARE(*sender.failed, 0);
        QCOMPARE(*sender.connected, 1);
        QCOMPARE(*sender.disconnected, 1);
        QCOMPARE(device.connectionCount(), 1);
    }

    // A stop while the sender waits for a renewal the portal never answers
    // ends its thread (the portal's own time-out is much longer than the
    // wait here) without a report and without an audio connection.
    void stopWhileConnecting()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        portal.setBehaviour("/api/openintercomaudiosessions", silent);
        Sender sender(session(9, "HikVision", device.port(), "u"));
        sender.thread->start();
        sender.feed(pcmBlock(80, 1));
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/openintercomaudiosessions") == 1, 10000);
        QVERIFY(sender.stop());
        QCOMPARE(*sender.failed + *sender.lost + *sender.connected, 0);
        QCOMPARE(*sender.disconnected, 1);
        QCOMPARE(device.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(device.bytes(0), hikHead("close", "u"), 10000);
    }

    // A sender deleted while its connection is still open (stop() never
    // ran: no thread of its own ended) closes that connection as it goes,
    // and reports nothing on its way out.
    void deletedWhileConnected()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        auto* socket = new MicrophoneSocket(session(11, "Beward", device.port(), "u"));
        int reports = 0;
        connect(socket, &MicrophoneSocket::error, this, [&reports] { ++reports; });
        connect(socket, &MicrophoneSocket::onDisconnected, this, [&reports] { ++reports; });
        socket->start(); // on this thread: connects and sends the head
        QTRY_COMPARE_WITH_TIMEOUT(device.bytes(0), bewardHead("u"), 10000);
        QVERIFY(!device.isClosed(0));
        delete socket;
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(0), 10000);
        QCOMPARE(reports, 0);
        QCOMPARE(device.connectionCount(), 1);
    }
};

VANTREL_TEST_MAIN(TestMicrophoneSocket)
#include "tst_microphonesocket.moc"
