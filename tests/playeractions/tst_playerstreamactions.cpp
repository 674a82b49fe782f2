// Player actions that need a running stream: the snapshot of the shown
// picture, fisheye mode with its sliders, the analytics event feed reaching
// the detectors, detector panel refreshes and the shared analytics values.

#include "testenv.h"

#include "actionstestsupport.h"

#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <atomic>
#include <mutex>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "constants.h"
#include "ffmpegplayer.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "helper.h"
#include "mainwindow.h"
#include "playeroverlays.h"
#include "portaltime.h"
#include "streamserver.h"
#include "testsettings.h"
#include "playerdialogs.h"
#include "playerdialogs_wait.h"
#include "videoanalyticsdetector.h"
#include "paneldetector.h"
#include "playeranalytics.h"
#include "wizarddetector.h"

namespace {

// A detector that only records what reaches it.
class RecordingDetector : public PanelDetector
{
public:
    int getDetectorType() override { return 5; }
    // The flag is combined with its old value, so a single call on another thread leaves it false
    // for good, however many right ones follow.
    void showPanelState(const std::any&) override
    {
        ++refreshes;
        onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
    }
    bool onGuiThread = true;
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    int refreshes = 0;
};

// A detector that takes the records due on each frame it is drawn on, as
// the portal's detectors do.
class TakingDetector : public VideoAnalyticsDetector
{
public:
    int getDetectorType() override { return 5; }
    // Returns y unchanged, as it draws nothing and needs no room on the picture.
    int drawEvent(cv::Mat*, int y, int, int, double pts) override
    {
        currentPts = pts;
        // Counts the frames that got something, not the records: two records due on one frame add
        // one.
        if (!getEventData(pts, true).isEmpty())
            ++taken;
        return y;
    }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    // Static, because the factory makes the object inside the player and the test holds no pointer
    // to it. Atomic, because the test reads it while frames may be drawn on another thread.
    static std::atomic<int> taken;
};
std::atomic<int> TakingDetector::taken{0};

// Mean absolute difference of two pictures of one size, per channel value.
double difference(const QImage& a, const QImage& b)
{
    // 255 is the greatest difference possible, so pictures of unequal size fail every "still the
    // same" check, and no pixel outside the smaller one is read.
    if (a.size() != b.size())
        return 255;
    // One common format drops the alpha channel, so a picture read from a file can be compared
    // with one taken from the label.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += qAbs(qRed(p) - qRed(q)) + qAbs(qGreen(p) - qGreen(q)) + qAbs(qBlue(p) - qBlue(q));
        }
    // Averages over the three channels: if every pixel differs by 30 in red alone, the result is
    // 10.
    return sum / (3.0 * x.width() * x.height());
}

QImage shownImage(FFmpegPlayer* player)
{
    // A label without a picture gives a null image, which is what openPlayer() waits on.
    // Qt::ReturnByValue selects the overload that returns a pixmap and not a pointer.
    return player->getVideoLabel()->pixmap(Qt::ReturnByValue).toImage();
}

// A settings wizard that takes one click and saves it.
class ClickWizard : public WizardDetector
{
public:
    // The factory creates the wizard out of the test's sight, so it leaves its own address here. A
    // QPointer turns null when its object is deleted, which lets the test see the wizard go.
    ClickWizard() { last = this; }
    int getDetectorType() override { return 5; }
    void startSettingsWizard(int id, QLabel* label, QString settings) override
    {
        WizardDetector::startSettingsWizard(id, label, settings);
        startedWith = settings;
        wizardStarted = true;
    }
    void handleVideoMousePress(QMouseEvent*, int x, int y) override
    {
        // The point has to be set before saveSettings(), as getSettingsForSave() hands out
        // whatever is stored at that moment.
        point = QJsonArray{x, y};
        saveSettings();
    }
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    QJsonObject getSettingsForSave() override { return {{"Point", point}}; }

    static QPointer<ClickWizard> last;
    QString startedWith;
    QJsonArray point;
};
QPointer<ClickWizard> ClickWizard::last;

} // namespace

// The clip, the servers and the main window are made once and shared; the player is made anew by
// each test and dropped in cleanup(). Most tests start with openPlayer(), which returns when a
// picture is on the label, then act on the player and poll for the effect, because frames and feed
// replies arrive later.
class TestPlayerStreamActions : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Members are destroyed in reverse order: the player first, then the window, the stream
    // server, the portal and last the folder with the clip. Whatever uses another member has to
    // stay below it.
    LoggedInPortal server;
    std::unique_ptr<StreamServer> streams;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<FFmpegPlayer> player;

    // The camera's link from its record in the window's list, unless `link`
    // names another.
    void openPlayer(const QJsonObject& analytics = QJsonObject(), const QString& link = QString())
    {
        player.reset(new FFmpegPlayer(window.get()));
        // The picture sizes expected in the fisheye tests, 398 x 298 and 398 x 199, follow from
        // this size; change them together.
        player->resize(400, 300);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        CameraStream stream;
        stream.cameraId = 7;
        stream.title = "Склад";
        // Id 7 must match the record that initTestCase() puts into the window's list, or no link
        // is found there.
        stream.mainLink = link.isEmpty() ? CameraStream::fromList(window->getCameras(), 7).mainLink : link;
        stream.analytics = analytics;
        player->open(stream, QDateTime(), 1.0);
        // Returning only after the first picture lets the tests read the label at once. The long
        // limit leaves time for connecting and decoding.
        QTRY_VERIFY_WITH_TIMEOUT(!shownImage(player.get()).isNull(), 15000);
    }

    RecordingDetector* addDetector()
    {
        auto* detector = new RecordingDetector;
        // Done before the detector is put among the modules, so that it is set up by the time the
        // player can reach it.
        detector->setDrawSettings(player.get());
        player->getAnalyticsOwner()->withDetectors([detector](StreamDetectors& detectors) {
            // The module entry takes ownership, and reset() deletes a detector already there under
            // this key. The pointer returned below is only borrowed and must not be deleted by the
            // test.
            detectors.modules[VideoAnalyticsDetector::getDetectorKey(5)].reset(detector);
        });
        return detector;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QString log;
        // Four seconds at 25 frames, 100 in all, with a key frame every second and no B-frames.
        // Colour bars do not move, and zero quantising with full colour resolution keeps them
        // exact, so any two frames can be compared pixel by pixel.
        QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=4", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25", "-qp", "0",
                                      "-pix_fmt", "yuv444p", "-f", "flv", dir.filePath("bars.flv")},
                                     &log),
                 qPrintable(log));
        streams = std::make_unique<StreamServer>();
        QVERIFY(streams->addFile("bars.flv", dir.filePath("bars.flv")));
        QVERIFY(streams->listen());
        QVERIFY(server.start());
        window.reset(new MainWindow);
        // The name holds slashes, dots and a backslash on purpose: snapshot() checks what becomes
        // of them in a file name.
        window->setCameras(QJsonArray{QJsonObject{
            {"CameraID", 7}, {"Name", "Склад/../Вход\\1"}, {"PermanentLink", streams->url("bars.flv")}}});
    }

    void cleanup()
    {
        // The player goes first, while the settings it ran with still stand.
        player.reset();
        // The functions set by the tests capture local variables by reference, which are gone once
        // the test returns, so none may stay installed.
        PlayerOverlays::setSaveFileNameFunction({});
        // Switches the analytics off again, so that a test which wants the feed has to ask for it.
        Helper::setSettings("ShowVA", false);
    }

    void cleanupTestCase()
    {
        // The player was built with a pointer to the window, so it must go before the window does.
        // The stream server is stopped last, when nothing plays from it any more.
        player.reset();
        window.reset();
        streams.reset();
    }

    // --- snapshot ----------------------------------------------------------------
    void snapshot()
    {
        openPlayer();
        QString proposed, caption, filter;
        const QString path = dir.filePath("shot.png");
        // Answers in place of the file dialog, so the test does not wait for a user, and keeps
        // what the player proposed.
        PlayerOverlays::setSaveFileNameFunction(
            [&](QWidget*, const QString& c, const QString& p, const QString& f) {
                caption = c;
                proposed = p;
                filter = f;
                return path;
            });
        const QImage shown = shownImage(player.get());
        // The name carries the portal's time, here another year than this machine's.
        const QDateTime portalReading(QDate(2027, 1, 1), QTime(0, 30));
        // Set just before the click and reset right after it, so that no other test sees this
        // clock. The reading starts at second 0, which leaves nearly a minute before the minutes
        // in the name could change.
        portaltime::sync(portalReading, 0);
        player->snapshotButtonClicked();
        portaltime::reset();
        QCOMPARE(caption, QString("Сохранить..."));
        QCOMPARE(filter, QString("PNG"));
        // The name comes from the window's camera list, not from the stream's title, which is just
        // "Склад". Removing both kinds of slash turns "Склад/../Вход\1" into "Склад..Вход1".
        QVERIFY2(proposed.startsWith("Склад..Вход1 ") && proposed.endsWith(".png"), qPrintable(proposed));
        QVERIFY2(proposed.contains(portalReading.toString("dd MMM yyyy HH.mm")), qPrintable(proposed));
        QVERIFY(!proposed.contains('/') && !proposed.contains('\\'));
        QImage written;
        QVERIFY(written.load(path, "PNG"));
        QCOMPARE(written.size(), shown.size());
        // Exactly zero is possible because the scene is still and PNG loses nothing; it makes no
        // difference which frame the click caught.
        QCOMPARE(difference(written, shown), 0.0);

        // Cancelled: nothing written.
        QFile::remove(path);
        // An empty name means that the user cancelled. The file of the first part has been removed
        // above, so finding one now would mean that it was written again.
        PlayerOverlays::setSaveFileNameFunction([](QWidget*, const QString&, const QString&, const QString&) {
            return QString();
        });
        player->snapshotButtonClicked();
        QVERIFY(!QFile::exists(path));
    }

    void snapshotBeforeFirstFrame()
    {
        // The player is built but never opened, so there is no picture. The button must then do
        // nothing, not even ask for a file name.
        player.reset(new FFmpegPlayer(window.get()));
        bool asked = false;
        PlayerOverlays::setSaveFileNameFunction([&](QWidget*, const QString&, const QString&, const QString&) {
            asked = true;
            return dir.filePath("none.png");
        });
        player->snapshotButtonClicked();
        QVERIFY(!asked);
    }

    // --- fisheye -----------------------------------------------------------------
    void fishEyeMode()
    {
        openPlayer();
        const QSize normal(398, 298);
        QTRY_COMPARE(shownImage(player.get()).size(), normal);
        auto* panel = player->findChild<QFrame*>("fisheye");
        // Hidden until the mode is switched on; the same call later switches it off again.
        QVERIFY(panel && panel->isHidden());

        player->switchFishEyeMode();
        QVERIFY(!panel->isHidden());
        // Two halves of 199 x 199.
        QTRY_COMPARE(shownImage(player.get()).size(), QSize(398, 199));
        // Waits for one more picture, so the reference is not the one shown while the mode was
        // just changing.
        QVERIFY(nextPicture(player.get()));
        const QImage first = shownImage(player.get());
        QVERIFY(nextPicture(player.get()));
        // A still scene gives the same panorama frame after frame.
        QVERIFY(difference(first, shownImage(player.get())) < 2.0);

        // findChildren() returns the sliders in the order they were made, and the test relies on
        // it: the first sets the direction, the second the width of the view, which starts at 140.
        const QList<QSlider*> sliders = panel->findChildren<QSlider*>();
        QCOMPARE(sliders.size(), 3);
        QCOMPARE(sliders[1]->value(), 140);
        sliders[1]->setValue(60);   // a narrower view
        // Polled, because a new slider value is seen only in a picture drawn after it. The limit
        // of 10 is well above the 2 allowed between frames of an unchanged view.
        QTRY_VERIFY(difference(first, shownImage(player.get())) > 10.0);
        const QImage narrow = shownImage(player.get());
        sliders[0]->setValue(135);  // another direction
        QTRY_VERIFY(difference(narrow, shownImage(player.get())) > 10.0);

        player->switchFishEyeMode();
        QVERIFY(panel->isHidden());
        QTRY_COMPARE(shownImage(player.get()).size(), normal);
    }

    void fishEyeAnglesAfterReopen()
    {
        openPlayer();
        player->switchFishEyeMode();
        QTRY_COMPARE(shownImage(player.get()).size(), QSize(398, 199));
        QVERIFY(nextPicture(player.get()));
        const QImage before = shownImage(player.get());
        // The sliders keep their values over a reopen; the new stream uses them.
        player->close();
        // Called without arguments, it plays the stream given to the earlier open() again.
        player->open();
        QTRY_VERIFY_WITH_TIMEOUT(!shownImage(player.get()).isNull(), 15000);
        // Reopening leaves the mode off. The call is a toggle, so with the mode still on it would
        // bring back the normal size and the next check would fail.
        player->switchFishEyeMode();
        QTRY_COMPARE(shownImage(player.get()).size(), QSize(398, 199));
        QVERIFY(nextPicture(player.get()));
        QVERIFY(difference(before, shownImage(player.get())) < 2.0);
    }

    // --- analytics feed and panels -----------------------------------------------
    void feedBodiesReachDetectors()
    {
        openPlayer();
        RecordingDetector* detector = addDetector();
        // One body may hold several records. The first two carry a fire and a smoke event and are
        // queued; the third has neither and is passed over, hence 2.
        player->onVideoAnalyticsDataReceived(
            R"([{"FireDetectionEvent":{"Fire":1},"PTS":1000},{"SmokeDetectionEvent":{},"PTS":2000},{"Other":1}])");
        QCOMPARE(detector->getEvents().size(), 2);
        // A body may also be a single object without the array around it.
        player->onVideoAnalyticsDataReceived(R"({"FireDetectionEvent":{"Fire":0},"PTS":3000})");
        QCOMPARE(detector->getEvents().size(), 3);
        // Neither this body, a fire event without PTS, nor the empty one adds a record, so the
        // count stays at 3.
        player->onVideoAnalyticsDataReceived(R"( {"FireDetectionEvent":{}})");
        player->onVideoAnalyticsDataReceived("");
        QCOMPARE(detector->getEvents().size(), 3);
        // Hands over a parsed record directly, without going through the text of a feed body.
        player->showVAEvent(QJsonObject{{"FireDetectionEvent", QJsonObject()}, {"PTS", 4000}});
        QCOMPARE(detector->getEvents().size(), 4);
        QCOMPARE(detector->getEvents().last().value("PTS").toInt(), 4000);
    }

    void feedClient_data()
    {
        QTest::addColumn<int>("setting"); // 1 on, 0 off, -1 not stored
        QTest::newRow("ShowVA on") << 1;
        QTest::newRow("ShowVA off") << 0;
        QTest::newRow("ShowVA not stored: on") << -1;
    }
    void feedClient()
    {
        QFETCH(int, setting);
        // A setting that is not stored counts as on, so only 0 leaves the feed off.
        const bool showVA = setting != 0;
        QTcpServer feed;
        QVERIFY(feed.listen(QHostAddress::LocalHost));
        QByteArray request;
        const QByteArray body = R"([{"FireDetectionEvent":{"Fire":1},"PTS":5}])";
        connect(&feed, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* socket = feed.nextPendingConnection();
            // The socket is captured by value, since the local pointer ends with the outer lambda;
            // the request and the body live in the test and are taken by reference.
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                const QByteArray bytes = socket->readAll();
                if (!request.isEmpty())
                    return;   // later requests are held open
                request = bytes;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                              "\r\n\r\n" + body);
            });
        });
        const QJsonObject analytics{{"Modules", QJsonArray{QJsonObject{{"algorithm", "FireAndSmokeDetection"}}}}};
        // The stored value has to be removed here, because cleanup() of the test before has
        // written one.
        if (setting < 0)
            testsettings::removeClient("ShowVA");
        else
            Helper::setSettings("ShowVA", showVA);
        openPlayer(analytics);
        // Put in place before the feed is started below, so that the first reply already finds it.
        RecordingDetector* detector = addDetector();
        // Called by hand with a link to the local feed server, as the picture itself comes from
        // another port.
        player->onThreadConnected(QString("http://127.0.0.1:%1/rtsp/cam7.flv?token=secret").arg(feed.serverPort()));
        if (!showVA) {
            QTest::qWait(500); // time for a request that should not come
            QVERIFY(request.isEmpty());
            return;
        }
        // Polled, because the request, the reply and its parsing all run through the event loop.
        QTRY_COMPARE(detector->getEvents().size(), 1);
        // The feed's address is made from the stream's link: the host and port stay,
        // /rtsp/cam7.flv becomes /va/cam7.flv, and the query with the token is left out.
        QCOMPARE(request, QByteArray("GET /va/cam7.flv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        QCOMPARE(detector->getEvents().first().value("PTS").toInt(), 5);
        // Closing ends the feed.
        player->close();
        // Sockets taken from a QTcpServer are its children. Either none is left or the first is no
        // longer connected; both mean that the player has hung up.
        QTRY_VERIFY(feed.findChildren<QTcpSocket*>().isEmpty() ||
                    feed.findChildren<QTcpSocket*>().first()->state() != QAbstractSocket::ConnectedState);
    }

    // The whole road on both stream readers: the factory builds the
    // camera's detector, the feed goes to the stream server's own port, and
    // its records reach the detector, which takes them against the frames'
    // own time: a record far ahead stays queued.
    void feedToDetector_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::newRow("FFmpeg reader") << "0";
        QTest::newRow("own FLV reader") << "1";
    }
    void feedToDetector()
    {
        QFETCH(QString, playerType);
        // Written before the player is opened, so that the stream starts with the reader this row
        // asks for.
        Helper::setSettings("player-type", playerType);
        Helper::setSettings("ShowVA", true);
        VideoAnalyticsDetector::setDetectorCreator(5, [] { return new TakingDetector; });
        TakingDetector::taken = 0;
        // A server of its own, so that the clip can be offered under rtsp/cam7.flv and the feed is
        // asked for on the same port.
        StreamServer feedServer;
        QVERIFY(feedServer.addFile("rtsp/cam7.flv", dir.filePath("bars.flv")));
        QVERIFY(feedServer.listen());
        // The record with PTS 0 is due at once, while 1e15 lies far beyond anything the
        // four-second clip reaches.
        feedServer.queueFeedReply(StreamServer::feedReply(
            R"([{"FireDetectionEvent":{"Fire":1},"PTS":0},{"SmokeDetectionEvent":{},"PTS":1e15}])"));

        openPlayer(QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "FireAndSmokeDetection"},
                                                                  {"Settings", QJsonObject()}}}}},
                   feedServer.url("rtsp/cam7.flv"));
        QTRY_COMPARE_WITH_TIMEOUT(TakingDetector::taken.load(), 1, 20000);
        QCOMPARE(feedServer.feedRequests().first(),
                 QByteArray("GET /va/cam7.flv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
        // A second request shows that the client is done with the first reply, so both records
        // have been handed over before the queue is examined.
        QTRY_COMPARE_WITH_TIMEOUT(feedServer.feedRequests().size(), 2, 10000);
        // One more picture gives the detector another chance to take the far record, which it must
        // not do.
        QVERIFY(nextPicture(player.get()));
        // Stays -1 when the factory made no detector, which keeps that case apart from an empty
        // queue.
        int queued = -1;
        player->getAnalyticsOwner()->withDetectors([&](StreamDetectors& d) {
            if (VideoAnalyticsDetector* detector = d.module("FireAndSmokeDetection"))
                queued = detector->getEvents().size();
        });
        QCOMPARE(queued, 1);
        QCOMPARE(TakingDetector::taken.load(), 1);
        // The player is closed and deleted while the feed server, a local variable, still runs,
        // and before the creator that made its detector is withdrawn.
        player->close();
        player.reset();
        VideoAnalyticsDetector::setDetectorCreator(5, nullptr);
        // cleanup() restores neither the reader type nor the creator, so the test does it itself.
        Helper::setSettings("player-type", "0");
    }

    // The "Настройки" link of a module row starts that module's settings
    // wizard on a still of the picture; what the wizard saves lands in the
    // row of the reopened dialog, and the video plays again.
    void settingsWizardFromDialog()
    {
        // The dialog offers a module only if the portal's catalogue knows it; without this entry
        // there would be no row and no link to follow.
        server.portal.state()["analyticsModules"] = QJsonObject{{"FireAndSmokeDetection", QJsonObject{{"Name", "Огонь"}}}};
        VideoAnalyticsDetector::setDetectorCreator(5, [] { return new ClickWizard; });
        // Used both as an allowed and as a saved module, so the wizard starts with {"Old":1} as
        // its present settings.
        const QJsonObject module{{"algorithm", "FireAndSmokeDetection"}, {"Settings", QJsonObject{{"Old", 1}}}};
        openPlayer(QJsonObject{{"AllowedModules", QJsonArray{module}}, {"Modules", QJsonArray{module}}});

        // Says what to do with the dialog when it comes up, so it must be set before the button is
        // clicked.
        onAnalyticsDialog([](AnalyticsDialog* dialog) {
            // The links of all rows share one object name; the algorithm property picks the right
            // one.
            for (QLabel* link : dialog->findChildren<QLabel*>("settings-label"))
                if (link->property("algorithm").toString() == "FireAndSmokeDetection")
                    emit link->linkActivated("FireAndSmokeDetection");
        });
        player->analyticsButtonClicked();
        // Checked without waiting: the wizard must be running by the time the button's handler
        // returns.
        QVERIFY(ClickWizard::last);
        QCOMPARE(ClickWizard::last->startedWith, QString(R"({"Old":1})"));
        QVERIFY(ClickWizard::last->isSettingsWizardStarted());
        // The stream stopped; the still stays on the label.
        QVERIFY(!player->getStreamThread());
        QVERIFY(!shownImage(player.get()).isNull());

        QString rowSettings;
        // Set before the click on the picture, because saving is what opens the dialog again. It
        // copies the settings of the row and closes the dialog, so that the player can go on.
        onAnalyticsDialog([&rowSettings](AnalyticsDialog* dialog) {
            for (const auto& row : dialog->rows())
                if (row.algorithm == "FireAndSmokeDetection")
                    rowSettings = row.settings;
            dialog->close();
        });
        QLabel* label = player->getVideoLabel();
        // The click on the still is what the wizard waits for: it stores the point and saves. The
        // middle of the label gives an x above 0, which is checked below.
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, label->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(!rowSettings.isEmpty(), 20000);
        const QJsonObject saved = QJsonDocument::fromJson(rowSettings.toUtf8()).object();
        QCOMPARE(saved.value("Point").toArray().size(), 2);
        QVERIFY(saved.value("Point").toArray().at(0).toInt() > 0);
        // The wizard is deleted after saving, and the QPointer shows it by turning null.
        QTRY_VERIFY(!ClickWizard::last);
        QTRY_VERIFY_WITH_TIMEOUT(player->getStreamThread(), 10000);
        QVERIFY(nextPicture(player.get()));
        VideoAnalyticsDetector::setDetectorCreator(5, nullptr);
    }

    // While pictures are drawn, the panels are refreshed on the GUI thread;
    // once the stream is closed, no more.
    void panelRefresh()
    {
        openPlayer();
        RecordingDetector* detector = addDetector();
        // More than two, so that a single refresh at the start is not enough.
        QTRY_VERIFY_WITH_TIMEOUT(detector->refreshes > 2, 10000);
        QVERIFY(detector->onGuiThread);
        player->close();
        // Lets refreshes that were queued before the close arrive now, so that they are part of
        // the count taken next. The detector must outlive close() for this to work.
        QCoreApplication::processEvents();
        const int refreshes = detector->refreshes;
        QTest::qWait(200); // proves nothing more arrives
        QCOMPARE(detector->refreshes, refreshes);
    }

    void sharedValues()
    {
        openPlayer();
        // Empty until a local detector is enabled.
        QCOMPARE(player->getVAData(), QJsonObject());
        PlayerAnalytics* analytics = player->getAnalyticsOwner();
        analytics->enableLocalDetector(PlayerAnalytics::LocalDetector::CrossingLine, true);
        analytics->enableLocalDetector(PlayerAnalytics::LocalDetector::Queue, true);
        const QJsonObject state = player->getVAData();
        QCOMPARE(state.value("In").toDouble(), 0.0);
        QCOMPARE(state.value("Out").toDouble(), 0.0);
        // The crossing detector brings two lines with it before anyone has drawn one.
        QCOMPARE(state.value("CrossingLine.DetectionLines").toArray().size(), 2);
        for (const char* key : {"Queue.Percentage", "Queue.AvgPeopleCounter", "Queue.PeopleCounter",
                                "Queue.RelativeSelectedArea"})
            QVERIFY2(state.contains(key), key);
        // Only the values of enabled detectors are listed, and this one was not switched on.
        QVERIFY(!state.contains("ZoneActivity.Percentage"));
        // Received values are handed on without harm, also without a stream.
        player->setVAData(QJsonObject{{"In", 5}, {"Queue.Percentage", 45.5}, {"CameraID", 7}});
        player->close();
        // Closing drops the values, those just received included.
        QCOMPARE(player->getVAData(), QJsonObject());
        // There is no stream to take the value now; the call only has to return.
        player->setVAData(QJsonObject{{"Out", 1}});
    }
};

// The moc include that follows is needed because a class with Q_OBJECT is declared in a source
// file and not in a header.
VANTREL_TEST_MAIN(TestPlayerStreamActions)
#include "tst_playerstreamactions.moc"
