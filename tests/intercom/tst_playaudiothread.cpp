// The file sender thread against fake intercoms and the fake portal: what a
// device receives (head, blocks, framing, repetition of the file), the pace
// over three seconds, the HikVision close/open/audio connections with the
// credentials of each renewal, a failing device beside a working one, stops
// at every wait, the pace measured on a device whose handshake takes a
// second, the sessions to close after renewals (also one that timed out),
// and that no head or password reaches a log.

#include "apiclient.h"
#include "devicepace.h"
#include "fakeintercom.h"
#include "fakeportal.h"
#include "helper.h"
#include "intercomtestsupport.h"
#include "playaudiothread.h"
#include "portallogin.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

using fakeintercom::FakeIntercom;
using intercomtest::logLinesSince;
using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;

namespace {

QStringList g_debugOutput;
QMutex g_debugMutex;

void captureMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&g_debugMutex);
    g_debugOutput << message;
}

QJsonObject session(int id, const QString& type, quint16 port, const QString& login, const QString& password,
                    const QJsonArray& cameras = QJsonArray{7})
{
    return QJsonObject{{"ID", id},          {"IntercomType", type}, {"IP", "127.0.0.1"}, {"Port", port},
                       {"Login", login},    {"Password", password}, {"CameraIDList", cameras}};
}

// Bytes that differ from block to block and never spell "--audio".
QByteArray fileOf(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char('A' + (i * 7 + i / 13) % 26);
    return data;
}

QByteArray bewardHead(const QByteArray& query, const QByteArray& codec = "G.711U")
{
    return "POST /cgi-bin/transmitaudio_cgi?" + query + " HTTP/1.1\r\nContent-Type: " + codec
           + ";boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
}

QByteArray hikHead(const QByteArray& path, const QString& login, const QString& password)
{
    return "PUT /ISAPI/System/TwoWayAudio/channels/1/" + path + " HTTP/1.1\r\nAuthorization: Basic "
           + (login.toUtf8() + ':' + password.toUtf8()).toBase64()
           + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
}

// The chunks a file sender cuts `data` into, pass after pass, until
// `count` chunks are listed.
QList<QByteArray> expectedChunks(const QByteArray& data, int chunkSize, int count)
{
    QList<QByteArray> chunks;
    int position = 0;
    while (chunks.size() < count && !data.isEmpty()) {
        if (position >= data.size())
            position = 0;
        chunks << data.mid(position, chunkSize);
        position += chunks.last().size();
    }
    return chunks;
}

// A sender and the counts of its signals, taken on its own thread.
struct Sender
{
    std::unique_ptr<PlayAudioThread> thread;
    std::shared_ptr<std::atomic<int>> turns = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> errors = std::make_shared<std::atomic<int>>(0);

    Sender(const QJsonObject& s, const QByteArray& data, const QString& codec = "G.711U")
        : thread(new PlayAudioThread(s, data, codec))
    {
        auto t = turns;
        auto e = errors;
        QObject::connect(thread.get(), &PlayAudioThread::playing, thread.get(), [t] { ++*t; }, Qt::DirectConnection);
        QObject::connect(thread.get(), &PlayAudioThread::error, thread.get(), [e](int type) {
            if (type == PlayAudioThread::FileSenderFailed)
                ++*e;
        }, Qt::DirectConnection);
    }

    // The dialog's stop: flag, end of any portal call, and the thread's end.
    bool stop()
    {
        thread->stop();
        thread->exit(0);
        QTest::qWaitFor([this] { return thread->isFinished(); }, 10000);
        return thread->wait(1);
    }
};


} // namespace

class TestPlayAudioThread : public QObject
{
    Q_OBJECT

    FakePortal portal;
    int renewals = 0;

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(captureMessages);
        QVERIFY(portallogin::startAndLogIn(portal));
    }

    void init()
    {
        portal.clearRequests();
        portal.clearBehaviours();
        portal.resetRoutes();
        renewals = 0;
        APIClient::setRequestTimeout(30000);
    }

    // The file goes out in blocks of 320 bytes, each followed by "--audio",
    // the last short block of a pass included, then again from the start,
    // at no more than 8000 bytes a second; a file of one block or less and
    // an empty file never spin (an empty turn counts as a full block).
    void bewardStream_data()
    {
        QTest::addColumn<int>("fileSize");
        QTest::newRow("several blocks, short last one") << 1000;
        QTest::newRow("exactly one block") << 320;
        QTest::newRow("less than a block") << 100;
        QTest::newRow("empty file") << 0;
    }

    void bewardStream()
    {
        QFETCH(int, fileSize);
        FakeIntercom device;
        QVERIFY(device.start());
        const QByteArray data = fileOf(fileSize);
        Sender sender(session(11, "Beward", device.port(), "door", "s3cr3t-door"), data, "G.711A");
        QElapsedTimer clock;
        clock.start();
        sender.thread->start();
        // Two seconds of turns at the pace: several passes of every file.
        QTRY_VERIFY_WITH_TIMEOUT(*sender.turns >= 50, 20000);
        QVERIFY(sender.stop());
        const qint64 elapsed_ms = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(0), 10000);

        QCOMPARE(device.connectionCount(), 1);
        QCOMPARE(*sender.errors, 0);
        const QByteArray head = bewardHead("user=door&pwd=s3cr3t-door", "G.711A");
        const QByteArray received = device.bytes(0);
        QVERIFY(received.startsWith(head));
        const QByteArray body = received.mid(head.size());

        // Audio due by the stop, the first block being sent at once.
        const qint64 audioLimit = elapsed_ms * PlayAudioThread::bytesPerSecond / 1000 + 320;
        if (data.isEmpty()) {
            QCOMPARE(body, QByteArray());
            const qint64 turnLimit = elapsed_ms / 40 + 2;
            QVERIFY2(*sender.turns <= turnLimit, qPrintable(QString("%1 turns in %2 ms").arg(*sender.turns).arg(elapsed_ms)));
            QVERIFY2(*sender.turns >= turnLimit / 3, qPrintable(QString("%1 turns").arg(*sender.turns)));
            return;
        }
        QVERIFY(body.endsWith("--audio"));
        QList<QByteArray> blocks;
        for (int from = 0; from < body.size();) {
            const int end = body.indexOf("--audio", from);
            QVERIFY(end >= 0);
            blocks << body.mid(from, end - from);
            from = end + 7;
        }
        QCOMPARE(blocks, expectedChunks(data, 320, blocks.size()));
        const qint64 audio = blocks.join().size();
        QVERIFY2(audio <= audioLimit, qPrintable(QString("%1 bytes in %2 ms").arg(audio).arg(elapsed_ms)));
        QVERIFY2(audio >= audioLimit / 3, qPrintable(QString("%1 bytes in %2 ms").arg(audio).arg(elapsed_ms)));
        // One turn per block (a stop may end the last turn's write).
        QVERIFY(*sender.turns >= blocks.size() && *sender.turns <= blocks.size() + 1);
    }

    // Against a device whose every handshake takes about a second, both
    // dialects stream; measured on the device over ten seconds the audio
    // arrives at 8000 bytes a second (5 %), and a device that plays it as
    // it comes runs out of audio right after the stop, not seconds later.
    void realTimePace_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("Beward") << "Beward";
        QTest::newRow("HikVision") << "HikVision";
    }

    void realTimePace()
    {
        QFETCH(QString, type);
        FakeIntercom device;
        QVERIFY(device.startSlowHandshake(300));
        const quint16 port = device.port();
        const bool beward = type == "Beward";
        portal.setRoute("/api/openintercomaudiosessions", [this, port](const Request&) {
            ++renewals;
            return Reply::json(QJsonObject{
                {"Sessions", QJsonArray{session(400 + renewals, "HikVision", port, "u", "pw-secret")}}});
        });
        Sender sender(session(400, type, port, "u", "pw-secret"), fileOf(5000));
        sender.thread->start();
        const int audio = beward ? 0 : 2;
        const int headSize = beward ? bewardHead("user=u&pwd=pw-secret").size()
                                    : hikHead("audioData", "u", "pw-secret").size();
        const QByteArray boundary = beward ? QByteArray("--audio") : QByteArray();
        QTRY_VERIFY_WITH_TIMEOUT(
            devicepace::rate(devicepace::timeline(device, audio, headSize, boundary), 8000, 10000) > 0, 40000);
        const qint64 stoppedAt_ms = device.elapsed();
        QVERIFY(sender.stop());
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(audio), 10000);
        QCOMPARE(*sender.errors, 0);
        QCOMPARE(device.connectionCount(), audio + 1);
        // The fixture did hold the first handshake back.
        QVERIFY2(device.acceptTimes().value(0) >= 800, qPrintable(QString::number(device.acceptTimes().value(0))));

        const QList<devicepace::Point> points = devicepace::timeline(device, audio, headSize, boundary);
        const double rate = devicepace::rate(points, 8000, 10000);
        QVERIFY2(rate >= 7600 && rate <= 8400, qPrintable(QString("%1 bytes/s").arg(rate)));
        const qint64 lateBy_ms = devicepace::playedOut_ms(points) - stoppedAt_ms;
        QVERIFY2(lateBy_ms <= 1000, qPrintable(QString("plays %1 ms after the stop").arg(lateBy_ms)));
    }

    // A HikVision device gets a close and an open request, each on its own
    // connection, then the audio connection; the session is renewed after
    // each of the first two, and each connection carries the credentials
    // of its moment. A renewal that turns the session into a Beward one
    // gives the Beward head and framing at the HikVision block size.
    void hikvisionConnections_data()
    {
        QTest::addColumn<QString>("renewedType");
        QTest::newRow("stays HikVision") << "HikVision";
        QTest::newRow("renewed as Beward") << "Beward";
    }

    void hikvisionConnections()
    {
        QFETCH(QString, renewedType);
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 port = device.port();
        portal.setRoute("/api/openintercomaudiosessions", [this, port, renewedType](const Request&) {
            ++renewals;
            const QString type = renewals == 2 ? renewedType : QString("HikVision");
            return Reply::json(QJsonObject{
                {"Sessions", QJsonArray{session(200 + renewals, type, port, QString("user%1").arg(renewals),
                                                QString("pw-secret%1").arg(renewals), QJsonArray{7, 8})}}});
        });
        const QByteArray data = fileOf(500);
        Sender sender(session(100, "HikVision", port, "user0", "pw-secret0", QJsonArray{7, 8}), data);
        sender.thread->start();

        const QByteArray audioHead = renewedType == "Beward" ? bewardHead("user=user2&pwd=pw-secret2")
                                                             : hikHead("audioData", "user2", "pw-secret2");
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == 3 && device.bytes(2).size() >= audioHead.size() + 600,
                                 15000);
        QCOMPARE(sender.thread->sessionID(), 202);
        QCOMPARE(sender.thread->openedSessionIDs(), (QList<int>{100, 201, 202}));
        QVERIFY(sender.stop());
        QCOMPARE(*sender.errors, 0);

        QCOMPARE(device.bytes(0), hikHead("close", "user0", "pw-secret0"));
        QCOMPARE(device.bytes(1), hikHead("open", "user1", "pw-secret1"));
        QVERIFY(device.isClosed(0));
        QVERIFY(device.isClosed(1));
        QVERIFY(device.bytes(2).startsWith(audioHead));
        const QByteArray body = device.bytes(2).mid(audioHead.size());
        if (renewedType == "Beward") {
            const QList<QByteArray> chunks = expectedChunks(data, 120, 5);
            QVERIFY(body.startsWith(chunks.join("--audio") + "--audio"));
        } else {
            QVERIFY(body.startsWith(expectedChunks(data, 120, 5).join()));
        }

        const QList<Request> requests = portal.requests("/api/openintercomaudiosessions");
        QCOMPARE(requests.size(), 2);
        for (const Request& request : requests)
            QCOMPARE(request.field("CameraIDList"), QString("[7, 8]"));
    }

    // A failed close or open step is logged and the next step follows.
    void hikvisionStepsFailing()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 closed = FakeIntercom::closedPort();
        const quint16 live = device.port();
        portal.setRoute("/api/openintercomaudiosessions", [this, closed, live](const Request&) {
            ++renewals;
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(300 + renewals, "HikVision",
                                                                           renewals == 1 ? closed : live, "u",
                                                                           "pw-secret")}}});
        });
        const QStringList before = Helper::logSnapshot();
        Sender sender(session(300, "HikVision", closed, "u", "pw-secret"), fileOf(400));
        sender.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == 1 && device.bytes(0).size() > 200, 15000);
        QVERIFY(sender.stop());
        // Both preparation steps went to the closed port; the audio to the live one.
        QVERIFY(device.bytes(0).startsWith(hikHead("audioData", "u", "pw-secret")));
        const QStringList lines = logLinesSince(before);
        const QString failed = QString("connection to 127.0.0.1:%1 failed -> Connection refused").arg(closed);
        QVERIFY(lines.contains("PlayAudioThread::run hik preparation. step 1: close"));
        QVERIFY(lines.contains("PlayAudioThread::run hik preparation. step 2: open"));
        QCOMPARE(lines.count(failed), 2);
        QCOMPARE(*sender.errors, 0);
    }

    // An unreachable device: its sender gives error 1 once and logs why;
    // the sender of another device keeps playing.
    void unreachableBesideWorking()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 closed = FakeIntercom::closedPort();
        const QStringList before = Helper::logSnapshot();
        Sender failing(session(1, "Beward", closed, "a", "pw-secret-a"), fileOf(1000));
        Sender working(session(2, "Beward", device.port(), "b", "pw-secret-b"), fileOf(1000));
        working.thread->start();
        failing.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(failing.thread->isFinished(), 10000);
        QCOMPARE(*failing.errors, 1);
        QVERIFY(failing.thread->isStopped());
        QCOMPARE(*failing.turns, 0);

        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0).size() > 2000, 10000);
        const int sizeAfterError = device.bytes(0).size();
        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0).size() > sizeAfterError + 2000, 10000);
        QVERIFY(working.thread->isRunning());
        QVERIFY(working.stop());
        QCOMPARE(*working.errors, 0);

        const QStringList lines = logLinesSince(before);
        QVERIFY(lines.contains("PlayAudioThread::connectToHost ,common algo"));
        QVERIFY(lines.contains(QString("connection to 127.0.0.1:%1 failed -> Connection refused").arg(closed)));
    }

    // A session of no known dialect gives error 1 at once: no connection,
    // no session renewal, nothing logged.
    void unknownTypeRefused()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        Sender sender(session(12, "hikvision", device.port(), "u", "pw-secret"), fileOf(400));
        const QStringList made = Helper::logSnapshot();
        sender.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(sender.thread->isFinished(), 10000);
        QCOMPARE(*sender.errors, 1);
        QCOMPARE(*sender.turns, 0);
        QCOMPARE(Helper::logSnapshot(), made);
        QTest::qWait(100); // proves no connection follows
        QCOMPARE(device.connectionCount(), 0);
        QCOMPARE(portal.count("/api/openintercomaudiosessions"), 0);
    }

    // A renewal the portal never answers ends with the stop (the portal's
    // own time-out is much longer than the wait here), and no audio
    // connection follows.
    void stopDuringRenewal()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        portal.setBehaviour("/api/openintercomaudiosessions", silent);
        Sender sender(session(9, "HikVision", device.port(), "u", "pw-secret"), fileOf(400));
        sender.thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/openintercomaudiosessions") == 1, 10000);
        QVERIFY(sender.stop());
        QCOMPARE(*sender.errors, 0);
        // The renewal cut short leaves the session held so far, the one to close.
        QCOMPARE(sender.thread->sessionID(), 9);
        QCOMPARE(sender.thread->openedSessionIDs(), QList<int>{9});
        QTest::qWait(100); // proves no second connection follows
        QCOMPARE(device.connectionCount(), 1);
    }

    // The sessions to close are every one the portal opened for the sender,
    // once each and never 0: the first, each renewal's (all of a reply, of
    // which only the first is used). A renewal that times out leaves the
    // sender without a device (it fails) but adds nothing to close.
    void renewalBookkeeping_data()
    {
        QTest::addColumn<QString>("secondRenewal");   // "answered", "times out", "two sessions", "same session"
        QTest::addColumn<QList<int>>("opened");
        QTest::addColumn<int>("errors");
        QTest::newRow("answered") << "answered" << QList<int>{500, 501, 502} << 0;
        QTest::newRow("times out") << "times out" << QList<int>{500, 501} << 1;
        QTest::newRow("two sessions in a reply") << "two sessions" << QList<int>{500, 501, 502, 552} << 0;
        QTest::newRow("the held session again") << "same session" << QList<int>{500, 501} << 0;
    }

    void renewalBookkeeping()
    {
        QFETCH(QString, secondRenewal);
        QFETCH(QList<int>, opened);
        QFETCH(int, errors);
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 port = device.port();
        const QString path = "/api/openintercomaudiosessions";
        APIClient::setRequestTimeout(1500);
        portal.setRoute(path, [this, port, path, secondRenewal](const Request&) {
            ++renewals;
            if (renewals == 1 && secondRenewal == "times out") {
                fakeportal::Behaviour silent;
                silent.kind = fakeportal::Behaviour::NoAnswer;
                portal.setBehaviour(path, silent);
            }
            QJsonArray sessions{session(500 + renewals, "HikVision", port, "u", "pw-secret")};
            if (renewals == 2 && secondRenewal == "two sessions")
                sessions.append(session(552, "HikVision", port, "u", "pw-secret"));
            if (renewals == 2 && secondRenewal == "same session")
                sessions = QJsonArray{session(501, "HikVision", port, "u", "pw-secret")};
            return Reply::json(QJsonObject{{"Sessions", sessions}});
        });
        Sender sender(session(500, "HikVision", port, "u", "pw-secret"), fileOf(400));
        sender.thread->start();
        if (errors) {
            QTRY_VERIFY_WITH_TIMEOUT(sender.thread->isFinished(), 20000);
            QCOMPARE(sender.thread->sessionID(), 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == 3 && device.bytes(2).size() > 300, 20000);
        }
        QVERIFY(sender.stop());
        APIClient::setRequestTimeout(30000);
        QCOMPARE(*sender.errors, errors);
        QCOMPARE(sender.thread->openedSessionIDs(), opened);
    }

    // Runs last: no head, credential or password of the tests above in the
    // in-memory log or the debug output.
    void nothingSecretLogged()
    {
        QStringList all = Helper::logSnapshot();
        {
            QMutexLocker lock(&g_debugMutex);
            all += g_debugOutput;
        }
        const QString text = all.join('\n');
        QVERIFY(!text.isEmpty());
        for (const char* secret : {"s3cr3t", "pw-secret", "Authorization", "transmitaudio", "dXNlcj",
                                      "Basic"})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
    }
};

VANTREL_TEST_CORE_MAIN(TestPlayAudioThread)
#include "tst_playaudiothread.moc"
