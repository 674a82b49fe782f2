// The visitor counter on a playing camera, on a private X server: the camera's
// CrossingLine module draws its two yellow lines with their arrows over the
// video, and the records of the analytics feed fill the counter panel.
// Checked on a picture of the screen, as the operator sees it.

#include "testenv.h"

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>

#include "fakeportal.h"
#include "crossinglinedetector.h"
#include "ffmpegplayer.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "helper.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "queuedetector.h"
#include "streamserver.h"
#include "playeranalytics.h"
#include "testsettings.h"
#include "trackingdetectors.h"
#include "xdisplay.h"
#include "zoneactivitydetector.h"

namespace {

// Blue is what tells yellow from white: white passes the red and green tests too, but its blue is
// far above 90.
bool isYellow(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 90;
}

// Blue must be high as well, so pixels of the yellow lines never count as white text of the panel.
bool isWhite(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

} // namespace

class TestTrackingOnPlayer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    fakeportal::FakePortal portal;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        registerTrackingDetectors();
        QString log;
        // A dark grey picture: nothing yellow or white of its own.
        QVERIFY2(fixtures::makeGreyFlv(dir.filePath("grey.flv"), &log), qPrintable(log));
        QVERIFY(portallogin::startAndLogIn(portal));
    }

    // The analytics feed and the video come from a local StreamServer. The test first follows the
    // feed's records into the panel's labels, then grabs the X screen and looks for the lines at
    // the rows their percentages give.
    void linesAndPanel()
    {
        Helper::setSettings("ShowVA", true);
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        // Queued before the player opens the stream. The In values add up to 2 + 1 = 3, a number
        // neither record holds, so the "in" label below shows that counts are summed and not just
        // replaced by the latest one.
        streams.queueFeedReply(StreamServer::feedReply(R"([{"In": 2, "Out": 0, "PTS": 0},
                                                          {"In": 1, "Out": 3, "PTS": 0}])"));
        MainWindow window;
        FFmpegPlayer player(&window);
        // Qt::Window makes the player a top-level window although it has a parent.
        player.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        player.setGeometry(100, 100, 640, 480);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));

        CameraStream stream;
        stream.cameraId = 7;
        stream.title = "Вход";
        stream.mainLink = streams.url("rtsp/cam7.flv");
        // The coordinates are percentages of the picture. Both lines run from 10 to 90 across, at
        // 40 and 70 down, which is where the expected rows 0.4 and 0.7 of the height come from.
        stream.analytics = QJsonObject{
            {"Modules", QJsonArray{QJsonObject{
                            {"algorithm", "CrossingLine"},
                            {"Settings", QJsonObject{{"DetectionLine1.A.x", 10}, {"DetectionLine1.A.y", 40},
                                                     {"DetectionLine1.B.x", 90}, {"DetectionLine1.B.y", 40},
                                                     {"DetectionLine2.A.x", 10}, {"DetectionLine2.A.y", 70},
                                                     {"DetectionLine2.B.x", 90}, {"DetectionLine2.B.y", 70}}}}}}};
        player.open(stream, QDateTime(), 1.0);

        // The feed's records reach the panel.
        QLabel* in = nullptr;
        // Searched for again on each try, because the label may not exist yet when open() returns.
        QTRY_VERIFY_WITH_TIMEOUT((in = player.findChild<QLabel*>("in-label")) != nullptr, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(in->text(), QString("→ Вход: 3"), 20000);
        auto* out = player.findChild<QLabel*>("out-label");
        QCOMPARE(out->text(), QString("← Выход: 3"));
        auto* report = player.findChild<QLabel*>("browser-label");
        // The closing quote belongs to the expected text: it ends the link right after the module
        // number, so moduleid=10 would not match.
        QVERIFY2(report->text().contains(QString("://%1/account/analytics/index.html?moduleid=1\"").arg(portal.address())),
                 qPrintable(report->text()));
        QWidget* panel = in->parentWidget();
        QCOMPARE(panel->objectName(), QString("va-frame"));
        QVERIFY(panel->isVisible());

        // The screen: two yellow lines across the video with an arrow
        // standing up from the middle of each (towards "in"), and the panel's
        // white text on the left.
        QLabel* video = player.getVideoLabel();
        // The label has no pixmap until a frame has been shown, and look() needs the size of that
        // pixmap to find the picture on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!video->pixmap(Qt::ReturnByValue).isNull(), 20000);
        xdisplay::Connection x;
        QVERIFY(x.isValid());
        QImage screen;
        QImage picture;
        QList<int> lineRows;
        int row1 = 0;
        int row2 = 0;
        int white = 0;
        // Takes one grab of the screen and measures both the lines and the panel on it. The
        // results go to the variables outside, so after the wait they hold what the last look saw,
        // whether it succeeded or not.
        const auto look = [&] {
            screen = x.grabScreen();
            if (screen.isNull())
                return false;
            const QPixmap shown = video->pixmap(Qt::ReturnByValue);
            // The picture is centred in the label, so half of the spare width and height is the
            // offset of its top left corner. The grab is in screen coordinates, hence the mapping
            // to global.
            const QPoint origin = video->mapToGlobal(QPoint((video->width() - shown.width()) / 2,
                                                            (video->height() - shown.height()) / 2));
            picture = screen.copy(QRect(origin, shown.size()));
            lineRows.clear();
            for (int y = 0; y < picture.height(); ++y) {
                int yellow = 0;
                for (int x = 0; x < picture.width(); ++x)
                    yellow += isYellow(picture.pixel(x, y));
                // A line covers 80 percent of the width, so 70 percent accepts it with some pixels
                // lost, while a row crossing just an arrow falls far short. In a picture 640 wide
                // a line has 512 pixels and the limit is 448.
                if (yellow > picture.width() * 7 / 10)
                    lineRows << y;
            }
            // A picture 480 high gives rows 192 and 336.
            row1 = int(0.4 * picture.height());
            row2 = int(0.7 * picture.height());
            const QImage panelShot = screen.copy(QRect(panel->mapToGlobal(QPoint(0, 0)), panel->size()));
            white = 0;
            for (int y = 0; y < panelShot.height(); ++y)
                for (int x = 0; x < panelShot.width(); ++x)
                    white += isWhite(panelShot.pixel(x, y));
            return lineRows.contains(row1) && lineRows.contains(row2) && white > 50;
        };
        // Until the X server shows what was painted; the checks below say
        // what is wrong with the last look.
        (void)QTest::qWaitFor(look, 20000);
        QVERIFY(!screen.isNull());
        // Saved ahead of the checks on lines and panel, so a run that fails on them leaves its
        // picture too.
        if (qEnvironmentVariableIsSet("VANTREL_SCREENSHOT_DIR"))
            screen.save(qEnvironmentVariable("VANTREL_SCREENSHOT_DIR") + "/crossingline.png");

        // Has to come before the next check, whose message reads the first and last row and needs
        // a list that is not empty.
        QVERIFY2(!lineRows.isEmpty(), "no yellow line on the screen");
        QVERIFY2(lineRows.contains(row1) && lineRows.contains(row2),
                 qPrintable(QString("rows %1, expected %2 and %3")
                                .arg(QString::number(lineRows.first()) + ".." + QString::number(lineRows.last()))
                                .arg(row1)
                                .arg(row2)));
        // No yellow row may lie elsewhere: 3 pixels to either side allow for the thickness of a
        // line, and a third line or a displaced one fails here.
        for (int row : lineRows)
            QVERIFY2(qAbs(row - row1) <= 3 || qAbs(row - row2) <= 3, qPrintable(QString::number(row)));
        const int middle = picture.width() / 2;
        // Seven pixels is clear of the line itself and still inside the arrow. With the line at
        // row 192, the pixel at row 185 is yellow and the one at 199 is not, so an arrow pointing
        // down would fail both checks.
        for (int row : {row1, row2}) {
            QVERIFY(isYellow(picture.pixel(middle, row - 7)));  // the arrow, up to 10 pixels above
            QVERIFY(!isYellow(picture.pixel(middle, row + 7))); // and nothing below
        }

        QVERIFY2(white > 50, qPrintable(QString::number(white)));

        player.close();
        Helper::setSettings("ShowVA", false);
    }

    // With local analytics, opening a camera switches on the local
    // detectors whose settings record exists for it; without, none.
    void localDetectorsPerRecord_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("local analytics") << true;
        QTest::newRow("portal analytics") << false;
    }
    // Camera 7 is opened with a crossing record of its own, a zone record that names camera 8 and
    // no queue record at all. So the crossing detector alone may appear, and just in the local
    // row.
    void localDetectorsPerRecord()
    {
        QFETCH(bool, local);
        testsettings::setApp("CrossingLineDetectorSettings",
                             testsettings::jsonText(QJsonArray{QJsonObject{{"CameraID", 7}, {"DetectionLine1.B.x", 50}}}));
        testsettings::setApp("ZoneActivityDetectorSettings",
                             testsettings::jsonText(QJsonArray{QJsonObject{{"CameraID", 8}, {"Zones", QJsonArray()}}}));
        Helper::useLocalAnalytics = local;
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        MainWindow window;
        FFmpegPlayer player(&window);
        CameraStream stream;
        stream.cameraId = 7;
        stream.mainLink = streams.url("rtsp/cam7.flv");
        player.open(stream, QDateTime(), 1.0);
        bool crossing = false;
        // The starting values are the wrong answers for the local row: if the callback never ran,
        // that row would fail instead of passing by default.
        bool queue = true;
        bool zones = true;
        std::vector<std::vector<double>> lines;
        // What the checks need is copied out here, so no detector pointer is used once the
        // callback has returned.
        player.getAnalyticsOwner()->withDetectors([&](StreamDetectors& d) {
            crossing = d.crossingLine != nullptr;
            queue = d.queue != nullptr;
            zones = d.zoneActivity != nullptr;
            if (d.crossingLine)
                lines = d.crossingLine->getDetectionLines();
        });
        // The switch and the stored records are put back before the comparisons, because a failing
        // QCOMPARE leaves the function at once and the next row would inherit them.
        Helper::useLocalAnalytics = false;
        player.close();
        testsettings::removeApp("CrossingLineDetectorSettings");
        testsettings::removeApp("ZoneActivityDetectorSettings");
        QCOMPARE(crossing, local);
        QVERIFY(!queue);
        QVERIFY(!zones); // its record belongs to another camera
        // Index 2 of a line is its B.x: the stored 50 percent comes back as the fraction 0.5.
        if (local)
            QCOMPARE(lines[0][2], 0.5); // started: the record is loaded
    }
};

VANTREL_TEST_XVFB_MAIN(TestTrackingOnPlayer)
#include "tst_trackingonplayer.moc"
