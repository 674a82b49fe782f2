// A player showing a live stream with its title bar, on a real X server;
// the screenshot is kept in the build tree (artefacts/player-live.png).

#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "ffmpegplayer.h"
#include "fixtures.h"
#include "playerbuttons.h"
#include "playertestsupport.h"
#include "streamserver.h"
#include "testenv.h"

class TestPlayerScreenshot : public QObject
{
    Q_OBJECT

    // Mean brightness (0-255) of a 640 x 400 shot of the player above its
    // title bar.
    static int pictureBrightness(const QPixmap& shot)
    {
        const QImage image = shot.toImage();
        if (image.width() < 640 || image.height() < 360)
            return 0;
        qint64 brightness = 0;
        int samples = 0;
        for (int y = 10; y < 360; y += 10) {
            for (int x = 10; x < 630; x += 10) {
                brightness += image.pixelColor(x, y).value();
                ++samples;
            }
        }
        return int(brightness / samples);
    }

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(APP_NAME); }

    void liveStreamWithButtons()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        fixtures::Media media;
        media.width = 640;
        media.height = 360;
        media.seconds = 4;
        media.audio = false;
        QString log;
        QVERIFY2(fixtures::makeMedia(dir.filePath("live.flv"), media, &log), qPrintable(log));
        StreamServer server;
        QVERIFY(server.addFile("live.flv", dir.filePath("live.flv")));
        QVERIFY(server.listen());

        std::unique_ptr<FFmpegPlayer> player(new FFmpegPlayer(nullptr));
        player->setWindowTitle("player");
        player->setGeometry(100, 200, 640, 400);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        CameraStream stream = CameraStream::fromRecord(cameraRecord(11, "Проходная", server.url("live.flv")));
        stream.isPTZ = true;
        stream.devices = QJsonArray{QJsonObject{{"ID", 1}}};
        stream.isSound = false;
        stream.analytics = QJsonObject{{"AllowedModules", QJsonArray{1}}};
        player->open(stream, QDateTime(), 1.0);
        // The PTZ answer shows the PTZ button of a PTZ camera's player.
        const QJsonObject press{{"mousedown", "Action=Up"}, {"mouseup", "Action=Stop"}};
        player->onGetPtz(11, QJsonObject{{"ptz", QJsonObject{{"up", press}}},
                                         {"zoom", QJsonObject{{"zoomIn", press}, {"zoomOut", press}}}});
        QTRY_VERIFY_WITH_TIMEOUT(labelHasPicture(player.get()), 15000);

        // The picture reaches the screen: the shot shows the stream's
        // picture, not the dark empty label.
        QPixmap shot;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (shot = QGuiApplication::primaryScreen()->grabWindow(player->winId()), pictureBrightness(shot) > 60),
            qPrintable(QString("brightness %1").arg(pictureBrightness(shot))), 5000);
        QCOMPARE(shot.size(), QSize(640, 400));
        const QString dirPath = qEnvironmentVariable("VANTREL_ARTEFACT_DIR", QDir::currentPath());
        QDir().mkpath(dirPath);
        const QString file = dirPath + "/player-live.png";
        QVERIFY(shot.save(file));
        qInfo() << "screenshot:" << file;

        // The title bar is drawn over the picture's bottom.
        QVERIFY(player->findChild<QLabel*>("titleLabel")->isVisible());

        // The PTZ panel open above its button, from the screen.
        auto* ptz = player->findChild<PtzButton*>();
        QVERIFY(ptz && ptz->isVisible());
        QTest::mouseClick(ptz, Qt::LeftButton);
        QTRY_VERIFY(ptz->getPopup()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(ptz->getPopup()));
        const QPixmap panel = QGuiApplication::primaryScreen()->grabWindow(0, 100, 60, 640, 540);
        QVERIFY(panel.save(dirPath + "/player-ptz-panel.png"));
        player->close();
    }
};

VANTREL_TEST_XVFB_MAIN(TestPlayerScreenshot)
#include "tst_playerscreenshot.moc"
