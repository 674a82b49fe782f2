// The face, plate and heat map detectors on a real player: a stream and its
// analytics feed from the stream server, the portal's address from the fake
// portal, what the operator sees in the panels on a real X display; records
// of many thousands of faces, plates and objects, and of large photos, while
// the video plays on (the log shows the longest stall of the window and the
// memory each took).

#include "testenv.h"

#include "../playeractions/actionstestsupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFrame>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "activityindexerdetector.h"
#include "buttons.h"
#include "crossinglinedetector.h"
#include "facerecognizer.h"
#include "ffmpegplayer.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "helper.h"
#include "mainwindow.h"
#include "neuroscan.h"
#include "platerecognizer.h"
#include "playerdialogs.h"
#include "playerdialogs_wait.h"
#include "productdetection.h"
#include "queuedetector.h"
#include "residentmemory.h"
#include "streamserver.h"
#include "zoneactivitydetector.h"

namespace {

// Compact output carries no indentation, which matters in heavyRecords: its body must stay under
// 16 MiB, and there the size of this text is what gets compared.
QByteArray feedBody(const QJsonArray& records)
{
    return QJsonDocument(records).toJson(QJsonDocument::Compact);
}

// Bounding box of every pixel that is not fully transparent. The box starts as a null QRect, and
// uniting a null rectangle with another gives the other, so the first hit sets the box and later
// ones stretch it. A fully transparent or null image leaves it empty, which callers read as "no
// heat shown".
QRect tinted(const QImage& image)
{
    QRect box;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Writes one flat colour, so even a 4096 x 4096 picture compresses to little and 20 of them fit in
// one feed body, while a reader still has to deal with the full pixel size.
QByteArray progressiveJpeg(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 90, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPG");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// Camera 7 at `url` with the analytics `modules`.
CameraStream cameraAt(const QString& url, const QJsonArray& modules)
{
    CameraStream stream;
    stream.cameraId = 7;
    stream.title = "Въезд";
    stream.mainLink = url;
    stream.analytics = QJsonObject{{"Modules", modules}};
    return stream;
}

// What the operator would notice while the player takes a record: the
// longest time the window's thread stayed away from its event loop, the
// pictures the player showed, and the largest growth of resident memory.
class Watch
{
public:
    // Takes the baselines for memory and picture before the timer runs, so create it right before
    // the event to be measured. The player is held as a plain pointer and must outlive this
    // object. The timer's lambda captures `this`; the timer is a member, so the connection ends
    // with the object.
    explicit Watch(FFmpegPlayer* player) : player(player)
    {
        baseBytes = residentmemory::bytes();
        shownKey = player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    // Never much below the timer's 5 ms once ticks have come in, as it holds the longest gap
    // between two ticks and not the time beyond the interval.
    qint64 longestStallMs = 0;
    qint64 growthBytes = 0;
    int pictures = 0;

private:
    void tick()
    {
        // The timer fires in the window's thread, so a blocked event loop delays the tick.
        // restart() returns the time since the previous tick and starts over: a handler that
        // blocks for 200 ms shows up here as about 200 at the next tick.
        longestStallMs = std::max(longestStallMs, clock.restart());
        // Only a maximum over samples: a peak that comes and goes between two ticks is not seen,
        // and a process that shrinks below the baseline leaves the value at 0.
        growthBytes = std::max(growthBytes, residentmemory::bytes() - baseBytes);
        // A pixmap with new content has a new cache key, so comparing keys spots a new picture
        // without comparing pixels. Several pictures between two ticks count as one, so the count
        // is a lower bound.
        const qint64 key = this->player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
        if (key != shownKey) {
            shownKey = key;
            ++pictures;
        }
    }
    FFmpegPlayer* player;
    QElapsedTimer clock;
    QTimer timer;
    qint64 baseBytes = 0;
    qint64 shownKey = 0;
};

} // namespace

// Qt Test runs the slots in the order they are declared, between initTestCase and cleanupTestCase,
// and they share the members below. The stream server made in panelsOnAPlayer is used again by the
// wizard test, while heavyRecords works with its own server and player, so that each row starts
// afresh.
class TestAnalyticsPanels : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    LoggedInPortal server;
    std::unique_ptr<StreamServer> streams;
    std::unique_ptr<MainWindow> window;
    // Built with a pointer to the window, so it is declared after it and destroyed before it;
    // cleanupTestCase keeps the same order.
    std::unique_ptr<FFmpegPlayer> player;

private slots:
    // Makes the media with ffmpeg, starts the portal, builds the window and registers the
    // detectors. A QVERIFY that fails here makes Qt Test skip the test functions, so none of them
    // checks these preconditions again.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QString log;
        // A short stream, and one that plays through a heavy record.
        for (const auto& [name, seconds] : {std::pair{"cam.flv", 4}, std::pair{"long.flv", 40}}) {
            // At 25 pictures a second the clips hold 100 and 1000 pictures. There are no B-frames
            // and a key frame comes at least every 25 pictures, so a decoder finds a starting
            // point within a second. The 320 x 240 size is what the heat map's 20 x 15 grid is
            // laid over, 16 x 16 video pixels to a cell.
            QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", QString("testsrc=size=320x240:rate=25:duration=%1").arg(seconds),
                                          "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "25",
                                          "-pix_fmt", "yuv420p", "-f", "flv", dir.filePath(name)},
                                         &log),
                     qPrintable(log));
        }
        // A single square picture of 96 x 96, so that scaling it into the 90 x 90 place of a face
        // card gives exactly 90 x 90.
        QVERIFY2(fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=96x96:rate=1:duration=1", "-frames:v", "1",
                                      "-c:v", "mjpeg", "-f", "image2", dir.filePath("face.jpg")},
                                     &log),
                 qPrintable(log));
        QVERIFY(server.start());
        window.reset(new MainWindow);
        // Each number is tied to a factory that returns a new detector per call. cleanupTestCase
        // sets the same nine numbers back to null, so a type added here has to be added to its
        // list too.
        VideoAnalyticsDetector::setDetectorCreator(7, [] { return new ActivityIndexerDetector; });
        VideoAnalyticsDetector::setDetectorCreator(10, [] { return new PlateRecognizer; });
        VideoAnalyticsDetector::setDetectorCreator(11, [] { return new PlateRecognizerSlow; });
        VideoAnalyticsDetector::setDetectorCreator(12, [] { return new FaceRecognizer; });
        VideoAnalyticsDetector::setDetectorCreator(15, [] { return new Neuroscan; });
        VideoAnalyticsDetector::setDetectorCreator(1, [] { return new CrossingLineDetector; });
        VideoAnalyticsDetector::setDetectorCreator(2, [] { return new QueueDetector; });
        VideoAnalyticsDetector::setDetectorCreator(3, [] { return new ZoneActivityDetector; });
        VideoAnalyticsDetector::setDetectorCreator(14, [] { return new ProductDetection; });
        Helper::setSettings("ShowVA", true);
    }

    void cleanupTestCase()
    {
        // The player goes first, as it was built on the window and reads from the stream server;
        // the server goes last, when nothing is left to read from it.
        player.reset();
        window.reset();
        streams.reset();
        for (int type : {1, 2, 3, 7, 10, 11, 12, 14, 15})
            VideoAnalyticsDetector::setDetectorCreator(type, nullptr);
        Helper::setSettings("ShowVA", false);
    }

    // Sends one feed reply with four records, two faces, a plate and an activity grid, and checks
    // the panel each one fills. A second reply then clears the heat map. The reply is queued
    // before the player opens the stream, so it is ready when the feed is first asked for.
    void panelsOnAPlayer()
    {
        QFile faceFile(dir.filePath("face.jpg"));
        QVERIFY(faceFile.open(QIODevice::ReadOnly));
        const QByteArray face = faceFile.readAll();
        // FF D8 is the marker every JPEG starts with; this confirms that the file holds a JPEG
        // before it is used as a face photo.
        QVERIFY(face.startsWith("\xFF\xD8"));
        const QByteArray large = progressiveJpeg(QSize(1920, 1080));
        QVERIFY(large.contains(QByteArray("\xFF\xC2", 2))); // a progressive frame header

        streams = std::make_unique<StreamServer>();
        QVERIFY(streams->addFile("rtsp/cam7.flv", dir.filePath("cam.flv")));
        QVERIFY(streams->listen());
        // The active cell: row 5, column 10 of the 20 x 15 grid of a 320 x 240 video.
        QByteArray grid(20 * 15, '\0');
        // The grid is stored row by row, so this is byte 5 * 20 + 10 = 110 of 300. The others stay
        // 0, which is why a single small blob is expected later.
        grid[5 * 20 + 10] = 100;
        // Tags, quotes, Cyrillic and a character outside the basic plane in one name: it has to
        // come through JSON and the label unchanged.
        const QString markupName = "<b>Анна</b> <img src=\"x\"> 😀";
        streams->queueFeedReply(StreamServer::feedReply(feedBody({
            QJsonObject{{"FaceRecognitionEvents",
                         QJsonArray{QJsonObject{{"TrackOnly", 0}, {"FaceImage", QString::fromLatin1(face.toBase64())},
                                                {"Gender", "M"}, {"Age", 41},
                                                {"Persons", QJsonArray{QJsonObject{{"Name", "Иван"}}}}}}},
                        {"PTS", 0}},
            QJsonObject{{"FaceRecognitionEvents",
                         QJsonArray{QJsonObject{{"TrackOnly", 0}, {"FaceImage", QString::fromLatin1(large.toBase64())},
                                                {"Persons", QJsonArray{QJsonObject{{"Name", markupName}}}}}}},
                        {"PTS", 0}},
            QJsonObject{{"PlateDetectionEvents",
                         QJsonArray{QJsonObject{{"Plate", QJsonArray{10, 10, 20, 10}}, {"Number", "А123ВС77"}}}},
                        {"PTS", 0}},
            QJsonObject{{"ActivityIndexerEvent", QJsonObject{{"Activity", QString::fromLatin1(grid.toBase64())}}},
                        {"PTS", 0}},
        })));

        player.reset(new FFmpegPlayer(window.get()));
        player->resize(900, 600);
        player->show();
        // The checks below ask for isVisible() and for the sizes of pictures laid out in the
        // window, so the window has to be on the display first.
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        QJsonArray modules;
        for (const char* key : {"FaceRecognition", "PlateDetection", "ActivityIndexer"})
            modules.append(QJsonObject{{"algorithm", key}, {"Settings", QJsonObject()}});
        player->open(cameraAt(streams->url("rtsp/cam7.flv"), modules), QDateTime(), 1.0);

        // Face cards, newest on top.
        QTRY_COMPARE_WITH_TIMEOUT(player->findChildren<QWidget*>("face-item").size(), 2, 20000);
        const QList<QWidget*> faces = player->findChildren<QWidget*>("face-item");
        // The order of findChildren follows the object tree and says nothing about the place in
        // the panel, so the two cards are told apart by name.
        QWidget* known = faces[0]->findChild<QLabel*>("person-label")->text() == "Иван" ? faces[0] : faces[1];
        QWidget* marked = known == faces[0] ? faces[1] : faces[0];
        QTRY_VERIFY(known->isVisible() && marked->isVisible());
        QCOMPARE(known->findChild<QLabel*>("gender-label")->text(), QString("Пол: мужской"));
        QCOMPARE(known->findChild<QLabel*>("age-label")->text(), QString("Возраст: 41"));
        // Waits instead of comparing at once, since the photo may reach the card later than its
        // text.
        QTRY_COMPARE(known->findChild<QLabel*>("image-label")->pixmap(Qt::ReturnByValue).size(), QSize(90, 90));
        QCOMPARE(known->findChild<QLabel*>("browser-label")->text(),
                 QString("<a href=\"http://%1/account/analytics/faces\" style=\"color: #ffffff;\">Журнал</a>")
                     .arg(server.portal.address()));
        // The large progressive picture is decoded to the 90 x 90 place, and
        // the name with markup is shown as it stands.
        QTRY_COMPARE(marked->findChild<QLabel*>("image-label")->pixmap(Qt::ReturnByValue).size(), QSize(90, 50));
        // The label keeps its 90 x 90 place while the picture in it keeps its proportions: 1920 x
        // 1080 scaled to a width of 90 gives a height of 1080 * 90 / 1920 = 50.6, cut to 50.
        QCOMPARE(marked->findChild<QLabel*>("image-label")->size(), QSize(90, 90));
        auto* name = marked->findChild<QLabel*>("person-label");
        QCOMPARE(name->text(), markupName);
        // text() returns the same string whether or not the label renders markup, so the
        // comparison above proves nothing about display. With Qt's default format the <b> would
        // make the label treat the name as rich text; the plain format is what prevents that.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        // grab() paints the card into a pixmap, so the marked name and the scaled photo go through
        // real painting as well.
        QVERIFY(!marked->grab().isNull());

        // The plate card.
        QTRY_COMPARE_WITH_TIMEOUT(player->findChildren<QWidget*>("item-widget").size(), 1, 20000);
        auto* number = player->findChild<QWidget*>("item-widget")->findChild<QLabel*>("number-label");
        // The number arrives as one run, "А123ВС77", and the card splits it into letter and digit
        // groups.
        QCOMPARE(number->text(), QString("А 123 ВС 77"));
        QTRY_VERIFY(number->isVisible());

        // The heat map over the picture: tinted about the active cell only.
        auto* heat = player->findChild<QLabel*>("heatmap-label");
        QVERIFY(heat);
        QTRY_VERIFY_WITH_TIMEOUT(!tinted(heat->pixmap(Qt::ReturnByValue).toImage()).isEmpty(), 20000);
        QWidget* panel = heat->parentWidget();
        QVERIFY(panel->isVisible());
        // Kept as the reference size for the map, both now and after it has been cleared.
        const QPixmap shown = player->getVideoLabel()->pixmap(Qt::ReturnByValue);
        QTRY_COMPARE(panel->size(), shown.size());
        QVERIFY(player->rect().contains(panel->geometry()));
        const QImage map = heat->pixmap(Qt::ReturnByValue).toImage();
        QCOMPARE(map.size(), shown.size());
        // The cell's top left corner in map pixels. On an 800 x 600 map a cell is 40 x 40, so
        // column 10 and row 5 give (400, 200). The blob has to cover this point, and the size
        // limit keeps a map tinted all over from passing.
        const QPoint centre(int(10 * (map.width() / 20.0)), int(5 * (map.height() / 15.0)));
        const QRect blob = tinted(map);
        QVERIFY2(blob.contains(centre) && blob.width() <= 61 && blob.height() <= 61,
                 qPrintable(QString("%1,%2 %3x%4").arg(blob.x()).arg(blob.y()).arg(blob.width()).arg(blob.height())));

        // A record without "Activity" clears the map.
        streams->queueFeedReply(StreamServer::feedReply(
            feedBody({QJsonObject{{"ActivityIndexerEvent", QJsonObject()}, {"PTS", 0}}})));
        QTRY_VERIFY_WITH_TIMEOUT(tinted(heat->pixmap(Qt::ReturnByValue).toImage()).isEmpty(), 20000);
        // Clearing leaves a fully transparent pixmap of the picture's size; a map that was merely
        // removed would pass the check above but fail here.
        QCOMPARE(heat->pixmap(Qt::ReturnByValue).size(), shown.size());
        player->close();
    }

    // One record of many faces, plates or objects, or of 20 photos of 4096 x
    // 4096, each within the feed's 16 MiB: the panel shows the newest of
    // them, no more than it has room for, and the video plays on meanwhile.
    // So also for records of many shelf zones, active zones, queue items,
    // crossing objects and activity grid bytes, whose panels show one value
    // the record decides. The log shows the longest stall of the window and
    // the memory taken.
    void heavyRecords_data()
    {
        // `module` is the algorithm the camera is opened with, `kind` picks the shape of the
        // record and the check that it was taken, and `count` is the number of items.
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        for (int count : {10000, 100000}) {
            QTest::newRow(qPrintable(QString("%1 faces").arg(count))) << "FaceRecognition" << "faces" << count;
            QTest::newRow(qPrintable(QString("%1 plates").arg(count))) << "PlateDetection" << "plates" << count;
            QTest::newRow(qPrintable(QString("%1 objects").arg(count))) << "Neuroscan" << "objects" << count;
            QTest::newRow(qPrintable(QString("%1 shelf zones").arg(count))) << "ProductDetection" << "shelves" << count;
            QTest::newRow(qPrintable(QString("%1 active zones").arg(count))) << "ZoneActivity" << "zones" << count;
            QTest::newRow(qPrintable(QString("%1 queue items").arg(count))) << "QueueDetection" << "queue" << count;
            QTest::newRow(qPrintable(QString("%1 crossing objects").arg(count))) << "CrossingLine" << "crossing"
                                                                                  << count;
        }
        QTest::newRow("20 photos 4096 x 4096") << "FaceRecognition" << "photos" << 20;
        // Here `count` is a number of bytes. In base64 10000000 bytes become 13333336 characters,
        // which still fits under 16 MiB (16777216).
        QTest::newRow("activity grid of 10000000 bytes") << "ActivityIndexer" << "grid" << 10000000;
    }
    // Builds the record for the row, starts the long clip, and queues the record only once
    // pictures are coming. It then polls the panel until the record's result shows, demands ten
    // more pictures, and counts the cards.
    void heavyRecords()
    {
        QFETCH(QString, module);
        QFETCH(QString, kind);
        QFETCH(int, count);
        // The record, the module's settings, and what the panel shows once
        // it has taken the record.
        QJsonArray items;
        // Encoded once and repeated in all 20 items, so building the record costs one JPEG
        // encoding.
        QByteArray photo;
        if (kind == "photos")
            photo = progressiveJpeg(QSize(4096, 4096)).toBase64();
        // Small triangles spread over 90 x 90 places, with coordinates from 5 to 96; after 8100
        // items the places repeat. Item 95 gives x = 5 + 5 = 10 and y = 5 + 1 = 6, so the corners
        // are (10, 6), (12, 6) and (10, 8).
        const auto triangle = [](int i) {
            const double x = 5 + i % 90, y = 5 + i / 90 % 90;
            return QJsonArray{QJsonArray{x, y}, QJsonArray{x + 2, y}, QJsonArray{x, y + 2}};
        };
        // Names and numbers carry the index, so the last item, count - 1, can be recognised as the
        // newest. The grid has no items, and its `count` must not drive this loop.
        for (int i = 0; i < count && kind != "grid"; ++i) {
            if (kind == "faces")
                items.append(QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray{QJsonObject{{"Name", QString("Лицо %1").arg(i)}}}}});
            else if (kind == "photos")
                items.append(QJsonObject{{"TrackOnly", 0}, {"FaceImage", QString::fromLatin1(photo)},
                                         {"Persons", QJsonArray{QJsonObject{{"Name", QString("Лицо %1").arg(i)}}}}});
            else if (kind == "plates")
                items.append(QJsonObject{{"Plate", QJsonArray{10, 10, 5, 3}}, {"Number", QString("А%1ВС").arg(i)}});
            else if (kind == "shelves") // zone 1 first and last: its last state counts
                items.append(QJsonObject{{"ID", i == count - 1 ? 1 : i + 1}, {"Area", i == count - 1 ? 70 : 0},
                                         {"FullArea", 100}, {"ProductArea", 10}, {"Coordinates", triangle(i)}});
            else if (kind == "zones")
                items.append(QJsonObject{{"id", i + 1}, {"activityPercentage", 50}, {"Coordinates", triangle(i)}});
            else if (kind == "queue")
                items.append(QJsonObject{{"QueueLength", i}, {"StatusText", "QUEUE"}});
            else if (kind == "crossing")
                items.append(QJsonObject{{"id", i}, {"cx", 5 + i % 90}, {"cy", 5 + i / 90 % 90}, {"bx", 5 + i % 90},
                                         {"by", 5 + i / 90 % 90}, {"bw", 2}, {"bh", 2}});
            else
                items.append(QJsonObject{{"Rect", QJsonArray{0.1 + (i % 80) * 0.01, 0.1 + (i / 80 % 80) * 0.01, 0.02, 0.03}},
                                         {"ClassName", "person"}});
        }
        QJsonObject record{{"PTS", 0}};
        QJsonObject settings;
        if (kind == "plates") {
            record["PlateDetectionEvents"] = items;
        } else if (kind == "objects") {
            record["NeuroscanEvents"] = items;
        } else if (kind == "shelves") {
            record["ProductDetectionEvents"] = items;
            // Only zone 1 is configured, while the record brings thousands of other IDs. The panel
            // is checked for this one zone.
            settings["Zones"] = QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Молоко"}}};
        } else if (kind == "zones") {
            record["ZoneActivityEvents"] = items;
            settings["Zones"] = QJsonArray{QJsonObject{{"ID", 1}, {"Name", "Касса"}}};
        } else if (kind == "queue") {
            record["QueueDetectionEvents"] = items;
        } else if (kind == "crossing") {
            // The total stands in its own field, apart from the list of objects; the label is
            // compared with this number.
            record["In"] = count;
            record["Events"] = items;
        } else if (kind == "grid") {
            record["ActivityIndexerEvent"] =
                QJsonObject{{"Activity", QString::fromLatin1(QByteArray(count, char(40)).toBase64())}};
        } else {
            record["FaceRecognitionEvents"] = items;
        }
        const QByteArray body = feedBody({record});
        // Only the serialised bytes are needed from here on. Dropping the JSON tree frees it
        // before Watch takes its memory baseline.
        items = QJsonArray();
        record = QJsonObject();
        // Guards the test's own data: a row that outgrows the limit stops here with its size,
        // instead of running into the timeout below.
        QVERIFY2(body.size() < 16 * residentmemory::MiB, qPrintable(QString::number(body.size())));

        // Hides the member of the same name, which is the portal. It is declared before the
        // player, so the player is destroyed first and never outlives the server it reads from.
        StreamServer server;
        QVERIFY(server.addFile("rtsp/cam7.flv", dir.filePath("long.flv")));
        QVERIFY(server.listen());
        FFmpegPlayer shown(window.get());
        shown.resize(900, 600);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        shown.open(cameraAt(server.url("rtsp/cam7.flv"),
                            QJsonArray{QJsonObject{{"algorithm", module}, {"Settings", settings}}}),
                   QDateTime(), 1.0);
        // Two pictures mean the video is really running, so the cost of opening the stream stays
        // out of the measurement.
        QVERIFY(nextPicture(&shown, 20000));
        QVERIFY(nextPicture(&shown));

        // Looks the label up on each call, as the panel may not exist yet when polling starts; a
        // missing label just means "not yet".
        const auto labelReads = [&](const char* name, const QString& text) {
            auto* label = shown.findChild<QLabel*>(name);
            return label && label->text() == text;
        };
        // Polled until true, so it must tolerate half-built panels. Each kind compares with a
        // value that only the complete record yields, mostly one set by its last item or by its
        // count.
        const auto taken = [&] {
            if (kind == "objects")
                return labelReads("text-label", QString("Люди: %1").arg(count));
            // Zone 1 comes first with area 0 and last with area 70. The last state gives 70 of
            // 100, or 70%, and with a product area of 10 that is 70 / 10 = 7 places out of 100 /
            // 10 = 10. Had the first state won, the share would be 0%.
            if (kind == "shelves")
                return labelReads("count-label", "70% (7 / 10)");
            if (kind == "zones")
                return labelReads("count-label", "Активность: есть (50%)");
            // Item i has a queue length of i, so the last one decides: 99999 for 100000 items.
            if (kind == "queue")
                return labelReads("text-label", QString("Очередь: %1").arg(count - 1));
            if (kind == "crossing")
                return labelReads("in-label", QString("→ Вход: %1").arg(count));
            if (kind == "grid") {
                auto* heat = shown.findChild<QLabel*>("heatmap-label");
                return heat && !tinted(heat->pixmap(Qt::ReturnByValue).toImage()).isEmpty();
            }
            const char* card = kind == "plates" ? "item-widget" : "face-item";
            // Any card will do to reach the common parent, whose layout holds the real order with
            // the newest card at index 0. Creation order in the object tree would not tell which
            // one is on top.
            QWidget* frame = shown.findChild<QWidget*>(card) ? shown.findChild<QWidget*>(card)->parentWidget() : nullptr;
            auto* layout = frame ? frame->layout() : nullptr;
            // Null while the layout has fewer than two entries or when its first entry is not a
            // widget; both count as not yet taken.
            QWidget* top = layout && layout->count() > 1 ? layout->itemAt(0)->widget() : nullptr;
            if (!top)
                return false;
            if (kind == "plates")
                return top->property("number").toString() == QString("А%1ВС").arg(count - 1);
            auto* name = top->findChild<QLabel*>("person-label");
            return name && name->text() == QString("Лицо %1").arg(count - 1);
        };
        // Created just before the record is queued, so its baselines already include the running
        // player and the finished body.
        std::unique_ptr<Watch> watch(new Watch(&shown));
        server.queueFeedReply(StreamServer::feedReply(body));
        // A label without the property reads as false, so a card with a pending photo holds the
        // wait. With no cards at all this returns true, which is why it is only used together with
        // taken().
        const auto photosIn = [&] {
            for (QWidget* card : shown.findChildren<QWidget*>("face-item"))
                if (!card->findChild<QLabel*>("image-label")->property("photo-done").toBool())
                    return false;
            return true;
        };
        QVERIFY2(QTest::qWaitFor([&] { return taken() && (kind != "photos" || photosIn()); }, 60000),
                 "the newest item is not shown");
        // The count so far is noted first, so that the ten pictures demanded next all come after
        // the record was shown. A player that froze on the record could not pass on pictures from
        // before it.
        const int picturesAtShown = watch->pictures;
        // The video goes on.
        QVERIFY(QTest::qWaitFor([&] { return watch->pictures >= picturesAtShown + 10; }, 10000));
        qInfo().noquote() << QString("%1 (%2 bytes): longest stall of the window %3 ms, resident memory +%4 MiB, "
                                     "%5 pictures until shown")
                                 .arg(QTest::currentDataTag())
                                 .arg(body.size())
                                 .arg(watch->longestStallMs)
                                 .arg(double(watch->growthBytes) / residentmemory::MiB, 0, 'f', 1)
                                 .arg(picturesAtShown);
        watch.reset();

        // No more than the panel has room for.
        if (kind == "plates") {
            // Integer division counts whole cards only: at a height of 600 a pitch of 70 would
            // allow 8. The wait above saw the newest card on top, so this shows that the older
            // ones were dropped.
            QVERIFY(shown.findChildren<QWidget*>("item-widget").size() <= shown.height() / PlateRecognizer::cardPitch);
        } else if (kind == "faces" || kind == "photos") {
            const QList<QWidget*> cards = shown.findChildren<QWidget*>("face-item");
            QVERIFY(cards.size() <= shown.height() / FaceRecognizer::cardHeight);
            if (kind == "photos") {
                for (QWidget* card : cards)
                    QCOMPARE(card->findChild<QLabel*>("image-label")->pixmap(Qt::ReturnByValue).size(), QSize(90, 90));
            }
        }
        shown.close();
        server.queueFeedReply(StreamServer::feedReply("[]")); // releases a request still waiting
    }

    // The plate module's wizard from the analytics dialog's settings link:
    // the prompt, two clicks on the still for the search area, the frequency
    // dialog; what it saves lands in the module's row.
    void plateWizardFromTheDialog()
    {
        // Lets this test run by itself too: the server is there already only if panelsOnAPlayer
        // ran before.
        if (!streams) {
            streams = std::make_unique<StreamServer>();
            QVERIFY(streams->addFile("rtsp/cam7.flv", dir.filePath("cam.flv")));
            QVERIFY(streams->listen());
        }
        server.portal.state()["analyticsModules"] =
            QJsonObject{{"PlateDetectionSlow", QJsonObject{{"Name", "Номера"}}}};
        const QJsonObject module{{"algorithm", "PlateDetectionSlow"}, {"Settings", QJsonObject{{"Freq", 2}}}};
        player.reset(new FFmpegPlayer(window.get()));
        player->resize(900, 600);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        CameraStream stream = cameraAt(streams->url("rtsp/cam7.flv"), QJsonArray{module});
        // cameraAt fills in only the "Modules" list; the same module is added here as an allowed
        // one.
        stream.analytics["AllowedModules"] = QJsonArray{module};
        player->open(stream, QDateTime(), 1.0);
        QLabel* label = player->getVideoLabel();
        // The clicks below are placed by the size of the picture in this label, so one has to be
        // there first.
        QTRY_VERIFY_WITH_TIMEOUT(!label->pixmap(Qt::ReturnByValue).isNull(), 20000);

        QString prompt;
        // This handler and the next are set up before the button is pressed, because the windows
        // they answer open as a result of it. The link is found by its algorithm property and its
        // signal is emitted directly, with no need to hit the text with the mouse.
        onAnalyticsDialog([](AnalyticsDialog* dialog) {
            for (QLabel* link : dialog->findChildren<QLabel*>("settings-label"))
                if (link->property("algorithm").toString() == "PlateDetectionSlow")
                    emit link->linkActivated("PlateDetectionSlow");
        });
        whenWindow(
            false,
            [&prompt](QWidget* box) {
                // The cast is sound because the condition passed to whenWindow lets only a
                // QMessageBox through.
                prompt = static_cast<QMessageBox*>(box)->text();
                clickButtonWithText(box, "Продолжить");
            },
            20000, [](QWidget* window) { return qobject_cast<QMessageBox*>(window) != nullptr; });
        player->analyticsButtonClicked();
        QTRY_COMPARE_WITH_TIMEOUT(prompt, QString("C помощью нажатий левой кнопки мыши укажите область поиска и "
                                                  "распознавания номеров"), 20000);

        const QSize still = label->pixmap(Qt::ReturnByValue).size();
        const QPoint centre = label->rect().center();
        // The clicks go a quarter of the still to either side of the centre. With an 800 x 600
        // still the first lands at (200, 150) and the second at (600, 450) within it, an area of
        // 400 x 300. As shares that is an offset of 25% and a size of 50%, the values checked at
        // the end.
        const QPoint quarter(still.width() / 4, still.height() / 4);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, centre - quarter);
        QString shownFreq;
        QString rowSettings;
        // Registered before the second click, since the dialog returns once the wizard has saved.
        // It copies the row's settings out and closes the dialog; the non-empty string is what the
        // wait below looks for.
        onAnalyticsDialog([&rowSettings](AnalyticsDialog* dialog) {
            for (const auto& row : dialog->rows())
                if (row.algorithm == "PlateDetectionSlow")
                    rowSettings = row.settings;
            dialog->close();
        });
        whenWindow(
            false,
            [&shownFreq](QWidget* dialog) {
                auto* edit = dialog->findChild<QLineEdit*>("max-freq-edit");
                shownFreq = edit->text();
                // Selecting everything makes the typed 3 replace the old value instead of being
                // added to it.
                edit->selectAll();
                QTest::keyClicks(edit, "3");
                clickButtonWithText(dialog, "Сохранить");
            },
            20000, [](QWidget* window) { return window->findChild<QLineEdit*>("max-freq-edit") != nullptr; });
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, centre + quarter);
        QTRY_VERIFY_WITH_TIMEOUT(!rowSettings.isEmpty(), 20000);
        // The field opens with 6, not with the 2 in the module's settings; the 3 typed over it is
        // what comes back as "Freq".
        QCOMPARE(shownFreq, QString("6"));
        const QJsonObject saved = QJsonDocument::fromJson(rowSettings.toUtf8()).object();
        QCOMPARE(saved.value("Freq").toInt(), 3);
        // The keys are flat names that contain a dot, not nested objects. The still's size is
        // saved in pixels, the area in percent of it, with one percent of slack for rounding to
        // whole pixels.
        QCOMPARE(saved.value("Image.width").toInt(), still.width());
        QCOMPARE(saved.value("Image.height").toInt(), still.height());
        for (const char* key : {"ROI.x", "ROI.y"})
            QVERIFY2(qAbs(saved.value(key).toInt() - 25) <= 1, qPrintable(rowSettings));
        for (const char* key : {"ROI.width", "ROI.height"})
            QVERIFY2(qAbs(saved.value(key).toInt() - 50) <= 1, qPrintable(rowSettings));
        // The video plays again.
        QTRY_VERIFY_WITH_TIMEOUT(player->getStreamThread(), 10000);
        player->close();
    }
};

// The moc file is included below because the class with Q_OBJECT is declared in this .cpp and not
// in a header; without it the class would have no meta-object code to link.
VANTREL_TEST_XVFB_MAIN(TestAnalyticsPanels)
#include "tst_analyticspanels.moc"
