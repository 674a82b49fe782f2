// The loud-sound detector: its label on the frame, the level meter's lines
// for given samples and thresholds, and the settings dialog with its slider.

#include "testenv.h"

#include "audiodetector.h"
#include "modalwindows.h"

#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <opencv2/core.hpp>

#include <set>
#include <vector>

namespace {

// Text that does not parse gives an empty object rather than a failure, so a typo in a record
// shows up as a detector that sees no event.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Compares raw bytes, three per pixel with red first, so the label must lie in the frame unscaled,
// unblended and in that channel order. `x` and `y` are the label's top left corner.
bool holdsLabel(const cv::Mat& frame, const QString& resource, int x, int y)
{
    const QImage label = QImage(resource).convertToFormat(QImage::Format_RGB888);
    // A resource that does not load has no rows, and the loop below would then accept whatever
    // frame it was given; the null check turns that into a failure. The bounds checks keep the
    // comparison inside the frame.
    if (label.isNull() || x + label.width() > frame.cols || y + label.height() > frame.rows)
        return false;
    for (int row = 0; row < label.height(); ++row) {
        // Goes row by row because QImage pads its scan lines to a multiple of four bytes; only the
        // 3 * width bytes of real pixels are compared.
        if (memcmp(label.constScanLine(row), frame.ptr(y + row) + 3 * x, size_t(3 * label.width())) != 0)
            return false;
    }
    return true;
}

// The rows whose pixel in the middle column has `colour`.
std::set<int> rowsOf(const QImage& image, const QColor& colour)
{
    std::set<int> rows;
    // The colour must match exactly, so a blended or antialiased line would not be counted. One
    // column is enough because the meter's lines run across it.
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(image.width() / 2, y) == colour)
            rows.insert(y);
    return rows;
}

// Needs the dialog to exist: after stopSettingsWizard() getSettingsDialog() returns null, and
// findChild() must not be called on that.
AudioDetectorSettingsWidget* meterOf(AudioDetector& detector)
{
    return detector.getSettingsDialog()->findChild<AudioDetectorSettingsWidget*>();
}

QSlider* sliderOf(AudioDetector& detector)
{
    return detector.getSettingsDialog()->findChild<QSlider*>();
}

} // namespace

// The `_data` functions below store these types in table columns, and QFETCH reads them back by
// their metatype.
Q_DECLARE_METATYPE(std::set<int>)
Q_DECLARE_METATYPE(std::vector<short>)

class TestAudioDetector : public QObject
{
    Q_OBJECT
private slots:
    // `result` is what drawEvent() returns. A record with a status text gives y + 92, even when no
    // label is drawn; a record without one gives 0, not y. An empty `label` means the frame must
    // stay black.
    void label_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QSize>("frameSize");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("label");
        const QSize large(640, 360);
        QTest::newRow("no record") << "" << large << 10 << 0 << QString();
        QTest::newRow("loud") << R"({"LoudSoundDetectionEvent":{"StatusText":"LOUDSOUND"},"PTS":1})" << large << 0
                              << 92 << ":/images/loudsound-loudsound.png";
        // The second position down: drawing starts from y = 92, the result of the row before, and
        // 92 + 92 = 184 comes back.
        QTest::newRow("normal below y 92") << R"({"LoudSoundDetectionEvent":{"StatusText":"NORMAL"}})" << large << 92
                                           << 184 << ":/images/loudsound-normal.png";
        // The status is matched with its case. Unknown text draws nothing but still takes up its
        // place: 10 + 92 = 102.
        QTest::newRow("other text") << R"({"LoudSoundDetectionEvent":{"StatusText":"loudsound"}})" << large << 10
                                    << 102 << QString();
        QTest::newRow("no status") << R"({"LoudSoundDetectionEvent":{"Text":"LOUDSOUND"}})" << large << 10 << 0
                                   << QString();
        QTest::newRow("not an object") << R"({"LoudSoundDetectionEvent":"LOUDSOUND"})" << large << 10 << 0
                                       << QString();
        QTest::newRow("other record") << R"({"FireDetectionEvent":{"StatusText":"FIRE"}})" << large << 10 << 0
                                      << QString();
        // A label is shown whole or not at all.
        QTest::newRow("too narrow") << R"({"LoudSoundDetectionEvent":{"StatusText":"NORMAL"}})" << QSize(262, 360)
                                    << 0 << 92 << QString();
        // One row short: the label starts at row 50 and needs 42 rows, so it ends at 92 while the
        // frame has 91.
        QTest::newRow("too low") << R"({"LoudSoundDetectionEvent":{"StatusText":"LOUDSOUND"}})" << QSize(640, 91)
                                 << 0 << 92 << QString();
        // The smallest frame that takes this label: from column 50 and row 50 it leaves 218 - 50 =
        // 168 columns and 92 - 50 = 42 rows.
        QTest::newRow("just fits") << R"({"LoudSoundDetectionEvent":{"StatusText":"LOUDSOUND"}})" << QSize(218, 92)
                                   << 0 << 92 << ":/images/loudsound-loudsound.png";
    }
    void label()
    {
        QFETCH(QString, record);
        QFETCH(QSize, frameSize);
        QFETCH(int, y);
        QFETCH(int, result);
        QFETCH(QString, label);
        AudioDetector detector;
        // The row without a record leaves setEvent() uncalled, which tests a detector that has had
        // no event, not one given an empty object.
        if (!record.isEmpty())
            detector.setEvent(json(record.toUtf8()));
        // Starts all black, so a single byte drawn where no label belongs is found by the count
        // below. That count needs reshape(1), as countNonZero() takes one channel only.
        cv::Mat frame(frameSize.height(), frameSize.width(), CV_8UC3, cv::Scalar(0, 0, 0));
        QCOMPARE(detector.drawEvent(&frame, y, 1920, 1080, 0), result);
        if (!label.isEmpty())
            QVERIFY(holdsLabel(frame, label, 50, y + 50));
        else
            QCOMPARE(cv::countNonZero(frame.reshape(1)), 0);
    }

    // With f = height / 2 * threshold / 100, the red lines lie at f above and below the middle,
    // cut to whole pixels. Height 200 and threshold 50 give f = 50 and lines at 50 and 150. The
    // blue lines are the middle one and, once there is sound, a pair set by the peak in the same
    // way.
    void meterLines_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<std::vector<short>>("samples");
        QTest::addColumn<std::set<int>>("red");
        QTest::addColumn<std::set<int>>("blue");
        // Lines 2 pixels wide: a line at y covers the rows y - 1 and y.
        QTest::newRow("threshold 50, silence") << 200 << 50 << std::vector<short>{}
                                               << std::set<int>{49, 50, 149, 150} << std::set<int>{99, 100};
        // Here f = 100. The upper line is expected at 1 instead of 0, so it keeps both its rows;
        // the lower one at 200 has only row 199 inside the picture.
        QTest::newRow("threshold 100: upper line at 1") << 200 << 100 << std::vector<short>{}
                                                        << std::set<int>{0, 1, 199} << std::set<int>{99, 100};
        // The peak is 32767, as -32768 does not count. 100 * 32767 / 32767.5 is just under 100, so
        // the blue lines fall at 0 and 199: row 0 alone above, rows 198 and 199 below.
        QTest::newRow("full peak") << 200 << 50 << std::vector<short>{-32768, 32767}
                                   << std::set<int>{49, 50, 149, 150} << std::set<int>{0, 99, 100, 198, 199};
        // 16384 of 32767.5 is a hair above half: the lines at 49 and 150.
        QTest::newRow("half peak") << 200 << 0 << std::vector<short>{16384, -20000}
                                   << std::set<int>{} << std::set<int>{48, 49, 99, 100, 149, 150};
        // f = 10.1 around 50: lines at 39 and 60.
        QTest::newRow("odd height") << 101 << 20 << std::vector<short>{}
                                    << std::set<int>{38, 39, 59, 60} << std::set<int>{49, 50};
    }
    void meterLines()
    {
        QFETCH(int, height);
        QFETCH(int, threshold);
        QFETCH(std::vector<short>, samples);
        QFETCH(std::set<int>, red);
        QFETCH(std::set<int>, blue);
        AudioDetectorSettingsWidget meter;
        meter.resize(120, height);
        meter.setThreshold(threshold);
        QCOMPARE(meter.getThreshold(), threshold);
        // For silence the vector is empty and its data() may be null, so the meter has to accept
        // that together with a count of 0.
        meter.updateVolumeMarks(samples.data(), int(samples.size()));
        const QImage picture = meter.grab().toImage();
        // The expected rows are widget coordinates; they match the picture's rows only if it was
        // grabbed at one pixel per unit.
        QCOMPARE(picture.height(), height);
        QCOMPARE(rowsOf(picture, QColor("#ff0000")), red);
        QCOMPARE(rowsOf(picture, QColor("#246bce")), blue);
        // White inside, the grey frame around.
        QCOMPARE(picture.pixelColor(60, 25), QColor("#ffffff"));
        // Five rows under the middle is clear of the lines in each row of the table, so columns 0
        // and 119, the two edges, show the bare frame.
        QCOMPARE(picture.pixelColor(0, height / 2 + 5), QColor("#cccccc"));
        QCOMPARE(picture.pixelColor(119, height / 2 + 5), QColor("#cccccc"));
    }

    void peak_data()
    {
        QTest::addColumn<std::vector<short>>("samples");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("peak");
        std::vector<short> late(300, 10);
        late[150] = 30000;
        // The 30000 sits at index 150, past the part that is looked at, so the peak stays at 10.
        QTest::newRow("only the first 100 count") << late << 300 << 10;
        QTest::newRow("negative samples never count") << std::vector<short>{-5, -32768} << 2 << 0;
        QTest::newRow("largest") << std::vector<short>{1000, -32768, 20000, 3} << 4 << 20000;
        QTest::newRow("count below the samples") << std::vector<short>{1000, 20000} << 1 << 1000;
        // A count of zero or less resets the peak to 0 instead of keeping the earlier one.
        QTest::newRow("no samples") << std::vector<short>{500} << 0 << 0;
        QTest::newRow("negative count") << std::vector<short>{500} << -4 << 0;
    }
    void peak()
    {
        QFETCH(std::vector<short>, samples);
        QFETCH(int, count);
        QFETCH(int, peak);
        AudioDetectorSettingsWidget meter;
        // Sets the highest peak first, so that an expected 0 proves the second call replaced it.
        // The temporary vector lives until this call has returned.
        meter.updateVolumeMarks(std::vector<short>{32767}.data(), 1);
        meter.updateVolumeMarks(samples.data(), count);
        QCOMPARE(int(meter.getPeak()), peak);
    }

    // Audio frames reach the meter while the dialog is there.
    void audioFrames()
    {
        AudioDetector detector;
        AudioDetectorSettingsWidget* meter = meterOf(detector);
        QVERIFY(meter);
        std::vector<short> samples{100, 7000, -9000, 300};
        // The detector takes a size in bytes, the meter a count of samples: these 8 bytes are 4
        // samples.
        detector.onAudioFrame(samples.data(), int(samples.size() * sizeof(short)));
        QCOMPARE(int(meter->getPeak()), 7000);
        // An odd byte at the end is no sample.
        samples = {100, 200, 0x7fff};
        // 5 bytes are two samples and a half. Rounding up would take in the third sample and give
        // a peak of 32767.
        detector.onAudioFrame(samples.data(), 5);
        QCOMPARE(int(meter->getPeak()), 200);
        // One byte holds no whole sample, so the meter is updated with none and its peak drops
        // from 200 to 0.
        detector.onAudioFrame(samples.data(), 1);
        QCOMPARE(int(meter->getPeak()), 0);
        detector.onAudioFrame(nullptr, 0);
        // Ends the dialog although no wizard was started. `meter` belonged to that dialog and must
        // not be used from here on.
        detector.stopSettingsWizard();
        QVERIFY(!detector.getSettingsDialog());
        detector.onAudioFrame(samples.data(), 6);   // nothing left to show it
    }

    void dialog()
    {
        AudioDetector detector;
        QDialog* dialog = detector.getSettingsDialog();
        QVERIFY(dialog);
        // Having no parent, the dialog is not deleted by Qt's object tree; the detector has to do
        // it, which dialogGoesWithDetector() checks.
        QVERIFY(!dialog->parent());
        QCOMPARE(dialog->minimumSize(), QSize(500, 400));
        QCOMPARE(dialog->maximumSize(), QSize(500, 400));
        auto* caption = dialog->findChild<QLabel*>();
        QVERIFY(caption);
        QCOMPARE(caption->text(), QString("Допустимое значение:"));
        QSlider* slider = sliderOf(detector);
        QVERIFY(slider);
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 100);
        QCOMPARE(slider->width(), 150);
        // wizard() clicks the first button it finds, which is the right one only while there is
        // just one.
        const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QString("Применить"));
        QCOMPARE(detector.getDetectorType(), 6);
        QVERIFY(!detector.closeCameraConnectionOnSettings());
        cv::Mat picture;
        QVERIFY(!detector.beforeResizeOnVideoMouseWheel(nullptr, picture));
    }

    // The slider in percent, the stored level as a sample amplitude.
    void settings_data()
    {
        // The saved level is slider * 32768 / 100 with the fraction cut off: 33 gives 10813.44 and
        // saves 10813, 1 gives 327.68 and saves 327, not 328.
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("saved");
        QTest::newRow("100") << 100 << 32768;
        QTest::newRow("50") << 50 << 16384;
        QTest::newRow("33") << 33 << 10813;
        QTest::newRow("1") << 1 << 327;
        QTest::newRow("0") << 0 << 0;
    }
    void settings()
    {
        QFETCH(int, slider);
        QFETCH(int, saved);
        AudioDetector detector;
        // The dialog is never shown; setValue() emits its signal at once, so the meter and the
        // saved settings can be checked straight away.
        sliderOf(detector)->setValue(slider);
        QCOMPARE(meterOf(detector)->getThreshold(), slider);
        QCOMPARE(detector.getSettingsForSave(), (QJsonObject{{"MaxPermissibleSound", saved}}));
    }

    void load_data()
    {
        // The reverse of saving, again cut to a whole percent: 10000 * 100 / 32768 = 30.5 gives
        // 30. Values outside the range end at 0 or 100. A missing key and a key of the wrong type
        // differ: the first gives 100, the second 0.
        QTest::addColumn<QJsonObject>("loaded");
        QTest::addColumn<int>("slider");
        QTest::newRow("16384") << QJsonObject{{"MaxPermissibleSound", 16384}} << 50;
        QTest::newRow("32768") << QJsonObject{{"MaxPermissibleSound", 32768}} << 100;
        QTest::newRow("10000 truncates") << QJsonObject{{"MaxPermissibleSound", 10000}} << 30;
        QTest::newRow("no key: the maximum") << QJsonObject{{"CameraID", 7}} << 100;
        QTest::newRow("not a number") << QJsonObject{{"MaxPermissibleSound", "16384"}} << 0;
        QTest::newRow("above the range") << QJsonObject{{"MaxPermissibleSound", 1000000}} << 100;
        QTest::newRow("below the range") << QJsonObject{{"MaxPermissibleSound", -5000}} << 0;
    }
    void load()
    {
        QFETCH(QJsonObject, loaded);
        QFETCH(int, slider);
        AudioDetector detector;
        // No row of the table expects 7, so a load that left the slider alone would fail in each
        // of them.
        sliderOf(detector)->setValue(7);
        detector.setSettingsAfterLoad(loaded);
        QCOMPARE(sliderOf(detector)->value(), slider);
        QCOMPARE(meterOf(detector)->getThreshold(), slider);
        // Without the dialog there is nothing to load into or save from.
        detector.stopSettingsWizard();
        detector.setSettingsAfterLoad(loaded);
        QCOMPARE(detector.getSettingsForSave(), QJsonObject());
    }

    // The wizard: the dialog runs modally; "Применить" saves and ends it,
    // closing the window cancels it. Either way the dialog goes, and a later
    // wizard shows nothing.
    void wizard_data()
    {
        QTest::addColumn<bool>("apply");
        QTest::newRow("applied") << true;
        QTest::newRow("closed") << false;
    }
    void wizard()
    {
        QFETCH(bool, apply);
        AudioDetector detector;
        QLabel video;
        video.setPixmap(QPixmap(320, 180));
        // Must be watching before the wizard starts, because the signal has already been sent when
        // startSettingsWizard() returns.
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        QPointer<QDialog> dialog = detector.getSettingsDialog();
        int shownSlider = -1;
        // Has to be set up before the start, which blocks until the dialog ends; this function
        // works the dialog from inside that wait. If it never ran, `shownSlider` would still be
        // -1.
        whenModal([&](QWidget* window) {
            auto* slider = window->findChild<QSlider*>();
            shownSlider = slider ? slider->value() : -1;
            if (!apply) {
                window->close();
                return;
            }
            // Sound goes on arriving while the dialog is modal; 2 bytes are the one sample.
            std::vector<short> samples{1200};
            detector.onAudioFrame(samples.data(), 2);
            if (slider)
                slider->setValue(25);
            if (auto* button = window->findChild<QPushButton*>())
                button->click();
        });
        // The saved level 16384 is loaded before the dialog shows, so the slider is seen at 50.
        detector.startSettingsWizard(7, &video, R"({"MaxPermissibleSound":16384})");
        QCOMPARE(shownSlider, 50);
        QCOMPARE(finished.size(), 1);
        // The slider at 25 saves 25 * 32768 / 100 = 8192, and the size of the pixmap on `video` is
        // added to it. Closing the window sends an empty string instead.
        if (apply)
            QCOMPARE(QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object(),
                     (QJsonObject{{"MaxPermissibleSound", 8192}, {"Image.width", 320}, {"Image.height", 180}}));
        else
            QCOMPARE(finished[0][0].toString(), QString());
        QVERIFY(!detector.getSettingsDialog());
        QVERIFY(!detector.isSettingsWizardStarted());
        // The detector lets go of the dialog at once, but the object itself may only be deleted
        // once events run, hence the wait.
        QTRY_VERIFY(dialog.isNull());

        bool shownAgain = false;
        // Closes a dialog that should not have come up, so the test would fail on `shownAgain`
        // instead of hanging in the modal loop.
        QTimer* watch = whenModal([&](QWidget* window) {
            shownAgain = true;
            window->close();
        });
        detector.startSettingsWizard(7, &video, "");
        QTest::qWait(50); // proves the wizard does not show again
        // The function it runs refers to `shownAgain`, a local, so the timer must not outlive this
        // test.
        delete watch;
        QVERIFY(!shownAgain);
        // Still the one signal from the first run: the second start reports no result either.
        QCOMPARE(finished.size(), 1);
    }

    // A detector that never ran a wizard takes its dialog along.
    void dialogGoesWithDetector()
    {
        // Declared outside the block so that it outlives the detector and can tell when the dialog
        // is destroyed.
        QPointer<QDialog> dialog;
        {
            AudioDetector detector;
            dialog = detector.getSettingsDialog();
        }
        QTRY_VERIFY(dialog.isNull());
    }
};

// These tests build widgets, which need a QApplication to exist first.
VANTREL_TEST_MAIN(TestAudioDetector)
#include "tst_audiodetector.moc"
