// Pieces of the player that need no stream: address redaction, the
// translation id, thread numbering, the packet queue bound, the stream
// statistics, the detector tables and the player's analytics owner.

#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "avutil.h"
#include "helper.h"
#include "ffmpegthread.h"
#include "ffmpegvideothread.h"
#include "crossinglinedetector.h"
#include "queuedetector.h"
#include "zoneactivitydetector.h"
#include "packetqueue.h"
#include "paneldetector.h"
#include "spekcontrol.h"
#include "playeranalytics.h"
#include "streamresources.h"
#include "streamstats.h"
#include "testenv.h"
#include "videoanalyticsdetector.h"

class FakeThread : public FFmpegThread
{
public:
    FakeThread() : FFmpegThread(stream(), QDateTime(), 1.0, false) {}
    static CameraStream stream()
    {
        CameraStream s;
        s.cameraId = 7;
        return s;
    }
    void setPath(const QString& p) { path = p; }

    // A stream as the decoders would leave it.
    void setStream(int width, int height, AVCodecID codec, AVRational timeBase, int ownReaderFlag)
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        streamWidth = width;
        streamHeight = height;
        videoCodecId = codec;
        videoTimeBase = timeBase;
        videoCodecContext.reset(avcodec_alloc_context3(nullptr));
        ownReader = ownReaderFlag;
    }
    void setLastShownPts(double pts) { lastShownPts = pts; }
    void addStatistics(int frames, quint64 bytes)
    {
        const qint64 now = monotonicMs();
        for (int i = 0; i < frames; ++i)
            stats.addFrame(now);
        stats.addPacket(now, bytes);
    }
};

class FakeDetector : public VideoAnalyticsDetector
{
public:
    explicit FakeDetector(int* deleted) : deleted(deleted) {}
    ~FakeDetector() override { ++*deleted; }
    int getDetectorType() override { return 1; }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    int* deleted;
};

// A detector with a panel, of any type, counting its instances.
class ModuleDetector : public PanelDetector
{
public:
    explicit ModuleDetector(int type) : type(type) { ++alive; }
    ~ModuleDetector() override { --alive; }
    int getDetectorType() override { return type; }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
    int drawEvent(cv::Mat*, int y, int, int, double pts) override
    {
        drawn << getDetectorKey(type);
        currentPts = pts;
        return y + 1;
    }
    void setDrawSettings(QWidget* parent) override
    {
        PanelDetector::setDrawSettings(parent);
        if (widths.count(type))
            vaFrame->setFixedSize(widths[type], 40);
    }
    void showPanelState(const std::any&) override
    {
        if (onShowPanel)
            onShowPanel();
    }
    int type;
    static int alive;
    static QStringList drawn;
    static std::map<int, int> widths; // panel width by type; 0 when not listed
    static std::function<void()> onShowPanel;
};
int ModuleDetector::alive = 0;
QStringList ModuleDetector::drawn;
std::map<int, int> ModuleDetector::widths;
std::function<void()> ModuleDetector::onShowPanel;

// The analytics of camera 7 on `player`, built as the player builds them.
class ModuleOwner : public PlayerAnalytics
{
public:
    ModuleOwner(QWidget* player, const QJsonArray& modules) : PlayerAnalytics(7, player)
    {
        setModules(QJsonObject{{"Modules", modules}}, true);
    }
};

// The panels of `player` by their x, named by the detector's key.
QStringList panelsByX(PlayerAnalytics& owner)
{
    QList<QPair<int, QString>> panels;
    owner.withDetectors([&](StreamDetectors& d) {
        for (const auto& entry : d.modules)
            if (QWidget* panel = entry.second->getVaFrame())
                panels << qMakePair(panel->x(), entry.first);
    });
    std::sort(panels.begin(), panels.end());
    QStringList keys;
    for (const auto& panel : panels)
        keys << panel.second;
    return keys;
}

QJsonObject module(const QString& algorithm, const QJsonObject& settings = QJsonObject())
{
    return QJsonObject{{"algorithm", algorithm}, {"Settings", settings}};
}

class TestPlayerUnits : public QObject
{
    Q_OBJECT

    static void registerAllTypes()
    {
        for (int type = 1; type <= 16; ++type)
            VideoAnalyticsDetector::setDetectorCreator(type, [type] { return new ModuleDetector(type); });
    }
    static void forgetAllTypes()
    {
        for (int type = 1; type <= 16; ++type)
            VideoAnalyticsDetector::setDetectorCreator(type, nullptr);
    }

private slots:
    // Modules of the camera become detectors with panels: the draw-order
    // types first, the others by key; a repeated module replaces (and
    // deletes) the earlier detector; records without both keys, or with an
    // unknown algorithm, make nothing.
    void moduleDetectors_data()
    {
        QTest::addColumn<QJsonArray>("modules");
        QTest::addColumn<QStringList>("panelOrder"); // keys by panel x
        QTest::newRow("by key") << QJsonArray{module("SabotageDetection"), module("LoudSoundDetection"),
                                              module("FireAndSmokeDetection")}
                                << QStringList{"FireAndSmokeDetection", "LoudSoundDetection", "SabotageDetection"};
        QTest::newRow("draw order first") << QJsonArray{module("SabotageDetection"), module("ActivityIndexer")}
                                          << QStringList{"ActivityIndexer", "SabotageDetection"};
        QTest::newRow("draw order among themselves")
            << QJsonArray{module("ZoneActivity"), module("PlateDetectionSlow"), module("FaceRecognition"),
                          module("ActivityIndexer"), module("CrossingLine")}
            << QStringList{"ActivityIndexer", "FaceRecognition", "PlateDetectionSlow", "ZoneActivity", "CrossingLine"};
        QTest::newRow("repeated module") << QJsonArray{module("Neuroscan", {{"n", 1}}), module("Neuroscan", {{"n", 2}})}
                                         << QStringList{"Neuroscan"};
        QTest::newRow("incomplete and unknown records")
            << QJsonArray{QJsonObject{{"algorithm", "Neuroscan"}}, QJsonObject{{"Settings", QJsonObject()}},
                          module("neuroscan"), module("Teleport"), module("SpekControl")}
            << QStringList{"SpekControl"};
    }
    void moduleDetectors()
    {
        QFETCH(QJsonArray, modules);
        QFETCH(QStringList, panelOrder);
        registerAllTypes();
        {
            QWidget player;
            auto* owner = new ModuleOwner(&player, modules);
            QCOMPARE(ModuleDetector::alive, panelOrder.size());
            QStringList byX;
            owner->withDetectors([&](StreamDetectors& d) {
                QCOMPARE(int(d.modules.size()), panelOrder.size());
                QList<QPair<int, QString>> panels;
                for (const auto& entry : d.modules) {
                    QVERIFY(entry.second->getVaFrame());
                    panels << qMakePair(entry.second->getVaFrame()->x(), entry.first);
                }
                std::sort(panels.begin(), panels.end());
                for (int i = 0; i < panels.size(); ++i) {
                    QCOMPARE(panels[i].first, 10 * i); // the panels are still 0 wide
                    byX << panels[i].second;
                }
                if (VideoAnalyticsDetector* scanner = d.module("Neuroscan"))
                    QCOMPARE(scanner->getModuleSettings(), (QJsonObject{{"n", 2}}));
            });
            QCOMPARE(byX, panelOrder);
            QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), panelOrder.size());
            QVERIFY(owner->active());
            delete owner;
            QCOMPARE(ModuleDetector::alive, 0);
            QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), 0);
        }
        forgetAllTypes();
    }

    // Modules taken again (the dialog's "Применить", a reopen): unchanged
    // ones keep their detector, panel place and queued values; changed and
    // gone ones go with their panels; new panels are placed after those that
    // stay, never beyond panels that no longer exist. Without overlays
    // nothing is left.
    void modulesTakenAgain_data()
    {
        QTest::addColumn<QJsonArray>("first");
        QTest::addColumn<QJsonArray>("second");
        QTest::addColumn<QStringList>("kept");       // the same detector object as before
        QTest::addColumn<QStringList>("panelOrder"); // after the second call
        const QJsonArray three{module("CrossingLine", {{"a", 1}}), module("QueueDetection"), module("ZoneActivity")};
        QTest::newRow("same modules") << three << three
                                      << QStringList{"CrossingLine", "QueueDetection", "ZoneActivity"}
                                      << QStringList{"ZoneActivity", "CrossingLine", "QueueDetection"};
        QTest::newRow("one changed")
            << three << QJsonArray{module("CrossingLine", {{"a", 2}}), module("QueueDetection"), module("ZoneActivity")}
            << QStringList{"QueueDetection", "ZoneActivity"}
            << QStringList{"ZoneActivity", "QueueDetection", "CrossingLine"};
        QTest::newRow("one gone, one new")
            << three << QJsonArray{module("QueueDetection"), module("ZoneActivity"), module("Neuroscan")}
            << QStringList{"QueueDetection", "ZoneActivity"}
            << QStringList{"ZoneActivity", "QueueDetection", "Neuroscan"};
    }
    void modulesTakenAgain()
    {
        QFETCH(QJsonArray, first);
        QFETCH(QJsonArray, second);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, panelOrder);
        registerAllTypes();
        {
            QWidget player;
            ModuleOwner owner(&player, first);
            // Marked, as a freed detector's address may come back.
            owner.withDetectors([&](StreamDetectors& d) {
                for (const auto& entry : d.modules) {
                    entry.second->setProperty("first-build", true);
                    entry.second->getVaFrame()->setFixedSize(100, 50);
                }
            });
            owner.setEvent(QJsonObject{{"QueueDetectionEvents", QJsonArray()}});
            owner.setModules(QJsonObject{{"Modules", second}}, true);
            QStringList same;
            owner.withDetectors([&](StreamDetectors& d) {
                for (const auto& entry : d.modules)
                    if (entry.second->property("first-build").toBool())
                        same << entry.first;
                if (VideoAnalyticsDetector* queue = d.module("QueueDetection"))
                    QCOMPARE(queue->getEvents().size(), 1);
            });
            std::sort(same.begin(), same.end());
            QCOMPARE(same, kept);
            QCOMPARE(panelsByX(owner), panelOrder);
            QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), panelOrder.size());
            // Every panel lies within the 100 + 10 pixel steps of the panels
            // that exist: none was placed after a panel that has gone.
            for (QFrame* panel : player.findChildren<QFrame*>("va-frame"))
                QVERIFY2(panel->x() < 110 * panelOrder.size(), qPrintable(QString::number(panel->x())));

            owner.setModules(QJsonObject{{"Modules", second}}, false);
            QCOMPARE(ModuleDetector::alive, 0);
            QVERIFY(!owner.active());
            QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), 0);
        }
        forgetAllTypes();
    }

    // A closed stream hides the panels that were shown; the next stream
    // shows them again and empties the queues (its times start anew). A
    // panel that hid itself stays hidden until the detector shows it.
    void panelsAcrossStreams()
    {
        registerAllTypes();
        QWidget player;
        player.show();
        ModuleOwner owner(&player, QJsonArray{module("QueueDetection"), module("ZoneActivity")});
        QWidget* shown = nullptr;
        QWidget* hidden = nullptr;
        owner.withDetectors([&](StreamDetectors& d) {
            shown = d.module("QueueDetection")->getVaFrame();
            hidden = d.module("ZoneActivity")->getVaFrame();
        });
        shown->show();
        owner.setEvent(QJsonObject{{"QueueDetectionEvents", QJsonArray()}});
        owner.streamClosed();
        QVERIFY(!shown->isVisible() && !hidden->isVisible());
        owner.streamOpened();
        QVERIFY(shown->isVisible());
        QVERIFY(!hidden->isVisible());
        owner.withDetectors([](StreamDetectors& d) { QCOMPARE(d.module("QueueDetection")->getEvents().size(), 0); });

        // A module added between two streams ("Применить" reopens so) shows
        // its panel with the next stream.
        VideoAnalyticsDetector::setDetectorCreator(1, [] { return new CrossingLineDetector; });
        owner.streamClosed();
        owner.setModules(QJsonObject{{"Modules", QJsonArray{module("QueueDetection"), module("ZoneActivity"),
                                                            module("CrossingLine")}}},
                         true);
        QWidget* added = nullptr;
        owner.withDetectors([&](StreamDetectors& d) { added = d.module("CrossingLine")->getVaFrame(); });
        QVERIFY(!added->isVisible());
        owner.streamOpened();
        QVERIFY(added->isVisible());
        QVERIFY(shown->isVisible());
        forgetAllTypes();
    }

    // Each player's sinter panel follows its own stream: of two players
    // drawing at the same time, the one in the archive hides its panel and
    // the live one keeps it shown, whichever opened last. The pictures drawn
    // refresh hidden panels too, so a panel comes back once its player is
    // live again.
    void sinterPanelPerPlayer()
    {
        VideoAnalyticsDetector::setDetectorCreator(16, [] { return new SpekControl; });
        QWidget livePlayer;
        QWidget archivePlayer;
        for (QWidget* player : {&livePlayer, &archivePlayer}) {
            player->resize(640, 480);
            player->show();
        }
        ModuleOwner live(&livePlayer, QJsonArray{module("SpekControl")});
        ModuleOwner archived(&archivePlayer, QJsonArray{module("SpekControl")});
        const auto panelOf = [](ModuleOwner& owner) {
            QWidget* panel = nullptr;
            owner.withDetectors([&](StreamDetectors& d) { panel = d.module("SpekControl")->getVaFrame(); });
            return panel;
        };
        QWidget* livePanel = panelOf(live);
        QWidget* archivePanel = panelOf(archived);
        QVERIFY(livePanel && archivePanel);
        cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
        double pts = 0;
        const auto drawn = [&] {
            pts += 1;
            live.apply(picture, pts, QSize(320, 240));
            archived.apply(picture, pts, QSize(320, 240));
            QCoreApplication::processEvents();
        };
        live.streamOpened(false);
        archived.streamOpened(true);
        drawn();
        QVERIFY(livePanel->isVisible());
        QVERIFY(!archivePanel->isVisible());
        // The live one opened last: still each its own.
        live.streamOpened(false);
        drawn();
        QVERIFY(livePanel->isVisible());
        QVERIFY(!archivePanel->isVisible());
        // Roles swapped.
        archived.streamOpened(false);
        live.streamOpened(true);
        drawn();
        QVERIFY(!livePanel->isVisible());
        QVERIFY(archivePanel->isVisible());
        VideoAnalyticsDetector::setDetectorCreator(16, nullptr);
    }

    // A panel is made outside the owner's lock: a frame drawn on another
    // thread while a panel is being made goes through at once.
    void panelWorkLeavesFramesFree()
    {
        registerAllTypes();
        QWidget player;
        ModuleOwner owner(&player, QJsonArray{module("FaceRecognition")});
        cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
        int panelsMade = 0;
        bool frameThrough = false;
        std::vector<std::thread> drawing;
        ModuleDetector::onShowPanel = [&] {
            if (panelsMade++ > 0)
                return;
            auto done = std::make_shared<std::atomic<bool>>(false);
            drawing.emplace_back([&owner, &picture, done] {
                cv::Mat copy = picture.clone();
                owner.apply(copy, 2, QSize(320, 240));
                *done = true;
            });
            // No event loop here: the owner is within its refresh.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!*done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frameThrough = *done;
        };
        owner.apply(picture, 1, QSize(320, 240));
        QTRY_VERIFY(panelsMade > 0);
        for (std::thread& thread : drawing)
            thread.join();
        ModuleDetector::onShowPanel = nullptr;
        QVERIFY(frameThrough);
        QCoreApplication::processEvents(); // the refresh the second frame asked for
        forgetAllTypes();
    }

    // A module rebuilt with new settings (a wizard, then "Применить") gets
    // its panel back in the first place free along the top, by the places
    // and sizes the other panels have: no panel overlaps another.
    void rebuiltPanelPlaced()
    {
        registerAllTypes();
        ModuleDetector::widths = {{2, 200}, {9, 150}, {14, 200}}; // queue, abandoned objects, shelves
        QWidget player;
        player.resize(900, 480);
        const QJsonArray modules{module("AbandonedObjectsDetection"), module("ProductDetection"),
                                 module("QueueDetection")};
        ModuleOwner owner(&player, modules);
        const auto places = [&] {
            QMap<QString, QRect> rects;
            owner.withDetectors([&](StreamDetectors& d) {
                for (const auto& entry : d.modules)
                    rects[entry.first] = entry.second->getVaFrame()->geometry();
            });
            return rects;
        };
        const auto apart = [](const QMap<QString, QRect>& rects) {
            for (auto a = rects.cbegin(); a != rects.cend(); ++a)
                for (auto b = std::next(a); b != rects.cend(); ++b)
                    if (a.value().intersects(b.value()))
                        return a.key() + " over " + b.key();
            return QString();
        };
        const QMap<QString, QRect> before = places();
        QCOMPARE(before.size(), 3);
        QCOMPARE(apart(before), QString());

        for (const QString rebuilt : {"AbandonedObjectsDetection", "ProductDetection", "QueueDetection"}) {
            QJsonArray changed;
            for (const QJsonValue& value : modules) {
                QJsonObject entry = value.toObject();
                if (entry.value("algorithm").toString() == rebuilt)
                    entry["Settings"] = QJsonObject{{"changed", rebuilt}};
                changed.append(entry);
            }
            owner.setModules(QJsonObject{{"Modules", changed}}, true);
            const QMap<QString, QRect> after = places();
            QCOMPARE(after.size(), 3);
            QVERIFY2(apart(after).isEmpty(), qPrintable(rebuilt + ": " + apart(after)));
            // It takes the place it left.
            QCOMPARE(after, before);
            owner.setModules(QJsonObject{{"Modules", modules}}, true);
        }
        ModuleDetector::widths.clear();
        forgetAllTypes();
    }

    // A record goes to the first of its keys that has a detector on this
    // stream, and to no other.
    void moduleEventRouting_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("receiver"); // "" : dropped
        const QJsonArray none;
        QTest::newRow("plates, slow only") << QStringList{"PlateDetectionSlow", "Neuroscan"}
                                           << QJsonObject{{"PlateDetectionEvents", none}} << "PlateDetectionSlow";
        QTest::newRow("plates, both") << QStringList{"PlateDetectionSlow", "PlateDetection"}
                                      << QJsonObject{{"PlateDetectionEvents", none}} << "PlateDetection";
        QTest::newRow("faces, demographics only") << QStringList{"FaceRecognitionWithDemographics"}
                                                  << QJsonObject{{"FaceRecognitionEvents", none}}
                                                  << "FaceRecognitionWithDemographics";
        QTest::newRow("first rule's detector missing") << QStringList{"QueueDetection"}
                                                       << QJsonObject{{"In", 1}, {"QueueDetectionEvents", none}} << "";
        QTest::newRow("sinter values") << QStringList{"SpekControl", "Neuroscan"}
                                       << QJsonObject{{"Feed1", 3}, {"Temperature", 1200}} << "SpekControl";
        QTest::newRow("no rule") << QStringList{"SpekControl"} << QJsonObject{{"Whatever", 1}} << "";
    }
    void moduleEventRouting()
    {
        QFETCH(QStringList, present);
        QFETCH(QJsonObject, event);
        QFETCH(QString, receiver);
        registerAllTypes();
        QJsonArray modules;
        for (const QString& key : present)
            modules.append(module(key));
        QWidget player;
        ModuleOwner owner(&player, modules);
        owner.setEvent(event);
        owner.withDetectors([&](StreamDetectors& d) {
            for (const auto& entry : d.modules) {
                const int expected = entry.first == receiver ? 1 : 0;
                QCOMPARE(entry.second->getEvents().size(), expected);
            }
        });
        forgetAllTypes();
    }

    // Feed bodies reach the detectors in the order they came, a large one
    // (read off the window's thread) before the small one after it.
    void feedBodiesInOrder()
    {
        registerAllTypes();
        QWidget player;
        ModuleOwner owner(&player, QJsonArray{module("Neuroscan")});
        const auto body = [](int n, int padding) {
            const QJsonObject record{{"NeuroscanEvents", QJsonArray()}, {"n", n}, {"pad", QString(padding, 'x')}};
            return QString::fromUtf8(QJsonDocument(QJsonArray{record}).toJson(QJsonDocument::Compact));
        };
        owner.feedBody(body(1, 200000));
        owner.feedBody(body(2, 0));
        owner.feedBody(body(3, 200000));
        const auto received = [&] {
            QList<int> numbers;
            owner.withDetectors([&](StreamDetectors& d) {
                for (const QJsonObject& event : d.module("Neuroscan")->getEvents())
                    numbers << event.value("n").toInt();
            });
            return numbers;
        };
        QTRY_COMPARE(received(), (QList<int>{1, 2, 3}));

        // A large body still being read when a new stream opens is of the
        // old stream: its records go.
        // (6 is read after 4: once it is in, 4 has been dealt with.)
        owner.feedBody(body(4, 200000));
        owner.streamOpened(false);
        owner.feedBody(body(5, 0));
        owner.feedBody(body(6, 200000));
        QTRY_COMPARE(received(), (QList<int>{5, 6}));
        forgetAllTypes();
    }

    void redactUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        QTest::newRow("query") << "http://cam.example:8080/live/1.flv?token=abc&x=1"
                               << "http://cam.example:8080/live/1.flv";
        QTest::newRow("user info") << "rtsp://admin:secret@10.0.0.5:554/stream1" << "rtsp://10.0.0.5:554/stream1";
        QTest::newRow("both, https") << "https://u:p@h/a/b?s=1#f" << "https://h/a/b";
        QTest::newRow("plain") << "http://h/a.flv" << "http://h/a.flv";
    }

    void redactUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        QCOMPARE(av::redactUrl(url), logged);
    }

    // FFmpeg's own log lines carry nested URLs; they are cut the same way.
    void redactUrlsInLogText()
    {
        const QString line = "[tls @ 0x55] Opening 'https://u:pw@host:443/live/x.flv?session=SID1' for reading\n";
        QCOMPARE(av::redactUrlsInText(line), QString("[tls @ 0x55] Opening 'https://host:443/live/x.flv' for reading\n"));
        QCOMPARE(av::redactUrlsInText("Connection to tcp://127.0.0.1:80?timeout=0 failed"),
                 QString("Connection to tcp://127.0.0.1:80 failed"));
    }

    void translationId_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qulonglong>("id");
        QTest::newRow("middle part") << "a/123/b" << 123ull;
        QTest::newRow("empty last part") << "123/" << 123ull;
        QTest::newRow("not a number") << "a/b" << 0ull;
        QTest::newRow("empty") << "" << 0ull;
        QTest::newRow("one part") << "123" << 0ull;
    }

    void translationId()
    {
        QFETCH(QString, path);
        QFETCH(qulonglong, id);
        FakeThread t;
        t.setPath(path);
        QCOMPARE(qulonglong(t.getTranslationID()), id);
    }

    void threadIdsCount()
    {
        FakeThread a;
        FakeThread b;
        QCOMPARE(b.getThreadID(), a.getThreadID() + 1);
    }

    void acknowledgementAtZeroStaysZero()
    {
        FakeThread t;
        t.decrementOnFrameEmittedSignalsCount();
        QCOMPARE(t.getFramesInFlight(), quint64(0));
    }

    // The 101st video packet is refused while 100 wait; stop frees the queue.
    void videoQueueBound()
    {
        FFmpegVideoThread video(nullptr, AVRational{1, 1000});
        QSignalSpy trace(&video, &FFmpegVideoThread::logDebugMessage);
        for (int i = 0; i < 100; ++i)
            QVERIFY(video.addPacket(av::PacketPtr(av_packet_alloc())));
        QVERIFY(!video.addPacket(av::PacketPtr(av_packet_alloc())));
        QCOMPARE(trace.size(), 1);
        QVERIFY(trace.first().first().toString().endsWith("false, packets: 100"));
        video.stop();
        QVERIFY(!video.addPacket(av::PacketPtr(av_packet_alloc())));
    }

    // Buffering ends once the start-up count has arrived, and a stopped
    // queue wakes its sleeper at once.
    void packetQueueBuffering()
    {
        PacketQueue q;
        bool buffering = true;
        QVERIFY(!q.take(2, buffering));
        QVERIFY(buffering);
        av::PacketPtr first(av_packet_alloc());
        first->pts = 1;
        QVERIFY(q.push(std::move(first), 0));
        QVERIFY(!first); // the queue owns it now
        QVERIFY(!q.take(2, buffering));
        QVERIFY(q.push(av::PacketPtr(av_packet_alloc()), 0));
        QVERIFY(!q.take(2, buffering)); // the pass that ends buffering takes nothing
        QVERIFY(!buffering);
        const av::PacketPtr p = q.take(2, buffering);
        QVERIFY(p);
        QCOMPARE(p->pts, 1); // first in, first out
        QCOMPARE(q.size(), 1);
        // A refused packet stays with the caller.
        av::PacketPtr refused(av_packet_alloc());
        QVERIFY(!q.push(std::move(refused), 1));
        QVERIFY(refused);
        QElapsedTimer timer;
        timer.start();
        QThread* stopper = QThread::create([&q] {
            QThread::msleep(50);
            q.stop();
        });
        stopper->start();
        QVERIFY(!q.sleepFor(10000, false));
        QVERIFY(timer.elapsed() < 5000);
        stopper->wait();
        delete stopper;
    }

    void streamInformationLine_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("ownReader");
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("line");
        QTest::newRow("25 fps, 1000 Kbps, FFmpeg reader")
            << 125 << 0 << int(AV_CODEC_ID_H264) << "1920x1080 @ 25.0 fps @ 1000 Kbps 000";
        QTest::newRow("own reader") << 125 << 1 << int(AV_CODEC_ID_H264) << "1920x1080 @ 25.0 fps @ 1000 Kbps 010";
        QTest::newRow("5 fps, H.265") << 25 << 0 << int(AV_CODEC_ID_HEVC) << "1920x1080 @  5.0 fps @ 1000 Kbps 100";
    }

    // The "show-fps" line from 5 s of frame times and 30 s of packet sizes.
    void streamInformationLine()
    {
        QFETCH(int, frames);
        QFETCH(int, ownReader);
        QFETCH(int, codec);
        QFETCH(QString, line);
        Helper::setSettings("show-fps", true);
        FakeThread t;
        Helper::setSettings("show-fps", false);
        QSignalSpy info(&t, &FFmpegThread::onStreamInfo);
        t.setStream(1920, 1080, AVCodecID(codec), AVRational{1, 90000}, ownReader);
        t.addStatistics(frames, 3750000);
        t.onInfoTimer();
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first().first().toString(), line);
    }

    void streamStatsWindows_data()
    {
        // "f<ms>" a picture, "p<ms>:<bytes>" a packet, at monotonic times.
        QTest::addColumn<QString>("events");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qulonglong>("bytes");
        QTest::newRow("all inside") << "f100 f140 f180 p100:1000 p150:500" << qint64(1000) << 3 << 1500ull;
        QTest::newRow("a picture 5 s old is out, 4.999 s in") << "f1000 f1001 f3000" << qint64(6000) << 2 << 0ull;
        QTest::newRow("a packet 30 s old is out, 29.999 s in") << "p1000:7 p1001:11 p20000:13" << qint64(31000) << 0
                                                               << 24ull;
        QTest::newRow("old pictures, packets still counted") << "f0 f10 p0:100 p10:200" << qint64(20000) << 0
                                                             << 300ull;
        QTest::newRow("nothing") << "" << qint64(50000) << 0 << 0ull;
    }

    // What the information line counts: pictures of the last 5 s, bytes of
    // the last 30 s.
    void streamStatsWindows()
    {
        QFETCH(QString, events);
        QFETCH(qint64, now);
        QFETCH(int, frames);
        QFETCH(qulonglong, bytes);
        StreamStats stats;
        stats.setEnabled(true);
        for (const QString& event : events.split(' ', Qt::SkipEmptyParts)) {
            if (event.startsWith('f')) {
                stats.addFrame(event.mid(1).toLongLong());
            } else {
                const QStringList parts = event.mid(1).split(':');
                stats.addPacket(parts[0].toLongLong(), parts[1].toULongLong());
            }
        }
        const StreamStats::Figures figures = stats.collect(now);
        QCOMPARE(figures.frames, frames);
        QCOMPARE(qulonglong(figures.bytes), bytes);
        // What has left its window stays out.
        QCOMPARE(stats.collect(now).frames, frames);
    }

    // Switched off (no "show-fps"), nothing is recorded.
    void streamStatsOffRecordsNothing()
    {
        StreamStats stats;
        stats.addFrame(10);
        stats.addPacket(10, 500);
        stats.setEnabled(true);
        stats.addFrame(20);
        const StreamStats::Figures figures = stats.collect(30);
        QCOMPARE(figures.frames, 1);
        QCOMPARE(figures.bytes, quint64(0));
    }

    void streamInfoLineFigures_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("line");
        QTest::newRow("25 fps, 1000 Kbps") << 125 << 3750000ull << "640x360 @ 25.0 fps @ 1000 Kbps 000";
        QTest::newRow("one picture") << 1 << 0ull << "640x360 @  0.2 fps @    0 Kbps 000";
        QTest::newRow("12.5 Mbit/s") << 150 << 46875000ull << "640x360 @ 30.0 fps @ 12500 Kbps 000";
        QTest::newRow("rounded") << 3 << 3800ull << "640x360 @  0.6 fps @    1 Kbps 000";
    }

    void streamInfoLineFigures()
    {
        QFETCH(int, frames);
        QFETCH(qulonglong, bytes);
        QFETCH(QString, line);
        StreamStats::Figures figures;
        figures.frames = frames;
        figures.bytes = bytes;
        QCOMPARE(StreamStats::infoLine(640, 360, figures, false, false), line);
    }

    void noInformationLineWithoutFrames()
    {
        Helper::setSettings("show-fps", true);
        FakeThread t;
        Helper::setSettings("show-fps", false);
        QSignalSpy info(&t, &FFmpegThread::onStreamInfo);
        t.setStream(1920, 1080, AV_CODEC_ID_H264, AVRational{1, 90000}, 0);
        t.addStatistics(0, 1000);
        t.onInfoTimer();
        QVERIFY(info.isEmpty());
    }

    void lastShownFramePts()
    {
        FakeThread t;
        QCOMPARE(t.getLastShownFramePts(), 0.0);
        t.setStream(640, 480, AV_CODEC_ID_H264, AVRational{1, 90000}, 0);
        t.setLastShownPts(900000);
        QCOMPARE(t.getLastShownFramePts(), 10000.0);
        t.setStream(640, 480, AV_CODEC_ID_H264, AVRational{1, 1000}, 1); // own reader: milliseconds
        QCOMPARE(t.getLastShownFramePts(), 900000.0);
    }

    // An analytics event goes to the first of its candidate detectors that
    // the map holds; none: dropped. The owner deletes them all as it goes.
    void analyticsEventRouting()
    {
        int deleted = 0;
        auto* owner = new PlayerAnalytics(7, nullptr);
        auto* queue = new FakeDetector(&deleted);
        auto* activity = new FakeDetector(&deleted);
        owner->withDetectors([&](StreamDetectors& d) {
            d.modules["QueueDetection"].reset(queue);
            d.modules["ZoneActivity"].reset(activity);
        });
        owner->setEvent(QJsonObject{{"QueueDetectionEvents", QJsonArray{}}});
        owner->setEvent(QJsonObject{{"In", 3}}); // CrossingLine: not in the map
        owner->setEvent(QJsonObject());
        QCOMPARE(queue->getEvents().size(), 1);
        QCOMPARE(activity->getEvents().size(), 0);
        delete owner;
        QCOMPARE(deleted, 2);
    }

    // The final clean-up of a stream thread without a stream: the output
    // geometry is reset once.
    void finalReleaseResetsZoom()
    {
        auto* t = new FakeThread;
        QSignalSpy zoom(t, &FFmpegThread::zoomChanged);
        delete t;
        QCOMPARE(zoom.size(), 1);
        QCOMPARE(zoom.first().first().toDouble(), 1.0);
    }

    // The one release step: the decoding threads go at every stop; a second
    // release finds nothing left.
    void streamResourcesRelease()
    {
        QStringList log;
        StreamResources resources(7, [&log](const QString& line) { log << line; });
        auto video = std::make_unique<FFmpegVideoThread>(nullptr, AVRational{1, 1000});
        video->enable(false); // takes packets and drops them: there is no decoder
        QThread* running = video.get();
        resources.startVideoThread(std::move(video));
        QCOMPARE(resources.videoDecodingThread(), running);
        QVERIFY(resources.pushVideoPacket(av::PacketPtr(av_packet_alloc())));
        QVERIFY(!resources.pushAudioPacket(av::PacketPtr(av_packet_alloc()))); // no audio thread

        resources.release(StreamResources::Release::DecodingThreads, 1000);
        QCOMPARE(resources.videoDecodingThread(), nullptr);
        QVERIFY(!resources.pushVideoPacket(av::PacketPtr(av_packet_alloc())));
        resources.release(StreamResources::Release::Everything, 1000);
        resources.release(StreamResources::Release::Everything, 1000);
        QVERIFY(log.isEmpty()); // no thread had to be terminated
    }

    // An output change restarts the local detectors that are still on, with
    // their counters; one switched off goes.
    void localDetectorsAcrossOutputChanges()
    {
        PlayerAnalytics owner(7, nullptr);
        owner.enableLocalDetector(PlayerAnalytics::LocalDetector::CrossingLine, true);
        owner.enableLocalDetector(PlayerAnalytics::LocalDetector::Queue, true);
        owner.withDetectors([](StreamDetectors& d) { QVERIFY(d.crossingLine && d.queue && !d.zoneActivity); });
        long in = 3;
        long out = 4;
        owner.withDetectors([&](StreamDetectors& d) { d.crossingLine->setCounters(in, out); });
        owner.enableLocalDetector(PlayerAnalytics::LocalDetector::Queue, false);
        QCOMPARE(owner.outputResized(QSize(320, 240)), QSize(320, 240));
        owner.withDetectors([](StreamDetectors& d) {
            QVERIFY(d.crossingLine && !d.queue);
            long i = 0;
            long o = 0;
            d.crossingLine->getCounters(i, o);
            QCOMPARE(i, 3L);
            QCOMPARE(o, 4L);
        });
        QVERIFY(!owner.active()); // local detectors draw nothing
    }

    void detectorKeys()
    {
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(2), QString("QueueDetection"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(9), QString("AbandonedObjectsDetection"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorSettingsName(1, true), QString("Счетчик посетителей"));
        QCOMPARE(VideoAnalyticsDetector::getDetectorKey(17), QString());
        QCOMPARE(VideoAnalyticsDetector::getDrawEventOrder(), (QList<int>{7, 12, 13, 10, 11, 3}));
        for (int type = 0; type <= 17; ++type)
            QVERIFY(!VideoAnalyticsDetector::createDetector(VideoAnalyticsDetector::getDetectorKey(type)));
    }

    void detectorKeyByEvent_data()
    {
        QTest::addColumn<QString>("eventKey");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("In") << "In" << QStringList{"CrossingLine"};
        QTest::newRow("QueueDetectionEvents") << "QueueDetectionEvents" << QStringList{"QueueDetection"};
        QTest::newRow("Smoke") << "SmokeDetectionEvent" << QStringList{"FireAndSmokeDetection"};
        QTest::newRow("Faces") << "FaceDetectionEvents" << QStringList{"FaceDetection"};
        QTest::newRow("unknown") << "Nothing" << QStringList();
    }

    void detectorKeyByEvent()
    {
        QFETCH(QString, eventKey);
        QFETCH(QStringList, keys);
        QJsonObject event;
        event[eventKey] = 1;
        QCOMPARE(VideoAnalyticsDetector::getDetectorKeyByEvent(event), keys);
    }
};

VANTREL_TEST_MAIN(TestPlayerUnits)
#include "tst_playerunits.moc"
