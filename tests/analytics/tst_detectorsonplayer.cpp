// The portal modules' detectors on a playing camera of the main window: the
// feed's object records draw boxes and count people; an online event's plant
// values reach the sinter panel, which hides while any player plays the
// archive and comes back when the stream is live again.

#include "testenv.h"

#include "analyticsdetectors.h"
#include "fakeeventserver.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "helper.h"
#include "mainwindow.h"
#include "portalclock.h"
#include "portallogin.h"
#include "streamserver.h"
#include "videoanalyticsdetector.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Rect holds left, top, width and height as fractions of the picture: on a frame 320 wide the box
// runs from column 80 (0.25) to column 240 (0.25 + 0.5 = 0.75), the two places showsBox looks at.
const QJsonObject person{{"ClassName", "person"}, {"Rect", QJsonArray{0.25, 0.25, 0.5, 0.5}}};

QByteArray objectsReply()
{
    const QJsonArray records{QJsonObject{{"PTS", 0}, {"NeuroscanEvents", QJsonArray{person}}}};
    return StreamServer::feedReply(QJsonDocument(records).toJson(QJsonDocument::Compact));
}

// Green near (x, y): the shown picture may be scaled from the frame drawn on.
bool greenNear(const QImage& image, int x, int y)
{
    // Searches a 7 x 7 square, so a line moved by up to three pixels through scaling still counts.
    // The thresholds also leave room for colours blended at the edges.
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            // Near a border the square reaches outside the image, where pixelColor has no pixel to
            // read.
            if (!image.valid(x + dx, y + dy))
                continue;
            const QColor c = image.pixelColor(x + dx, y + dy);
            if (c.green() > 200 && c.red() < 80 && c.blue() < 80)
                return true;
        }
    }
    return false;
}

// The left and right sides of the person's box on the shown picture.
bool showsBox(FFmpegPlayer* player)
{
    const QImage shown = player->getVideoLabel()->pixmap(Qt::ReturnByValue).toImage();
    // No picture also gives false, so "no box" proves something only once the label is known to
    // show a frame. objectBoxes waits for that first.
    if (shown.isNull())
        return false;
    // Half the height lies between the box's top (0.25) and bottom (0.75), so this row crosses
    // just its two upright sides. Both must be green, which a single stray mark cannot satisfy.
    const int y = shown.height() / 2;
    return greenNear(shown, int(0.25 * shown.width()), y) && greenNear(shown, int(0.75 * shown.width()), y);
}

// Gives null while the detector has not made the label yet, so a test can poll it until the panel
// exists.
QLabel* labelOf(FFmpegPlayer* player, const char* name)
{
    return player->findChild<QLabel*>(name);
}

} // namespace

// Both tests run a real main window against local servers set up once in initTestCase: the portal
// supplies the camera, the stream server its video and object feed, the event server its plant
// values. init waits until the previous window's connections are gone, because openWindow
// recognises its own by their count.
class TestDetectorsOnPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    // Members are destroyed in reverse order, so the directory above outlives the server that was
    // given its files.
    StreamServer server;
    fakeportal::FakePortal portal;
    fakeevents::FakeEventServer events;

    // Returns null instead of using QVERIFY, whose bare return does not compile in a function with
    // a result. The caller must check the pointer.
    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !gridtest::streamsSettle(server, 1))
            return nullptr;
        // Exactly one held reply means the window's event request is already waiting at the
        // server, so a record pushed by the test has a request to answer.
        if (!QTest::qWaitFor([&] { return events.heldReplies() == 1; }, 10000))
            return nullptr;
        return window;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        // The clips are plain gray: red, green and blue are about equal, so no pixel of the video
        // itself can pass greenNear. At 25 frames a second, "-g 25" gives a key frame every
        // second.
        QString log;
        for (const char* name : {"live.flv", "archive.flv"}) {
            QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25:duration=4",
                                          "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                                          "yuv420p", "-f", "flv", media.filePath(name)},
                                         &log),
                     qPrintable(log));
        }
        // The feed of a stream under "rtsp/" is asked for under "va/".
        QVERIFY(server.addFile("rtsp/cam1.flv", media.filePath("live.flv")));
        QVERIFY(server.addFile("rtsp/archive.flv", media.filePath("archive.flv"), StreamServer::Mode::PacedFlv, false));
        QVERIFY(server.listen());
        QVERIFY(events.start());

        QJsonArray cameras = gridtest::streamCameras(server, 1);
        QJsonObject camera = cameras.at(0).toObject();
        camera["StreamURL"] = server.url("rtsp/cam1.flv");
        camera["LightStreamURL"] = server.url("rtsp/cam1.flv");
        camera["ArchiveURL"] = server.url("rtsp/archive.flv");
        // One camera carries both modules: the first is exercised by objectBoxes, the second by
        // sinterPanelAndArchive.
        camera["Analytics"] = QJsonObject{
            {"Modules", QJsonArray{QJsonObject{{"algorithm", "Neuroscan"}, {"Settings", QJsonObject()}},
                                   QJsonObject{{"algorithm", "SpekControl"}, {"Settings", QJsonObject()}}}}};
        // The object taken from the array is a copy, so the changes count only after it is written
        // back.
        cameras[0] = camera;
        QVERIFY(portal.start());
        // The event server's address travels with the user's data, so that server has to be
        // running before this, and the user and cameras have to be in place before the login
        // below.
        portal.addUser(portallogin::operatorLogin, portallogin::password,
                       QJsonObject{{"OnlineEventServer", events.baseUrl()}});
        portal.state().insert("cameras", cameras);
        QVERIFY(portallogin::logIn(portal));

        registerAnalyticsDetectors();
    }

    void cleanupTestCase() { gridtest::resetState(); }

    void init()
    {
        gridtest::resetState();
        Helper::setSettings("ShowVA", true);
        QVERIFY(gridtest::streamsSettle(server, 0));
        // A request still held from the last window would satisfy openWindow's wait for one reply
        // before the new window had asked for anything.
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
    }

    void objectBoxes_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("FFmpeg reader") << "0";
        QTest::newRow("own HTTP-FLV reader") << "1";
    }

    void objectBoxes()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        auto window = openWindow();
        QVERIFY(window);
        FFmpegPlayer* player = window->gridPlayers().value(0);
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(!player->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        // Checked before the first report is queued, so green seen later can only come from the
        // reports.
        QVERIFY(!showsBox(player));

        // Reports keep coming while the test looks, so none goes stale on a
        // slow machine.
        const int before = server.feedRequests().size();
        QTimer feeder;
        int queued = 0;
        connect(&feeder, &QTimer::timeout, [&] {
            // Keeps at most one reply ahead of the requests: with none made, the first is queued
            // (0 <= 0) and the second waits (1 <= 0 fails) until a request comes. A backlog would
            // keep boxes alive long after the feeder stops.
            if (queued <= server.feedRequests().size() - before) {
                server.queueFeedReply(objectsReply());
                ++queued;
            }
        });
        feeder.start(300);
        QTRY_VERIFY_WITH_TIMEOUT(showsBox(player), 20000);
        QLabel* counter = labelOf(player, "text-label");
        QVERIFY(counter);
        QTRY_COMPARE_WITH_TIMEOUT(counter->text(), QString("Люди: 1"), 10000);
        feeder.stop();
        // Without reports the boxes go and the count returns to 0.
        QTRY_VERIFY_WITH_TIMEOUT(!showsBox(player), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(counter->text(), QString("Люди: 0"), 10000);
        // The window goes before the last reply is queued, so no player is left to ask for the
        // feed again.
        window.reset();
        server.queueFeedReply(StreamServer::feedReply("[]")); // releases a request still waiting
    }

    void sinterPanelAndArchive()
    {
        auto window = openWindow();
        QVERIFY(window);
        FFmpegPlayer* player = window->gridPlayers().value(0);
        QVERIFY(player);
        QTRY_VERIFY_WITH_TIMEOUT(labelOf(player, "SpekEventsData-label"), 15000);
        QLabel* data = labelOf(player, "SpekEventsData-label");
        QWidget* panel = data->parentWidget();

        events.push(fakeevents::record(QJsonObject{
                        {"CameraID", "1"}, {"EventSubjectID", "100"},
                        {"Param", QJsonObject{{"Temperature", 1180}, {"Feed1", 55}}}}) +
                    "\r\n");
        // The event has no value for the second feeder, which therefore shows 0.
        QTRY_COMPARE_WITH_TIMEOUT(data->text(), QString("Температура:  1180\nПитатель 1:      55\nПитатель 2:       0"),
                                  15000);
        auto* status = labelOf(player, "AverageSpekStatus-label");
        QCOMPARE(status->text(),
                 QString("Состояние спека:\n  Слабый:         0%\n  Норм.:            0%\n  Крепкий:        0%"));
        QVERIFY(panel->isVisible());
        // QRect::bottom() is top + height - 1, hence the + 1: the panel ends 30 pixels above the
        // lower edge of its parent.
        QCOMPARE(panel->geometry().bottom() + 1, panel->parentWidget()->height() - 30);
        QCOMPARE(panel->x(), 0);

        // Another player plays the archive (the preview, which shows no
        // analytics): this live player's panel stays shown all along.
        bool found = false;
        bool previewPlayed = false;
        bool liveShown = true;
        // Queued before the preview opens, because that call blocks in the dialog's own event
        // loop, and that loop is what runs this function. The waits inside keep both players
        // going.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            found = true;
            qint64 shownKey = 0;
            int pictures = 0;
            previewPlayed = QTest::qWaitFor(
                [&] {
                    // Latches: one poll that finds the panel hidden leaves this false for good.
                    liveShown = liveShown && panel->isVisible();
                    auto* preview = dialog->findChild<FFmpegPlayer*>();
                    const QPixmap picture = preview ? preview->getVideoLabel()->pixmap(Qt::ReturnByValue) : QPixmap();
                    // Each new pixmap has a new cache key, so five changes show that the archive
                    // really plays and is not one still picture.
                    if (!picture.isNull() && picture.cacheKey() != shownKey) {
                        shownKey = picture.cacheKey();
                        ++pictures;
                    }
                    return pictures >= 5;
                },
                20000);
            // Also reached when the wait times out, so the blocking call below returns and the
            // test fails instead of hanging.
            dialog->reject();
        });
        window->openPreviewPlayerWindow(1, portalclock::wall("2024-05-14 09:30:00"), nullptr);
        QVERIFY(found);
        QVERIFY(previewPlayed);
        QVERIFY(liveShown);
        QVERIFY(panel->isVisible());

        // This player in the archive: its own panel hides; live again: back.
        const CameraStream camera = player->getStream();
        // Requires a new picture and the panel's state in the same poll, since right after open()
        // the label and the panel may still show the old stream. isHidden() tells the panel's own
        // state, whatever its parents do.
        const auto hiddenOnNewPictures = [&](bool hidden) {
            const qint64 before = player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
            return QTest::qWaitFor(
                [&] {
                    return player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey() != before
                           && panel->isHidden() == hidden;
                },
                20000);
        };
        player->open(camera, portalclock::wall("2024-05-14 09:30:00"), 1.0);
        QVERIFY(hiddenOnNewPictures(true));
        player->open(camera, QDateTime(), 1.0);
        QVERIFY(hiddenOnNewPictures(false));
    }
};

VANTREL_TEST_XVFB_MAIN(TestDetectorsOnPlayer)
#include "tst_detectorsonplayer.moc"
