// The main window when the portal fails at start-up: a camera list the
// portal refuses for a while (sessions it keeps ending) comes by itself once
// it recovers, and its cameras play; a camera list call that hangs leaves the
// window on screen, says so at its time-out, and the operator may ask again;
// the retry pause grows; a portal and streams over TLS with a private CA.
// Time-outs and pauses are shortened (the portal's 25 s of expired sessions
// become 2.5 s, the pauses of 5 s to 60 s become 300 ms to 1.2 s).

#include "mainwindowfixture.h"

#include "ffmpegplayer.h"
#include "fixtures.h"
#include "streamserver.h"
#include "testenv.h"
#include "testsettings.h"

#include <QLabel>
#include <QPushButton>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace fixture;
using fakeportal::Behaviour;
using fakeportal::FakePortal;

namespace {

QJsonArray streamCameras(const StreamServer& server)
{
    return QJsonArray{
        camera(1, "Вход", QJsonObject{{"PermanentLink", server.url("cam1.flv")},
                                      {"LightPermanentLink", server.url("cam1.flv")}}),
        camera(2, "Двор", QJsonObject{{"PermanentLink", server.url("cam2.flv")},
                                      {"LightPermanentLink", server.url("cam2.flv")}}),
    };
}

bool hasPicture(FFmpegPlayer* player)
{
    return player && !player->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull();
}

// Rows for the two stream readers.
void addPlayerTypeRows()
{
    QTest::addColumn<QString>("playerType");
    QTest::newRow("FFmpeg reader") << "0";
    QTest::newRow("own HTTP-FLV reader") << "1";
}

// The start-up as the program runs it: shown first, then started from the
// event loop.
void showAndStart(MainWindow& window)
{
    window.resize(1000, 600);
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.start(); });
}

} // namespace

class TestStartupFailures : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<StreamServer> streams;
    FakePortal portal;

    static QWidget* status(MainWindow& window) { return window.findChild<QWidget*>("camera-list-status"); }
    static QString statusText(MainWindow& window)
    {
        auto* label = window.findChild<QLabel*>("camera-list-text");
        return label && status(window)->isVisibleTo(&window) ? label->text() : QString();
    }
    static QPushButton* retryButton(MainWindow& window)
    {
        return window.findChild<QPushButton*>("camera-list-retry");
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(APP_NAME);
        QVERIFY(dir.isValid());
        fixtures::Media media;
        media.seconds = 4;
        media.audio = false;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("h264.flv"), media, &log), qPrintable(log));
        QVERIFY2(fixtures::makeCertificates(dir.filePath("certs"), &log), qPrintable(log));
        streams = std::make_unique<StreamServer>();
        QVERIFY(streams->addFile("cam1.flv", dir.filePath("h264.flv")));
        QVERIFY(streams->addFile("cam2.flv", dir.filePath("h264.flv")));
        QVERIFY(streams->listen());
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        MainWindow::setCameraListRetryPauses(300, 1200);
    }

    void init()
    {
        resetWindowState();
        portal.clearBehaviours();
        portal.expireSessionCallsFor(0);
        portal.state().insert("cameras", streamCameras(*streams));
        APIClient::setRequestTimeout(5000);
        QVERIFY(portallogin::logIn(portal));
        portal.clearRequests();
    }

    void cleanup()
    {
        Helper::setSettings("player-type", "0");
        testsettings::removeApp("TlsCaFile");
    }

    void cleanupTestCase() { streams.reset(); }

    // Every session call is "expired" for a while: the window says why the
    // list is missing, asks again by itself, and once the portal has
    // recovered the list is there and the camera plays (both readers).
    void listComesWhenPortalRecovers_data() { addPlayerTypeRows(); }
    void listComesWhenPortalRecovers()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        portal.expireSessionCallsFor(2500);
        MainWindow window(nullptr, MainWindow::StartUp::Later);
        showAndStart(window);

        QTRY_VERIFY_WITH_TIMEOUT(statusText(window).startsWith("Не удалось загрузить список камер: "), 5000);
        QVERIFY2(statusText(window).contains("сессия истекла"), qPrintable(statusText(window)));
        QVERIFY(retryButton(window)->isVisible());
        QVERIFY(window.getCameras().isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(ids(window.getCameras()), (QList<int>{1, 2}), 15000);
        QVERIFY(!status(window)->isVisible());
        QVERIFY(portal.count("/api/getCameras") >= 3); // failed, asked again, then the list
        QCOMPARE(window.gridPlayers().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(window.gridPlayers().value(0)), 15000);
        QCOMPARE(window.gridPlayers().value(0)->getCameraID(), 1);
    }

    // The camera list call hangs: the window is on screen the whole time
    // and answers (its event loop runs while the call waits), shows that the
    // list is loading, names the time-out, and "Повторить" asks at once.
    void hangingListCall()
    {
        Behaviour silent;
        silent.kind = Behaviour::NoAnswer;
        silent.times = 1;
        portal.setBehaviour("/api/getCameras", silent);
        APIClient::setRequestTimeout(1500);
        MainWindow::setCameraListRetryPauses(60000, 60000); // only the operator retries here

        MainWindow window(nullptr, MainWindow::StartUp::Later);
        bool alwaysShown = true;
        bool loadingSeen = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, &window, [&] {
            alwaysShown = alwaysShown && window.isVisible();
            if (portal.count("/api/getCameras") == 1 && statusText(window) == "Загрузка списка камер..."
                && !retryButton(window)->isVisible())
                loadingSeen = true;
        });
        watcher.start(20);
        showAndStart(window);

        QTRY_VERIFY_WITH_TIMEOUT(statusText(window).startsWith("Не удалось загрузить список камер"), 10000);
        QCOMPARE(statusText(window), QString("Не удалось загрузить список камер: Сервер не ответил вовремя\n"
                                             "Повторная попытка через 60 с"));
        QVERIFY(loadingSeen);
        QVERIFY(alwaysShown);
        QVERIFY(window.getCameras().isEmpty());
        QVERIFY(retryButton(window)->isVisible());

        retryButton(window)->click();
        QTRY_COMPARE(ids(window.getCameras()), (QList<int>{1, 2}));
        QVERIFY(!status(window)->isVisible());
        QCOMPARE(portal.count("/api/getCameras"), 2);
        MainWindow::setCameraListRetryPauses(300, 1200);
    }

    // Each failure doubles the pause up to its bound; a list that comes
    // resets it. A failed list keeps the stored page position.
    void retryPauseGrows()
    {
        setApp("CameraScreens", testsettings::jsonText(QJsonArray{QJsonObject{{"ScreenIndex", 0}, {"GridIndex", 0},
                                                                {"FirstCameraIndex", 1}, {"Fullscreen", false},
                                                                {"lastScreenFilterIndex", 0}}}));
        Behaviour broken;
        broken.kind = Behaviour::HttpError;
        broken.httpStatus = 502;
        portal.setBehaviour("/api/getCameras", broken);
        MainWindow::setCameraListRetryPauses(60000, 200000); // the test retries by hand
        MainWindow window;
        QCOMPARE(statusText(window), QString("Не удалось загрузить список камер: Ошибка на стороне сервера (HTTP 502)\n"
                                             "Повторная попытка через 60 с"));
        auto* timer = window.findChild<QTimer*>("camera-list-retry-timer");
        QVERIFY(timer);
        QList<int> pauses{timer->interval()};
        for (int i = 0; i < 3; ++i) {
            retryButton(window)->click();
            pauses << timer->interval();
        }
        QCOMPARE(pauses, (QList<int>{60000, 120000, 200000, 200000}));
        QVERIFY(timer->isActive());
        window.close();
        QCOMPARE(QJsonDocument::fromJson(app("CameraScreens").toString().toUtf8())
                     .array().at(0).toObject().value("FirstCameraIndex").toInt(),
                 1);

        portal.clearBehaviours();
        retryButton(window)->click();
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2}));
        QVERIFY(!timer->isActive());
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 1);
        portal.setBehaviour("/api/getCameras", broken);
        window.reloadScreens();
        QCOMPARE(timer->interval(), 60000); // back to the first pause
        MainWindow::setCameraListRetryPauses(300, 1200);
    }

    // The portal and the stream server speak TLS with certificates of a
    // private CA named by "TlsCaFile": the login, the list and the streams
    // of both readers work.
    void portalAndStreamsOverTls_data() { addPlayerTypeRows(); }
    void portalAndStreamsOverTls()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        const QString certs = dir.filePath("certs");
        QFile certificate(certs + "/server.pem"), key(certs + "/server.key");
        QVERIFY(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        FakePortal secure;
        QVERIFY(secure.startTls(QSslCertificate(certificate.readAll()), QSslKey(key.readAll(), QSsl::Rsa)));
        secure.addUser("operator", "secret");
        StreamServer tlsStreams;
        QVERIFY(tlsStreams.addFile("cam1.flv", dir.filePath("h264.flv")));
        QVERIFY(tlsStreams.addFile("cam2.flv", dir.filePath("h264.flv")));
        QVERIFY(tlsStreams.listenTls(certs + "/server.pem", certs + "/server.key"));
        QVERIFY(tlsStreams.url("cam1.flv").startsWith("https://"));
        secure.state().insert("cameras", streamCameras(tlsStreams));

        setApp("TlsCaFile", certs + "/ca.pem");
        APIClient::setServerAddress(secure.baseUrl());
        QString error;
        QVERIFY2(APIClient::login("operator", "secret", error), qPrintable(error));
        MainWindow window;
        window.resize(1000, 600);
        window.show();
        QCOMPARE(ids(window.getCameras()), (QList<int>{1, 2}));
        QTRY_VERIFY_WITH_TIMEOUT(hasPicture(window.gridPlayers().value(0)), 15000);
        window.close();
        APIClient::setServerAddress(portal.address());
    }
};

VANTREL_TEST_MAIN(TestStartupFailures)
#include "tst_startupfailures.moc"
