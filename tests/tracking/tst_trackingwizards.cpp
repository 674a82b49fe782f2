// The settings wizards of the line-crossing, queue and zone activity
// detectors, driven by clicks on a 640x480 still shown in the video label,
// with their questions answered from a timer as an operator would.

#include "modalwindows.h"
#include "testenv.h"
#include "testsettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <functional>

#include "crossinglinedetector.h"
#include "helper.h"
#include "queuedetector.h"
#include "zoneactivitydetector.h"

namespace {

// Answers the modal windows a wizard opens, one answer each, in order:
// a button text for a question box; "file:PATH" for the file dialog ("file:"
// cancels it); "dialog:SENSITIVITY|TIMEOUT|BUTTON" for the zone dialog
// (BUTTON "close" closes its window). A window without an answer left is
// cancelled and counted as unexpected.
class Operator : public QObject
{
public:
    // Polls every 10 ms. A question can keep the call that opened it from returning, but its event
    // loop still runs timers, so look() gets to answer it from inside. The object must therefore
    // exist before the wizard starts.
    explicit Operator(QStringList answers) : answers(std::move(answers))
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &Operator::look);
        timer.start();
    }

    // Texts and button rows of the question boxes, in the order they appeared. The file and zone
    // dialogs leave no entry here.
    QStringList boxTexts;
    QStringList boxButtons;
    int unexpected = 0;
    // Runs while the zone dialog is open, before it is answered.
    std::function<void()> whileDialogOpen;

private:
    // Takes one answer for a newly seen modal window and uses it according to the window's type.
    // QMessageBox and QFileDialog are tested before QDialog because both derive from it and would
    // be taken for the zone dialog otherwise.
    void look()
    {
        QWidget* window = QApplication::activeModalWidget();
        // A window can stay the active one for several ticks while it closes. Without this test it
        // would use up the answer meant for the next window.
        if (!window || window == handled)
            return;
        handled = window;
        // A null string means that no answer was left, which is not the same as an empty one.
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        if (answer.isNull())
            ++unexpected;
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            boxTexts << box->text();
            QStringList texts;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            boxButtons << texts.join(",");
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == (answer.isNull() ? QString("Отмена") : answer)) {
                    button->click();
                    return;
                }
            }
            // No button carries the wanted text. The box is still closed, since an open one would
            // keep the test waiting inside it.
            ++unexpected;
            box->reject();
        } else if (auto* files = qobject_cast<QFileDialog*>(window)) {
            // Cuts off "file:". Both the bare "file:" and a missing answer leave an empty path,
            // which cancels the dialog.
            const QString path = answer.mid(5);
            if (path.isEmpty()) {
                files->reject();
            } else {
                chooseFile(files, path);
            }
        } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
            // Cuts off "dialog:", so "dialog:95|30|Сохранить" gives the parts 95, 30 and
            // Сохранить. A missing answer splits into a single part and ends in the rejection
            // below.
            const QStringList parts = answer.mid(7).split('|');
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            if (parts.size() != 3 || edits.size() != 2) {
                ++unexpected;
                dialog->reject();
                return;
            }
            // The two fields are told apart by object name and not by their order in the dialog:
            // the timeout field takes the second part, the other one the first.
            for (QLineEdit* edit : edits)
                edit->setText(edit->objectName() == "inactivity-timeout-edit" ? parts[1] : parts[0]);
            if (whileDialogOpen)
                whileDialogOpen();
            // Closes the window itself instead of pressing a button, which is a separate way of
            // cancelling.
            if (parts[2] == "close") {
                dialog->close();
                return;
            }
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == parts[2]) {
                    button->click();
                    return;
                }
            }
            ++unexpected;
            dialog->reject();
        }
    }

    QStringList answers;
    // A QPointer turns null when the window is destroyed, so a later window created at the same
    // address is not mistaken for one already answered.
    QPointer<QWidget> handled;
    QTimer timer;
};

// The video label: 801x601 showing a grey 640x480 still, so that picture
// pixel (x, y) lies at (x + 80, y + 60) in the label, the last column and row
// included.
// The label the mouse events below happen on (they carry its screen
// position, as real ones do).
QLabel* eventLabel = nullptr;

// Must be constructed before any mouse helper is called, as it sets eventLabel. The picture offset
// follows from centring with whole numbers: (801 - 640) / 2 = 80 and (601 - 480) / 2 = 60.
struct VideoLabel {
    VideoLabel()
    {
        eventLabel = &label;
        label.resize(801, 601);
        QPixmap still(640, 480);
        still.fill(QColor(128, 128, 128));
        label.setPixmap(still);
    }
    QLabel label;
};

// Takes picture coordinates and builds the event in label coordinates: picture (64, 48) becomes
// (144, 108). The formula holds for the unzoomed 640x480 picture.
QMouseEvent mouseEvent(QEvent::Type type, QPoint picture, Qt::MouseButton button)
{
    const QPoint local(picture.x() + 80, picture.y() + 60);
    return QMouseEvent(type, local, local, eventLabel->mapToGlobal(local), button, button, Qt::NoModifier);
}

// Calls the handler directly instead of posting an event, so whatever the handler does within that
// call, questions included, is over when press() returns.
void press(VideoAnalyticsDetector& detector, QPoint picture, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event = mouseEvent(QEvent::MouseButtonPress, picture, button);
    detector.onVideoMousePress(&event);
}

// Sent without a button held, as lines are drawn by separate clicks and the pointer moves freely
// between them.
void move(VideoAnalyticsDetector& detector, QPoint picture)
{
    QMouseEvent event = mouseEvent(QEvent::MouseMove, picture, Qt::NoButton);
    detector.onVideoMouseMove(&event);
}

// Turns the wheel over (400, 300), which is picture point (320, 240), the middle. A delta of 120
// is one notch of an ordinary wheel, positive away from the user.
void wheel(VideoAnalyticsDetector& detector, int delta)
{
    const QPointF at(400, 300);
    QWheelEvent event(at, eventLabel->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    detector.onVideoMouseWheel(&event);
}

// The record a finished wizard reported, without the keys the base adds.
QJsonObject reported(const QSignalSpy& finished)
{
    if (finished.size() != 1)
        return QJsonObject{{"reports", finished.size()}};
    QJsonObject record = QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object();
    record.remove("CameraID");
    record.remove("Image.width");
    record.remove("Image.height");
    return record;
}

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Reads the label's pixmap and not the widget, so picture coordinates apply without the 80 and 60
// offset. The marks can be found this way because the wizard draws them into the pixmap.
QRgb pixel(const QLabel& label, QPoint picture)
{
    return label.pixmap(Qt::ReturnByValue).toImage().pixel(picture);
}

const QString drawLine = "C помощью нажатий левой кнопки мыши нарисуйте линию";
const QString drawSecond = "C помощью нажатий левой кнопки мыши нарисуйте вторую линию";
const QString minSize = "C помощью нажатий левой кнопки мыши укажите минимальный размер объекта";
const QString zoomPicture = "C помощью колеса мыши настройте размер изображения и нажмите левую кнопку мыши";
const QString outlineZone =
    "C помощью нажатий левой кнопки мыши выделите область. Чтобы сохранить область, нажмите правую кнопку мыши.";
const QString farHeight =
    "C помощью нажатий левой кнопки мыши укажите минимальную высоту объекта на дальней границе перспективы";
const QString anotherZone = "Добавить еще одну область контроля?";

// The using-declarations make inherited members public, so the tests can look at the wizard's
// state without changing the detector.
class CrossingProbe : public CrossingLineDetector
{
public:
    using CrossingLineDetector::detectionLine1;
    using CrossingLineDetector::detectionLine2;
    using CrossingLineDetector::minObjectRect;
};

class QueueProbe : public QueueDetector
{
public:
    using QueueDetector::bgFilePath;
    using QueueDetector::zoneClosed;
};

// Opens up the loaded fractions and the end-of-outlining flag, which the record alone does not
// show.
class ZoneProbe : public ZoneActivityDetector
{
public:
    using ZoneActivityDetector::relativeZones;
    using ZoneActivityDetector::zones;
    using ZoneActivityDetector::zonesDone;
};

} // namespace

class TestTrackingWizards : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so no row sees a record
    // stored by the one before it.
    void init()
    {
        Helper::useLocalAnalytics = false;
        for (const char* name : {"CrossingLineDetectorSettings", "QueueDetectionDetectorSettings",
                                 "ZoneActivityDetectorSettings"})
            testsettings::removeApp(name);
    }
    // Runs after a failed test as well, so a row that turned local analytics on cannot leave it
    // on.
    void cleanup() { Helper::useLocalAnalytics = false; }

    // ---------------------------------------------------------------- line crossing

    // Line 1, "Пропустить" (line 2 is the same), the two corners of the
    // smallest object: saved at once while local analytics is off.
    void crossingSkipSecondLine()
    {
        VideoLabel video;
        CrossingProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Пропустить", "Продолжить"});
        detector.startSettingsWizard(7, &video.label, QString());
        QVERIFY(detector.isSettingsWizardStarted());
        // 64 of 640 and 48 of 480 are both 10 percent, the A point of the expected record.
        press(detector, {64, 48});
        // The mark shows blue on the label.
        QCOMPARE(pixel(video.label, {64, 44}), qRgb(0, 0, 255));
        wheel(detector, 120); // before the rectangle: no zoom
        QCOMPARE(video.label.pixmap(Qt::ReturnByValue).size(), QSize(640, 480));
        press(detector, {320, 240});
        press(detector, {100, 100});
        // The corners are 32 by 48 pixels apart: 32 / 640 is 5 percent and 48 / 480 is 10 percent.
        press(detector, {132, 148});
        QCOMPARE(op.boxTexts, (QStringList{drawLine, drawSecond, minSize}));
        QCOMPARE(op.boxButtons,
                 (QStringList{"Продолжить,Отмена", "Продолжить,Пропустить,Отмена", "Продолжить,Отмена"}));
        QCOMPARE(op.unexpected, 0);
        QCOMPARE(reported(finished), parse(R"({
            "DetectionLine1.A.x": 10, "DetectionLine1.A.y": 10, "DetectionLine1.B.x": 50, "DetectionLine1.B.y": 50,
            "DetectionLine2.A.x": 10, "DetectionLine2.A.y": 10, "DetectionLine2.B.x": 50, "DetectionLine2.B.y": 50,
            "MinObjectSize.width": 5, "MinObjectSize.height": 10})"));
        QVERIFY(!detector.isSettingsWizardStarted());
        // Finished means forgotten: the points must not remain for a later run of the wizard.
        QVERIFY(!detector.detectionLine1.hasA && !detector.detectionLine2.hasB);
        // Local analytics off: nothing is stored.
        QVERIFY(testsettings::appArray("CrossingLineDetectorSettings").isEmpty());
    }

    // Both lines drawn; the rectangle from bottom right to top left; the
    // last column of the picture truncates to 99.
    void crossingTwoLines()
    {
        VideoLabel video;
        CrossingProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Продолжить", "Продолжить"});
        detector.startSettingsWizard(7, &video.label, QString());
        press(detector, {64, 48});
        move(detector, {320, 48});
        QCOMPARE(pixel(video.label, {200, 48}), qRgb(0, 0, 255)); // the rubber band
        press(detector, {320, 240});
        press(detector, {0, 0});
        // 639 / 640 is 99.8 percent and 479 / 480 is 99.8 percent, and both are stored as 99.
        press(detector, {639, 479});
        press(detector, {132, 148});
        move(detector, {200, 200});
        // The rectangle then reaches from (132, 148) to (200, 200), and x = 166 is halfway along
        // its lower edge.
        QCOMPARE(pixel(video.label, {166, 200}), qRgb(0, 0, 255)); // the rectangle's lower edge
        // This corner lies above and to the left of the first one. The size must still be 32 by 48
        // pixels and not negative.
        press(detector, {100, 100});
        QCOMPARE(op.boxTexts, (QStringList{drawLine, drawSecond, minSize}));
        QCOMPARE(reported(finished), parse(R"({
            "DetectionLine1.A.x": 10, "DetectionLine1.A.y": 10, "DetectionLine1.B.x": 50, "DetectionLine1.B.y": 50,
            "DetectionLine2.A.x": 0, "DetectionLine2.A.y": 0, "DetectionLine2.B.x": 99, "DetectionLine2.B.y": 99,
            "MinObjectSize.width": 5, "MinObjectSize.height": 10})"));
    }

    // With local analytics the operator may zoom the picture before saving;
    // the record is stored for the camera.
    void crossingZoomStep_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("clickToSave");
        QTest::newRow("continue, zoom, click") << "Продолжить" << true;
        QTest::newRow("skip") << "Пропустить" << false;
    }
    // Local analytics adds a fourth question after the size. "Продолжить" keeps the wizard open
    // for zooming until a click saves, while "Пропустить" saves without a further click.
    void crossingZoomStep()
    {
        QFETCH(QString, answer);
        QFETCH(bool, clickToSave);
        Helper::useLocalAnalytics = true;
        VideoLabel video;
        CrossingProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Пропустить", "Продолжить", answer});
        detector.startSettingsWizard(7, &video.label, QString());
        for (QPoint p : {QPoint(64, 48), QPoint(320, 240), QPoint(100, 100), QPoint(132, 148)})
            press(detector, p);
        QCOMPARE(op.boxTexts, (QStringList{drawLine, drawSecond, minSize, zoomPicture}));
        if (clickToSave) {
            QCOMPARE(finished.size(), 0);
            QVERIFY(detector.isSettingsWizardStarted());
            // Ten notches back. The test just asks for a changed size and leaves the zoom step
            // open.
            wheel(detector, -1200);
            QVERIFY(video.label.pixmap(Qt::ReturnByValue).size() != QSize(640, 480));
            press(detector, {320, 240}); // the middle of the label, on the smaller picture too
        }
        QCOMPARE(finished.size(), 1);
        // The object's height was measured before the zoom, so it stays 10 percent in both rows.
        QCOMPARE(reported(finished).value("MinObjectSize.height").toInt(), 10);
        const QJsonArray stored = testsettings::appArray("CrossingLineDetectorSettings");
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].toObject().value("CameraID").toInt(), 7);
        QCOMPARE(stored[0].toObject().value("DetectionLine1.B.x").toInt(), 50);
    }

    // Every question cancelled ends the wizard with an empty result, once.
    void crossingCancel_data()
    {
        // The clicks column says how many clicks lead to the question being cancelled: two for a
        // drawn line, two more for a second line or for the rectangle. The zoom question appears
        // under local analytics alone, so its row turns that on.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("local");
        QTest::newRow("first question") << QStringList{"Отмена"} << 0 << false;
        QTest::newRow("second line") << QStringList{"Продолжить", "Отмена"} << 2 << false;
        QTest::newRow("size after skip") << QStringList{"Продолжить", "Пропустить", "Отмена"} << 2 << false;
        QTest::newRow("size after line 2") << QStringList{"Продолжить", "Продолжить", "Отмена"} << 4 << false;
        QTest::newRow("zoom question") << QStringList{"Продолжить", "Пропустить", "Продолжить", "Отмена"} << 4 << true;
    }
    void crossingCancel()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, clicks);
        QFETCH(bool, local);
        Helper::useLocalAnalytics = local;
        VideoLabel video;
        CrossingProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op(answers);
        detector.startSettingsWizard(7, &video.label, QString());
        const QList<QPoint> points{{64, 48}, {320, 240}, {100, 100}, {132, 148}};
        for (int i = 0; i < clicks; ++i)
            press(detector, points[i]);
        QCOMPARE(op.unexpected, 0);
        // Together with the check above, this proves that the wizard asked exactly the questions
        // listed and stopped at the cancelled one.
        QCOMPARE(op.boxTexts.size(), answers.size());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toString(), QString(""));
        QVERIFY(!detector.isSettingsWizardStarted());
        QVERIFY(testsettings::appArray("CrossingLineDetectorSettings").isEmpty());
        // Clicks after the end reach nothing.
        press(detector, {5, 5});
        QCOMPARE(finished.size(), 1);
    }

    // Without a camera or a label the wizard does not start.
    void crossingNoCamera()
    {
        VideoLabel video;
        CrossingProbe detector;
        Operator op({});
        detector.startSettingsWizard(0, &video.label, R"({"DetectionLine1.A.x": 25})");
        QVERIFY(!detector.isSettingsWizardStarted());
        QCOMPARE(detector.getDetectionLines()[0][0], 0.25);
        QTest::qWait(50); // proves no message comes
        QCOMPARE(op.boxTexts, QStringList());
    }

    // ---------------------------------------------------------------- queue

    void queueWizard()
    {
        QTemporaryDir dir;
        // The name has a space and letters outside ASCII, and it must arrive in the record
        // unchanged.
        const QString background = dir.filePath("фон 1.png");
        QVERIFY(QPixmap(64, 48).save(background));
        VideoLabel video;
        QueueProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Продолжить", "file:" + background});
        detector.startSettingsWizard(7, &video.label, QString());
        QVERIFY(detector.isSettingsWizardStarted());
        press(detector, {0, 0});
        press(detector, {320, 0});
        wheel(detector, 120); // zone open: no zoom
        QCOMPARE(video.label.pixmap(Qt::ReturnByValue).size(), QSize(640, 480));
        press(detector, {320, 240});
        // Closes the zone without adding a corner: (600, 400) does not appear among the expected
        // points.
        press(detector, {600, 400}, Qt::RightButton);
        QVERIFY(detector.zoneClosed);
        // The edge from the last corner (320, 240) back to the first at (0, 0) passes through its
        // midpoint (160, 120).
        QCOMPARE(pixel(video.label, {160, 120}), qRgb(0, 0, 255)); // the closing edge
        // Heights are taken from the y distance alone, so the 2 pixels sideways do not count. The
        // far one is 60 of 480 pixels, 0.125 or 12.5 percent stored as 12; the near one is 100 of
        // 480, 20.8 percent stored as 20.
        press(detector, {10, 100});
        press(detector, {12, 160});
        press(detector, {300, 200});
        press(detector, {300, 300});
        // Waits with the event loop running, so the report need not have come by the time the last
        // press returns.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(op.boxTexts, (QStringList{outlineZone, farHeight}));
        QCOMPARE(op.unexpected, 0);
        QJsonObject expected = parse(R"({
            "Points": [{"x": 0, "y": 0}, {"x": 0.5, "y": 0}, {"x": 0.5, "y": 0.5}],
            "Points2": [[0, 0], [50, 0], [50, 50]],
            "FurthestHeight": 0.125, "FurthestHeight2": 12, "NearestHeight2": 20})");
        expected["BgFilePath"] = background;
        // Computed here because 100 / 480 has no exact decimal form to write in the JSON text.
        expected["NearestHeight"] = 100.0 / 480.0;
        QCOMPARE(reported(finished), expected);
        QVERIFY(detector.bgFilePath.isEmpty());
        QVERIFY(!detector.isSettingsWizardStarted());
    }

    void queueCancel_data()
    {
        QTest::addColumn<QStringList>("answers");
        // The stage tells how far the clicks go: 0 for none, 1 for a closed zone, 2 for both
        // heights as well, after which the file dialog opens.
        QTest::addColumn<int>("stage");
        QTest::newRow("first question") << QStringList{"Отмена"} << 0;
        QTest::newRow("height question") << QStringList{"Продолжить", "Отмена"} << 1;
        QTest::newRow("file dialog") << QStringList{"Продолжить", "Продолжить", "file:"} << 2;
    }
    void queueCancel()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, stage);
        VideoLabel video;
        QueueProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op(answers);
        // Starts from a record that already names a background file, so the last check shows that
        // cancelling drops a loaded path too.
        detector.startSettingsWizard(7, &video.label, R"({"BgFilePath": "/old.png"})");
        if (stage >= 1) {
            // One corner is enough here: the right click closes the zone and the height question
            // follows.
            press(detector, {10, 10});
            press(detector, {10, 10}, Qt::RightButton);
        }
        if (stage >= 2) {
            // Clicks at y = 20, 30, 40 and 50 make two heights of 10 pixels each.
            for (int i = 0; i < 4; ++i)
                press(detector, {20, 20 + 10 * i});
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished[0][0].toString(), QString(""));
        QCOMPARE(op.unexpected, 0);
        QVERIFY(!detector.isSettingsWizardStarted());
        QVERIFY(detector.bgFilePath.isEmpty());
    }

    // ---------------------------------------------------------------- zone activity

    void zoneWizard()
    {
        VideoLabel video;
        ZoneProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Нет", "dialog:95|30|Сохранить"});
        // Clicks while the dialog is open do not reach the wizard.
        op.whileDialogOpen = [&detector] { press(detector, {1, 1}); };
        detector.startSettingsWizard(7, &video.label, QString());
        press(detector, {64, 48});
        press(detector, {320, 48});
        move(detector, {320, 200});
        // The rubber band hangs from the last corner (320, 48) down to the pointer at (320, 200),
        // so y = 150 lies on it.
        QCOMPARE(pixel(video.label, {320, 150}), qRgb(0, 0, 255));
        // Turning the wheel must not zoom while a zone is being outlined, or later corners would
        // be measured on a picture of another size.
        wheel(detector, -600);
        QCOMPARE(video.label.pixmap(Qt::ReturnByValue).size(), QSize(640, 480));
        press(detector, {320, 240});
        press(detector, {5, 5}, Qt::RightButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(op.boxTexts, (QStringList{outlineZone, anotherZone}));
        QCOMPARE(op.boxButtons, (QStringList{"Продолжить,Отмена", "Да,Нет,Отмена"}));
        QCOMPARE(op.unexpected, 0);
        // The dialog asks for a sensitivity but the record keeps its complement: 95 is stored as
        // the threshold 100 - 95 = 5. Neither the right click at (5, 5) nor the click made during
        // the dialog has become a corner.
        QCOMPARE(reported(finished), parse(R"({"Zones": [{"Coordinates": [[10, 10], [50, 10], [50, 50]],
                                                        "Threshold": 5, "InactivityTimeout": 30}]})"));
        QVERIFY(!detector.isSettingsWizardStarted());
        QVERIFY(!detector.zonesDone);

        // The record read back: fractions, and the dialog's fields.
        ZoneProbe loaded;
        loaded.setSettingsAfterLoad(QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object());
        QCOMPARE(loaded.relativeZones, (std::vector<std::vector<std::vector<double>>>{{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.5}}}));
        const QList<QLineEdit*> edits = loaded.getAlarmThresholdDialog()->findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 2);
        for (QLineEdit* edit : edits)
            QCOMPARE(edit->text(), QString(edit->objectName() == "inactivity-timeout-edit" ? "30" : "95"));
    }

    // Two zones ("Да" between them), a right click without corners, and the
    // field values as stored.
    void zoneFields_data()
    {
        // The threshold is 100 minus the sensitivity, kept between 0 and 100: 150 gives 0 and not
        // -50, and -5 gives 100 and not 105. Text that is not a number counts as 0, which makes
        // the threshold 100 and the timeout 0.
        QTest::addColumn<QString>("sensitivity");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("storedTimeout");
        QTest::newRow("150") << "150" << "30" << 0 << 30;
        QTest::newRow("-5") << "-5" << "1" << 100 << 1;
        QTest::newRow("not numbers") << "много" << "x" << 100 << 0;
    }
    void zoneFields()
    {
        QFETCH(QString, sensitivity);
        QFETCH(QString, timeout);
        QFETCH(int, threshold);
        QFETCH(int, storedTimeout);
        Helper::useLocalAnalytics = true;
        VideoLabel video;
        ZoneProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op({"Продолжить", "Да", "Нет", QString("dialog:%1|%2|Сохранить").arg(sensitivity, timeout)});
        detector.startSettingsWizard(7, &video.label, QString());
        press(detector, {639, 0});
        press(detector, {0, 479});
        // The first right click closes the zone of two corners, and "Да" starts another. The
        // second closes that one before it has a corner, and it is stored with empty coordinates
        // instead of being dropped.
        press(detector, {0, 0}, Qt::RightButton);
        press(detector, {0, 0}, Qt::RightButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(op.unexpected, 0);
        // The dialog is answered once, at the end, and its two values go into both zones.
        const QJsonObject zone{{"Threshold", threshold}, {"InactivityTimeout", storedTimeout}};
        QJsonObject first = zone;
        first["Coordinates"] = QJsonArray{QJsonArray{99, 0}, QJsonArray{0, 99}};
        QJsonObject second = zone;
        second["Coordinates"] = QJsonArray();
        QCOMPARE(reported(finished), (QJsonObject{{"Zones", QJsonArray{first, second}}}));
        const QJsonArray stored = testsettings::appArray("ZoneActivityDetectorSettings");
        QCOMPARE(stored.size(), 1);
        // Both zones sit in the single record of the camera, not in a record each.
        QCOMPARE(stored[0].toObject().value("Zones").toArray().size(), 2);
    }

    void zoneCancel_data()
    {
        QTest::addColumn<QStringList>("answers");
        // Tells whether a zone is outlined first. The first row needs none, because its wizard
        // ends at the opening question.
        QTest::addColumn<bool>("zone");
        QTest::newRow("first question") << QStringList{"Отмена"} << false;
        QTest::newRow("another zone") << QStringList{"Продолжить", "Отмена"} << true;
        QTest::newRow("dialog cancelled") << QStringList{"Продолжить", "Нет", "dialog:95|30|Отмена"} << true;
        QTest::newRow("dialog closed") << QStringList{"Продолжить", "Нет", "dialog:95|30|close"} << true;
    }
    void zoneCancel()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, zone);
        // Local analytics is on so that the empty store checked at the end is the work of the
        // cancelling: with it off, a finished wizard would store nothing either.
        Helper::useLocalAnalytics = true;
        VideoLabel video;
        ZoneProbe detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        Operator op(answers);
        detector.startSettingsWizard(7, &video.label, QString());
        if (zone) {
            press(detector, {10, 10});
            // A zone of one corner is enough to reach the question about another zone.
            press(detector, {10, 10}, Qt::RightButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished[0][0].toString(), QString(""));
        QCOMPARE(op.unexpected, 0);
        QVERIFY(!detector.isSettingsWizardStarted());
        QVERIFY(!detector.zonesDone);
        QVERIFY(testsettings::appArray("ZoneActivityDetectorSettings").isEmpty());
    }

    // A record without zones leaves the fields as they were.
    void zoneLoadWithoutZones()
    {
        ZoneProbe detector;
        detector.setSettingsAfterLoad(parse(R"({"Zones": [{"Coordinates": [[1, 2]], "InactivityTimeout": 12}]})"));
        detector.setSettingsAfterLoad(parse("{}"));
        QVERIFY(detector.relativeZones.empty());
        for (QLineEdit* edit : detector.getAlarmThresholdDialog()->findChildren<QLineEdit*>())
            QCOMPARE(edit->text(), QString(edit->objectName() == "inactivity-timeout-edit" ? "12" : "100"));
    }
};

VANTREL_TEST_MAIN(TestTrackingWizards)
#include "tst_trackingwizards.moc"
