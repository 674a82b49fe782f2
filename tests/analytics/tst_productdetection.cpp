// Shelf products: zone counts and fill from the three areas, the zone cards
// (text, border, the grey block over the gradient), the red outlines of
// empty zones, and the settings wizard that edits the zones.

#include "testenv.h"
#include "wizardanswers.h"

#include "productdetection.h"

#include <QApplication>
#include <QFrame>
#include <QInputDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QWidget>

#include <opencv2/core.hpp>

#include <functional>

namespace {

using Pixel = cv::Vec3b;

// Tests the shelf-product detector from outside: JSON zone states go in, and the checks read
// computed numbers, Qt card widgets, pixels of an OpenCV frame and the settings text the wizard
// emits. Helpers build the JSON, and two fixtures hold a detector with its widgets. In the card
// tests an event is queued with setEvent, taken by drawEvent on the next frame and shown on the
// cards by updateFrame, so those calls must keep that order. In the wizard tests the dialog
// answers are prepared first, then the wizard is started and fed mouse events until it emits its
// result.
QJsonObject state(int id, const QJsonValue& area, const QJsonValue& fullArea, const QJsonValue& productArea,
                  const QJsonArray& coordinates = QJsonArray())
{
    QJsonObject zone{{"ID", id}};
    // An undefined value leaves the key out altogether, so a test can tell a missing area from an
    // area of 0.
    if (!area.isUndefined())
        zone["Area"] = area;
    if (!fullArea.isUndefined())
        zone["FullArea"] = fullArea;
    if (!productArea.isUndefined())
        zone["ProductArea"] = productArea;
    // An empty array also leaves the key out, giving a state that has no outline to draw.
    if (!coordinates.isEmpty())
        zone["Coordinates"] = coordinates;
    return zone;
}

QJsonObject shelfEvent(const QJsonArray& states)
{
    return QJsonObject{{"ProductDetectionEvents", states}};
}

QJsonObject zoneSettings(const QJsonArray& zones)
{
    return QJsonObject{{"Zones", zones}};
}

// A square from (10 %, 10 %) to (50 %, 50 %): on 200 x 100 pixels (20, 10)-(100, 50).
const QJsonArray square{QJsonArray{10, 10}, QJsonArray{50, 10}, QJsonArray{50, 50}, QJsonArray{10, 50}};

// Samples two edges of the square on a 200 x 100 frame. The arguments of at() are row then column,
// so (10, 60) lies on the top edge y = 10 and (30, 20) on the left edge x = 20. Red is (255, 0, 0)
// here, so the channels are in RGB order.
bool outlined(const cv::Mat& frame)
{
    return frame.at<Pixel>(10, 60) == Pixel(255, 0, 0) && frame.at<Pixel>(30, 20) == Pixel(255, 0, 0);
}

// A detector set up with settings and a parent widget, ready to receive events. Members are
// destroyed in reverse order, so the player widget outlives the detector that was given its
// address.
struct Shelf {
    QWidget player;
    ProductDetection detector;

    explicit Shelf(const QJsonObject& settings)
    {
        detector.setModuleSettings(settings);
        detector.setDrawSettings(&player);
    }

    // Finds a card by the "id" property on the widgets named "zone-item". Returns null when the
    // zone has no card; callers that dereference the result rely on the zone having both an ID and
    // a name in the settings.
    QWidget* card(int id) const
    {
        for (QWidget* w : detector.getVaFrame()->findChildren<QWidget*>("zone-item")) {
            if (w->property("id").toInt() == id)
                return w;
        }
        return nullptr;
    }

    // One frame: the decoding thread's part, then the GUI's. Whether the
    // frame got any red outline.
    bool frameShown(cv::Mat* picture = nullptr)
    {
        // The default frame is black and 200 x 100, the size for which the sample points in
        // outlined() are computed. A caller's own picture must have the same size for the result
        // to mean anything.
        cv::Mat own(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::Mat& frame = picture ? *picture : own;
        // drawEvent takes the event and paints the outlines, and updateFrame then brings the cards
        // up to date. In the reverse order the cards would lag one frame behind the event.
        detector.drawEvent(&frame, 25, 1, 1, 0.0);
        detector.updateFrame();
        return outlined(frame);
    }
};

using Answers = WizardAnswers;

// The wizard on a label showing a 640 x 480 picture.
struct WizardStage {
    QWidget player;
    QLabel* label = new QLabel(&player);
    ProductDetection detector;
    // Declared after the detector because its initializer connects to it. It records each finish
    // signal, whose first argument is the settings text.
    QSignalSpy finished{&detector, &VideoAnalyticsDetector::settingsWizardFinished};

    // The label is larger than the picture and centres it, leaving margins of 30 pixels at the
    // sides and 10 above and below. The tests still pass picture coordinates: 64 of 640 is
    // expected to be saved as 10 %.
    WizardStage()
    {
        player.resize(700, 500);
        label->setGeometry(0, 0, 700, 500);
        label->setAlignment(Qt::AlignCenter);
        QPixmap picture(640, 480);
        picture.fill(Qt::darkGreen);
        label->setPixmap(picture);
        player.show();
    }

    // Calls the detector's handler directly instead of sending the event through the label, so the
    // position needs no mapping from widget to picture.
    void click(int x, int y, Qt::MouseButton button = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(x, y), button, button, Qt::NoModifier);
        detector.handleVideoMousePress(&event, x, y);
    }

    void move(int x, int y)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        detector.handleVideoMouseMove(&event, x, y);
    }

    // The zone of the example: corners (64, 48) and (320, 240), one product
    // from (0, 0) to (64, 96), then the name.
    void drawZone()
    {
        // The first two left clicks set zone corners and the right click ends the outline without
        // adding a point, since only two corners are saved. The last two clicks span one product,
        // 64 x 96 pixels, and the second of them opens the name dialog.
        click(64, 48);
        click(320, 240);
        click(10, 10, Qt::RightButton);
        click(0, 0);
        click(64, 96);
    }

    // Reads the pixmap the label holds at the moment, so the coordinates are picture pixels, and
    // marks are visible only if the wizard has put them into that pixmap.
    QColor shownAt(int x, int y) const { return label->pixmap(Qt::ReturnByValue).toImage().pixelColor(x, y); }

    QJsonObject saved() const
    {
        // Anything but exactly one signal gives an empty object, so a wizard that finishes twice
        // fails the checks on the saved settings too.
        return finished.size() == 1 ? QJsonDocument::fromJson(finished.at(0).at(0).toString().toUtf8()).object()
                                    : QJsonObject();
    }
};

const QString twoZones =
    R"({"Zones":[{"ID":2,"Name":"Молоко","Coordinates":[[1,1],[2,2]],"ProductSize":[1,1]},)"
    R"({"ID":5,"Name":"Хлеб","Coordinates":[[3,3],[4,4]],"ProductSize":[2,2]}],"Threshold":40,"Extra":"x"})";

// What drawZone() must be saved as, in percent of 640 x 480: (64, 48) becomes [10, 10], (320, 240)
// becomes [50, 50], and the product of 64 x 96 pixels becomes [10, 20].
QJsonObject exampleZone(int id, const QString& name)
{
    return QJsonObject{{"ID", id},
                       {"Name", name},
                       {"Coordinates", QJsonArray{QJsonArray{10, 10}, QJsonArray{50, 50}}},
                       {"ProductSize", QJsonArray{10, 20}}};
}

QList<int> idsOf(const QJsonObject& settings)
{
    QList<int> ids;
    for (const QJsonValue& zone : settings.value("Zones").toArray())
        ids << zone.toObject().value("ID").toInt();
    return ids;
}

} // namespace

class TestProductDetection : public QObject
{
    Q_OBJECT
private slots:
    // The counts are area / product area, rounded, and the percentage comes from those rounded
    // counts, not from the areas. With areas 45, 100 and 10 the counts are 5 (from 4.5) and 10,
    // giving 50 and not 45.
    void fill_data()
    {
        QTest::addColumn<QJsonObject>("zone");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("percentage");
        QTest::addColumn<int>("fullCount");
        QTest::addColumn<int>("presentCount");
        QTest::newRow("4.5 rounds to 5") << state(3, 45, 100, 10) << 3 << 50 << 10 << 5;
        QTest::newRow("empty") << state(3, 0, 100, 10) << 3 << 0 << 10 << 0;
        // Counts 2 and 3 give 66.67, and the percentage drops the fraction, unlike the counts,
        // which round.
        QTest::newRow("two thirds truncated") << state(4, 20, 30, 10) << 4 << 66 << 3 << 2;
        QTest::newRow("more than fit") << state(4, 120, 100, 10) << 4 << 120 << 10 << 12;
        // A full area of 4 with a product of 10 rounds to a full count of 0. The percentage is
        // then 0, although one product is counted as present.
        QTest::newRow("full area under half a product") << state(5, 10, 4, 10) << 5 << 0 << 0 << 1;
        // Present 0.5 rounds to 1 and full 2.5 rounds to 3, so the percentage is 33, whereas the
        // raw areas would give 20.
        QTest::newRow("half a product rounds up") << state(5, 5, 25, 10) << 5 << 33 << 3 << 1;
        QTest::newRow("no product area") << state(6, 45, 100, QJsonValue(QJsonValue::Undefined)) << 6 << 0 << 0 << 0;
        QTest::newRow("product area 0") << state(6, 45, 100, 0) << 6 << 0 << 0 << 0;
        QTest::newRow("negative product area") << state(6, 45, 100, -10) << 6 << 0 << 0 << 0;
        QTest::newRow("no area") << state(6, QJsonValue(QJsonValue::Undefined), 100, 10) << 6 << 0 << 0 << 0;
        QTest::newRow("no ID: outputs untouched") << QJsonObject{{"Area", 45}, {"FullArea", 100}, {"ProductArea", 10}}
                                                  << -7 << -7 << -7 << -7;
    }

    void fill()
    {
        QFETCH(QJsonObject, zone);
        ProductDetection detector;
        // -7 is a value no calculation here yields, so the row without an ID can show that the
        // outputs were left alone. Zones with an ID start from zeros instead.
        int id = -7, percentage = -7, fullCount = -7, presentCount = -7;
        if (zone.contains("ID"))
            id = percentage = fullCount = presentCount = 0;
        detector.parseEventData(zone, id, percentage, fullCount, presentCount);
        QTEST(id, "id");
        QTEST(percentage, "percentage");
        QTEST(fullCount, "fullCount");
        QTEST(presentCount, "presentCount");
    }

    void cards()
    {
        // Four zones but two cards: a zone needs both an ID and a name to get one. The zone with
        // only ID 7 and the one with only a name are left out, and the remaining cards keep the
        // order of the settings.
        Shelf shelf(zoneSettings({QJsonObject{{"ID", 2}, {"Name", "Молоко"}}, QJsonObject{{"ID", 7}},
                                  QJsonObject{{"Name", "без номера"}}, QJsonObject{{"ID", 5}, {"Name", "<b>Хлеб</b>"}}}));
        QWidget* panel = shelf.detector.getVaFrame();
        QVERIFY(panel);
        QVERIFY(!panel->isHidden());
        QCOMPARE(panel->size(), QSize(300, 220));
        QCOMPARE(panel->findChildren<QWidget*>("zone-item").size(), 2);
        QCOMPARE(panel->layout()->count(), 2);
        QCOMPARE(panel->layout()->itemAt(0)->widget(), shelf.card(2));
        QCOMPARE(panel->layout()->itemAt(1)->widget(), shelf.card(5));
        for (int id : {2, 5}) {
            QWidget* card = shelf.card(id);
            QCOMPARE(card->size(), QSize(280, 100));
            QCOMPARE(card->styleSheet(),
                     QString("QWidget#zone-item {border: 4px solid #666666; background-color: rgba(0, 0, 0, 0.0);}"));
            auto* title = card->findChild<QLabel*>("title-label");
            auto* count = card->findChild<QLabel*>("count-label");
            auto* bar = card->findChild<QLabel*>("image-label");
            QVERIFY(title && count && bar);
            QCOMPARE(title->size(), QSize(260, 24));
            // Plain text format makes the name "<b>Хлеб</b>" appear with its tags as typed;
            // otherwise the label could take it for markup.
            QCOMPARE(title->textFormat(), Qt::PlainText);
            QCOMPARE(count->text(), QString());
            QCOMPARE(bar->size(), QSize(260, 20));
            // Right alignment puts the grey block over the right end of the bar, so the part of
            // the gradient that stays visible grows from the left as the zone fills.
            QCOMPARE(bar->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
            // Before the first report the block has its full width of 256 and covers the whole
            // gradient, while the count text is still empty.
            QCOMPARE(bar->pixmap(Qt::ReturnByValue).size(), QSize(256, 16));
            QCOMPARE(bar->pixmap(Qt::ReturnByValue).toImage().pixelColor(10, 8), QColor("#cccccc"));
        }
        QCOMPARE(shelf.card(2)->findChild<QLabel*>("title-label")->text(), QString("Молоко"));
        QCOMPARE(shelf.card(5)->findChild<QLabel*>("title-label")->text(), QString("<b>Хлеб</b>"));
    }

    void noZonesNoPanel()
    {
        // Settings without zones still create the panel, but it stays hidden. Outlines depend on
        // the event's states and their coordinates, not on the configured zones.
        Shelf shelf(QJsonObject{{"Threshold", 55}});
        QVERIFY(shelf.detector.getVaFrame());
        QVERIFY(shelf.detector.getVaFrame()->isHidden());
        // Outlines all the same.
        shelf.detector.setEvent(shelfEvent({state(1, 0, 100, 10, square)}));
        QVERIFY(shelf.frameShown());
    }

    // A card after its zone's report: text, border, width of the grey block.
    void cardValues_data()
    {
        QTest::addColumn<QJsonObject>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("alarm");
        QTest::addColumn<int>("greyWidth"); // 0: no block, the whole gradient shows
        QTest::newRow("half") << state(2, 45, 100, 10) << "50% (5 / 10)" << false << 128;
        QTest::newRow("40 %") << state(2, 40, 100, 10) << "40% (4 / 10)" << false << 153;
        QTest::newRow("empty") << state(2, 0, 100, 10) << "0% (0 / 10)" << true << 256;
        QTest::newRow("full") << state(2, 100, 100, 10) << "100% (10 / 10)" << false << 0;
        QTest::newRow("120 %") << state(2, 120, 100, 10) << "120% (12 / 10)" << false << 0;
        // With no areas at all the fill counts as 0 %, so the card raises the alarm just as for an
        // empty zone.
        QTest::newRow("no areas") << state(2, QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined), QJsonValue(QJsonValue::Undefined)) << "0% (0 / 0)" << true
                                  << 256;
        // The counts are printed with six significant digits, so large ones switch to exponent
        // form; the percentage is still computed from the full numbers.
        QTest::newRow("large counts") << state(2, 1234567, 2469134, 1) << "50% (1.23457e+06 / 2.46913e+06)" << false
                                      << 128;
    }

    void cardValues()
    {
        QFETCH(QJsonObject, zone);
        QFETCH(QString, text);
        QFETCH(bool, alarm);
        QFETCH(int, greyWidth);
        Shelf shelf(zoneSettings({QJsonObject{{"ID", 2}, {"Name", "Молоко"}}, QJsonObject{{"ID", 3}, {"Name", "Сыр"}}}));
        shelf.detector.setEvent(shelfEvent({zone, state(9, 0, 100, 10)})); // 9 has no card
        shelf.frameShown();
        QWidget* card = shelf.card(2);
        QCOMPARE(card->findChild<QLabel*>("count-label")->text(), text);
        QCOMPARE(card->styleSheet(), ProductDetection::cardStyle(alarm));
        // The comparison above takes its expected style from the detector's own function. This one
        // checks separately that red appears in the alarm style and is absent from the normal one.
        QCOMPARE(card->styleSheet().contains("#ff0000"), alarm);
        const QPixmap grey = card->findChild<QLabel*>("image-label")->pixmap(Qt::ReturnByValue);
        // At a fill of 100 % or more the label holds a null pixmap, which is counted as width 0.
        QCOMPARE(grey.isNull() ? 0 : grey.width(), greyWidth);
        if (greyWidth)
            QCOMPARE(grey.height(), 16);
        // The other card is untouched.
        QCOMPARE(shelf.card(3)->findChild<QLabel*>("count-label")->text(), QString());
        QCOMPARE(shelf.card(3)->styleSheet(), ProductDetection::cardStyle(false));
    }

    // One event per frame, oldest first, whatever its time; cards keep their
    // values until a later event for their zone; outlines stay until the
    // zone's fill rises.
    void eventsOverFrames()
    {
        Shelf shelf(zoneSettings({QJsonObject{{"ID", 1}, {"Name", "A"}}, QJsonObject{{"ID", 2}, {"Name", "B"}}}));
        auto countOf = [&](int id) { return shelf.card(id)->findChild<QLabel*>("count-label")->text(); };
        // The far-off PTS shows that an event is not held back until its time: this one must be
        // used on the very first frame.
        QJsonObject late = shelfEvent({state(1, 0, 100, 10, square)});
        late["PTS"] = 1.0e12;
        shelf.detector.setEvent(late);
        // The later state of one ID in one event wins.
        shelf.detector.setEvent(shelfEvent({state(2, 0, 100, 10), state(2, 70, 100, 10)}));
        shelf.detector.setEvent(shelfEvent({state(1, 60, 100, 10, square)}));

        // Three events are queued before any frame. Frame 1 takes only the first, so card 2 is
        // still blank; frame 2 brings 70 % for zone 2, and frame 3 raises zone 1 to 60 % and ends
        // its outline.
        QVERIFY(shelf.frameShown());
        QCOMPARE(countOf(1), QString("0% (0 / 10)"));
        QCOMPARE(countOf(2), QString());
        QVERIFY(shelf.frameShown()); // zone 1 still empty: still outlined
        QCOMPARE(countOf(2), QString("70% (7 / 10)"));
        QCOMPARE(shelf.card(2)->styleSheet(), ProductDetection::cardStyle(false));
        QVERIFY(!shelf.frameShown()); // zone 1 at 60 %
        QCOMPARE(countOf(1), QString("60% (6 / 10)"));
        // A fourth frame with the queue already empty: the outline must not come back, and no
        // event may be left over.
        QVERIFY(!shelf.frameShown());
        QCOMPARE(shelf.detector.getEvents().size(), 0);
    }

    // Outlines of the states kept, on the frame's own size; states without
    // coordinates draw nothing.
    void outlines()
    {
        ProductDetection detector;
        detector.setEvent(shelfEvent({state(1, 0, 100, 10, square), state(2, 0, 100, 10),
                                 QJsonObject{{"Area", 0}, {"Coordinates", square}}}));
        cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
        // The size passed here, 640 x 480, differs from the frame's 200 x 100. The outline must
        // still land on the points computed from the frame itself.
        QCOMPARE(detector.drawEvent(&frame, 25, 640, 480, 0.0), 0);
        QVERIFY(outlined(frame));
        // Thickness 3 around the corner (20, 10); inside untouched.
        QCOMPARE(frame.at<Pixel>(11, 21), Pixel(255, 0, 0));
        QCOMPARE(frame.at<Pixel>(30, 60), Pixel(0, 0, 0));
        // An outline, not a filled shape (80 x 40 pixels inside).
        int red = 0;
        for (int y = 0; y < frame.rows; ++y)
            for (int x = 0; x < frame.cols; ++x)
                red += frame.at<Pixel>(y, x) == Pixel(255, 0, 0);
        // The outline is about 240 pixels long and 3 thick, so roughly 720 red pixels. A filled
        // square would have over 3000 and fail the upper limit.
        QVERIFY2(red > 200 && red < 2000, qPrintable(QString::number(red)));

        // Kept for later frames without events; a frame of another size.
        cv::Mat other(200, 400, CV_8UC3, cv::Scalar(0, 0, 0));
        detector.drawEvent(&other, 0, 0, 0, 0.0);
        // The percentages are applied anew to each frame: on 400 x 200 the top edge runs along y =
        // 20 from x = 40 to x = 200, so column 120 is its middle.
        QCOMPARE(other.at<Pixel>(20, 120), Pixel(255, 0, 0));
        // Points outside the frame are clipped by the drawing.
        detector.setEvent(shelfEvent({state(1, 0, 100, 10, QJsonArray{QJsonArray{-50, 500}, QJsonArray{1e300, 20}})}));
        // Nothing is compared afterwards; the step passes if drawing returns normally with
        // coordinates as extreme as 1e300.
        detector.drawEvent(&other, 0, 0, 0, 0.0);
    }

    // ---- the zones wizard

    // A new zone gets the next ID after the greatest one offered.
    void wizardAddsZone_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("threshold");
        QTest::newRow("zones 2 and 5") << twoZones << "Выберите действие:: Молоко|Хлеб|Добавить|Отмена"
                                       << QList<int>{2, 5, 6} << 40;
        QTest::newRow("no settings") << QString() << "Выберите действие:: Добавить|Отмена" << QList<int>{1} << 55;
        QTest::newRow("not an object") << "[1, 2]" << "Выберите действие:: Добавить|Отмена" << QList<int>{1} << 55;
        QTest::newRow("broken text") << R"({"Zones":[{"ID":3)" << "Выберите действие:: Добавить|Отмена"
                                     << QList<int>{1} << 55;
        // Zone 9 has no name, so it is missing from the menu and does not count for the next ID:
        // the new zone gets 1, not 10. It is still kept in the saved list, ahead of the new one.
        QTest::newRow("a zone without a name is not offered")
            << R"({"Zones":[{"ID":9}]})" << "Выберите действие:: Добавить|Отмена" << QList<int>{9, 1} << 55;
    }

    void wizardAddsZone()
    {
        QFETCH(QString, settings);
        QFETCH(QString, menu);
        QFETCH(QList<int>, ids);
        QFETCH(int, threshold);
        WizardStage stage;
        // Must exist before the wizard starts, because the first menu is opened and answered
        // inside startSettingsWizard. The answers are used in order, and the prompts met on the
        // way are collected in shown.
        Answers answers({"Добавить", "Продолжить", "Полка у входа"});
        stage.detector.startSettingsWizard(7, stage.label, settings);
        QVERIFY(stage.detector.isSettingsWizardStarted());
        stage.drawZone();
        QCOMPARE(answers.shown,
                 (QStringList{menu,
                              "C помощью нажатий левой кнопки мыши выделите область, которую занимает один товар.: "
                              "Продолжить|Отмена",
                              "name: Название"}));
        QCOMPARE(stage.finished.size(), 1);
        const QJsonObject saved = stage.saved();
        QCOMPARE(idsOf(saved), ids);
        // The new zone goes to the end of the list, so its ID is the last one expected.
        QCOMPARE(saved.value("Zones").toArray().last().toObject(), exampleZone(ids.last(), "Полка у входа"));
        // The threshold is kept from the old settings or falls back to 55 when they have none or
        // cannot be read.
        QCOMPARE(saved.value("Threshold").toInt(), threshold);
        QCOMPARE(saved.value("AverageBy").toInt(), 15);
        // The 7 in the path is the first argument of startSettingsWizard.
        QCOMPARE(saved.value("BackgroundPath").toString(), QString("/var/lib/cctv/products/7.jpg"));
        // The dot is part of the key: value() looks up the literal name and does not descend into
        // a nested object.
        QCOMPARE(saved.value("Image.width").toInt(), 640);
        QCOMPARE(saved.value("Image.height").toInt(), 480);
        // Keys the wizard does not know are carried over, and only the twoZones settings contain
        // this one.
        QCOMPARE(saved.contains("Extra"), settings == twoZones);
        QVERIFY(!stage.detector.isSettingsWizardStarted());
    }

    // Redrawing keeps the zone's place; the marks show in blue meanwhile.
    void wizardRedrawsZone()
    {
        WizardStage stage;
        Answers answers({"Молоко", "Редактировать", "Продолжить", "Молоко и сыр"});
        stage.detector.startSettingsWizard(7, stage.label, twoZones);
        stage.click(64, 48);
        stage.click(320, 240);
        // (192, 144) is the midpoint of (64, 48) and (320, 240), so the line is drawn as soon as
        // the second corner is set.
        QCOMPARE(stage.shownAt(192, 144), QColor(0, 0, 255)); // on the line between the corners
        stage.move(64, 400);
        // The band runs from the last corner (320, 240) to the pointer at (64, 400), and (192,
        // 320) is its midpoint.
        QCOMPARE(stage.shownAt(192, 320), QColor(0, 0, 255)); // the rubber band to the pointer
        QCOMPARE(stage.shownAt(400, 400), QColor(Qt::darkGreen));
        stage.click(10, 10, Qt::RightButton);
        stage.click(0, 0);
        stage.move(32, 90);
        QCOMPARE(stage.shownAt(32, 90), QColor(0, 0, 255)); // the product rectangle's corner
        stage.click(64, 96);
        QCOMPARE(stage.finished.size(), 1);
        const QJsonObject saved = stage.saved();
        // Zone 2 keeps its ID and first position, although its corners, product size and name are
        // all replaced.
        QCOMPARE(idsOf(saved), (QList<int>{2, 5}));
        QCOMPARE(saved.value("Zones").toArray().at(0).toObject(), exampleZone(2, "Молоко и сыр"));
        QCOMPARE(saved.value("Zones").toArray().at(1).toObject().value("Name").toString(), QString("Хлеб"));
        QCOMPARE(saved.value("Threshold").toInt(), 40);
    }

    void wizardDeletesZone()
    {
        WizardStage stage;
        Answers answers({"Хлеб", "Удалить"});
        stage.detector.startSettingsWizard(7, stage.label, twoZones);
        // The second prompt, shown after a zone is picked. value(1) yields an empty string if it
        // never appeared, so the comparison fails instead of reading past the end of the list.
        QCOMPARE(answers.shown.value(1), QString("Выберите действие:: Редактировать|Удалить|Отмена"));
        // Deleting needs no mouse input: the wizard has already finished when startSettingsWizard
        // returns.
        QCOMPARE(stage.finished.size(), 1);
        const QJsonObject saved = stage.saved();
        QCOMPARE(idsOf(saved), QList<int>{2});
        QCOMPARE(saved.value("Zones").toArray().at(0).toObject().value("Name").toString(), QString("Молоко"));
        QCOMPARE(saved.value("Threshold").toInt(), 40);
        QCOMPARE(saved.value("Extra").toString(), QString("x"));
        QVERIFY(!stage.detector.isSettingsWizardStarted());
    }

    // Every way out without saving reports an empty text, once.
    void wizardCancelled_data()
    {
        QTest::addColumn<QStringList>("answers");
        // The number of steps needed to reach the prompt that is cancelled: the third, a right
        // click, opens the product prompt, and the fifth opens the name dialog. The menus appear
        // at the start and need none.
        QTest::addColumn<int>("clicksAfterStart");
        QTest::newRow("zone menu") << QStringList{"Отмена"} << 0;
        QTest::newRow("edit or delete") << QStringList{"Молоко", "Отмена"} << 0;
        QTest::newRow("product prompt") << QStringList{"Добавить", "Отмена"} << 3;
        QTest::newRow("name dialog") << QStringList{"Добавить", "Продолжить", "<cancel>"} << 5;
        QTest::newRow("empty name") << QStringList{"Добавить", "Продолжить", ""} << 5;
    }

    void wizardCancelled()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, clicksAfterStart);
        WizardStage stage;
        Answers answering(answers);
        stage.detector.startSettingsWizard(7, stage.label, twoZones);
        // The same clicks as drawZone(), kept as separate steps so that a row can stop right after
        // the one that opens its prompt.
        const QList<std::function<void()>> steps{[&] { stage.click(64, 48); }, [&] { stage.click(320, 240); },
                                                 [&] { stage.click(10, 10, Qt::RightButton); },
                                                 [&] { stage.click(0, 0); }, [&] { stage.click(64, 96); }};
        for (int i = 0; i < clicksAfterStart; ++i)
            steps.at(i)();
        // An empty list proves that each prepared answer was asked for, so the wizard was left at
        // the intended prompt and not earlier.
        QCOMPARE(answering.pending, QStringList());
        QCOMPARE(stage.finished.size(), 1);
        QCOMPARE(stage.finished.at(0).at(0).toString(), QString());
        QVERIFY(!stage.detector.isSettingsWizardStarted());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for the test to link.
VANTREL_TEST_MAIN(TestProductDetection)
#include "tst_productdetection.moc"
