// What every settings wizard works with: clicks mapped onto the picture shown
// in the video label, wheel zoom within the label and the 200-pixel floor,
// the picture as an OpenCV matrix and back, and the question box.

#include "testenv.h"

#include "wizarddetector.h"

#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <opencv2/imgproc.hpp>

using Buttons = QMap<int, QString>;

namespace {

// Test double that records what the base class passes to its hooks and opens up the base's own
// state. The base's mouse and wheel handlers are called directly by the tests, and the lists below
// then show which points and settings got through.
class Wizard : public WizardDetector
{
public:
    int getDetectorType() override { return 4; }
    void handleVideoMousePress(QMouseEvent*, int x, int y) override { presses << QPoint(x, y); }
    void handleVideoMouseMove(QMouseEvent*, int x, int y) override { moves << QPoint(x, y); }
    // The picture arrives by reference, so the mark is drawn into the very matrix that ends up on
    // the label. Returning false makes the base leave both the zoom and the label as they were.
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat& picture) override
    {
        if (mark)
            cv::rectangle(picture, cv::Rect(0, 0, 10, 10), cv::Scalar(255, 0, 0, 255), cv::FILLED);
        return allowZoom;
    }
    void setSettingsAfterLoad(QJsonObject settings) override { applied << settings; }

    // Starts the wizard as a detector that takes mouse input does.
    void begin(int camera, QLabel* label, const QString& settings = QString())
    {
        startSettingsWizard(camera, label, settings);
        // Set whatever the base made of the arguments, so callers must pass a non-zero camera and
        // a label that holds a picture to get a usable wizard.
        wizardStarted = true;
    }
    // Call it after begin(), because a successful start puts the zoom back to 1.0.
    void setZoom(double value) { zoom = value; }
    double getZoom() const { return zoom; }
    // The picture frozen at the start, not the scaled one the label shows after a wheel turn.
    QPixmap picture() const { return wizardPixmap; }
    QLabel* label() const { return videoLabel; }
    int camera() const { return cameraId; }
    QPoint xy(QMouseEvent* event)
    {
        // Starting from 0, 0 means that a (-1, -1) for a point outside the picture can only come
        // from getMouseEventXY.
        int x = 0, y = 0;
        getMouseEventXY(event, x, y);
        return {x, y};
    }
    // Returns the map key of the clicked button, or -1 when the box is cancelled or closed. It
    // blocks until the box is answered, so answerWith() has to be called first.
    int ask(const QString& text, QMap<int, QString>* buttons) { return showMessageBox(text, buttons); }
    cv::Mat mat() { return getVideoMat(); }
    void show(cv::Mat picture) { setVideoMat(picture); }

    QList<QPoint> presses;
    QList<QPoint> moves;
    QList<QJsonObject> applied;
    bool allowZoom = true;
    bool mark = false;
};

// A label of `labelSize` showing a picture of `pictureSize`, on screen.
struct Stage {
    QLabel label;
    Stage(QSize labelSize, QSize pictureSize, QColor colour = Qt::darkGreen)
    {
        // Centring fixes where the picture begins: a 640x480 picture in an 800x600 label starts at
        // ((800 - 640) / 2, (600 - 480) / 2) = (80, 60). QLabel by itself would align the pixmap
        // to the left.
        label.setAlignment(Qt::AlignCenter);
        label.setFixedSize(labelSize);
        QPixmap pixmap(pictureSize);
        pixmap.fill(colour);
        label.setPixmap(pixmap);
        label.show();
    }
    // A press at `pos` of the label, with the screen position a real one has.
    QMouseEvent press(QPoint pos, QEvent::Type type = QEvent::MouseButtonPress)
    {
        return QMouseEvent(type, pos, pos, label.mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    }
    QWheelEvent wheel(int delta)
    {
        const QPointF at(10, 10);
        // Only the angle delta is filled in, and the pixel delta stays null. Qt counts angles in
        // eighths of a degree, so 120 is one notch of a common wheel, positive when turned away
        // from the user.
        return QWheelEvent(at, label.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    }
    QSize shown() const { return label.pixmap(Qt::ReturnByValue).size(); }
};

// Clicks the button labelled `text` of the next question box shown;
// records the button texts in order.
void answerWith(const QString& text, QStringList* seen, QString* title)
{
    // The question box runs its own event loop, so the caller can't click anything while it is up.
    // The timer fires inside that loop and polls until a visible box appears. `seen` and `title`
    // must therefore outlive the box.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, text, seen, title] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
            // findChildren gives no on-screen order, so the buttons are sorted by x to record them
            // from left to right as the operator sees them.
            std::sort(buttons.begin(), buttons.end(),
                      [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            for (QPushButton* b : buttons)
                *seen << b->text();
            *title = box->windowTitle();
            // Deferred, since this code runs inside the timer's own signal: deleting the timer at
            // once would destroy the lambda and its captures while they are in use.
            timer->deleteLater();
            for (QPushButton* b : buttons) {
                if (b->text() == text) {
                    b->click();
                    return;
                }
            }
            // Reached when no button carries the text. The "closed" row passes an empty text to
            // get here and dismiss the box without a choice.
            box->close();
            return;
        }
    });
    timer->start();
}

} // namespace

// Each slot builds its own wizard, and a slot with a _data partner does so for each row, so zoom,
// marks and recorded points don't carry over between cases.
class TestWizardSupport : public QObject
{
    Q_OBJECT
private slots:
    void clickMapping_data()
    {
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QPoint>("click");
        QTest::addColumn<QPoint>("expected");
        const QSize label(800, 600), picture(640, 480);
        QTest::newRow("top left of the picture") << label << picture << QPoint(80, 60) << QPoint(0, 0);
        // With margins of 80 and 60 the click gives 718 - 80 = 638 and 538 - 60 = 478. One pixel
        // further would be 639 or 479, which the next two rows expect to count as outside.
        QTest::newRow("last column and row in") << label << picture << QPoint(718, 538) << QPoint(638, 478);
        QTest::newRow("right edge is out") << label << picture << QPoint(719, 300) << QPoint(-1, -1);
        QTest::newRow("bottom edge is out") << label << picture << QPoint(300, 539) << QPoint(-1, -1);
        QTest::newRow("left margin") << label << picture << QPoint(79, 300) << QPoint(-1, -1);
        QTest::newRow("top margin") << label << picture << QPoint(300, 59) << QPoint(-1, -1);
        QTest::newRow("picture fills the label") << QSize(400, 300) << QSize(400, 300) << QPoint(0, 0)
                                                 << QPoint(0, 0);
        // The spare pixel gives a margin of 0.5, taken as 0, so the click comes back unchanged.
        QTest::newRow("odd margins round toward zero") << QSize(401, 301) << QSize(400, 300) << QPoint(5, 7)
                                                       << QPoint(5, 7);
    }
    void clickMapping()
    {
        QFETCH(QSize, labelSize);
        QFETCH(QSize, pictureSize);
        QFETCH(QPoint, click);
        QFETCH(QPoint, expected);
        // Declared before the wizard so that it is destroyed after it: the wizard keeps a pointer
        // to this label.
        Stage stage(labelSize, pictureSize);
        Wizard wizard;
        wizard.begin(3, &stage.label);
        QMouseEvent event = stage.press(click);
        QCOMPARE(wizard.xy(&event), expected);

        // Presses and moves reach the wizard's steps only inside the picture.
        wizard.onVideoMousePress(&event);
        QMouseEvent move = stage.press(click, QEvent::MouseMove);
        wizard.onVideoMouseMove(&move);
        // A negative x stands for a click outside the picture, where neither list may receive
        // anything.
        const QList<QPoint> reached = expected.x() < 0 ? QList<QPoint>() : QList<QPoint>{expected};
        QCOMPARE(wizard.presses, reached);
        QCOMPARE(wizard.moves, reached);
    }

    void startAndStop()
    {
        Stage stage(QSize(400, 300), QSize(320, 240));
        Wizard wizard;
        // The base part alone never starts mouse input.
        wizard.startSettingsWizard(5, &stage.label, R"({"Lines":[1]})");
        QVERIFY(!wizard.isSettingsWizardStarted());
        QCOMPARE(wizard.label(), &stage.label);
        QCOMPARE(wizard.camera(), 5);
        QCOMPARE(wizard.picture().size(), QSize(320, 240));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(wizard.applied, (QList<QJsonObject>{QJsonObject{{"Lines", QJsonArray{1}}}}));
        // The margins are 40 and 30, so this point lies inside the picture at (60, 70). An empty
        // list of presses is then due to the wizard not being started, not to a miss.
        QMouseEvent event = stage.press(QPoint(100, 100));
        wizard.onVideoMousePress(&event);
        QVERIFY(wizard.presses.isEmpty());

        // Without a camera, a label or a picture the earlier ones stay; the
        // settings text still applies, text that is no object does not.
        QLabel empty;
        Stage other(QSize(200, 200), QSize(100, 100));
        // A value other than the starting 1.0, so that a refused start that still reset the zoom
        // would show up below.
        wizard.setZoom(1.5);
        // Each of the three calls lacks one thing: the camera, the label, then the picture. The
        // other stage differs in picture size, so a wrongly taken picture would be noticed too.
        wizard.startSettingsWizard(0, &other.label, R"({"a":1})");
        wizard.startSettingsWizard(6, nullptr, "[1,2]");
        wizard.startSettingsWizard(6, &empty, "not json");
        QCOMPARE(wizard.label(), &stage.label);
        QCOMPARE(wizard.camera(), 5);
        QCOMPARE(wizard.picture().size(), QSize(320, 240));
        QCOMPARE(wizard.getZoom(), 1.5);
        // The two are {"Lines":[1]} and {"a":1}; the array and the broken text added nothing.
        QCOMPARE(wizard.applied.size(), 2);

        wizard.begin(5, &stage.label);
        QVERIFY(wizard.isSettingsWizardStarted());
        QCOMPARE(wizard.getZoom(), 1.0);
        wizard.stopSettingsWizard();
        QVERIFY(!wizard.isSettingsWizardStarted());
        wizard.onVideoMousePress(&event);
        QVERIFY(wizard.presses.isEmpty());
    }

    void wheelZoom_data()
    {
        QTest::addColumn<double>("zoomBefore");
        QTest::addColumn<int>("delta");
        QTest::addColumn<double>("zoomAfter");
        QTest::addColumn<QSize>("labelSize");
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("shown");
        // Each whole notch changes the zoom by 0.01. Here 640 * 1.01 = 646.4 becomes 646, and the
        // height follows the picture's proportions down to 484.
        QTest::newRow("one notch in") << 1.0 << 120 << 1.01 << QSize(1000, 1000) << QSize(640, 480)
                                      << QSize(646, 484);
        QTest::newRow("half a notch does nothing") << 1.0 << 60 << 1.0 << QSize(1000, 1000) << QSize(640, 480)
                                                   << QSize(640, 480);
        QTest::newRow("two notches out") << 1.0 << -240 << 0.98 << QSize(1000, 1000) << QSize(640, 480)
                                         << QSize(627, 470);
        // A delta of 0 leaves the zoom alone but still redraws. The width is cut to 400, and the
        // height becomes 360 * 400 / 640 = 225.
        QTest::newRow("bounded by the label's width") << 1.0 << 0 << 1.0 << QSize(400, 300) << QSize(640, 360)
                                                      << QSize(400, 225);
        // A zoom of 0.1 would give 64x36. The height is raised to 200 and the width follows as 640
        // * 200 / 360 = 355.6, cut to 355. The stored zoom stays 0.1.
        QTest::newRow("200-pixel floors") << 0.1 << 0 << 0.1 << QSize(400, 300) << QSize(640, 360)
                                          << QSize(355, 200);
        // The height limit of 250 decides, giving a width of 640 * 250 / 480 = 333.
        QTest::newRow("a low label wins over a wide one") << 1.0 << 0 << 1.0 << QSize(2000, 250)
                                                          << QSize(640, 480) << QSize(333, 250);
    }
    void wheelZoom()
    {
        QFETCH(double, zoomBefore);
        QFETCH(int, delta);
        QFETCH(double, zoomAfter);
        QFETCH(QSize, labelSize);
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, shown);
        Stage stage(labelSize, pictureSize);
        Wizard wizard;
        wizard.begin(1, &stage.label);
        wizard.setZoom(zoomBefore);
        QWheelEvent wheel = stage.wheel(delta);
        wizard.onVideoMouseWheel(&wheel);
        // Steps of 0.01 have no exact binary form, so the zoom is compared with a tolerance.
        QVERIFY(qAbs(wizard.getZoom() - zoomAfter) < 1e-9);
        QCOMPARE(stage.shown(), shown);
        // The frozen picture stays as it was taken.
        QCOMPARE(wizard.picture().size(), pictureSize);
    }

    void wheelRefusedOrIdle()
    {
        // The picture is larger than the label on purpose: any redraw would shrink it to 400x225,
        // so an unchanged 640x360 proves that the label wasn't touched.
        Stage stage(QSize(400, 300), QSize(640, 360));
        Wizard wizard;
        QWheelEvent wheel = stage.wheel(120);
        wizard.begin(1, &stage.label);
        wizard.allowZoom = false;
        wizard.onVideoMouseWheel(&wheel);
        QCOMPARE(wizard.getZoom(), 1.0);
        QCOMPARE(stage.shown(), QSize(640, 360));
        wizard.allowZoom = true;
        wizard.stopSettingsWizard();
        wizard.onVideoMouseWheel(&wheel);
        QCOMPARE(stage.shown(), QSize(640, 360));
    }

    // Marks drawn on the matrix in blue-green-red order come out swapped,
    // while the camera picture keeps its colours.
    void matrixRoundTrip()
    {
        Stage stage(QSize(200, 200), QSize(64, 48), QColor(200, 40, 10));
        Wizard wizard;
        wizard.begin(1, &stage.label);
        cv::Mat mat = wizard.mat();
        QCOMPARE(mat.type(), CV_8UC4);
        QCOMPARE(mat.cols, 64);
        QCOMPARE(mat.rows, 48);
        // at() takes row then column, while pixelColor() below takes x then y, so (20, 30) here
        // and (30, 20) there are the same pixel. The channels come as blue, green, red: 10, 40,
        // 200 for the colour (200, 40, 10).
        const cv::Vec4b pixel = mat.at<cv::Vec4b>(20, 30);
        QCOMPARE(int(pixel[0]), 10);
        QCOMPARE(int(pixel[1]), 40);
        QCOMPARE(int(pixel[2]), 200);
        cv::rectangle(mat, cv::Rect(0, 0, 5, 5), cv::Scalar(255, 0, 0, 255), cv::FILLED);
        wizard.show(mat);
        const QImage shown = stage.label.pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(shown.size(), QSize(64, 48));
        // Blue comes first in the matrix, so the scalar (255, 0, 0) shows as blue.
        QCOMPARE(shown.pixelColor(2, 2), QColor(0, 0, 255));
        QCOMPARE(shown.pixelColor(30, 20), QColor(200, 40, 10));

        // The wheel shows the marks the wizard draws on the resized picture.
        wizard.mark = true;
        QWheelEvent wheel = stage.wheel(0);
        wizard.onVideoMouseWheel(&wheel);
        const QImage zoomed = stage.label.pixmap(Qt::ReturnByValue).toImage();
        // The 48-pixel height has been raised to the 200-pixel floor, which shows that the mark
        // was checked on a resized picture.
        QCOMPARE(zoomed.height(), 200);
        QCOMPARE(zoomed.pixelColor(1, 1), QColor(0, 0, 255));
    }

    void questions_data()
    {
        QTest::addColumn<Buttons>("buttons");
        QTest::addColumn<QString>("click");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("result");
        // Listed out of order on purpose: QMap iterates by ascending key, so A is expected before
        // B.
        const Buttons two{{2, "B"}, {1, "A"}};
        QTest::newRow("ascending ids") << two << "B" << QStringList{"A", "B", "Отмена"} << 2;
        QTest::newRow("first") << two << "A" << QStringList{"A", "B", "Отмена"} << 1;
        QTest::newRow("cancel") << two << "Отмена" << QStringList{"A", "B", "Отмена"} << -1;
        QTest::newRow("closed") << two << "" << QStringList{"A", "B", "Отмена"} << -1;
        QTest::newRow("no buttons") << Buttons() << "Отмена" << QStringList{"Отмена"} << -1;
        // Names from the settings (zones) are shown as they are: an "&" is
        // doubled on the button, so it is drawn and makes no shortcut.
        QTest::newRow("ampersands in names")
            << Buttons{{1, "Касса & выход"}, {2, "&A&&"}} << "&&A&&&&"
            << QStringList{"Касса && выход", "&&A&&&&", "Отмена"} << 2;
    }
    void questions()
    {
        // The alias is needed because the comma in QMap<int, QString> would split the macro's
        // arguments.
        QFETCH(Buttons, buttons);
        QFETCH(QString, click);
        QFETCH(QStringList, order);
        QFETCH(int, result);
        Wizard wizard;
        QStringList seen;
        QString title;
        // Must come before ask(), which doesn't return until the box is gone.
        answerWith(click, &seen, &title);
        QCOMPARE(wizard.ask("Сохранить?", &buttons), result);
        QCOMPARE(seen, order);
        QCOMPARE(title, QString("Детектор саботажа"));
        for (const QString& text : seen)
            QVERIFY2(QKeySequence::mnemonic(text).isEmpty(), qPrintable(text));
    }
};

VANTREL_TEST_MAIN(TestWizardSupport)
#include "tst_wizardsupport.moc"
