// The main window's analytics share against test peers: frames to a peer
// about every interval, a peer that never reads, a sender of absurd frame
// sizes, and quitting while they are connected.

#include "testenv.h"
#include "testports.h"

#include "mainwindowfixture.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

using fakeportal::FakePortal;
using namespace fixture;

namespace {

// Whether the GUI thread's event loop turns within the limit.
bool eventLoopTurns(int ms = 10000)
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    return QTest::qWaitFor([&] { return ran; }, ms);
}

} // namespace

class TestAnalyticsShare : public QObject
{
    Q_OBJECT

    FakePortal portal;

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
    }

    void init()
    {
        resetWindowState();
        portal.state().insert("cameras", cameras({1, 2}));
        QVERIFY(portallogin::logIn(portal));
    }

    // A player takes the first record that names its camera; records
    // without a camera or of other cameras are passed over.
    void firstRecordPerCamera_data()
    {
        const QJsonObject first{{"CameraID", 1}, {"CrossingLine", QJsonObject{{"In", 3}}}};
        const QJsonObject second{{"CameraID", 1}, {"CrossingLine", QJsonObject{{"In", 9}}}};
        const QJsonObject other{{"CameraID", 2}, {"CrossingLine", QJsonObject{{"In", 5}}}};
        const QJsonObject noCamera{{"CrossingLine", QJsonObject{{"In", 7}}}};
        QTest::addColumn<QJsonArray>("records");
        QTest::addColumn<int>("cameraId");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("two records of one camera") << QJsonArray{first, second} << 1 << first;
        QTest::newRow("other camera between") << QJsonArray{other, first, other, second} << 1 << first;
        QTest::newRow("the other camera's own") << QJsonArray{first, other, second} << 2 << other;
        QTest::newRow("record without camera for camera 0") << QJsonArray{noCamera, other} << 0 << QJsonObject();
        QTest::newRow("no record of the camera") << QJsonArray{first, second} << 2 << QJsonObject();
        QTest::newRow("not objects") << QJsonArray{1, "x", first} << 1 << first;
    }
    void firstRecordPerCamera()
    {
        QFETCH(QJsonArray, records);
        QFETCH(int, cameraId);
        QFETCH(QJsonObject, expected);
        QCOMPARE(MainWindow::shareRecordFor(records, cameraId), expected);
    }

    // A second instance (here a peer) gets a frame about every interval:
    // the players have no local detectors, so each holds an empty array.
    void framesEveryInterval()
    {
        const quint16 port = testenv::unusedPort();
        Helper::setSettings("VAServerListenPort", QString::number(port));
        Helper::setSettings("VAServerSendIntervalMs", QString("200"));
        MainWindow window;
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer.waitForConnected(10000));
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += peer.readAll()).size() >= 3 * 8, 15000);
        const QByteArray text = QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented);
        QByteArray frame(4, '\0');
        qToBigEndian<qint32>(qint32(text.size()), frame.data());
        frame += text;
        QVERIFY(received.startsWith(frame + frame + frame));
    }

    // Nothing is listened for when the port setting is 0, and the listening
    // address is loopback unless set otherwise.
    void listenAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("default") << QString() << true;
        QTest::newRow("loopback") << "127.0.0.1" << true;
        QTest::newRow("not an address") << "nowhere" << false;
    }
    void listenAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, reachable);
        const quint16 port = testenv::unusedPort();
        Helper::setSettings("VAServerListenPort", QString::number(port));
        if (!address.isEmpty())
            Helper::setSettings("VAServerListenAddress", address);
        MainWindow window;
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        QCOMPARE(peer.waitForConnected(10000), reachable);
    }

    // A peer that connects and never reads, and a share server that sends
    // an absurd frame size followed by endless bytes: the window keeps
    // turning, and closing it takes less than the stop limit.
    void badPeersDoNotFreeze_data()
    {
        QTest::addColumn<quint32>("size");
        QTest::newRow("0xFFFFFFFF") << 0xFFFFFFFFu;
        QTest::newRow("0x7FFFFFF0") << 0x7FFFFFF0u;
    }
    void badPeersDoNotFreeze()
    {
        QFETCH(quint32, size);
        const quint16 port = testenv::unusedPort();
        Helper::setSettings("VAServerListenPort", QString::number(port));
        Helper::setSettings("VAServerSendIntervalMs", QString("10"));

        QTcpServer flooder;
        QList<QPointer<QTcpSocket>> floods;
        QVERIFY(flooder.listen(QHostAddress::LocalHost));
        connect(&flooder, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* s = flooder.nextPendingConnection()) {
                QByteArray head(4, '\0');
                qToBigEndian<quint32>(size, head.data());
                s->write(head);
                floods << s;
            }
        });
        QTimer flood;
        QElapsedTimer floodClock;
        floodClock.start();
        connect(&flood, &QTimer::timeout, this, [&] {
            for (const QPointer<QTcpSocket>& s : floods) {
                if (s && s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 1024 * 1024 &&
                    floodClock.elapsed() < 20000)
                    s->write(QByteArray(64 * 1024, 'z'));
            }
        });
        flood.start(2);
        Helper::setSettings("VAServerConnectHost", QString("127.0.0.1:%1").arg(flooder.serverPort()));

        auto* window = new MainWindow;
        QTcpSocket stuck;
        stuck.setReadBufferSize(1);
        stuck.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(stuck.waitForConnected(10000));

        // The flooding connection is dropped and tried again after a second.
        QTRY_VERIFY_WITH_TIMEOUT(floods.size() >= 2, 15000);
        for (int i = 0; i < 20; ++i)
            QVERIFY(eventLoopTurns());
        QVERIFY(stuck.state() == QAbstractSocket::ConnectedState);

        QElapsedTimer clock;
        clock.start();
        delete window;
        QVERIFY(clock.elapsed() < 5000);
        flood.stop();
    }
};

VANTREL_TEST_XVFB_MAIN(TestAnalyticsShare)
#include "tst_analyticsshare.moc"
