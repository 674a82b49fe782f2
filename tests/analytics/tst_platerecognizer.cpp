// Number plates: green boxes around the plates of the latest plate event,
// the column of number cards, and the search-area wizard.

#include "testenv.h"

#include "platerecognizer.h"

#include "analyticsdetectors.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QValidator>

#include "buttons.h"
#include "detectorframes.h"
#include "modalwindows.h"

using namespace detectorframes;

namespace {
// plateBoxes allows no differing pixel, so this has to equal the detector's box colour exactly,
// not just look green.
const cv::Scalar green(0, 200, 0);

// Wraps the plates as one event in the shape setEvent is given: an object whose
// PlateDetectionEvents array holds them.
QJsonObject plates(const QJsonArray& items)
{
    return QJsonObject{{"PlateDetectionEvents", items}};
}

// The box is x, y, width and height in percent of the picture, not pixels. The default serves
// tests that look at the cards and not at the boxes.
QJsonObject plate(const QString& number, const QJsonArray& box = {10, 10, 20, 10})
{
    return QJsonObject{{"Plate", box}, {"Number", number}};
}

// A detector with a panel inside a player of a given height. Members are destroyed in reverse
// order, so player has to stay declared before detector: the panel belongs to the player and the
// detector must go first.
struct Panel {
    QWidget player;
    PlateRecognizer detector;
    explicit Panel(int height = 400)
    {
        player.resize(800, height);
        detector.setDrawSettings(&player);
    }
    // Plays one full round for an event: it is handed over, drawn on a frame, and then taken into
    // the panel by updateFrame. Tests that need several events before one panel update call the
    // detector directly instead.
    void show(const QJsonObject& event)
    {
        detector.setEvent(event);
        cv::Mat frame = blackFrame(320, 240);
        detector.drawEvent(&frame, 0, 320, 240, 0);
        detector.updateFrame();
    }
    // Reads the cards from top to bottom, which is newest first. The "number" property holds the
    // number as it came in the event, while the label shows it spaced out by displayNumber. Layout
    // items without a widget are skipped.
    QStringList numbers()
    {
        QStringList out;
        QLayout* layout = detector.getVaFrame()->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* card = layout->itemAt(i)->widget())
                out << card->property("number").toString();
        return out;
    }
};

} // namespace

class TestPlateRecognizer : public QObject
{
    Q_OBJECT
private slots:
    void plateBoxes_data()
    {
        QTest::addColumn<QJsonArray>("items");
        QTest::addColumn<QList<QRect>>("boxes");
        // Percent to pixels: 50% of 1280 is 640 and 50% of 720 is 360; adding 10% of the width
        // (128) and 5% of the height (36) gives the far corner 768, 396.
        QTest::newRow("[50,50,10,5] on 1280x720") << QJsonArray{plate("A1", {50, 50, 10, 5})}
                                                 << QList<QRect>{corners(640, 360, 768, 396)};
        QTest::newRow("two plates") << QJsonArray{plate("A1", {0, 0, 10, 10}), plate("B2", {80, 80, 10, 10})}
                                    << QList<QRect>{corners(0, 0, 128, 72), corners(1024, 576, 1152, 648)};
        QTest::newRow("an empty number still boxed") << QJsonArray{plate("", {50, 50, 10, 5})}
                                                     << QList<QRect>{corners(640, 360, 768, 396)};
        // A missing Number drops the box, unlike the empty one in the row above.
        QTest::newRow("no number, no box") << QJsonArray{QJsonObject{{"Plate", QJsonArray{50, 50, 10, 5}}}}
                                           << QList<QRect>{};
        QTest::newRow("three values") << QJsonArray{plate("A1", {50, 50, 10})} << QList<QRect>{};
    }
    void plateBoxes()
    {
        QFETCH(QJsonArray, items);
        QFETCH(QList<QRect>, boxes);
        QWidget player; // outlives the detector's panel
        player.resize(400, 400);
        PlateRecognizer detector;
        detector.setEvent(plates(items));
        const cv::Mat expected = boxesFrame(1280, 720, boxes, green);
        // The boxes stay on every frame until the panel has been updated.
        for (int i = 0; i < 3; ++i) {
            cv::Mat frame = blackFrame(1280, 720);
            // The size passed here, 1920x1080, differs on purpose from the 1280x720 frame: the
            // expected boxes are scaled to the frame itself. The result is 42 even in the rows
            // that draw no box.
            QCOMPARE(detector.drawEvent(&frame, 12, 1920, 1080, 0), 42);
            QCOMPARE(differingPixels(frame, expected), 0);
        }
        // The detector had no panel until now. Once it has one and updateFrame has run, the event
        // counts as shown, so the next draw returns 0 and leaves the frame untouched.
        detector.setDrawSettings(&player);
        detector.updateFrame();
        cv::Mat frame = blackFrame(1280, 720);
        QCOMPARE(detector.drawEvent(&frame, 12, 1920, 1080, 0), 0);
        QVERIFY(isBlack(frame));
    }

    // The number is cut by position into one character, three, two and the rest, whatever the
    // characters are. The three separating spaces stay even when groups are empty, so "A12" ends
    // in two spaces and "X" in three.
    void displayNumber_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("shown");
        QTest::newRow("A123BC77") << "A123BC77" << "A 123 BC 77";
        QTest::newRow("A12") << "A12" << "A 12  ";
        QTest::newRow("Cyrillic") << "А123ВС777" << "А 123 ВС 777";
        QTest::newRow("one letter") << "X" << "X   ";
        // Placeholders in the number must come through as plain text: cut by position, "%1%2%3%4"
        // is "%", "1%2", "%3" and "%4". Filling a pattern with one arg() call after another would
        // replace the markers that came from the number.
        QTest::newRow("with %1 inside") << "%1%2%3%4" << "% 1%2 %3 %4";
    }
    void displayNumber()
    {
        QFETCH(QString, number);
        QFETCH(QString, shown);
        QCOMPARE(PlateRecognizer::displayNumber(number), shown);
    }

    void numberCard()
    {
        Panel panel;
        QWidget* frame = panel.detector.getVaFrame();
        QVERIFY(frame->isVisibleTo(&panel.player));
        QCOMPARE(frame->width(), 150);
        panel.show(plates({plate("А123ВС77")}));
        QCOMPARE(frame->size(), QSize(150, 400));
        auto* card = frame->findChild<QWidget*>("item-widget");
        QVERIFY(card);
        QCOMPARE(card->size(), QSize(130, 40));
        auto* label = card->findChild<QLabel*>("number-label");
        QCOMPARE(label->text(), QString("А 123 ВС 77"));
        // Plain text keeps QLabel from reading a recognized number as rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->size(), QSize(130, 40));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }

    // Only the newest card is compared; "" makes none; the event is shown once.
    void cardSequences_data()
    {
        QTest::addColumn<QList<QJsonArray>>("events");
        QTest::addColumn<QStringList>("numbers"); // newest first
        QTest::newRow("same number twice") << QList<QJsonArray>{{plate("A1")}, {plate("A1")}} << QStringList{"A1"};
        QTest::newRow("A, B, A") << QList<QJsonArray>{{plate("A1")}, {plate("B2")}, {plate("A1")}}
                                 << QStringList{"A1", "B2", "A1"};
        // Items are added in order, each on top of the one before: the second A1 equals the newest
        // card and is dropped, then B2 goes above it.
        QTest::newRow("twice in one event") << QList<QJsonArray>{{plate("A1"), plate("A1"), plate("B2")}}
                                            << QStringList{"B2", "A1"};
        QTest::newRow("case matters") << QList<QJsonArray>{{plate("a1")}, {plate("A1")}} << QStringList{"A1", "a1"};
        QTest::newRow("empty number") << QList<QJsonArray>{{plate("")}} << QStringList{};
        // A number of the wrong JSON type is treated like an empty one and makes no card.
        QTest::newRow("number not a string") << QList<QJsonArray>{{QJsonObject{{"Number", 5}}}} << QStringList{};
    }
    void cardSequences()
    {
        QFETCH(QList<QJsonArray>, events);
        QFETCH(QStringList, numbers);
        Panel panel;
        for (const QJsonArray& items : events)
            panel.show(plates(items));
        // A frame without a new event adds nothing.
        panel.detector.updateFrame();
        QCOMPARE(panel.numbers(), numbers);
    }

    // Plate events drawn on several frames before the panel is updated all
    // make their cards; the boxes are those of the latest.
    void panelLaggingBehind()
    {
        Panel panel;
        // All four events are handed over before anything is drawn or updated. The second B2
        // follows a B2 and makes no card, so three are left.
        for (const char* number : {"A1", "B2", "B2", "C3"})
            panel.detector.setEvent(plates({plate(number)}));
        cv::Mat frame = blackFrame(320, 240);
        for (int i = 0; i < 4; ++i)
            panel.detector.drawEvent(&frame, 0, 320, 240, 0);
        panel.detector.updateFrame();
        QCOMPARE(panel.numbers(), (QStringList{"C3", "B2", "A1"}));
        // The events were used up by the update before, so a repeated one must not add their cards
        // again.
        panel.detector.updateFrame();
        QCOMPARE(panel.numbers().size(), 3);
    }

    // 400 pixels keep 8 cards; the ninth drops the oldest.
    void cardsTrimmed()
    {
        Panel panel(400);
        for (int i = 1; i <= 9; ++i)
            panel.show(plates({plate(QString("N%1").arg(i))}));
        QCOMPARE(panel.numbers(), (QStringList{"N9", "N8", "N7", "N6", "N5", "N4", "N3", "N2"}));
    }

    // The factory builds these detectors by their keys once they are known.
    void registeredTypes_data()
    {
        QTest::addColumn<int>("type");
        for (int type = 7; type <= 13; ++type)
            QTest::newRow(qPrintable(VideoAnalyticsDetector::getDetectorKey(type))) << type;
    }
    void registeredTypes()
    {
        QFETCH(int, type);
        // Runs again for each row, so registering has to bear being repeated in one process.
        registerAnalyticsDetectors();
        std::unique_ptr<VideoAnalyticsDetector> detector(
            VideoAnalyticsDetector::createDetector(VideoAnalyticsDetector::getDetectorKey(type)));
        QVERIFY(detector);
        QCOMPARE(detector->getDetectorType(), type);
    }

    void slowVariant()
    {
        PlateRecognizerSlow slow;
        QCOMPARE(slow.getDetectorType(), 11);
        QCOMPARE(slow.getMaxFreq(), 6);
        // 0 stands for no upper limit: in the wizard test below this detector takes 25, while the
        // slow one refuses 9.
        QCOMPARE(PlateRecognizer().getMaxFreq(), 0);
    }

    // The search area by two clicks, then the frequency dialog.
    void searchAreaWizard_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shownFirst");
        QTest::addColumn<int>("freq");
        QTest::newRow("every frame") << false << "25" << "0" << 25;
        QTest::newRow("slow: at most 6") << true << "4" << "6" << 4;
        // The edit refuses the 9 as it is typed, so the selected 6 is not replaced and 6 is what
        // gets saved.
        QTest::newRow("slow: 9 refused") << true << "9" << "6" << 6;
    }
    void searchAreaWizard()
    {
        QFETCH(bool, slow);
        QFETCH(QString, typed);
        QFETCH(QString, shownFirst);
        QFETCH(int, freq);
        QLabel label;
        QPixmap still(400, 200);
        still.fill(Qt::gray);
        label.setPixmap(still);
        std::unique_ptr<PlateRecognizer> detector(slow ? new PlateRecognizerSlow : new PlateRecognizer);
        QSignalSpy finished(detector.get(), &VideoAnalyticsDetector::settingsWizardFinished);
        // The prompt is modal and holds up startSettingsWizard, so its answer has to be arranged
        // before the call. The same goes for the dialog that the second click opens.
        whenModal([](QWidget* box) { clickButtonWithText(box, "Продолжить"); });
        // Freq is given here without an area, and the dialog is expected to open with the
        // detector's own maximum, 0 or 6, not with 3.
        detector->startSettingsWizard(7, &label, R"({"Freq": 3})");
        QVERIFY(detector->isSettingsWizardStarted());

        // The first click is the lower right corner and the last one the upper left, so the area
        // has to be put in order before it is saved.
        detector->handleVideoMousePress(nullptr, 300, 150);
        detector->handleVideoMouseMove(nullptr, 200, 120);
        // While the mouse is at (200, 120) the preview reaches from there to (300, 150), so this
        // pixel lies on its top edge.
        QCOMPARE(QColor(label.pixmap(Qt::ReturnByValue).toImage().pixel(250, 120)), QColor(0, 0, 255));
        QString first;
        whenModal([&](QWidget* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("max-freq-edit");
            first = edit->text();
            edit->selectAll();
            QTest::keyClicks(edit, typed);
            clickButtonWithText(dialog, "Сохранить");
        });
        detector->handleVideoMousePress(nullptr, 100, 50);
        QCOMPARE(first, shownFirst);
        QCOMPARE(finished.size(), 1);
        const QJsonObject saved = QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object();
        // The corners (100, 50) and (300, 150) on the 400x200 still give x 100/400 = 25, y 50/200
        // = 25, width 200/400 = 50 and height 100/200 = 50, in percent.
        QCOMPARE(saved, (QJsonObject{{"ROI.x", 25}, {"ROI.y", 25}, {"ROI.width", 50}, {"ROI.height", 50},
                                     {"Freq", freq}, {"Image.width", 400}, {"Image.height", 200}}));
        const QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(QColor(shown.pixel(200, 50)), QColor(0, 0, 255));
        // This was the corner of the preview and is now inside the final area. Grey proves that
        // each drawing starts from the clean still and not on top of the last preview.
        QCOMPARE(QColor(shown.pixel(200, 120)), QColor(Qt::gray));
        QVERIFY(!detector->isSettingsWizardStarted());
    }

    void searchAreaWizardCancelled_data()
    {
        QTest::addColumn<bool>("atPrompt");
        QTest::newRow("at the prompt") << true;
        QTest::newRow("in the dialog") << false;
    }
    // Cancelling at either stage ends the wizard in the same way: one finished signal with an
    // empty text in place of settings.
    void searchAreaWizardCancelled()
    {
        QFETCH(bool, atPrompt);
        QLabel label;
        label.setPixmap(QPixmap(400, 200));
        PlateRecognizer detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        whenModal([&](QWidget* box) { clickButtonWithText(box, atPrompt ? "Отмена" : "Продолжить"); });
        detector.startSettingsWizard(7, &label, QString());
        if (!atPrompt) {
            detector.handleVideoMousePress(nullptr, 10, 10);
            whenModal([](QWidget* dialog) { clickButtonWithText(dialog, "Отмена"); });
            detector.handleVideoMousePress(nullptr, 20, 20);
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toString(), QString());
        QVERIFY(!detector.isSettingsWizardStarted());
        // The dialog is gone: nothing more to save the frequency from.
        QTRY_VERIFY(!detector.getSettingsForSave().contains("Freq"));
    }

    // A stored area is drawn green on the still; its frequency fills the edit.
    void storedArea()
    {
        QLabel label;
        QPixmap still(400, 200);
        still.fill(Qt::gray);
        label.setPixmap(still);
        PlateRecognizer detector;
        whenModal([&](QWidget* box) { clickButtonWithText(box, "Отмена"); });
        // On the 400x200 still the area starts at x 40, y 40 and is 200x100, so its sides are at x
        // 40 and 240 and (100, 100) is inside. Cancelling the prompt leaves the drawing on the
        // label.
        detector.startSettingsWizard(
            7, &label, R"({"ROI.x": 10, "ROI.y": 20, "ROI.width": 50, "ROI.height": 50, "Freq": 5})");
        const QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(QColor(shown.pixel(40, 100)), QColor(0, 255, 0));
        QCOMPARE(QColor(shown.pixel(240, 100)), QColor(0, 255, 0));
        QCOMPARE(QColor(shown.pixel(100, 100)), QColor(Qt::gray));
        PlateRecognizer other;
        // Loaded settings reach the edit without a wizard, and saving reads them back from there.
        other.setSettingsAfterLoad(QJsonObject{{"Freq", 5}});
        QCOMPARE(other.getSettingsForSave().value("Freq").toInt(), 5);
    }

    void dialogGoesWithTheDetector()
    {
        QPointer<QWidget> dialog;
        {
            PlateRecognizer detector;
            // The dialog exists as a hidden or shown top-level window as soon as the detector is
            // built, so it is found by the edit inside it.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->findChild<QLineEdit*>("max-freq-edit"))
                    dialog = window;
            QVERIFY(dialog);
        }
        // No event loop runs between the end of the block and this check, so the detector's
        // destructor has to delete the dialog at once; deleteLater would leave the pointer set.
        QVERIFY(dialog.isNull());
    }
};

VANTREL_TEST_MAIN(TestPlateRecognizer)
#include "tst_platerecognizer.moc"
