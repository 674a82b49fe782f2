// The main window's side of events, with real players on both stream
// readers: the online event poller's records routed to the players of their
// camera (a recognised face fetches the person once and shows the photo, an
// analytics value reaches the player's analytics), handed on in order for the
// tour and the events panel; the archive panel's events shown on the player
// of their camera; state messages on the first player; the preview window
// playing a camera from a given time.

#include "apiclient.h"
#include "fakeeventserver.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "helper.h"
#include "mainwindow.h"
#include "portalclock.h"
#include "portallogin.h"
#include "streamserver.h"
#include "testenv.h"
#include "testsettings.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <memory>

using fakeportal::Request;

namespace {

const int kOffset = 10800;

using portalclock::wall;

// The TS field the portal must get for a reading of its wall clock.
QString tsOf(const QString& reading)
{
    return portalclock::tsOf(reading, kOffset);
}

QByteArray pngPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QLabel* facePhotoOf(FFmpegPlayer* player)
{
    auto* label = player->findChild<QLabel*>("face-photo");
    return label && label->isVisible() && !label->pixmap(Qt::ReturnByValue).isNull() ? label : nullptr;
}

bool showsText(FFmpegPlayer* player, const QString& text)
{
    for (QLabel* label : player->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(text))
            return true;
    }
    return false;
}

void addPlayerTypeRows()
{
    QTest::addColumn<QString>("playerType");
    QTest::newRow("FFmpeg reader") << "0";
    QTest::newRow("own HTTP-FLV reader") << "1";
}

} // namespace

class TestOnlineEventRouting : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    StreamServer server;
    fakeportal::FakePortal portal;
    fakeevents::FakeEventServer events;

    bool streamsSettle(int expected) { return gridtest::streamsSettle(server, expected); }

    // The main window on a 2 x 2 page of cameras 1-4, every cell playing, its
    // online poll open at the event server.
    std::unique_ptr<MainWindow> openGrid()
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()) || !streamsSettle(1))
            return nullptr;
        auto* bar = window->findChild<QWidget*>("grid-bar");
        QList<QPushButton*> grids;
        for (int i = 0; bar && i < bar->layout()->count(); ++i) {
            if (auto* button = qobject_cast<QPushButton*>(bar->layout()->itemAt(i)->widget()))
                grids << button;
        }
        if (grids.size() < 2)
            return nullptr;
        grids.at(1)->click();
        if (!streamsSettle(4) || !QTest::qWaitFor([&] { return events.heldReplies() == 1; }, 10000))
            return nullptr;
        portal.clearRequests();
        return window;
    }

    static FFmpegPlayer* playerOf(MainWindow& window, int cameraID)
    {
        for (FFmpegPlayer* player : window.gridPlayers()) {
            if (player->getCameraID() == cameraID)
                return player;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("live.flv"), gridtest::media(320, 240, 4), &log),
                 qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("archive.flv"), gridtest::media(160, 120, 3), &log),
                 qPrintable(log));
        QVERIFY(server.addFile("live.flv", media.filePath("live.flv")));
        QVERIFY(server.addFile("archive.flv", media.filePath("archive.flv"), StreamServer::Mode::PacedFlv, false));
        QVERIFY(server.listen());
        QVERIFY(events.start());

        const QJsonArray cameras = gridtest::streamCameras(server, 4);
        QVERIFY(portal.start());
        portal.addUser(portallogin::operatorLogin, portallogin::password,
                       QJsonObject{{"OnlineEventServer", events.baseUrl()}});
        portal.state().insert("cameras", cameras);
        portal.state().insert("timeOffset", kOffset);
        portal.state().insert("faces",
                              QJsonObject{{"12", QJsonObject{{"Name", "Иван Петров"},
                                                             {"FacePhoto", QString::fromLatin1(
                                                                               pngPhoto(40, 50).toBase64())}}}});
        QVERIFY(portallogin::logIn(portal));
    }

    void cleanupTestCase() { gridtest::resetState(); }

    void init()
    {
        gridtest::resetState();
        QVERIFY(streamsSettle(0));
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
        events.clearRequests();
        portal.clearRequests();
    }

    // Faces and analytics values reach the players of their camera only; every
    // record is handed on once, in order; none stays in the array.
    void routesToPlayersOfTheCamera_data() { addPlayerTypeRows(); }
    void routesToPlayersOfTheCamera()
    {
        QFETCH(QString, playerType);
        Helper::setSettings("player-type", playerType);
        auto window = openGrid();
        QVERIFY(window);
        QSignalSpy arrived(window.get(), &MainWindow::onlineEventArrived);
        std::map<int, std::unique_ptr<QSignalSpy>> analytics;
        for (int camera = 1; camera <= 4; ++camera) {
            FFmpegPlayer* player = playerOf(*window, camera);
            QVERIFY(player);
            QVERIFY(!facePhotoOf(player));
            analytics[camera] = std::make_unique<QSignalSpy>(player, &FFmpegPlayer::vaEventShown);
        }

        const QJsonObject temperature{{"Temperature", 36.6}, {"Feed2", QJsonArray{1, 2}}};
        const QJsonObject feed{{"Feed1", QJsonObject{{"People", 3}}}};
        const QList<QJsonObject> records{
            // a face on camera 2
            QJsonObject{{"CameraID", "2"}, {"EventSubjectID", "716"}, {"Param", QJsonObject{{"FacePersonID", 12}}}},
            // analytics values on cameras 3 and 2
            QJsonObject{{"CameraID", "3"}, {"EventSubjectID", "100"}, {"Param", temperature}},
            QJsonObject{{"CameraID", "2"}, {"EventSubjectID", "100"}, {"Param", feed}},
            // a face on a camera no cell shows: no portal call
            QJsonObject{{"CameraID", "99"}, {"EventSubjectID", "716"}, {"Param", QJsonObject{{"FacePersonID", 12}}}},
            // numbers instead of texts count as no camera
            QJsonObject{{"CameraID", 4}, {"EventSubjectID", "716"}, {"Param", QJsonObject{{"FacePersonID", 12}}}},
            QJsonObject{{"CameraID", 4}, {"EventSubjectID", "100"}, {"Param", temperature}},
            // neither face nor analytics
            QJsonObject{{"CameraID", "1"}, {"EventSubjectID", "126"}, {"Param", QJsonObject{{"Other", 1}}}},
        };
        QByteArray bytes;
        for (const QJsonObject& record : records)
            bytes += fakeevents::record(record) + "\r\n";
        // In two reads, the second starting inside the face record.
        events.push(bytes.left(20));
        QTest::qWait(50); // the two parts come as two reads
        events.push(bytes.mid(20));

        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), records.size(), 15000);
        for (int i = 0; i < records.size(); ++i)
            QCOMPARE(arrived.at(i).at(0).toJsonObject(), records.at(i));
        QVERIFY(window->getCamerasOnlineEvents()->isEmpty());

        const QList<Request> faces = portal.requests("/api/GetFacePerson");
        QCOMPARE(faces.size(), 1);
        QCOMPARE(faces.at(0).field("ID"), QString("12"));
        QLabel* photo = facePhotoOf(playerOf(*window, 2));
        QVERIFY(photo);
        QVERIFY(photo->pixmap(Qt::ReturnByValue).width() >= 40);
        for (int camera : {1, 3, 4})
            QVERIFY2(!facePhotoOf(playerOf(*window, camera)), qPrintable(QString::number(camera)));

        QCOMPARE(analytics[3]->size(), 1);
        QCOMPARE(analytics[3]->at(0).at(0).toJsonObject(), temperature);
        QCOMPARE(analytics[2]->size(), 1);
        QCOMPARE(analytics[2]->at(0).at(0).toJsonObject(), feed);
        QCOMPARE(analytics[1]->size(), 0);
        QCOMPARE(analytics[4]->size(), 0);
    }

    // A poller that ends with the window, and one that comes again.
    void pollerLifecycle()
    {
        auto window = openGrid();
        QVERIFY(window);
        QVERIFY(!window->isOnlineEventsThreadStarted());
        events.push(fakeevents::record(QJsonObject{{"CameraID", "1"}}));
        QTRY_VERIFY_WITH_TIMEOUT(window->isOnlineEventsThreadStarted(), 10000);
        window->stopOnlineEventsThread();
        QVERIFY(!window->isOnlineEventsThreadStarted());
        QVERIFY(!window->getCamerasOnlineEvents());
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
        window->stopOnlineEventsThread();

        QSignalSpy arrived(window.get(), &MainWindow::onlineEventArrived);
        QVERIFY(window->startOnlineEventsThread());
        window->routeOnlineEventsToPlayers();
        window->routeOnlineEventsToPlayers(); // asked twice, routed once
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 1, 10000);
        events.push(fakeevents::record(QJsonObject{{"CameraID", "1"}}));
        QTRY_COMPARE_WITH_TIMEOUT(arrived.size(), 1, 10000);
        QTest::qWait(200); // proves the event is routed once
        QCOMPARE(arrived.size(), 1);

        window.reset();
        QTRY_COMPARE_WITH_TIMEOUT(events.heldReplies(), 0, 10000);
    }

    // The archive panel's events on the first player of their camera.
    void archivePanelEvents_data()
    {
        QTest::addColumn<bool>("sensor");
        QTest::newRow("sensor-camera event") << true;
        QTest::newRow("visualised event") << false;
    }

    void archivePanelEvents()
    {
        QFETCH(bool, sensor);
        auto window = openGrid();
        QVERIFY(window);
        const QString text = "Открыта дверь склада";
        QJsonObject event{{"CameraID", 3}, {"Message2", text}, {"Name", text}, {"Time", 1700000000}};
        if (sensor)
            window->archivePanelEventOnSensorCamerasLoaded(&event);
        else
            window->onCustomEventLoaded(&event);
        QVERIFY(showsText(playerOf(*window, 3), text));
        for (int camera : {1, 2, 4})
            QVERIFY(!showsText(playerOf(*window, camera), text));
        // A camera no cell shows: nothing happens.
        QJsonObject elsewhere{{"CameraID", 99}, {"Message2", "x"}, {"Name", "x"}};
        window->onCustomEventLoaded(&elsewhere);
        window->archivePanelEventOnSensorCamerasLoaded(&elsewhere);
    }

    // A state message that comes while the first cell shows no camera waits
    // and is shown, before the next one, once the cell shows a camera.
    void stateMessages()
    {
        auto window = openGrid();
        QVERIFY(window);
        FFmpegPlayer* first = window->gridPlayers().value(0);
        QVERIFY(first);
        const CameraStream camera = first->getStream();
        // The player shows such messages in its debug mode.
        Helper::setSettings("adminDebugMode", "1");
        first->deinit();
        window->onStateMessage("первое");
        QVERIFY(!showsText(first, "первое"));
        first->open(camera, QDateTime(), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!first->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull(), 15000);
        window->onStateMessage("второе");
        QTRY_VERIFY_WITH_TIMEOUT(showsText(first, "первое\nвторое"), 10000);
        window->onStateMessage("третье");
        QTRY_VERIFY_WITH_TIMEOUT(showsText(first, "третье"), 10000);
        QVERIFY(showsText(first, "первое\nвторое"));
    }

    // The preview window plays the camera from the given moment at normal
    // speed; a camera missing from the list opens with an empty title and
    // plays all the same. Its geometry is kept for the next one.
    void preview_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<bool>("listed");
        for (const QString type : {"0", "1"}) {
            const QByteArray reader = type == "0" ? "FFmpeg reader" : "own HTTP-FLV reader";
            QTest::newRow(reader + ", listed camera") << type << true;
            QTest::newRow(reader + ", camera not in the list") << type << false;
        }
    }

    void preview()
    {
        QFETCH(QString, playerType);
        QFETCH(bool, listed);
        Helper::setSettings("player-type", playerType);
        auto window = openGrid();
        QVERIFY(window);
        if (!listed) {
            QJsonArray shorter = window->getCameras().records();
            shorter.removeLast();
            window->setCameras(shorter);
        }
        const QString reading = "2024-05-14 09:30:00";
        const int clientsBefore = server.activeClients();

        QString title;
        QList<Request> translations;
        bool played = false;
        bool found = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                return;
            }
            found = true;
            title = dialog->windowTitle();
            played = QTest::qWaitFor([&] { return server.activeClients() > clientsBefore; }, 15000);
            for (const Request& r : portal.requests("/api/getTranslationURL")) {
                if (r.field("CameraID") == "4")
                    translations << r;
            }
            dialog->resize(700, 520);
            dialog->reject();
        });
        window->openPreviewPlayerWindow(4, wall(reading), nullptr);
        QVERIFY(found);
        QCOMPARE(title, listed ? QString("Камера 4") : QString());
        QVERIFY(played);
        QCOMPARE(translations.size(), 1);
        QCOMPARE(translations.at(0).field("TS"), tsOf(reading));
        QCOMPARE(translations.at(0).field("Speed"), QString("1"));
        QCOMPARE(translations.at(0).field("TZ"), QString::number(kOffset));
        // The preview's stream ends with its window.
        QVERIFY(streamsSettle(4));
        QVERIFY(!testsettings::app("previewWindowGeometry").toByteArray().isEmpty());

        // The next preview opens where the last one was left.
        QSize size;
        QTimer::singleShot(0, [&] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                size = dialog->size();
                dialog->close();
            }
        });
        window->openPreviewPlayerWindow(1, QDateTime(), nullptr);
        QCOMPARE(size, QSize(700, 520));
    }
};

VANTREL_TEST_MAIN(TestOnlineEventRouting)
#include "tst_onlineeventrouting.moc"
