// The activity heat map: the portal's grid of activity per 16 x 16 block
// becomes radial blobs over the shown picture, coloured from green to red,
// in a transparent panel laid over the video.

#include "testenv.h"

#include "activityindexerdetector.h"
#include "heatmapper.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <opencv2/core.hpp>

#include "modalwindows.h"

namespace {

// A grid of `columns` x `rows` cells, all 0 except `cells` (row, column, byte).
QJsonObject activityRecord(int columns, int rows, const QList<std::tuple<int, int, int>>& cells, double pts = 0)
{
    // Row-major bytes, one per cell: row 2, column 3 of an 80-column grid is byte 2 * 80 + 3 =
    // 163. Nothing here checks the cells, so the caller keeps them inside the grid.
    QByteArray grid(columns * rows, '\0');
    for (const auto& [row, column, value] : cells)
        grid[row * columns + column] = char(value);
    // JSON has no type for raw bytes, so the grid travels as Base64 text. The default PTS of 0 is
    // due on any frame shown with the default time of Stage::frame.
    return QJsonObject{{"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(grid.toBase64())}}},
                       {"PTS", pts}};
}

// The detector on a player-sized widget, fed frame by frame.
struct Stage {
    // The detector is handed a pointer to the player, so the player is declared first: members are
    // destroyed in reverse order and the player outlives the detector.
    QWidget player;
    ActivityIndexerDetector detector;
    Stage(QSize playerSize = QSize(800, 600))
    {
        player.resize(playerSize);
        detector.setDrawSettings(&player);
    }
    // Looked up by object name on each call. findChild gives null when no such label exists, and
    // map() would then dereference it.
    QLabel* label() { return detector.getVaFrame()->findChild<QLabel*>("heatmap-label"); }
    // One shown frame of `frame` size from a video of `video` size.
    void frame(QSize video, QSize frame, double pts = 1e9)
    {
        // cv::Mat takes rows before columns, hence height first. The picture starts black so that
        // anything drawn into it leaves a non-zero byte; reshape(1) lays the three channels out as
        // one, as countNonZero accepts single-channel data.
        cv::Mat picture(frame.height(), frame.width(), CV_8UC3, cv::Scalar(0, 0, 0));
        // The video size goes in apart from the picture size: the grid follows the video, the
        // drawing follows the picture. A failed QCOMPARE returns from this helper alone, so the
        // calling test runs on to its own checks.
        QCOMPARE(detector.drawEvent(&picture, 0, video.width(), video.height(), pts), 0);
        // Nothing is drawn into the frame itself.
        QCOMPARE(cv::countNonZero(picture.reshape(1)), 0);
        detector.updateFrame();
    }
    // While the label has no pixmap this is a null image of size 0 x 0, which tinted() reports as
    // empty, just like a fully transparent map. A test that must tell the two apart checks the
    // size or the pixmap itself.
    QImage map() { return label()->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32); }
};

// The smallest rectangle holding every pixel with some alpha.
QRect tinted(const QImage& image)
{
    // A default QRect is null, and uniting it with another gives that other one, so no start value
    // is needed. Tinted pixels at (3, 4) and (6, 4) give a 4 x 1 box; with none the box stays null
    // and isEmpty() holds.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// Qt Test runs the private slots in order and calls a slot once for each row of its "_data"
// partner. Tests of drawing build a new Stage per row, so no report or map carries over from one
// row to the next.
class TestHeatMap : public QObject
{
    Q_OBJECT
private slots:
    void paletteRamp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("tolerance");
        // Values count along the 255 entries, so the stop at 0.3 lies at 76.5 and 10 is well
        // inside the solid green before it.
        QTest::newRow("before the first stop: green") << 10.0 << QColor(0, 255, 0) << 0;
        QTest::newRow("at 0.6: yellow") << 154.0 << QColor(255, 255, 0) << 3;
        QTest::newRow("at 0.95: orange") << 243.0 << QColor(255, 160, 0) << 6;
        // From orange at 0.95 to red at 1.0, green falls by 160 within 12.75 entries, about 12.5
        // per entry. An entry one short of the end is thus still visibly off pure red, and a
        // tolerance of 16 admits it.
        QTest::newRow("last entry: all but red") << 255.0 << QColor(255, 0, 0) << 16;
        QTest::newRow("past the end") << 300.0 << QColor(Qt::color0) << 0;
    }
    void paletteRamp()
    {
        QFETCH(double, value);
        QFETCH(QColor, colour);
        QFETCH(int, tolerance);
        GradientPalette palette(255);
        palette.setColorAt(0.3, Qt::green);
        palette.setColorAt(0.6, Qt::yellow);
        palette.setColorAt(0.95, QColor(255, 160, 0));
        palette.setColorAt(1.0, Qt::red);
        const QColor got = palette.getColorAt(value);
        QVERIFY2(qAbs(got.red() - colour.red()) <= tolerance && qAbs(got.green() - colour.green()) <= tolerance
                     && qAbs(got.blue() - colour.blue()) <= tolerance && got.alpha() == 255,
                 qPrintable(got.name()));
    }

    void pointsReplaceAndStayOnThePicture()
    {
        QImage target(10, 10, QImage::Format_ARGB32);
        GradientPalette palette(255);
        HeatMapper mapper(&target, &palette, 3, 128);
        QCOMPARE(mapper.addPoint(2, 3, 40), 40.0);
        // A second addPoint on the same pixel overwrites the count: 7, not 47.
        QCOMPARE(mapper.addPoint(2, 3, 7), 7.0);
        QCOMPARE(mapper.getCount(2, 3), 7);
        // The maximum remembers the largest value added, even though the pixel that held 40 now
        // holds 7.
        QCOMPARE(mapper.getMaxCount(), 40.0);
        // The target is 10 pixels wide, so x = 10 is the first column outside. Such a point
        // returns 0 and must not raise the maximum to 99, which would shift the scale for all
        // points on the picture.
        QCOMPARE(mapper.addPoint(10, 0, 99), 0.0);
        QCOMPARE(mapper.addPoint(-1, 0, 99), 0.0);
        QCOMPARE(mapper.getMaxCount(), 40.0);
        // Unlike addPoint, increase adds to what is there: 7 + 5 = 12.
        QCOMPARE(mapper.increase(2, 3, 5), 12);
        QCOMPARE(mapper.getCount(20, 3), 0);
    }

    // Each active cell becomes a blob at the top-left corner of its area in
    // the shown picture.
    void blobCentres_data()
    {
        QTest::addColumn<QSize>("video");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QPoint>("centre");
        // The centre is cell * 16 * shown size / video size: x = 3 * 16 * 640 / 1280 = 24 and y =
        // 2 * 16 * 360 / 720 = 16. This blob is also cut by the left and top edges.
        QTest::newRow("1280x720 shown at 640x360") << QSize(1280, 720) << QSize(640, 360) << 2 << 3 << QPoint(24, 16);
        QTest::newRow("shown at its own size") << QSize(1280, 720) << QSize(1280, 720) << 20 << 40 << QPoint(640, 320);
        // A 16-pixel block shrinks to 16 * 400 / 640 = 10 pixels, so column 20 lands at x = 200
        // and row 15 at y = 150.
        QTest::newRow("cells of 10 x 10") << QSize(640, 480) << QSize(400, 300) << 15 << 20 << QPoint(200, 150);
        QTest::newRow("first row and column") << QSize(640, 480) << QSize(640, 480) << 0 << 0 << QPoint(0, 0);
    }
    void blobCentres()
    {
        QFETCH(QSize, video);
        QFETCH(QSize, frame);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QPoint, centre);
        Stage stage;
        stage.detector.setEvent(activityRecord(video.width() / 16, video.height() / 16, {{row, column, 50}}));
        stage.frame(video, frame);
        const QImage map = stage.map();
        QCOMPARE(map.size(), frame);
        // A blob of radius 30 about the centre, cut by the picture's edges.
        const QRect blob = tinted(map);
        // The intersection trims what falls outside the picture. For centre (24, 16) the square
        // starts at (-6, -14) and becomes x 0 to 53, y 0 to 45. The two pixels of slack below
        // allow for a faint rim.
        const QRect expected = QRect(centre.x() - 30, centre.y() - 30, 60, 60) & QRect(QPoint(0, 0), frame);
        QVERIFY2(qAbs(blob.left() - expected.left()) <= 2 && qAbs(blob.right() - expected.right()) <= 2
                     && qAbs(blob.top() - expected.top()) <= 2 && qAbs(blob.bottom() - expected.bottom()) <= 2,
                 qPrintable(QString("%1,%2 %3x%4").arg(blob.x()).arg(blob.y()).arg(blob.width()).arg(blob.height())));
        // The one active cell is its own report's largest value, so its centre has the full alpha
        // of 128.
        QCOMPARE(qAlpha(map.pixel(centre)), 128);
    }

    // The blob centre's colour follows its value against the report's largest.
    void blobColours_data()
    {
        QTest::addColumn<QList<int>>("values");  // one cell each, far apart
        QTest::addColumn<int>("probe");          // which cell's centre to look at
        QTest::addColumn<QColor>("colour");      // its colour, alpha included
        QTest::newRow("127 alone: red end at alpha 128") << QList<int>{127} << 0 << QColor(255, 0, 0, 128);
        // 20 is a fifth of the largest value, and 51 is a fifth of 255. The largest value itself
        // stops at 128, so the two alphas are not in the ratio 1 to 5.
        QTest::newRow("20 next to 100: green") << QList<int>{20, 100} << 0 << QColor(0, 255, 0, 51);
        QTest::newRow("100 next to 20: red end") << QList<int>{20, 100} << 1 << QColor(255, 0, 0, 128);
        // Strength is relative to the report, not absolute: a lone 1 looks the same as a lone 127.
        QTest::newRow("1 alone is the largest") << QList<int>{1} << 0 << QColor(255, 0, 0, 128);
    }
    void blobColours()
    {
        QFETCH(QList<int>, values);
        QFETCH(int, probe);
        QFETCH(QColor, colour);
        Stage stage;
        QList<std::tuple<int, int, int>> cells;
        for (int i = 0; i < values.size(); ++i)
            cells.append({10, 10 + 20 * i, values[i]}); // 320 pixels apart
        stage.detector.setEvent(activityRecord(80, 45, cells));
        stage.frame(QSize(1280, 720), QSize(1280, 720));
        // Cell i sits at row 10, column 10 + 20 * i, so its centre is at x = 160 + 320 * i, y =
        // 160. With a radius of 30 the neighbours cannot tint the probed pixel.
        const QRgb pixel = stage.map().pixel(160 + 320 * probe, 160);
        const QString text = QString("%1 %2 %3 %4").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
        QVERIFY2(qAbs(qAlpha(pixel) - colour.alpha()) <= 2, qPrintable(text));
        QCOMPARE(qBlue(pixel), 0);
        // The red end is checked loosely because the palette's last entry is not quite pure red;
        // green must match exactly.
        if (colour.red() == 255 && colour.green() == 0) {
            // Between orange (255, 160, 0) and red.
            QVERIFY2(qRed(pixel) == 255 && qGreen(pixel) < 160, qPrintable(text));
        } else {
            QVERIFY2(qRed(pixel) == colour.red() && qGreen(pixel) == colour.green(), qPrintable(text));
        }
    }

    void quietBytesDrawNothing_data()
    {
        QTest::addColumn<int>("value");
        QTest::newRow("0") << 0;
        // From 0x80 up the top bit is set, which makes the byte negative when read as signed. 127
        // is therefore the largest value that draws.
        QTest::newRow("0x80") << 0x80;
        QTest::newRow("0xC0") << 0xC0;
        QTest::newRow("0xFF") << 0xFF;
    }
    void quietBytesDrawNothing()
    {
        QFETCH(int, value);
        Stage stage;
        stage.detector.setEvent(activityRecord(40, 30, {{5, 5, value}, {20, 30, value}}));
        stage.frame(QSize(640, 480), QSize(640, 480));
        // The map must still be there at full size: a label without any pixmap would pass the
        // emptiness check below for the wrong reason.
        QCOMPARE(stage.map().size(), QSize(640, 480));
        QVERIFY(tinted(stage.map()).isEmpty());
    }

    // Short grids leave the rest empty; long ones are cut; odd text decodes
    // to whatever it gives; tiny videos have no cells.
    void oddGrids_data()
    {
        QTest::addColumn<QString>("activity");
        QTest::addColumn<QSize>("video");
        QTest::addColumn<bool>("tinted");
        // 640 x 480 makes 40 x 30 = 1200 cells. The single byte fills the first of them, whose
        // blob is centred on the picture's corner; the 5000 bytes of the next row run far past the
        // last.
        QTest::newRow("one byte of a 40x30 grid") << QString::fromLatin1(QByteArray(1, 9).toBase64()) << QSize(640, 480) << true;
        QTest::newRow("longer than the grid") << QString::fromLatin1(QByteArray(5000, 9).toBase64()) << QSize(640, 480) << true;
        QTest::newRow("not base64") << QString("!!!") << QSize(640, 480) << false;
        // 15 / 16 is 0 in whole numbers, so there are no columns and the four bytes have no cell
        // to go to.
        QTest::newRow("video below 16 pixels") << QString::fromLatin1(QByteArray(4, 9).toBase64()) << QSize(15, 480) << false;
    }
    void oddGrids()
    {
        QFETCH(QString, activity);
        QFETCH(QSize, video);
        // This local hides the function of the same name, hence ::tinted in the check.
        QFETCH(bool, tinted);
        Stage stage;
        stage.detector.setEvent(QJsonObject{{"ActivityIndexerEvent", QJsonObject{{"Activity", activity}}}});
        stage.frame(video, QSize(320, 240));
        QCOMPARE(!::tinted(stage.map()).isEmpty(), tinted);
    }

    // The panel covers the shown picture, centred in the player, and is clear.
    void panelOverThePicture()
    {
        Stage stage(QSize(800, 600));
        QWidget* panel = stage.detector.getVaFrame();
        // isVisibleTo asks whether the panel would show if the player did, so the player itself
        // need not be shown.
        QVERIFY(panel->isVisibleTo(&stage.player));
        QVERIFY(panel->styleSheet().contains("rgba(0, 0, 0, 0.0)"));
        QVERIFY(stage.label()->hasScaledContents());
        // Mouse events must pass through the panel to the widget beneath it.
        QVERIFY(panel->testAttribute(Qt::WA_TransparentForMouseEvents));
        stage.frame(QSize(1280, 720), QSize(640, 360));
        // Centred: (800 - 640) / 2 = 80 and (600 - 360) / 2 = 120.
        QCOMPARE(panel->geometry(), QRect(80, 120, 640, 360));
        stage.player.resize(700, 500);
        // The resize alone is not checked: the geometry is compared after the next frame, (700 -
        // 600) / 2 = 50 and (500 - 338) / 2 = 81.
        stage.frame(QSize(1280, 720), QSize(600, 338));
        QCOMPARE(panel->geometry(), QRect(50, 81, 600, 338));
    }

    // A map stays until a later report replaces it: a report without
    // "Activity" clears it, a frame without a report keeps it.
    void mapLifetime()
    {
        Stage stage;
        // Report times are in thousandths of the frame's unit: PTS 1000 is due on the frame at
        // 1.0.
        stage.detector.setEvent(activityRecord(40, 30, {{5, 5, 60}}, 1000));
        stage.frame(QSize(640, 480), QSize(640, 480), 0.5);
        QVERIFY(stage.label()->pixmap(Qt::ReturnByValue).isNull()); // not due yet
        stage.frame(QSize(640, 480), QSize(640, 480), 1.0);
        QVERIFY(!tinted(stage.map()).isEmpty());
        stage.frame(QSize(640, 480), QSize(640, 480), 2.0);
        QVERIFY(!tinted(stage.map()).isEmpty());
        stage.detector.setEvent(QJsonObject{{"ActivityIndexerEvent", QJsonObject()}, {"PTS", 3000}});
        stage.frame(QSize(640, 480), QSize(640, 480), 3.0);
        // A cleared map is a transparent picture of full size, not a missing pixmap as before the
        // first report.
        QCOMPARE(stage.map().size(), QSize(640, 480));
        QVERIFY(tinted(stage.map()).isEmpty());
    }

    // Two reports due on one frame: the later one is shown, the earlier dropped.
    void onlyTheLatestDueReport()
    {
        Stage stage;
        stage.detector.setEvent(activityRecord(40, 30, {{5, 5, 60}}, 1000));
        stage.detector.setEvent(activityRecord(40, 30, {{20, 30, 60}}, 2000));
        stage.frame(QSize(640, 480), QSize(640, 480), 2.5);
        const QRect blob = tinted(stage.map());
        QVERIFY(blob.contains(QPoint(480, 320)));
        // tinted() gives one box around everything, so if both reports were drawn it would stretch
        // from the first blob to the second and contain (80, 80).
        QVERIFY(!blob.contains(QPoint(80, 80)));
        // The overtaken report must leave the queue too, or it could be drawn on a later frame.
        QVERIFY(stage.detector.getEvents().isEmpty());
    }

    void settingsRecord()
    {
        ActivityIndexerDetector detector;
        // The heat map switch is saved as the number 0 or 1, not as a JSON boolean; the comparison
        // would tell them apart.
        QCOMPARE(detector.getSettingsForSave(),
                 (QJsonObject{{"AccumulationDepth", 250}, {"DetectorThreshold", 5}, {"Heatmap", 0}}));
        detector.setSettingsAfterLoad(QJsonObject{{"AccumulationDepth", 100}, {"DetectorThreshold", 30}, {"Heatmap", 1}});
        QCOMPARE(detector.getSettingsForSave(),
                 (QJsonObject{{"AccumulationDepth", 100}, {"DetectorThreshold", 30}, {"Heatmap", 1}}));
        // Missing keys: the slider drops to its lowest, the rest stays.
        detector.setSettingsAfterLoad(QJsonObject());
        QCOMPARE(detector.getSettingsForSave(),
                 (QJsonObject{{"AccumulationDepth", 25}, {"DetectorThreshold", 30}, {"Heatmap", 1}}));
    }

    void settingsDialog()
    {
        QLabel video;
        video.setPixmap(QPixmap(320, 240));
        ActivityIndexerDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        QPointer<QDialog> shown;
        QString depthText;
        // Set up before startSettingsWizard, which does not return until the dialog is closed. The
        // callback runs inside that call, so the locals it captures by reference are still alive.
        whenModal([&](QWidget* window) {
            shown = qobject_cast<QDialog*>(window);
            auto* slider = window->findChild<QSlider*>("accumulation-depth-slider");
            slider->setValue(40);
            // Read right after setValue, so the label has to follow the slider at once and not
            // only on applying.
            depthText = window->findChild<QLabel*>("accumulation-depth-label")->text();
            window->findChild<QLineEdit*>("alarm-threshold-edit")->setText("abc");
            window->findChild<QCheckBox*>("heatmap-checkbox")->setChecked(true);
            for (QPushButton* button : window->findChildren<QPushButton*>())
                if (button->text() == "Применить")
                    button->click();
        });
        detector.startSettingsWizard(7, &video, QString());
        QVERIFY(shown);
        QCOMPARE(shown->size(), QSize(230, 200));
        QCOMPARE(depthText, QString("Анализируемое количество кадров: 40"));
        QCOMPARE(finished.size(), 1);
        const QJsonObject saved = QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object();
        QCOMPARE(saved.value("AccumulationDepth").toInt(), 40);
        // "abc" is no number, and the threshold saved in its place is 100.
        QCOMPARE(saved.value("DetectorThreshold").toInt(), 100);
        QCOMPARE(saved.value("Heatmap").toInt(), 1);
        // Released after the loop: nothing more to show or save.
        QTRY_VERIFY(shown.isNull());
        // A guard: should a window appear after all, it is closed instead of blocking the test. As
        // none is expected, the timer is still waiting and is deleted by hand, so that it cannot
        // close a window of a later test.
        QTimer* watch = whenModal([](QWidget* window) { window->close(); });
        detector.startSettingsWizard(7, &video, QString());
        delete watch;
        QCOMPARE(detector.getSettingsForSave(), QJsonObject());
        // Loading must also be possible once the dialog is gone. The count below covers this call
        // and the second start: neither emits the signal again.
        detector.setSettingsAfterLoad(QJsonObject{{"Heatmap", 1}});
        QCOMPARE(finished.size(), 1);
    }

    void closingTheDialogCancels()
    {
        QLabel video;
        video.setPixmap(QPixmap(320, 240));
        QPointer<QDialog> shown;
        {
            ActivityIndexerDetector detector;
            QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
            whenModal([&](QWidget* window) {
                shown = qobject_cast<QDialog*>(window);
                window->close();
            });
            detector.startSettingsWizard(7, &video, QString());
            // Cancelling still emits the signal exactly once, so whoever waits for the wizard gets
            // an answer; it carries no settings text.
            QCOMPARE(finished.size(), 1);
            QCOMPARE(finished[0][0].toString(), QString());
            QVERIFY(shown);
        }
        // The dialog is released through the event loop, even with the detector already gone,
        // hence the waiting check. It also has to be gone before the search below, which could
        // otherwise pick this old dialog.
        QTRY_VERIFY(shown.isNull());
        // An unused dialog goes with its detector.
        QPointer<QDialog> unused;
        {
            ActivityIndexerDetector detector;
            // The dialog exists from the detector's construction on, before any wizard starts. It
            // is a top-level window, so it is found through its slider's name.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->findChild<QSlider*>("accumulation-depth-slider"))
                    unused = qobject_cast<QDialog*>(window);
            QVERIFY(unused);
        }
        // Checked without waiting: a dialog that was never shown is deleted within the detector's
        // destructor, not later by the event loop.
        QVERIFY(unused.isNull());
    }
};

// The moc file is included below because a class with Q_OBJECT is declared in this .cpp file;
// without it the class's meta-object code would be missing at link time.
VANTREL_TEST_MAIN(TestHeatMap)
#include "tst_heatmap.moc"
