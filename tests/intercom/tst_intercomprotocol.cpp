// The intercom device protocol: request heads of both dialects byte for
// byte, the encoder's pinned values, and the connection and framing against
// a fake intercom that records what arrives, also one whose handshake is
// slow or never completes.

#include "fakeintercom.h"
#include "helper.h"
#include "intercomprotocol.h"
#include "intercomtestsupport.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

using fakeintercom::FakeIntercom;
using intercomtest::logLinesSince;
using namespace intercom;

namespace {

// The query comes in already percent-encoded, so each expected head spells out the escaping
// instead of repeating the code under test. The header names the boundary "audio"; between blocks
// it appears on the wire with two leading dashes, as "--audio".
QByteArray beward(const QByteArray& query, const QByteArray& contentType)
{
    return "POST /cgi-bin/transmitaudio_cgi?" + query + " HTTP/1.1\r\nContent-Type: " + contentType
           + ";boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
}

// The credentials come in already encoded as base64 of "user:password", and path is only the last
// segment of the URL. No codec appears in this head.
QByteArray hikvision(const QByteArray& path, const QByteArray& base64)
{
    return "PUT /ISAPI/System/TwoWayAudio/channels/1/" + path + " HTTP/1.1\r\nAuthorization: Basic " + base64
           + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
}

// Runs `work` on a thread of its own (blocking sockets need one while the
// fake intercom serves on this one) and waits for it with the event loop
// turning.
template <typename T, typename F>
T onThread(F work, int timeout_ms = 20000)
{
    // The worker writes into this local by reference, so the function must not return before the
    // thread has ended. Value initialisation gives false for a bool until then.
    T result{};
    std::unique_ptr<QThread> thread(QThread::create([&result, work] { result = work(); }));
    thread->start();
    // The timeout limits only how long the event loop is turned here; running into it does not
    // fail the test. The wait() below has no limit, so result is read only after the worker has
    // written it.
    QTest::qWaitFor([&thread] { return thread->isFinished(); }, timeout_ms);
    thread->wait();
    return result;
}

// Joins every log line still kept, including those of earlier cases, so a search in it is not
// limited to the current row.
QString logText()
{
    return Helper::logSnapshot().join('\n');
}


} // namespace

// Heads and encoder output are compared as plain values. The connection tests run the blocking
// client on a worker thread while the fake device is served by this thread's event loop, so while
// a worker needs the device this thread has to wait with qWait, qWaitFor or QTRY macros, which
// keep that loop turning.
class TestIntercomProtocol : public QObject
{
    Q_OBJECT

private slots:
    // The application proxy is process-wide and connectionAndFraming() points it at a closed port.
    // Qt Test calls cleanup() after each data row, also when a failed check returned early, so the
    // dead proxy cannot leak into the following rows.
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    // An empty expected head means that requestHead() refuses the input.
    void heads_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QByteArray>("head");

        QTest::newRow("Beward") << "Beward" << "admin" << "pass" << "G.711U"
                                << beward("user=admin&pwd=pass", "G.711U");
        QTest::newRow("Beward A-law") << "Beward" << "admin" << "pass" << "G.711A"
                                      << beward("user=admin&pwd=pass", "G.711A");
        // Empty credentials are not refused: both query fields stay, with nothing after the equals
        // sign.
        QTest::newRow("Beward empty credentials") << "Beward" << "" << "" << "G.711U" << beward("user=&pwd=", "G.711U");
        // Query characters of the credentials are escaped; a marker in the
        // user name is not filled with the password.
        QTest::newRow("Beward markers and query characters")
            << "Beward" << "a%2b" << "p&w=d %3#" << "G.711U" << beward("user=a%252b&pwd=p%26w%3Dd%20%253%23", "G.711U");
        // Each of the three Cyrillic letters takes two bytes in UTF-8, hence six escapes.
        QTest::newRow("Beward UTF-8") << "Beward" << QString::fromUtf8("дом") << "x" << "G.711U"
                                      << beward("user=%D0%B4%D0%BE%D0%BC&pwd=x", "G.711U");
        // A line break would end the request line and add headers.
        QTest::newRow("Beward CR LF in password") << "Beward" << "admin" << "x\r\nX-Evil: 1" << "G.711U"
                                                  << QByteArray();
        QTest::newRow("Beward LF in user") << "Beward" << "ad\nmin" << "x" << "G.711U" << QByteArray();
        // The codec ends up in the Content-Type header, so a line break there is refused just as
        // in the credentials.
        QTest::newRow("Beward CR in codec") << "Beward" << "admin" << "x" << "G.711U\r" << QByteArray();

        QTest::newRow("HikVision") << "HikVision" << "admin" << "12345" << "G.711U"
                                   << hikvision("audioData", "YWRtaW46MTIzNDU=");
        // Expects the same head as the G.711U row above, although the codec differs.
        QTest::newRow("HikVision codec unused") << "HikVision" << "admin" << "12345" << "G.711A"
                                                << hikvision("audioData", "YWRtaW46MTIzNDU=");
        // "Og==" is base64 of a lone colon, the separator that remains when both user and password
        // are empty.
        QTest::newRow("HikVision empty credentials") << "HikVision" << "" << "" << "G.711U"
                                                     << hikvision("audioData", "Og==");
        // The bytes encoded are c3 bc 3a 61 3a 62: the user name in UTF-8, the separating colon,
        // then the password with its own colon left as it is.
        QTest::newRow("HikVision UTF-8 and colon") << "HikVision" << QString::fromUtf8("ü") << "a:b" << "G.711U"
                                                   << hikvision("audioData", "w7w6YTpi");

        // Type names match only in their exact spelling; another case is treated like an unknown
        // device.
        QTest::newRow("beward lower case") << "beward" << "admin" << "pass" << "G.711U" << QByteArray();
        QTest::newRow("HIKVISION upper case") << "HIKVISION" << "admin" << "pass" << "G.711U" << QByteArray();
        QTest::newRow("other type") << "Dahua" << "admin" << "pass" << "G.711U" << QByteArray();
        QTest::newRow("no type") << "" << "admin" << "pass" << "G.711U" << QByteArray();
    }

    void heads()
    {
        QFETCH(QString, type);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, codec);
        QFETCH(QByteArray, head);
        QCOMPARE(requestHead(type, user, password, codec), head);
    }

    // The control requests share the form of the audio head and differ only in the last path
    // segment.
    void hikvisionControlHeads()
    {
        QCOMPARE(hikvisionHead("close", "admin", "12345"), hikvision("close", "YWRtaW46MTIzNDU="));
        QCOMPARE(hikvisionHead("open", "admin", "12345"), hikvision("open", "YWRtaW46MTIzNDU="));
    }

    // Mu-law adds a bias of 132 to the magnitude and inverts the resulting bits. For 100 that is
    // 232: segment 0, step 13, 0x0D, inverted 0xF2. For 1000 it is 1132: segment 3, step 1, 0x31,
    // inverted 0xCE. Bit 7 is the sign, so -100 gives 0x72.
    void ulawPinned_data()
    {
        QTest::addColumn<int>("sample");
        QTest::addColumn<int>("code");
        QTest::newRow("0") << 0 << 0xFF;
        QTest::newRow("-1") << -1 << 0x7F;
        QTest::newRow("100") << 100 << 0xF2;
        QTest::newRow("-100") << -100 << 0x72;
        QTest::newRow("1000") << 1000 << 0xCE;
        // 32635 plus the bias of 132 is 32767, the largest magnitude that still fits; anything
        // above shares its code.
        QTest::newRow("32635 clip") << 32635 << 0x80;
        QTest::newRow("32767 saturates") << 32767 << 0x80;
        // The magnitude 32768 does not fit in a signed 16-bit value, so this row pins the negative
        // end of the range.
        QTest::newRow("-32768 saturates") << -32768 << 0x00;
    }

    void ulawPinned()
    {
        QFETCH(int, sample);
        QFETCH(int, code);
        QCOMPARE(int(linearToUlaw(sample)), code);
    }

    // The expected codes are those of ulawPinned_data(). If that test passes and this one fails,
    // the cause lies in the byte order or the length handling.
    void encodeBlocks_data()
    {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<QByteArray>("ulaw");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The bytes 64 00 form the sample 100, which gives f2; the lone 9c is half a sample and
        // produces no output.
        QTest::newRow("odd last byte ignored") << QByteArray::fromHex("64 00 9c") << QByteArray::fromHex("f2");
        // Little-endian: 0x03e8 = 1000, 0xff9c = -100, 0x8000 = -32768.
        QTest::newRow("little-endian") << QByteArray::fromHex("e803 9cff 0080 ffff")
                                       << QByteArray::fromHex("ce 72 00 7f");
    }

    void encodeBlocks()
    {
        QFETCH(QByteArray, pcm);
        QFETCH(QByteArray, ulaw);
        QCOMPARE(g711uEncode(pcm), ulaw);
    }

    // The head arrives first and whole; blocks follow in the dialect's
    // framing. An application-wide proxy that leads nowhere is not used.
    void connectionAndFraming_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("expected");
        // Different letters show that the order is kept, and the short block of 17 bytes shows
        // that nothing is padded to a fixed size.
        const QByteArray a(320, 'a'), b(17, 'b');
        // The boundary follows each block, the last one included, with no line break around it.
        // The blocks arrive as passed in: writeBlock() does no audio encoding.
        QTest::newRow("Beward") << "Beward" << beward("user=u&pwd=p%26", "G.711A") + a + "--audio" + b + "--audio";
        // HikVision blocks follow one another with nothing between them. The base64 text stands
        // for "u:p&".
        QTest::newRow("HikVision") << "HikVision" << hikvision("audioData", "dTpwJg==") + a + b;
    }

    void connectionAndFraming()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, expected);
        // A socket that followed the application proxy would be sent to a closed port and could
        // not reach the device.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", FakeIntercom::closedPort()));
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 port = device.port();
        // The socket is created, used and destroyed inside the work function, because a Qt socket
        // belongs to the thread that created it.
        const bool written = onThread<bool>([=] {
            const SocketPtr socket = connectToDevice("127.0.0.1", port, "u", "p&", type, "G.711A");
            if (!socket)
                return false;
            return writeBlock(socket.get(), QByteArray(320, 'a'), type)
                   && writeBlock(socket.get(), QByteArray(17, 'b'), type);
        });
        QVERIFY(written);
        // A successful write does not mean that the bytes have arrived, so the check polls, which
        // also lets the device read them.
        QTRY_COMPARE_WITH_TIMEOUT(device.bytes(0), expected, 10000);
        QCOMPARE(device.connectionCount(), 1);
        QVERIFY(!logText().contains("p&"));
    }

    // A type without a dialect makes no connection and logs nothing; an
    // unreachable device is logged without credentials.
    void refusals_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("unknown type") << "beward" << true << QStringList();
        QTest::newRow("line break in password") << "Beward" << true << QStringList();
        QTest::newRow("unreachable") << "Beward" << false
                                     << QStringList{"PlayAudioThread::connectToHost ,common algo",
                                                    "connection to 127.0.0.1:%1 failed -> Connection refused"};
    }

    void refusals()
    {
        QFETCH(QString, type);
        QFETCH(bool, listening);
        QFETCH(QStringList, logged);
        FakeIntercom device;
        QVERIFY(device.start());
        // In the unreachable case the device still listens, but on a port the client is not given,
        // so its connection count has to stay 0 there too.
        const quint16 port = listening ? device.port() : FakeIntercom::closedPort();
        // The password is chosen by the row's name, so renaming that row in refusals_data() would
        // silently turn it into an ordinary password.
        const QString password = QTest::currentDataTag() == QByteArray("line break in password") ? "se\r\ncret"
                                                                                              : "secret";
        const QStringList before = Helper::logSnapshot();
        const bool connected = onThread<bool>(
            [=] { return bool(connectToDevice("127.0.0.1", port, "admin", password, type, "G.711U")); });
        QVERIFY(!connected);
        QTest::qWait(100); // proves no connection reaches the device
        QCOMPARE(device.connectionCount(), 0);
        const QStringList lines = logLinesSince(before);
        QStringList expected;
        // Only lines with a place marker get the port, since QString::arg() warns when there is
        // none to fill.
        for (const QString& line : logged)
            expected << (line.contains("%1") ? line.arg(port) : line);
        // The whole list is compared, so an additional line, for instance one with credentials,
        // fails the test as well.
        QCOMPARE(lines, expected);
    }

    // A device whose handshake takes about a second (its listen queue is
    // full when the first SYN comes, so the kernel waits for the
    // retransmission) gets the head; one that never completes it is given
    // up after the full 30 s and logged as a time-out; a stop ends that
    // wait at once, without a log line.
    void slowHandshake_data()
    {
        QTest::addColumn<int>("release_ms");   // when the device frees its queue; -1 never
        QTest::addColumn<int>("stopAfter_ms"); // -1: no stop
        QTest::addColumn<QString>("type");
        QTest::newRow("one-second handshake, Beward") << 300 << -1 << "Beward";
        QTest::newRow("one-second handshake, HikVision") << 300 << -1 << "HikVision";
        QTest::newRow("never accepts") << -1 << -1 << "Beward";
        QTest::newRow("never accepts, stopped") << -1 << 500 << "HikVision";
    }

    void slowHandshake()
    {
        QFETCH(int, release_ms);
        QFETCH(int, stopAfter_ms);
        QFETCH(QString, type);
        // The time limits below are computed from the default, so the timeout in force must be
        // that default.
        QCOMPARE(connectTimeout(), defaultConnectTimeout_ms);
        FakeIntercom device;
        QVERIFY(device.startSlowHandshake(release_ms));
        const quint16 port = device.port();
        const QStringList before = Helper::logSnapshot();
        std::atomic<bool> stop{false};
        std::atomic<qint64> waited_ms{0};
        std::atomic<bool> connected{false};
        // Everything but port and type is captured by reference; the flags shared while the thread
        // runs are therefore atomic.
        std::unique_ptr<QThread> thread(QThread::create([&, port, type] {
            QElapsedTimer clock;
            clock.start();
            const SocketPtr socket = connectToDevice("127.0.0.1", port, "u", "p", type, "G.711U", &stop);
            // Taken before the block is written, so it measures the connection attempt alone.
            waited_ms = clock.elapsed();
            connected = socket && writeBlock(socket.get(), QByteArray(40, 'a'), type);
        }));
        thread->start();
        if (stopAfter_ms >= 0) {
            QTest::qWait(stopAfter_ms);
            // Shows that the attempt was still waiting when the stop came, so its end can be put
            // down to the flag.
            QVERIFY(!thread->isFinished());
            stop = true;
            QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 10000);
        } else {
            // Leaves 20 s beyond the connect timeout, so a late time-out is judged by the checks
            // below and not cut off here.
            QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), defaultConnectTimeout_ms + 20000);
        }
        thread->wait();

        const QStringList lines = logLinesSince(before);
        if (release_ms >= 0) {
            QVERIFY(connected);
            // The fixture did hold the handshake back.
            QVERIFY2(waited_ms >= 800, qPrintable(QString::number(waited_ms)));
            const QByteArray head = type == "Beward" ? beward("user=u&pwd=p", "G.711U")
                                                     : hikvision("audioData", "dTpw");
            QTRY_COMPARE_WITH_TIMEOUT(device.bytes(0), head + QByteArray(40, 'a') + (type == "Beward" ? "--audio" : ""),
                                      10000);
            // A slow handshake that succeeds leaves no trace in the log.
            QCOMPARE(lines, QStringList());
        } else if (stopAfter_ms >= 0) {
            QVERIFY(!connected);
            QCOMPARE(lines, QStringList());
        } else {
            QVERIFY(!connected);
            // Giving up early would fail here; 50 ms are allowed for timer inaccuracy.
            QVERIFY2(waited_ms >= defaultConnectTimeout_ms - 50, qPrintable(QString::number(waited_ms)));
            QCOMPARE(lines, (QStringList{"PlayAudioThread::connectToHost ,common algo",
                                         QString("connection to 127.0.0.1:%1 failed -> Socket operation timed out")
                                             .arg(port)}));
        }
        // Without a release the handshake never completes, so the device must not have counted a
        // connection.
        QCOMPARE(device.connectionCount(), release_ms >= 0 ? 1 : 0);
    }

    // A flush that cannot finish (the device reads nothing) ends as soon as
    // the stop flag is set, long before its time-out.
    void stopEndsFlushWait()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        // With the device not reading, the connection's buffers fill up and the 64 MiB block below
        // cannot be flushed.
        device.setReading(false);
        std::atomic<bool> stop{false};
        std::atomic<bool> writing{false};
        const quint16 port = device.port();
        // Starts as true so that the final check passes only if writeBlock() itself returned
        // false; a failed connection leaves it true and fails the test.
        bool written = true;
        std::unique_ptr<QThread> thread(QThread::create([&stop, &writing, &written, port] {
            const SocketPtr socket = connectToDevice("127.0.0.1", port, "u", "p", "HikVision", "G.711U", &stop);
            if (!socket)
                return;
            // Set before the call because writeBlock() blocks; the test thread needs to know that
            // the connection stands before it times the wait.
            writing = true;
            written = writeBlock(socket.get(), QByteArray(64 * 1024 * 1024, 'x'), "HikVision", &stop);
        }));
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(writing, 10000);
        QTest::qWait(200); // proves the write goes on waiting for the device
        QVERIFY(!thread->isFinished());
        stop = true;
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 10000);
        thread->wait();
        // This flag is not atomic; reading it is sound because wait() has already joined the
        // thread that wrote it.
        QVERIFY(!written);
    }
};

VANTREL_TEST_CORE_MAIN(TestIntercomProtocol)
#include "tst_intercomprotocol.moc"
