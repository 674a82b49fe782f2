// Face boxes on the frames (detection and tracked faces) and the face cards
// of recognised faces in the side panel.

#include "testenv.h"

#include "facedetector.h"
#include "facerecognizer.h"
#include "portaltime.h"

#include <QBuffer>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include "detectorframes.h"
#include "modalwindows.h"

using namespace detectorframes;

namespace {
// OpenCV keeps channels as blue, green, red; with only the middle one set, the order makes no
// difference here.
const cv::Scalar green(0, 200, 0);

// A face detector whose last event can be made older.
class AgingFaceDetector : public FaceDetector
{
public:
    // Moves the stored time back instead of sleeping, so the expiry test does not depend on the
    // machine's speed.
    void age(qint64 ms) { lastEventMs -= ms; }
};

// Wraps one face in a detection event; the four numbers are left, top, width and height in per
// cent of the picture.
QJsonObject faceEvent(const QJsonArray& face, double pts = 0)
{
    return QJsonObject{{"FaceDetectionEvents", QJsonArray{QJsonObject{{"Face", face}}}}, {"PTS", pts}};
}

// Takes the list of faces as it is, so one event can mix tracked and recognised faces.
QJsonObject recognition(const QJsonArray& faces, double pts = 0)
{
    return QJsonObject{{"FaceRecognitionEvents", faces}, {"PTS", pts}};
}

QByteArray jpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A small JPEG whose frame header claims `side` x `side` pixels.
QByteArray jpegClaiming(int side)
{
    QByteArray bytes = jpeg(QSize(16, 16));
    // Finds the baseline frame header. After the two marker bytes come two of length and one of
    // precision, so the height starts at offset 5 and the width at offset 7.
    const int sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return QByteArray();
    for (int at : {sof + 5, sof + 7}) {
        // Both sizes are two bytes, high byte first: 4097 is written as 0x10, 0x01. The compressed
        // data still describes 16 x 16 pixels, so the file stays small whatever it claims.
        bytes[at] = char(side >> 8);
        bytes[at + 1] = char(side & 0xFF);
    }
    return bytes;
}

// The recognizer's panel on a player of `height` pixels.
struct Panel {
    // Declared before the detector, so the detector is destroyed first, while the widget that
    // holds its panel still exists.
    QWidget player;
    FaceRecognizer detector;
    explicit Panel(int height = 500)
    {
        // Sized before setDrawSettings, so the panel finds the final height when it is made. That
        // height decides how many cards it keeps.
        player.resize(900, height);
        detector.setDrawSettings(&player);
    }
    // Feeds `event` and shows it on one frame; returns what drawEvent returned.
    int show(const QJsonObject& event, cv::Mat* frame = nullptr)
    {
        detector.setEvent(event);
        cv::Mat own = blackFrame(320, 240);
        // The clock of 1e9 is far past the small times the tests give, so the event is due at
        // once. A caller that wants to look at the drawing passes its own frame.
        const int y = detector.drawEvent(frame ? frame : &own, 7, 320, 240, 1e9);
        // Drawing only collects the recognised faces; the cards appear in the panel when
        // updateFrame runs.
        detector.updateFrame();
        return y;
    }
    QList<QWidget*> cards()
    {
        QList<QWidget*> out;
        QLayout* layout = detector.getVaFrame()->layout();
        // The layout also holds a stretch, whose widget() is null, so it is left out. The order is
        // from top to bottom, which puts the newest card first.
        for (int i = 0; i < layout->count(); ++i)
            if (QWidget* w = layout->itemAt(i)->widget())
                out.append(w);
        return out;
    }
    static QString text(QWidget* card, const char* name)
    {
        auto* label = card->findChild<QLabel*>(name);
        // "-" stands for a label that was not made, to tell it from one with empty text.
        return label ? label->text() : QString("-");
    }
};
} // namespace

// The tests drive the detectors by hand, without a playing stream: setEvent queues a record,
// drawEvent takes it and paints the frame, and for the recognizer updateFrame then fills the
// panel. Painted frames are compared pixel by pixel with ones built by the shared helpers, so a
// stray or missing line counts as a difference.
class TestFaceDetectors : public QObject
{
    Q_OBJECT
private slots:
    // --- face boxes ------------------------------------------------------------
    void faceBox_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QJsonArray>("face");
        QTest::addColumn<QList<QRect>>("boxes");
        // Left is 10% of 640 = 64 and top 20% of 480 = 96; right is (10 + 30)% of 640 = 256 and
        // bottom (20 + 40)% of 480 = 288.
        QTest::newRow("[10,20,30,40] on 640x480") << QSize(640, 480) << QJsonArray{10, 20, 30, 40}
                                                  << QList<QRect>{corners(64, 96, 256, 288)};
        // The sum is taken before truncating: the right edge is 30.75% of 333 = 102.4, so 102.
        // Truncating left (34) and width (67) separately would give 101.
        QTest::newRow("fractions truncate") << QSize(333, 250) << QJsonArray{10.5, 10.5, 20.25, 20.25}
                                            << QList<QRect>{corners(34, 26, 102, 76)};
        // Right and bottom fall at 110 on a picture of 100, so only the left and top sides can be
        // seen.
        QTest::newRow("reaching outside is clipped") << QSize(100, 100) << QJsonArray{90, 90, 20, 20}
                                                     << QList<QRect>{corners(90, 90, 110, 110)};
        // Only the bad value becomes 0, the face is still drawn: left 0, right 30% of 640 = 192.
        QTest::newRow("a text reads 0") << QSize(640, 480) << QJsonArray{"a", 20, 30, 40}
                                        << QList<QRect>{corners(0, 96, 192, 288)};
        // A face needs exactly four values; with fewer or more, nothing is drawn.
        QTest::newRow("three values") << QSize(640, 480) << QJsonArray{10, 20, 30} << QList<QRect>{};
        QTest::newRow("five values") << QSize(640, 480) << QJsonArray{10, 20, 30, 40, 50} << QList<QRect>{};
        // Edges this large do not fit an int, and converting such a double to int is undefined in
        // C++, so the face must be dropped before that.
        QTest::newRow("wild numbers") << QSize(640, 480) << QJsonArray{1e300, -1e300, 1e308, 5} << QList<QRect>{};
    }
    void faceBox()
    {
        QFETCH(QSize, frame);
        QFETCH(QJsonArray, face);
        QFETCH(QList<QRect>, boxes);
        const cv::Mat expected = boxesFrame(frame.width(), frame.height(), boxes, green);

        FaceDetector detector;
        detector.setEvent(faceEvent(face));
        cv::Mat picture = blackFrame(frame.width(), frame.height());
        // The size passed differs from the picture's on purpose: the box must follow the picture
        // it is painted on. The result 0 means the detector moves no offset.
        QCOMPARE(detector.drawEvent(&picture, 30, 1920, 1080, 0), 0);
        QCOMPARE(differingPixels(picture, expected), 0);

        // The recognizer draws a tracked face the same way.
        FaceRecognizer recognizer;
        recognizer.setEvent(recognition({QJsonObject{{"TrackOnly", 1}, {"Face", face}}}));
        cv::Mat tracked = blackFrame(frame.width(), frame.height());
        // The recognizer returns the offset it was given plus 30, here 30 + 30, when it has shown
        // a recognition event.
        QCOMPARE(recognizer.drawEvent(&tracked, 30, 1920, 1080, 0), 60);
        QCOMPARE(differingPixels(tracked, expected), 0);
    }

    // A record of many faces keeps its first boxes only: the frame shows
    // the first 256 of them and no more.
    void faceBoxesBounded()
    {
        QJsonArray faces;
        for (int i = 0; i < 10000; ++i)
            faces.append(QJsonObject{{"Face", QJsonArray{i % 90, 0, 1, 1}}});
        FaceDetector detector;
        const std::any prepared = detector.prepareEvent({{"FaceDetectionEvents", faces}, {"PTS", 7}});
        // The pointer form of any_cast gives null for another type instead of throwing. The result
        // points into `prepared`, which has to stay alive while it is read.
        const auto* kept = std::any_cast<FaceDetectionOverlay::Record>(&prepared);
        QVERIFY(kept);
        QCOMPARE(int(kept->boxes.size()), FaceDetector::maxBoxes);
        // The last kept face is number 255, and 255 % 90 = 75, so the first faces were kept and
        // not the last ones.
        QCOMPARE(kept->boxes.back().left, double((FaceDetector::maxBoxes - 1) % 90));
        detector.queuePreparedEvent(prepared);
        cv::Mat frame = blackFrame(1000, 100);
        detector.drawEvent(&frame, 0, 1000, 100, 0);
        QList<QRect> boxes;
        // The left edges repeat after 90 faces, so the 256 kept boxes cover just these 90 places.
        // One per cent is 10 pixels of the width and 1 of the height.
        for (int i = 0; i < 90; ++i)
            boxes.append(corners(i * 10, 0, i * 10 + 10, 1));
        QCOMPARE(differingPixels(frame, boxesFrame(1000, 100, boxes, green)), 0);
    }

    // Boxes stay on the frames until more than 100 ms have passed since the
    // last event came; one more frame is drawn with them, then they go.
    void faceBoxesExpire()
    {
        AgingFaceDetector detector;
        const cv::Mat box = boxesFrame(640, 480, {corners(64, 96, 256, 288)}, green);
        detector.setEvent(faceEvent({10, 20, 30, 40}));
        cv::Mat frame = blackFrame(640, 480);
        detector.drawEvent(&frame, 0, 640, 480, 0);
        QCOMPARE(differingPixels(frame, box), 0);

        // One millisecond over the limit is enough, as the real time passing only adds to it.
        detector.age(FaceDetector::boxLifetimeMs + 1);
        frame = blackFrame(640, 480);
        detector.drawEvent(&frame, 0, 640, 480, 0);
        QCOMPARE(differingPixels(frame, box), 0);
        // Several frames, to show that the boxes stay away and do not flicker back.
        for (int i = 0; i < 3; ++i) {
            frame = blackFrame(640, 480);
            detector.drawEvent(&frame, 0, 640, 480, 0);
            QVERIFY(isBlack(frame));
        }
        // A new event brings boxes back.
        detector.setEvent(faceEvent({10, 20, 30, 40}));
        frame = blackFrame(640, 480);
        detector.drawEvent(&frame, 0, 640, 480, 0);
        QCOMPARE(differingPixels(frame, box), 0);
    }

    // Queued events are taken one per frame, whatever their time.
    void oneEventPerFrame()
    {
        FaceDetector detector;
        // The clock passed below is 0 and these times are far ahead of it, yet the boxes are
        // drawn: this detector does not wait for an event's time, unlike the recognizer.
        detector.setEvent(faceEvent({0, 0, 10, 10}, 1e12));
        detector.setEvent(faceEvent({50, 50, 10, 10}, 1e12));
        cv::Mat frame = blackFrame(100, 100);
        detector.drawEvent(&frame, 0, 100, 100, 0);
        QCOMPARE(differingPixels(frame, boxesFrame(100, 100, {corners(0, 0, 10, 10)}, green)), 0);
        frame = blackFrame(100, 100);
        detector.drawEvent(&frame, 0, 100, 100, 0);
        QCOMPARE(differingPixels(frame, boxesFrame(100, 100, {corners(50, 50, 60, 60)}, green)), 0);
        // An event of another kind replaces the faces.
        detector.setEvent(QJsonObject{{"Other", 1}});
        frame = blackFrame(100, 100);
        detector.drawEvent(&frame, 0, 100, 100, 0);
        QVERIFY(isBlack(frame));
    }

    // --- recognition: boxes and cards ------------------------------------------
    void trackedOrRecognised_data()
    {
        QTest::addColumn<QJsonObject>("face");
        QTest::addColumn<bool>("box");
        QTest::addColumn<bool>("card");
        const QJsonArray f{10, 10, 20, 20};
        QTest::newRow("TrackOnly 1: box only") << QJsonObject{{"TrackOnly", 1}, {"Face", f}} << true << false;
        QTest::newRow("TrackOnly 0: card only") << QJsonObject{{"TrackOnly", 0}, {"Face", f}} << false << true;
        // A missing TrackOnly is not read as 0, otherwise this face would get a card.
        QTest::newRow("no TrackOnly: neither") << QJsonObject{{"Face", f}} << false << false;
        QTest::newRow("tracked, short box") << QJsonObject{{"TrackOnly", 2}, {"Face", QJsonArray{1, 2}}} << false
                                            << false;
    }
    void trackedOrRecognised()
    {
        QFETCH(QJsonObject, face);
        QFETCH(bool, box);
        QFETCH(bool, card);
        Panel panel;
        cv::Mat frame = blackFrame(320, 240);
        // The result is 7 + 30 in every row, even where the face gives neither box nor card: the
        // kind of event decides it, not its content.
        QCOMPARE(panel.show(recognition({face}), &frame), 37);
        QCOMPARE(!isBlack(frame), box);
        QCOMPARE(panel.cards().size(), card ? 1 : 0);
    }

    // All events due at one frame make cards; only the last one's faces are
    // drawn; frames drawn while the panel lags behind lose no card.
    void severalDueEvents()
    {
        // 800 pixels leave room for the five cards made here; the usual 500 would trim them to
        // four.
        Panel panel(800);
        auto tracked = [](int x) { return QJsonObject{{"TrackOnly", 1}, {"Face", QJsonArray{x, 10, 10, 10}}}; };
        auto known = [](const QString& name) {
            return QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray{QJsonObject{{"Name", name}}}}};
        };
        panel.detector.setEvent(recognition({tracked(0), known("A")}, 1000));
        panel.detector.setEvent(recognition({tracked(50), known("B"), known("C")}, 2000));
        // At clock 3.0 the times 1000 and 2000 are already due while 9e9 is not, so event times
        // and the clock are not in the same unit.
        panel.detector.setEvent(recognition({known("later")}, 9e9));
        cv::Mat frame = blackFrame(100, 100);
        QCOMPARE(panel.detector.drawEvent(&frame, 5, 100, 100, 3.0), 35);
        // The first event's box at 0 is missing because the second event, due at the same frame,
        // replaced its faces.
        QCOMPARE(differingPixels(frame, boxesFrame(100, 100, {corners(50, 10, 60, 20)}, green)), 0);
        panel.detector.updateFrame();
        QStringList names;
        for (QWidget* card : panel.cards())
            names << Panel::text(card, "person-label");
        // Each card goes on top of the ones before it, also within one event: B is added before C,
        // so C stands above B.
        QCOMPARE(names, (QStringList{"C", "B", "A"}));

        // Events of frames drawn before the panel was updated are all shown.
        cv::Mat other = blackFrame(100, 100);
        QCOMPARE(panel.detector.drawEvent(&other, 0, 100, 100, 1e10), 30);
        panel.detector.setEvent(recognition({known("next")}, 1e10));
        QCOMPARE(panel.detector.drawEvent(&other, 0, 100, 100, 1e10), 30);
        // Both waiting events have been taken by the two calls above. With nothing due, the result
        // is 0 and not the offset plus 30.
        QCOMPARE(panel.detector.drawEvent(&other, 0, 100, 100, 1e10), 0);
        panel.detector.updateFrame();
        names.clear();
        for (QWidget* card : panel.cards())
            names << Panel::text(card, "person-label");
        QCOMPARE(names, (QStringList{"next", "later", "C", "B", "A"}));
        // A second update without new events must not add the same cards again.
        panel.detector.updateFrame();
        QCOMPARE(panel.cards().size(), 5);
        // The last due event is not a recognition: nothing drawn, 0.
        panel.detector.setEvent(QJsonObject{{"Other", 1}});
        // Even with an offset of 9 the result is 0, as the offset is raised only for recognition
        // events.
        QCOMPARE(panel.detector.drawEvent(&other, 9, 100, 100, 3.7), 0);
    }

    void cardContents_data()
    {
        QTest::addColumn<QJsonObject>("face");
        QTest::addColumn<QString>("border");
        QTest::addColumn<QString>("gender"); // "-": no label
        QTest::addColumn<QString>("age");
        QTest::addColumn<QString>("person");
        const QJsonArray ivan{QJsonObject{{"Name", "Иван"}}};
        // The border tells whether the face has any persons: green with them, red for an unknown
        // face.
        QTest::newRow("known man") << QJsonObject{{"Gender", "M"}, {"Age", 35}, {"Persons", ivan}} << "#00ff00"
                                   << "Пол: мужской" << "Возраст: 35" << "Иван";
        // Only a capital "M" reads as male. Without persons the name line says the face is
        // unknown.
        QTest::newRow("\"m\" is female") << QJsonObject{{"Gender", "m"}, {"Age", 20}} << "#ff0000"
                                         << "Пол: женский" << "Возраст: 20" << "Неизвестный";
        QTest::newRow("no gender, no age") << QJsonObject{} << "#ff0000" << "-" << "-" << "Неизвестный";
        // An age that is present but not a number still gets its label, with 0; only a missing age
        // leaves the label out.
        QTest::newRow("age not a number") << QJsonObject{{"Age", "старый"}} << "#ff0000" << "-" << "Возраст: 0"
                                          << "Неизвестный";
        // Having persons is enough for the green border. As the face is not unknown but has no
        // name to show, the name label is left out altogether.
        QTest::newRow("persons without a name") << QJsonObject{{"Persons", QJsonArray{QJsonObject{{"ID", 4}}}}}
                                                << "#00ff00" << "-" << "-" << "-";
        QTest::newRow("first person with a name")
            << QJsonObject{{"Persons", QJsonArray{QJsonObject{}, QJsonObject{{"Name", "Б"}}, QJsonObject{{"Name", "В"}}}}}
            << "#00ff00" << "-" << "-" << "Б";
        QTest::newRow("markup and emoji stay text")
            << QJsonObject{{"Persons", QJsonArray{QJsonObject{{"Name", "<b>Анна</b> <img src=x> 😀"}}}}} << "#00ff00"
            << "-" << "-" << "<b>Анна</b> <img src=x> 😀";
    }
    void cardContents()
    {
        QFETCH(QJsonObject, face);
        QFETCH(QString, border);
        QFETCH(QString, gender);
        QFETCH(QString, age);
        QFETCH(QString, person);
        Panel panel;
        // Added here for every row, because without TrackOnly 0 no card would be made.
        face.insert("TrackOnly", 0);
        // The label shows whole seconds, so a card made at 12:00:05.9 reads 12:00:05 and would
        // seem older than the start of the test. The margins here and below allow for that.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        panel.show(recognition({face}));
        QCOMPARE(panel.cards().size(), 1);
        QWidget* card = panel.cards().first();
        QCOMPARE(card->objectName(), QString("face-item"));
        QVERIFY2(card->styleSheet().contains("border: 1px solid " + border), qPrintable(card->styleSheet()));
        QCOMPARE(card->size(), QSize(230, 110));
        QCOMPARE(Panel::text(card, "gender-label"), gender);
        QCOMPARE(Panel::text(card, "age-label"), age);
        QCOMPARE(Panel::text(card, "person-label"), person);
        const QDateTime shown = QDateTime::fromString(Panel::text(card, "time-label"), "HH:mm:ss dd.MM.yyyy");
        QVERIFY(shown.isValid() && shown >= before.addSecs(-1) && shown <= QDateTime::currentDateTime().addSecs(1));
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->objectName() == "image-label") {
                QCOMPARE(label->size(), QSize(90, 90));
                continue;
            }
            QCOMPARE(label->size(), QSize(120, 16));
            // Names come from outside and must not be read as rich text. Only the journal link
            // needs markup, so it is left out of this check.
            if (label->objectName() != "browser-label")
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        auto* link = card->findChild<QLabel*>("browser-label");
        // Only the end of the link is compared, so the test does not depend on the address in
        // front of it.
        QVERIFY(link->text().endsWith("/account/analytics/faces\" style=\"color: #ffffff;\">Журнал</a>"));
        QVERIFY(link->openExternalLinks());
        QCOMPARE(link->textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    }

    // The card's time is the portal's clock (here a reading years from the
    // machine's), not the machine's.
    void cardTimeOnPortalClock()
    {
        portaltime::sync(QDateTime(QDate(2030, 6, 1), QTime(23, 30), Qt::UTC), 50400);
        Panel panel;
        panel.show(recognition({QJsonObject{{"TrackOnly", 0}, {"Gender", "M"}}}));
        // Put back before the checks, because a failed QCOMPARE returns at once and would leave
        // the later tests on the changed clock.
        portaltime::reset();
        QCOMPARE(panel.cards().size(), 1);
        const QDateTime shown = QDateTime::fromString(Panel::text(panel.cards().first(), "time-label"),
                                                      "HH:mm:ss dd.MM.yyyy");
        QVERIFY(shown.isValid());
        QCOMPARE(shown.date(), QDate(2030, 6, 1));
        // Allows a minute for a slow machine; starting at 23:30 keeps the date check clear of
        // midnight.
        QVERIFY2(shown.time() >= QTime(23, 30) && shown.time() <= QTime(23, 31), qPrintable(shown.toString()));
    }

    // Pictures are checked before they are decoded and decoded no larger
    // than the card shows them; a bad one leaves the photo empty but the
    // card is made.
    void facePicture_data()
    {
        QTest::addColumn<QByteArray>("base64");
        QTest::addColumn<QSize>("shown"); // empty: no picture
        // 64 x 48 fits the 90 x 90 place and keeps its size. The next row shrinks with its
        // proportions kept: 1080 * 90 / 1920 = 50.6, cut to 50.
        QTest::newRow("JPEG") << jpeg(QSize(64, 48)).toBase64() << QSize(64, 48);
        // Larger photos are decoded to fit the 90 x 90 place of the card.
        QTest::newRow("large JPEG") << jpeg(QSize(1920, 1080)).toBase64() << QSize(90, 50);
        // Together with the 4097 row this fixes the limit: 4096 x 4096 is still decoded, one pixel
        // more on each side is refused.
        QTest::newRow("4096 x 4096") << jpeg(QSize(4096, 4096)).toBase64() << QSize(90, 90);
        // The size must be refused from the header alone: at four bytes a pixel, a 60000 x 60000
        // image would need 14.4 GB.
        QTest::newRow("claims 60000 x 60000") << jpegClaiming(60000).toBase64() << QSize();
        QTest::newRow("claims 4097 x 4097") << jpegClaiming(4097).toBase64() << QSize();
        QTest::newRow("not a picture") << QByteArray("aGVsbG8gd29ybGQ=") << QSize();
        QTest::newRow("not base64") << QByteArray("***") << QSize();
    }
    void facePicture()
    {
        QFETCH(QByteArray, base64);
        QFETCH(QSize, shown);
        Panel panel;
        panel.show(recognition({QJsonObject{{"TrackOnly", 0}, {"FaceImage", QString::fromLatin1(base64)}}}));
        QCOMPARE(panel.cards().size(), 1);
        auto* image = panel.cards().first()->findChild<QLabel*>("image-label");
        QVERIFY(image->hasScaledContents());
        // Decoded away from the window's thread: in place a moment later.
        QTRY_VERIFY(image->property("photo-done").toBool());
        // A label without a picture gives a null pixmap of size 0 x 0, while a default QSize is -1
        // x -1, hence the translation.
        QCOMPARE(image->pixmap(Qt::ReturnByValue).size(), shown.isEmpty() ? QSize(0, 0) : shown);
    }

    // A panel of 500 pixels keeps 4 cards, newest on top.
    void cardsTrimmed()
    {
        Panel panel(500);
        // Each card comes in its own event and update, so the trimming runs step by step. Cards
        // are 110 high: four take 440 of the 500 pixels, five would need 550.
        for (int i = 1; i <= 5; ++i)
            panel.show(recognition({QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray{QJsonObject{{"Name", QString::number(i)}}}}}}));
        QCOMPARE(panel.detector.getVaFrame()->size(), QSize(250, 500));
        QStringList names;
        for (QWidget* card : panel.cards())
            names << Panel::text(card, "person-label");
        QCOMPARE(names, (QStringList{"5", "4", "3", "2"}));
        // The stretch stays last.
        QLayout* layout = panel.detector.getVaFrame()->layout();
        // The stretch takes up the free space below the cards and so keeps them at the top; new
        // cards and trimming must not displace it.
        QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
        // Six in one event: trimmed after the event.
        QJsonArray many;
        for (int i = 0; i < 6; ++i)
            many.append(QJsonObject{{"TrackOnly", 0}});
        panel.show(recognition(many));
        QCOMPARE(panel.cards().size(), 4);
    }

    void recognizerSettings()
    {
        FaceRecognizer recognizer;
        QVERIFY(!recognizer.hasSettings());
        QCOMPARE(recognizer.getDetectorType(), 12);
        QCOMPARE(FaceRecognizerWithDemographics().getDetectorType(), 13);
        // There is nothing for the user to set, yet the saved settings are not empty: they always
        // carry the detector type.
        QCOMPARE(recognizer.getSettingsForSave(), (QJsonObject{{"FaceDetectorType", 1}}));
        QCOMPARE(recognizer.getMaxFreq(), 0);
        // No prompt and no mouse input.
        QLabel label;
        label.setPixmap(QPixmap(320, 240));
        // Closes a dialog should one open after all, so that a wrong prompt cannot block the test
        // for ever.
        QTimer* watch = whenModal([](QWidget* w) { w->close(); });
        recognizer.startSettingsWizard(7, &label, QString());
        // Has to go before the next tests, whose prompts it could otherwise close.
        delete watch;
        QVERIFY(!recognizer.isSettingsWizardStarted());
    }

    // --- the face detector's wizard ----------------------------------------------
    void minimumFaceWizard()
    {
        QLabel label;
        QPixmap still(640, 480);
        still.fill(Qt::gray);
        label.setPixmap(still);
        // The label is as large as its picture, so the click positions below are picture pixels
        // without any scaling.
        label.resize(640, 480);
        FaceDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        QString prompt;
        // Set up before the wizard starts, as the prompt blocks startSettingsWizard until a button
        // is clicked.
        whenModal([&](QWidget* box) {
            prompt = box->findChild<QLabel*>("qt_msgbox_label") ? box->findChild<QLabel*>("qt_msgbox_label")->text()
                                                                : QString();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == "Продолжить")
                    button->click();
        });
        detector.startSettingsWizard(7, &label, QString());
        QCOMPARE(prompt, QString("C помощью нажатий левой кнопки мыши укажите минимальный размер объекта"));
        QVERIFY(detector.isSettingsWizardStarted());
        // Two clicks mark opposite corners, and the size is saved in per cent of the picture: (192
        // - 64) / 640 = 20% and (168 - 48) / 480 = 25%. The move between them must not change the
        // result. The positions come from the two numbers, so no mouse event is needed.
        detector.handleVideoMousePress(nullptr, 64, 48);
        detector.handleVideoMouseMove(nullptr, 100, 100);
        detector.handleVideoMousePress(nullptr, 192, 168);
        QCOMPARE(finished.size(), 1);
        const QJsonObject saved = QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object();
        QCOMPARE(saved.value("MinObjectSize.width").toInt(), 20);
        QCOMPARE(saved.value("MinObjectSize.height").toInt(), 25);
        QVERIFY(!detector.isSettingsWizardStarted());
        // The marks are blue on the label; the rest keeps its colour.
        const QImage shown = label.pixmap(Qt::ReturnByValue).toImage();
        // (128, 48) lies on the upper side of the marked rectangle, halfway between its corners;
        // (128, 100) lies inside it, which shows that it is outlined and not filled.
        QCOMPARE(QColor(shown.pixel(128, 48)), QColor(0, 0, 255));
        QCOMPARE(QColor(shown.pixel(128, 100)), QColor(Qt::gray));
        // Later clicks do nothing.
        detector.handleVideoMousePress(nullptr, 10, 10);
        QCOMPARE(finished.size(), 1);
    }

    void minimumFaceWizardCancelled()
    {
        QLabel label;
        label.setPixmap(QPixmap(320, 240));
        FaceDetector detector;
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        whenModal([&](QWidget* box) {
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text() == "Отмена")
                    button->click();
        });
        detector.startSettingsWizard(7, &label, QString());
        // Cancelling also reports the end of the wizard, exactly once. The empty text is what
        // tells it from saved settings, which come as JSON.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toString(), QString());
        QVERIFY(!detector.isSettingsWizardStarted());
    }
};

VANTREL_TEST_MAIN(TestFaceDetectors)
#include "tst_facedetectors.moc"
