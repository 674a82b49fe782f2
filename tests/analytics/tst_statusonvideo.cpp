// The status detectors in the running program: the portal lists a camera's
// fire-and-smoke (with smoke) and sabotage modules, the stream server's
// analytics feed sends their states, and the main window's players draw the
// labels and boxes on the video, on a screen of a private X server; a grid
// of small cells with every state shown keeps playing.

#include "testenv.h"

#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "playerdialogs_wait.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "helper.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "playeranalytics.h"
#include "streamserver.h"

#include "analyticsdetectors.h"
#include "videoanalyticsdetector.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>

#include <memory>

namespace {

// Fire and smoke with a box in the lower right quarter, and sabotage, as the
// portal's feed sends them (each record goes to one detector).
const QByteArray feedBody = R"([
    {"FireDetectionEvent":{"StatusText":"FIRE","Detections":[{"Rect":[50,50,30,30]}]},
     "SmokeDetectionEvent":{"StatusText":"SMOKE","Detections":[{"Rect":[90,90,20,20]}]},"PTS":0},
    {"SabotageDetectionEvent":{"StatusText":"SABOTAGE"},"PTS":0},
    {"LoudSoundDetectionEvent":{"StatusText":"LOUDSOUND"},"PTS":0}])";

const QJsonObject cameraAnalytics{
    {"Modules", QJsonArray{QJsonObject{{"algorithm", "FireAndSmokeDetection"}, {"Settings", QJsonObject{{"SmokeDetection", 1}}}},
                           QJsonObject{{"algorithm", "SabotageDetection"}, {"Settings", QJsonObject()}},
                           QJsonObject{{"algorithm", "LoudSoundDetection"}, {"Settings", QJsonObject()}}}}};

// The video label as the screen shows it now, cut to the picture it holds.
QImage screenPicture(FFmpegPlayer* player)
{
    QLabel* label = player->getVideoLabel();
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull() || !label->isVisible())
        return QImage();
    const QRect place = QStyle::alignedRect(label->layoutDirection(), label->alignment(), pixmap.size(),
                                            label->contentsRect());
    const QPoint origin = label->mapToGlobal(place.topLeft());
    return label->screen()
        ->grabWindow(0, origin.x(), origin.y(), place.width(), place.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// Whether `picture` holds the status picture `resource` whole, byte for
// byte, with its top-left corner at (x, y).
bool holdsLabel(const QImage& picture, const QString& resource, int x, int y)
{
    const QImage label = QImage(resource).convertToFormat(QImage::Format_RGB888);
    if (picture.isNull() || x + label.width() > picture.width() || y + label.height() > picture.height())
        return false;
    for (int row = 0; row < label.height(); ++row) {
        if (memcmp(label.constScanLine(row), picture.constScanLine(y + row) + 3 * x, size_t(3 * label.width())) != 0)
            return false;
    }
    return true;
}

// How many of the player's detectors have had a record.
int detectorsWithState(FFmpegPlayer* player)
{
    int count = 0;
    PlayerAnalytics* analytics = player->getAnalyticsOwner();
    if (player->getStreamThread() && analytics) {
        analytics->withDetectors([&](StreamDetectors& detectors) {
            for (const auto& module : detectors.modules)
                count += module.second && module.second->getLastEventMs() > 0 ? 1 : 0;
        });
    }
    return count;
}

} // namespace

class TestStatusOnVideo : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    StreamServer server;
    fakeportal::FakePortal portal;

    std::unique_ptr<MainWindow> openWindow(QSize size, int gridButton, int streams)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !gridtest::streamsSettle(server, 1))
            return nullptr;
        if (gridButton > 0) {
            auto* bar = window->findChild<QWidget*>("grid-bar");
            auto* button = bar && bar->layout() && gridButton < bar->layout()->count()
                ? qobject_cast<QPushButton*>(bar->layout()->itemAt(gridButton)->widget())
                : nullptr;
            if (!button)
                return nullptr;
            button->click();
        }
        if (!gridtest::streamsSettle(server, streams))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase()
    {
        registerAnalyticsDetectors();
        QVERIFY(media.isValid());
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("live.flv"), gridtest::media(640, 360, 4), &log),
                 qPrintable(log));
        // The feed of a stream ".../rtsp/<name>" is asked for at ".../va/<name>".
        QVERIFY(server.addFile("rtsp/live.flv", media.filePath("live.flv")));
        QVERIFY(server.listen());
        QJsonArray cameras;
        for (int id = 1; id <= 9; ++id) {
            cameras.append(QJsonObject{{"CameraID", id},
                                       {"Name", QString("Камера %1").arg(id)},
                                       {"Sound", 0},
                                       {"StreamURL", server.url("rtsp/live.flv")},
                                       {"LightStreamURL", server.url("rtsp/live.flv")},
                                       {"Analytics", cameraAnalytics}});
        }
        QVERIFY(portallogin::startAndLogIn(portal, cameras));
    }

    void init()
    {
        gridtest::resetState();
        QVERIFY(gridtest::streamsSettle(server, 0));
        Helper::setSettings("ShowVA", true);
    }

    void cleanupTestCase() { gridtest::resetState(); }

    // One large cell: the labels stand at x 50 one under the other (fire,
    // smoke; the loud-sound and sabotage labels follow in key order), the
    // fire box is red where the record puts it.
    void labelsAndBoxOnScreen()
    {
        const int requestsBefore = server.feedRequests().size();
        server.queueFeedReply(StreamServer::feedReply(feedBody));
        auto window = openWindow(QSize(1280, 900), 0, 1);
        QVERIFY(window);
        QCOMPARE(window->gridPlayers().size(), 1);
        FFmpegPlayer* player = window->gridPlayers().first();
        QTRY_COMPARE_WITH_TIMEOUT(detectorsWithState(player), 3, 20000);
        QVERIFY(server.feedRequests().size() > requestsBefore);

        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(holdsLabel(shot = screenPicture(player), ":/images/fire-fire.png", 50, 50), 20000);
        QVERIFY2(shot.width() >= 600 && shot.height() >= 400, qPrintable(QString("%1 x %2").arg(shot.width()).arg(shot.height())));
        QVERIFY(holdsLabel(shot, ":/images/smoke-smoke.png", 50, 142));
        QVERIFY(holdsLabel(shot, ":/images/loudsound-loudsound.png", 50, 234));
        QVERIFY(holdsLabel(shot, ":/images/sabotage-sabotage.png", 50, 326));
        // The fire box: Rect [50, 50, 30, 30] of the shown picture.
        const int w = shot.width(), h = shot.height();
        const int x1 = int(0.5 * w), y1 = int(0.5 * h), x2 = int(0.8 * w), y2 = int(0.8 * h);
        const QColor red(255, 0, 0);
        for (const QPoint p : {QPoint(x1, (y1 + y2) / 2), QPoint(x2, (y1 + y2) / 2), QPoint((x1 + x2) / 2, y1),
                               QPoint((x1 + x2) / 2, y2), QPoint(x1 + 1, (y1 + y2) / 2)})
            QVERIFY2(shot.pixelColor(p) == red, qPrintable(QString("(%1, %2) %3").arg(p.x()).arg(p.y()).arg(shot.pixelColor(p).name())));
        // The labels stay on the following pictures.
        QVERIFY(nextPicture(player));
        QTRY_VERIFY_WITH_TIMEOUT(holdsLabel(screenPicture(player), ":/images/fire-fire.png", 50, 50), 10000);
    }

    // A 3 x 3 grid of small cells, every state shown on every cell: the labels
    // do not fit and are cut or left out, and every cell keeps playing.
    void smallCellsKeepPlaying()
    {
        auto window = openWindow(QSize(640, 480), 2, 9);
        QVERIFY(window);
        const QList<FFmpegPlayer*> players = window->gridPlayers();
        QCOMPARE(players.size(), 9);
        // The records as the feed hands them to each player (the feed's own
        // road is the case above).
        for (FFmpegPlayer* player : players) {
            QTRY_VERIFY_WITH_TIMEOUT(player->getStreamThread(), 10000);
            player->onVideoAnalyticsDataReceived(QString::fromUtf8(feedBody));
            QCOMPARE(detectorsWithState(player), 3);
        }
        for (FFmpegPlayer* player : players) {
            const QSize shown = player->getVideoLabel()->pixmap(Qt::ReturnByValue).size();
            QVERIFY2(shown.width() < 50 + 273 && shown.height() < 326 + 42,
                     qPrintable(QString("%1 x %2").arg(shown.width()).arg(shown.height())));
            // The fire label's top-left part is there. The records are drawn
            // on the pictures decoded after they came; those already on their
            // way to the cell (more of them the busier the machine) show
            // without them.
            const auto labelled = [player] {
                const QImage picture = player->getVideoLabel()->pixmap(Qt::ReturnByValue).toImage();
                return picture.width() <= 52 || picture.height() <= 52
                    || picture.pixelColor(51, 51) == QColor(150, 150, 150);
            };
            QTRY_VERIFY_WITH_TIMEOUT(labelled(), 10000);
            // It stays on the pictures that follow: the cell keeps playing.
            for (int i = 0; i < 2; ++i) {
                QVERIFY(nextPicture(player));
                const QImage picture = player->getVideoLabel()->pixmap(Qt::ReturnByValue).toImage();
                if (picture.width() > 52 && picture.height() > 52)
                    QCOMPARE(picture.pixelColor(51, 51), QColor(150, 150, 150));
            }
        }
        QVERIFY(gridtest::streamsSettle(server, 9));
    }
};

VANTREL_TEST_XVFB_MAIN(TestStatusOnVideo)
#include "tst_statusonvideo.moc"
