// The detector base without widgets: the type table, the factory, the
// routing of event records, the event queue, the detector settings records
// and the picture size limit.

#include "testenv.h"
#include "testsettings.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <opencv2/core.hpp>

#include "faceoverlay.h"
#include "helper.h"
#include "neuroscanoverlay.h"
#include "plateoverlay.h"
#include "videoanalyticsdetector.h"

namespace {
// The smallest detector that can be built: it notes the settings it is given, hands out a settings
// record chosen by the test, and opens the base's camera, wizard and picture size fields, so that
// the base can be tested with no window.
class PlainDetector : public VideoAnalyticsDetector
{
public:
    // The member is set from the parameter of the same name. The type decides which settings name
    // the base reads and writes, so tests of stored settings pass their own.
    explicit PlainDetector(int type = 4) : type(type) {}
    int type;
    // One entry for each call, in order, so a test can tell "loaded once", "loaded twice" and "not
    // loaded" apart.
    QList<QJsonObject> loaded;
    // What saveSettings() will find when it asks the detector for its record.
    QJsonObject toSave;
    int getDetectorType() override { return type; }
    QJsonObject getSettingsForSave() override { return toSave; }
    void setSettingsAfterLoad(QJsonObject settings) override { loaded << settings; }
    int storedWidth() const { return imageWidth; }
    int storedHeight() const { return imageHeight; }
    // Puts the base in the state of a running wizard without a dialog. saveSettings() and
    // clearSettings() then act for this camera.
    void startWizard(int id)
    {
        cameraId = id;
        wizardStarted = true;
    }
    bool isWizardStarted() const { return wizardStarted; }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    // Sets the stored size directly, without going through a settings record and start().
    void setImageSize(int width, int height)
    {
        imageWidth = width;
        imageHeight = height;
    }
};
// `n` only marks the record, so that a test can say which one came out of the queue; "PTS" is in
// milliseconds.
QJsonObject record(double pts, int n)
{
    return QJsonObject{{"PTS", pts}, {"n", n}};
}

// Reduces records to their marks, in queue order, so that a failed comparison prints short lists.
QList<int> numbers(const QList<QJsonObject>& records)
{
    QList<int> list;
    for (const QJsonObject& r : records)
        list << r.value("n").toInt();
    return list;
}

// Keeps the stored order. An element that is not an object, or has no "CameraID", shows up as 0,
// just like a record of camera 0.
QList<int> cameraIds(const QString& settingsName)
{
    QList<int> ids;
    for (const QJsonValue& v : testsettings::appArray(settingsName))
        ids << v.toObject().value("CameraID").toInt();
    return ids;
}
} // namespace

// The tests share static state (the registered creators, the local analytics flag) and the
// settings store. cleanup() resets the first two; a test that uses the store writes or removes its
// own entry first.
class TestAnalytics : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, also after a failed one, so a
    // creator left registered cannot change the result of the next.
    void cleanup()
    {
        // A null creator takes the registration of its type away.
        for (int type = 1; type <= 16; ++type)
            VideoAnalyticsDetector::setDetectorCreator(type, nullptr);
        Helper::useLocalAnalytics = false;
    }

    // ---- type table and factory

    void typeTable_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("settingsName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        // Types 1 to 8 store their settings under the key with "DetectorSettings" added; from 9 on
        // the settings name and the key are the same. The names are where existing settings are
        // found, so a changed one would lose them. Types outside 1 to 16 give empty texts.
        const struct {
            int type;
            const char* name;
            const char* key;
            const char* title;
        } rows[] = {
            {1, "CrossingLineDetectorSettings", "CrossingLine", "Счетчик посетителей"},
            {2, "QueueDetectionDetectorSettings", "QueueDetection", "Детектор очереди"},
            {3, "ZoneActivityDetectorSettings", "ZoneActivity", "Детектор активности"},
            {4, "SabotageDetectionDetectorSettings", "SabotageDetection", "Детектор саботажа"},
            {5, "FireAndSmokeDetectionDetectorSettings", "FireAndSmokeDetection", "Детектор огня и дыма"},
            {6, "LoudSoundDetectionDetectorSettings", "LoudSoundDetection", "Детектор звука"},
            {7, "ActivityIndexerDetectorSettings", "ActivityIndexer", "Индексация активности"},
            {8, "FaceDetectionDetectorSettings", "FaceDetection", "Детектор лиц"},
            {9, "AbandonedObjectsDetection", "AbandonedObjectsDetection", "Детектор оставленных предметов"},
            {10, "PlateDetection", "PlateDetection", "Распознавание номеров"},
            {11, "PlateDetectionSlow", "PlateDetectionSlow", "Распознавание номеров"},
            {12, "FaceRecognition", "FaceRecognition", "Распознавание лиц"},
            {13, "FaceRecognitionWithDemographics", "FaceRecognitionWithDemographics",
             "Распознавание лиц и определение демографии"},
            {14, "ProductDetection", "ProductDetection", "Отсутствие товара на полках"},
            {15, "Neuroscan", "Neuroscan", "Нейросетевой сканер объектов"},
            {16, "SpekControl", "SpekControl", "Состояние спека"},
            {0, "", "", ""},
            {17, "", "", ""},
            {-1, "", "", ""},
        };
        // The titles are not ASCII, so the conversion from UTF-8 is spelled out.
        for (const auto& r : rows)
            QTest::addRow("type %d", r.type) << r.type << QString::fromUtf8(r.name) << QString::fromUtf8(r.key)
                                             << QString::fromUtf8(r.title);
    }
    void typeTable()
    {
        QFETCH(int, type);
        QFETCH(QString, settingsName);
        QFETCH(QString, key);
        QFETCH(QString, title);
        QCOMPARE(VideoAnalyticsDetector::getDetectorSettingsName(type, false), settingsName);
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(type), key);
        // The second argument selects the title shown to people instead of the settings name.
        QCOMPARE(VideoAnalyticsDetector::getDetectorSettingsName(type, true), title);
    }

    // The order of the list is part of the check, and so is the absence of the other ten types.
    void drawOrder() { QCOMPARE(VideoAnalyticsDetector::getDrawEventOrder(), (QList<int>{7, 12, 13, 10, 11, 3})); }

    // Every type registered: the exact key builds its own type, any other
    // spelling nothing.
    void createDetector_data()
    {
        // Type 0 stands for "nothing is built".
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("type");
        // The keys come from the type table itself, so the factory and the table are checked
        // against each other.
        for (int type = 1; type <= 16; ++type)
            QTest::addRow("%d", type) << VideoAnalyticsDetector::getDetectorKey(type) << type;
        QTest::newRow("lower case") << "crossingline" << 0;
        QTest::newRow("upper case") << "PLATEDETECTION" << 0;
        // The settings name is not accepted in place of the key, although for types from 9 on the
        // two are equal.
        QTest::newRow("settings name of type 1") << "CrossingLineDetectorSettings" << 0;
        // The key is not trimmed.
        QTest::newRow("trailing space") << "Neuroscan " << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("unknown") << "Teleport" << 0;
    }
    void createDetector()
    {
        QFETCH(QString, key);
        QFETCH(int, type);
        // The creator keeps its own copy of `t`; a reference would dangle by the time
        // createDetector() calls it.
        for (int t = 1; t <= 16; ++t)
            VideoAnalyticsDetector::setDetectorCreator(t, [t] { return new PlainDetector(t); });
        // The caller owns the detector that the factory returns.
        std::unique_ptr<VideoAnalyticsDetector> detector(VideoAnalyticsDetector::createDetector(key));
        // A null result is turned into 0 to match the rows that expect nothing.
        QCOMPARE(detector ? detector->getDetectorType() : 0, type);
    }

    // A type whose class is not known yet builds nothing; the others still do.
    void createDetectorUnregistered()
    {
        VideoAnalyticsDetector::setDetectorCreator(11, [] { return new PlainDetector(11); });
        // "PlateDetection" is the beginning of the one registered key. It must not be matched by
        // prefix, nor fall back to the slow variant.
        QVERIFY(!VideoAnalyticsDetector::createDetector("PlateDetection"));
        std::unique_ptr<VideoAnalyticsDetector> slow(VideoAnalyticsDetector::createDetector("PlateDetectionSlow"));
        QVERIFY(slow);
        QCOMPARE(slow->getDetectorType(), 11);
        // Taking the creator away works at once: the same key that has just built a detector now
        // gives null.
        VideoAnalyticsDetector::setDetectorCreator(11, nullptr);
        QVERIFY(!VideoAnalyticsDetector::createDetector("PlateDetectionSlow"));
    }

    // ---- routing of event records

    void detectorKeyByEvent_data()
    {
        // Routing goes by which key is present. The values are mostly placeholders: a 0 or an
        // empty list routes as well as real content.
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QStringList>("keys");
        const QJsonArray none;
        QTest::newRow("In") << QJsonObject{{"In", 1}} << QStringList{"CrossingLine"};
        // A count of 0 is still a crossing line record, so the value must not be tested as a
        // condition.
        QTest::newRow("Out") << QJsonObject{{"Out", 0}} << QStringList{"CrossingLine"};
        QTest::newRow("QueueDetectionEvent") << QJsonObject{{"QueueDetectionEvent", 1}} << QStringList{"QueueDetection"};
        QTest::newRow("QueueDetectionEvents") << QJsonObject{{"QueueDetectionEvents", none}}
                                              << QStringList{"QueueDetection"};
        QTest::newRow("ZoneActivityEvents") << QJsonObject{{"ZoneActivityEvents", none}} << QStringList{"ZoneActivity"};
        QTest::newRow("Sabotage") << QJsonObject{{"SabotageDetectionEvent", 1}} << QStringList{"SabotageDetection"};
        QTest::newRow("Fire") << QJsonObject{{"FireDetectionEvent", 1}} << QStringList{"FireAndSmokeDetection"};
        QTest::newRow("Smoke") << QJsonObject{{"SmokeDetectionEvent", 1}} << QStringList{"FireAndSmokeDetection"};
        QTest::newRow("Loud sound") << QJsonObject{{"LoudSoundDetectionEvent", 1}} << QStringList{"LoudSoundDetection"};
        QTest::newRow("Activity") << QJsonObject{{"ActivityIndexerEvent", 1}} << QStringList{"ActivityIndexer"};
        QTest::newRow("Faces") << QJsonObject{{"FaceDetectionEvents", none}} << QStringList{"FaceDetection"};
        QTest::newRow("Abandoned") << QJsonObject{{"AbandonedObjectsDetectionEvents", none}}
                                   << QStringList{"AbandonedObjectsDetection"};
        // Both plate detectors read the same event key, so the record alone cannot tell which one
        // is running and both keys are returned.
        QTest::newRow("Plates") << QJsonObject{{"PlateDetectionEvents", none}}
                                << QStringList{"PlateDetection", "PlateDetectionSlow"};
        // The two face recognition types share their event key in the same way.
        QTest::newRow("Face recognition") << QJsonObject{{"FaceRecognitionEvents", none}}
                                          << QStringList{"FaceRecognition", "FaceRecognitionWithDemographics"};
        QTest::newRow("Products") << QJsonObject{{"ProductDetectionEvents", none}} << QStringList{"ProductDetection"};
        QTest::newRow("Neuroscan") << QJsonObject{{"NeuroscanEvents", none}} << QStringList{"Neuroscan"};
        QTest::newRow("Algorithm SpekControl") << QJsonObject{{"Algorithm", "SpekControl"}}
                                               << QStringList{"SpekControl"};
        // Here the value does matter, and its case too.
        QTest::newRow("Algorithm in lower case") << QJsonObject{{"Algorithm", "spekcontrol"}} << QStringList();
        QTest::newRow("Algorithm not a string") << QJsonObject{{"Algorithm", 16}} << QStringList();
        QTest::newRow("Feed1") << QJsonObject{{"Feed1", 1}} << QStringList{"SpekControl"};
        QTest::newRow("Feed2") << QJsonObject{{"Feed2", 1}} << QStringList{"SpekControl"};
        // "Temperature" is enough by itself; an algorithm of another name does not prevent the
        // match.
        QTest::newRow("Temperature, other algorithm") << QJsonObject{{"Algorithm", "X"}, {"Temperature", 900}}
                                                      << QStringList{"SpekControl"};
        // The first rule wins, whatever else the record holds.
        QTest::newRow("In before queue") << QJsonObject{{"In", 1}, {"QueueDetectionEvents", none}}
                                         << QStringList{"CrossingLine"};
        // QJsonObject sorts its keys, so the order written here has no influence; the order of the
        // rules decides.
        QTest::newRow("faces before plates") << QJsonObject{{"PlateDetectionEvents", none}, {"FaceDetectionEvents", none}}
                                             << QStringList{"FaceDetection"};
        QTest::newRow("neuroscan before spek") << QJsonObject{{"NeuroscanEvents", none}, {"Feed1", 1}}
                                               << QStringList{"Neuroscan"};
        QTest::newRow("key case matters") << QJsonObject{{"in", 1}, {"plateDetectionEvents", none}} << QStringList();
        // A time alone names no detector, so the record goes to none.
        QTest::newRow("PTS only") << QJsonObject{{"PTS", 1000}} << QStringList();
        QTest::newRow("empty") << QJsonObject() << QStringList();
    }
    void detectorKeyByEvent()
    {
        QFETCH(QJsonObject, event);
        QFETCH(QStringList, keys);
        QCOMPARE(VideoAnalyticsDetector::getDetectorKeyByEvent(event), keys);
    }

    // ---- event queue

    void queueDueLatest_data()
    {
        // The frame time is in seconds and the record times in milliseconds. `left` holds the
        // marks of the records that stay queued.
        QTest::addColumn<QList<double>>("queued");
        QTest::addColumn<double>("pts");
        QTest::addColumn<int>("expected"); // index of the record returned, -1: none
        QTest::addColumn<QList<int>>("left");
        // At 2.5 s the records of 1000 and 2000 are due. The later one is returned, the earlier
        // one is discarded with it, and 3000 stays.
        QTest::newRow("run of due records: the latest") << QList<double>{1000, 2000, 3000} << 2.5 << 1 << QList<int>{2};
        // The record of 5000 is not due, but it stands before the due one. It is removed without
        // being returned, so it cannot block the queue after a jump back in time.
        QTest::newRow("not-due record in front goes too") << QList<double>{5000, 1000} << 2.0 << 1 << QList<int>{};
        // When nothing is due the queue is left as it was, including its front.
        QTest::newRow("none due") << QList<double>{5000, 6000} << 2.0 << -1 << QList<int>{0, 1};
        QTest::newRow("due exactly at the frame") << QList<double>{1500, 1501} << 1.5 << 0 << QList<int>{1};
        // Only the first run is taken: 4000 ends it, so the second record of 1000 stays queued
        // although it is due.
        QTest::newRow("run stops at a not-due record") << QList<double>{1000, 4000, 1000} << 2.0 << 0
                                                       << QList<int>{1, 2};
        QTest::newRow("empty queue") << QList<double>{} << 2.0 << -1 << QList<int>{};
    }
    void queueDueLatest()
    {
        QFETCH(QList<double>, queued);
        QFETCH(double, pts);
        QFETCH(int, expected);
        QFETCH(QList<int>, left);
        PlainDetector detector;
        for (int i = 0; i < queued.size(); ++i)
            detector.setEvent(record(queued[i], i));
        const QJsonObject result = detector.getEventData(pts, true);
        // An empty object means that no record was due; it is mapped to -1 because 0 is the mark
        // of a real record.
        QCOMPARE(result.isEmpty() ? -1 : result.value("n").toInt(), expected);
        // Read after getEventData(), which removes what it takes from the queue.
        QCOMPARE(numbers(detector.getEvents()), left);
    }

    void queueDueRun_data()
    {
        // getEventDataList() differs from getEventData() in two ways: it returns all the records
        // of the run, not just the last, and it does not skip a front record that is not due.
        QTest::addColumn<QList<double>>("queued");
        QTest::addColumn<double>("pts");
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("leading due records") << QList<double>{1000, 1500, 4000} << 2.0 << QList<int>{0, 1}
                                             << QList<int>{2};
        // The same queue and time gave record 1 in queueDueLatest_data(); here the front record
        // holds everything back.
        QTest::newRow("first not due: nothing") << QList<double>{5000, 1000} << 2.0 << QList<int>{} << QList<int>{0, 1};
        // 0.5 s is 500 ms, later than all three times.
        QTest::newRow("all due") << QList<double>{0, 1, 2} << 0.5 << QList<int>{0, 1, 2} << QList<int>{};
    }
    void queueDueRun()
    {
        QFETCH(QList<double>, queued);
        QFETCH(double, pts);
        QFETCH(QList<int>, taken);
        QFETCH(QList<int>, left);
        PlainDetector detector;
        for (int i = 0; i < queued.size(); ++i)
            detector.setEvent(record(queued[i], i));
        // Taken first, since the check after it needs the queue as this call leaves it.
        QCOMPARE(numbers(detector.getEventDataList(pts)), taken);
        QCOMPARE(numbers(detector.getEvents()), left);
    }

    // Without "due" the front record comes out whatever its time.
    void queuePopFront()
    {
        PlainDetector detector;
        // An empty queue gives an empty object, so a caller can test the result without asking for
        // the size first.
        QVERIFY(detector.getEventData(0, false).isEmpty());
        // Far later than the frame time of 0, so a due check would have kept this record back.
        detector.setEvent(record(9e9, 0));
        detector.setEvent(record(1, 1));
        QCOMPARE(detector.getEventData(0, false).value("n").toInt(), 0);
        QCOMPARE(numbers(detector.getEvents()), QList<int>{1});
    }

    // "PTS" read as a double; missing or not a number counts as 0.
    void queueDueRule_data()
    {
        // A record is due when its "PTS" is not above the frame time times 1000.
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<double>("pts");
        QTest::addColumn<bool>("due");
        QTest::newRow("1500 at 1.5") << QJsonObject{{"PTS", 1500}} << 1.5 << true;
        // 1.499 s is 1499 ms, one short of 1500.
        QTest::newRow("1500 at 1.499") << QJsonObject{{"PTS", 1500}} << 1.499 << false;
        // 0.0015 s is 1.5 ms; reading the time as an integer would lose the fraction.
        QTest::newRow("fraction") << QJsonObject{{"PTS", 1.5}} << 0.0015 << true;
        QTest::newRow("no PTS at 0") << QJsonObject{{"x", 1}} << 0.0 << true;
        // A missing time counts as 0, and 0 is later than -1000 ms.
        QTest::newRow("no PTS before 0") << QJsonObject{{"x", 1}} << -1.0 << false;
        // The text is not converted: as 5000 it would not be due at 0, as 0 it is.
        QTest::newRow("PTS as text") << QJsonObject{{"PTS", "5000"}} << 0.0 << true;
        // The value does not fit into 32 bits but is exact as a double, so the comparison for
        // equality still holds.
        QTest::newRow("large 90 kHz stamp") << QJsonObject{{"PTS", 8589934592000.0}} << 8589934592.0 << true;
    }
    void queueDueRule()
    {
        QFETCH(QJsonObject, event);
        QFETCH(double, pts);
        QFETCH(bool, due);
        QCOMPARE(VideoAnalyticsDetector::isDue(event, pts), due);
    }

    // A flood of events keeps the newest maxQueuedEvents, oldest dropped.
    void eventQueueIsBounded()
    {
        PlainDetector detector;
        // 250 more than fit, so the marks 0 to 249 must be gone and 250 is the first one kept.
        const int total = VideoAnalyticsDetector::maxQueuedEvents + 250;
        for (int i = 0; i < total; ++i)
            detector.setEvent(QJsonObject{{"n", i}});
        const QList<QJsonObject> events = detector.getEvents();
        QCOMPARE(events.size(), VideoAnalyticsDetector::maxQueuedEvents);
        QCOMPARE(events.first().value("n").toInt(), 250);
        QCOMPARE(events.last().value("n").toInt(), total - 1);
        // The last event is the newest one received, whatever was dropped at the front.
        QCOMPARE(detector.getLastEvent().value("n").toInt(), total - 1);
    }

    // States the limit as a plain 1000, while eventQueueIsBounded() follows the constant. A
    // changed constant is noticed only here.
    void eventQueue1001st()
    {
        PlainDetector detector;
        for (int i = 0; i < 1001; ++i)
            detector.setEvent(QJsonObject{{"n", i}});
        QCOMPARE(detector.getEvents().size(), 1000);
        // The marks 0 to 1000 are added, so just the 0 is dropped.
        QCOMPARE(detector.getEvents().first().value("n").toInt(), 1);
        QCOMPARE(detector.getLastEvent().value("n").toInt(), 1000);
    }

    // ---- detector settings records

    void settingsRecordReplaced()
    {
        // Starts from no stored entry, because the checks below compare the complete list.
        testsettings::removeApp("FaceRecognition");
        Helper::setCameraAnalyticsSettings(3, "FaceRecognition", QJsonObject{{"a", 1}});
        Helper::setCameraAnalyticsSettings(7, "FaceRecognition", QJsonObject{{"a", 2}});
        Helper::setCameraAnalyticsSettings(5, "FaceRecognition", QJsonObject{{"a", 3}});
        // Camera 7 has a record already. The old one is taken out and the new one appended, so the
        // order becomes 3, 5, 7 and not 3, 7, 5.
        Helper::setCameraAnalyticsSettings(7, "FaceRecognition", QJsonObject{{"a", 4}});
        QCOMPARE(cameraIds("FaceRecognition"), (QList<int>{3, 5, 7}));
        // "CameraID" is added to the record on saving; the caller does not supply it.
        QCOMPARE(testsettings::appArray("FaceRecognition").last().toObject(),
                 (QJsonObject{{"a", 4}, {"CameraID", 7}}));
        // Stored as indented JSON text.
        const QString stored = testsettings::app("FaceRecognition").toString();
        // Writing the parsed text again as indented JSON must give the same text, which proves the
        // format without listing it.
        QCOMPARE(stored, QString::fromUtf8(QJsonDocument::fromJson(stored.toUtf8()).toJson(QJsonDocument::Indented)));
        QVERIFY(stored.contains('\n'));

        // An empty record means removal: nothing is stored for the camera, not even its number.
        Helper::setCameraAnalyticsSettings(7, "FaceRecognition", QJsonObject());
        QCOMPARE(cameraIds("FaceRecognition"), (QList<int>{3, 5}));
        Helper::setCameraAnalyticsSettings(3, "FaceRecognition", QJsonObject());
        Helper::setCameraAnalyticsSettings(5, "FaceRecognition", QJsonObject());
        // Removing the last record leaves an empty array in the store, not a missing entry.
        QCOMPARE(testsettings::app("FaceRecognition").toString().trimmed(), QString("[\n]"));
    }

    void settingsRecordOddStores_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QList<int>>("after"); // after saving camera 0
        // Text that cannot be parsed counts as an empty list, and saving replaces it.
        QTest::newRow("not JSON") << "{{{" << QList<int>{0};
        // A single object is not taken for a list of one, so the record of camera 5 is not carried
        // over.
        QTest::newRow("an object") << "{\"CameraID\": 5}" << QList<int>{0};
        // A non-object element counts as camera 0's record when replacing.
        QTest::newRow("number element") << "[1, {\"CameraID\": 5}]" << QList<int>{5, 0};
        // Both elements read as camera 0, yet only one of them gives way to the new record; the
        // other stays, which makes two.
        QTest::newRow("record without id") << "[{\"x\": 1}, {\"CameraID\": 0}]" << QList<int>{0, 0};
    }
    void settingsRecordOddStores()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, after);
        testsettings::setApp("PlateDetection", stored);
        Helper::setCameraAnalyticsSettings(0, "PlateDetection", QJsonObject{{"new", true}});
        QCOMPARE(cameraIds("PlateDetection"), after);
        // New records are appended, so the one just saved is the last.
        QVERIFY(testsettings::appArray("PlateDetection").last().toObject().value("new").toBool());
    }

    void loadSettingsAndEnabled()
    {
        // The list mixes a plain number, a record with nothing but its camera, and two records for
        // camera 9, of which only the first is to be used.
        testsettings::setApp("QueueDetectionDetectorSettings",
                             testsettings::jsonText(QJsonArray{5, QJsonObject{{"CameraID", 4}},
                                                               QJsonObject{{"CameraID", 9}, {"Image.width", 640},
                                                                           {"Image.height", 360}, {"k", 1}},
                                                               QJsonObject{{"CameraID", 9}, {"k", 2}}}));
        // Type 2 is the one whose settings name was filled above.
        PlainDetector detector(2);
        detector.start(9);
        QVERIFY(detector.isDetectorStarted());
        QCOMPARE(detector.loaded.size(), 1);
        QCOMPARE(detector.loaded[0].value("k").toInt(), 1); // the first record of the camera
        QCOMPARE(detector.storedWidth(), 640);
        QCOMPARE(detector.storedHeight(), 360);
        // The stored size is smaller than the frame, so it is returned in place of 1280 x 720.
        const QPair<int, int> size = detector.getImageSize(1280, 720);
        QCOMPARE(size, qMakePair(640, 360));
        detector.stop();
        QVERIFY(!detector.isDetectorStarted());

        // No record: nothing changes and nothing is loaded.
        PlainDetector other(2);
        other.start(8);
        QVERIFY(other.loaded.isEmpty());
        QCOMPARE(other.storedWidth(), 0);

        // A type counts as enabled for a camera when a record for that camera is stored under the
        // type's settings name.
        QVERIFY(VideoAnalyticsDetector::isEnabled(2, 9));
        // The record holds no settings at all; its presence is enough.
        QVERIFY(VideoAnalyticsDetector::isEnabled(2, 4));
        QVERIFY(!VideoAnalyticsDetector::isEnabled(2, 8));
        QVERIFY(!VideoAnalyticsDetector::isEnabled(3, 9));
        QVERIFY(!VideoAnalyticsDetector::isEnabled(2, 0)); // the number element is never found
        // Being allowed does not depend on a stored record: camera 8 has none.
        QVERIFY(VideoAnalyticsDetector::isAllowed(2, 8));
    }

    // Saving stores the record only while local analytics are on, and
    // reports it either way; clearing removes it.
    void saveAndClearSettings_data()
    {
        QTest::addColumn<bool>("local");
        QTest::newRow("local analytics on") << true;
        QTest::newRow("local analytics off") << false;
    }
    void saveAndClearSettings()
    {
        QFETCH(bool, local);
        // Without this a record left in the store would show up in the check for local analytics
        // off.
        testsettings::removeApp("ZoneActivityDetectorSettings");
        Helper::useLocalAnalytics = local;
        PlainDetector detector(3);
        // A backslash and quotes, the characters that the JSON writer has to escape.
        detector.toSave = QJsonObject{{"Zone", "a\\b \"c\""}};
        // Gives the detector a camera and a running wizard; saveSettings() needs the first and
        // must end the second.
        detector.startWizard(7);
        // Created before saveSettings(), as a spy records only what is emitted after it was made.
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        detector.saveSettings();
        QVERIFY(!detector.isWizardStarted());
        QCOMPARE(finished.size(), 1);
        // The JSON writer's compact text, escapes kept, so it reads back as
        // the same record; no picture size without a label.
        QCOMPARE(finished[0][0].toString(), QString("{\"Zone\":\"a\\\\b \\\"c\\\"\"}"));
        // Holds only because the picture size was not added: with a label the text would have more
        // keys than `toSave`.
        QCOMPARE(QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object(), detector.toSave);
        // With local analytics off the signal is the only way the settings leave the detector.
        QCOMPARE(cameraIds("ZoneActivityDetectorSettings"), local ? QList<int>{7} : QList<int>{});

        detector.clearSettings();
        // The spy keeps counting, so this is the second signal: clearing is reported too, with an
        // empty text, and also when there was no record to remove.
        QCOMPARE(finished.size(), 2);
        QCOMPARE(finished[1][0].toString(), QString());
        QCOMPARE(cameraIds("ZoneActivityDetectorSettings"), QList<int>{});
    }

    void setSettingsText_data()
    {
        // `loaded` is the record the detector should be given.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("loaded");
        QTest::newRow("object") << "{\"a\": 1}" << QJsonObject{{"a", 1}};
        // Valid JSON that is not an object is treated like text that cannot be parsed.
        QTest::newRow("array") << "[1]" << QJsonObject();
        QTest::newRow("invalid") << "{a" << QJsonObject();
        QTest::newRow("empty") << "" << QJsonObject();
    }
    void setSettingsText()
    {
        QFETCH(QString, text);
        QFETCH(QJsonObject, loaded);
        PlainDetector detector;
        detector.setSettings(text);
        // The detector is called exactly once even for unusable text, with an empty record, so its
        // earlier settings do not silently stay.
        QCOMPARE(detector.loaded, QList<QJsonObject>{loaded});
    }

    // The base makes no side panel: that takes the widgets of analytics_ui.
    // A record of many faces, plates or objects keeps what the panel and the
    // picture can show: the newest cards, the first boxes; the scanner's
    // counts cover the whole record.
    void recordsBounded_data()
    {
        // The checks take the smaller of the plain count and the limit, so the same formulas serve
        // a short record and one far beyond what a panel shows.
        QTest::addColumn<int>("count");
        QTest::newRow("few") << 3;
        QTest::newRow("100000") << 100000;
    }
    void recordsBounded()
    {
        QFETCH(int, count);
        // With a count of 3, faces 0 and 2 are boxes and face 1 is a card; the plates read 0, 0,
        // 1; the objects are car, person, car.
        QJsonArray faces, plates, objects;
        for (int i = 0; i < count; ++i) {
            // Every other face only tracked (a box), the rest recognised (a card).
            faces.append(i % 2 ? QJsonObject{{"TrackOnly", 0}, {"Persons", QJsonArray{QJsonObject{{"Name", QString::number(i)}}}}}
                               : QJsonObject{{"TrackOnly", 1}, {"Face", QJsonArray{1, 1, 2, 2}}});
            // Halving the index gives each number to two neighbouring plates, which are to share
            // one entry in the list of numbers but keep a box each.
            plates.append(QJsonObject{{"Plate", QJsonArray{1, 1, 2, 2}}, {"Number", QString::number(i / 2)}});
            objects.append(QJsonObject{{"Rect", QJsonArray{0.1, 0.1, 0.1, 0.1}}, {"ClassName", i % 2 ? "person" : "car"}});
        }
        const FaceOverlay::Record face = FaceOverlay::bounded({{"FaceRecognitionEvents", faces}, {"PTS", 5000}});
        // The overlay keeps the time in seconds, converted from the milliseconds of "PTS".
        QCOMPARE(face.pts, 5.0);
        QCOMPARE(face.cards.size(), std::min(count / 2, FaceOverlay::maxCards));
        // Cards come from odd indexes, so this is the largest odd index below the count: 1 for 3,
        // and 99999 for 100000. Finding it last shows that the newest cards are the ones kept.
        const int lastCard = (count - 1) % 2 ? count - 1 : count - 2;
        QCOMPARE(face.cards.last().name, QString::number(lastCard));
        // Boxes come from even indexes, hence the rounding up: 2 for a count of 3.
        QCOMPARE(int(face.boxes.size()), std::min((count + 1) / 2, FaceOverlay::maxBoxes));

        const PlateOverlay::Record plate = PlateOverlay::bounded({{"PlateDetectionEvents", plates}});
        // Each number twice in a row counts once.
        QCOMPARE(plate.numbers.size(), std::min((count + 1) / 2, PlateOverlay::maxCards));
        // The last index is count - 1 and its number is half of that: 1 for a count of 3.
        QCOMPARE(plate.numbers.last(), QString::number((count - 1) / 2));
        QCOMPARE(int(plate.boxes.size()), std::min(count, PlateOverlay::maxBoxes));

        const NeuroscanOverlay::Record scan = NeuroscanOverlay::bounded({{"NeuroscanEvents", objects}}, false);
        // Odd indexes are people and even ones vehicles, 1 and 2 for a count of 3. Neither is
        // capped, unlike the boxes checked below.
        QCOMPARE(scan.people, count / 2);
        QCOMPARE(scan.vehicles, (count + 1) / 2);
        QCOMPARE(int(scan.boxes.size()), std::min(count, NeuroscanOverlay::maxDrawn));
    }

    // The overlays keep no more than their queue holds, and the cards wait
    // for the panel no more than it can show.
    void overlayQueuesBounded()
    {
        FaceOverlay overlay;
        // A face that is not merely tracked gives one card even without a name or photo, so cards
        // can be counted by records.
        QJsonArray one{QJsonObject{{"TrackOnly", 0}}};
        // Five records too many; the queue must drop some while adding, before anything is drawn.
        for (int i = 0; i < FaceOverlay::maxRecords + 5; ++i)
            overlay.add(FaceOverlay::bounded({{"FaceRecognitionEvents", one}, {"PTS", 0}}));
        QCOMPARE(overlay.queued(), FaceOverlay::maxRecords);
        cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
        // All the records have time 0 and are due at 0, so one draw empties the queue and turns
        // the records into waiting cards.
        QVERIFY(overlay.draw(&frame, 0));
        QCOMPARE(overlay.queued(), 0);
        QCOMPARE(overlay.takeCards().size(), FaceOverlay::maxCards);
        // Taking the cards hands them over: a second call finds none.
        QCOMPARE(overlay.takeCards().size(), 0);

        // Records waiting for a later time: their photos take no more than
        // the bound, the newest kept.
        const QString photo(4 * 1024 * 1024, QChar('A'));
        for (int i = 0; i < 40; ++i) {
            // The age serves as the record's mark, so that the cards show which records survived.
            const QJsonObject face{{"TrackOnly", 0}, {"FaceImage", photo}, {"Age", i}};
            // The time of 60 s keeps the records queued, so their photos add up.
            overlay.add(FaceOverlay::bounded({{"FaceRecognitionEvents", QJsonArray{face}}, {"PTS", 60000}}));
        }
        // The size counted is the length of the photo text: 16 times 4 Mi characters reach the
        // limit exactly, so the other 24 records were dropped.
        QCOMPARE(qint64(overlay.queued()) * photo.size(), FaceOverlay::maxQueuedPhotoBytes); // 16 records
        // One second early nothing is drawn and the queue is left whole for the next call.
        QVERIFY(!overlay.draw(&frame, 59));
        QVERIFY(overlay.draw(&frame, 60));
        const QList<FaceOverlay::Card> cards = overlay.takeCards();
        QCOMPARE(cards.size(), overlay.queued() + 16); // all the 16 records kept
        // Ages 0 to 23 went with the dropped records, so the cards run from 24 to 39, oldest
        // first.
        QCOMPARE(cards.first().age, 40 - 16);
        QCOMPARE(cards.last().age, 39);
    }

    void noPanelWithoutWidgets()
    {
        PlainDetector detector;
        // A null argument must be accepted here.
        detector.setDrawSettings(nullptr);
        QVERIFY(!detector.getVaFrame());
    }

    void imageSize_data()
    {
        // A stored size of 0 x 0 is the state of a detector that has loaded no record.
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("none stored") << QSize(0, 0) << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("smaller stored") << QSize(640, 360) << QSize(1920, 1080) << QSize(640, 360);
        // A stored size above the frame's is not used: the result never exceeds the frame in these
        // rows.
        QTest::newRow("larger stored") << QSize(3840, 2160) << QSize(1920, 1080) << QSize(1920, 1080);
        // One dimension alone is not used either; mixing 640 with 1080 would change the picture's
        // proportions.
        QTest::newRow("width only stored") << QSize(640, 0) << QSize(1920, 1080) << QSize(1920, 1080);
    }
    void imageSize()
    {
        QFETCH(QSize, stored);
        QFETCH(QSize, frame);
        QFETCH(QSize, expected);
        PlainDetector detector;
        detector.setImageSize(stored.width(), stored.height());
        // The frame size passed in is both the fallback and the upper limit.
        const QPair<int, int> size = detector.getImageSize(frame.width(), frame.height());
        QCOMPARE(QSize(size.first, size.second), expected);
    }
};

VANTREL_TEST_CORE_MAIN(TestAnalytics)
#include "tst_analytics.moc"
