// The players grid against a demo-like portal: real players decode real
// streams from the paced stream server; the fake portal hands out the links
// and records what the client asked for.

#include "apiclient.h"
#include "archivepanel.h"
#include "archivetimeline.h"
#include "camerapages.h"
#include "camerascreen.h"
#include "constants.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "fixtures.h"
#include "gridtestsupport.h"
#include "helper.h"
#include "mainwindow.h"
#include "portallogin.h"
#include "streamserver.h"
#include "testenv.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const int kCameraCount = 16;

QString speedField(const fakeportal::Request& r)
{
    return r.field("Speed");
}

} // namespace

class TestGrid : public QObject
{
    Q_OBJECT

    QTemporaryDir media;
    StreamServer server;
    fakeportal::FakePortal portal;

    static void resetState() { gridtest::resetState(); }

    static QList<FFmpegPlayer*> players(MainWindow& window) { return window.gridPlayers(); }

    static QList<int> cameraIDs(MainWindow& window)
    {
        QList<int> ids;
        for (FFmpegPlayer* player : players(window))
            ids << player->getCameraID();
        return ids;
    }

    // Players that exist anywhere in the program (retired ones included
    // until their deferred deletion has run).
    static int livingPlayers()
    {
        int count = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            if (qobject_cast<FFmpegPlayer*>(widget))
                ++count;
        }
        return count;
    }

    QList<fakeportal::Request> translationRequests() const { return portal.requests("/api/getTranslationURL"); }

    bool streamsSettle(int expected, int ms = 15000) { return gridtest::streamsSettle(server, expected, ms); }

    // A first start shows the one-camera grid; then the wanted grid button is
    // clicked with the requests and connections of the start behind.
    std::unique_ptr<MainWindow> openWindow(int gridButton)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1280, 800);
        window->show();
        if (!streamsSettle(1))
            return nullptr;
        portal.clearRequests();
        connectionsBefore = server.totalConnections();
        if (gridButton != 0)
            window->gridButtons.at(gridButton)->click();
        return window;
    }

    int connectionsBefore = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(media.isValid());
        const fixtures::Media main = gridtest::media(320, 240, 4);
        const fixtures::Media light = gridtest::media(160, 120, 4);
        QString log;
        QVERIFY2(fixtures::makeMedia(media.filePath("main.flv"), main, &log), qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("light.flv"), light, &log), qPrintable(log));
        QVERIFY2(fixtures::makeMedia(media.filePath("archive.flv"), light, &log), qPrintable(log));

        QJsonArray cameras;
        for (int id = 1; id <= kCameraCount; ++id) {
            QVERIFY(server.addFile(QString("cam%1.flv").arg(id), media.filePath("main.flv")));
            QVERIFY(server.addFile(QString("cam%1-light.flv").arg(id), media.filePath("light.flv")));
        }
        QVERIFY(server.addFile("archive.flv", media.filePath("archive.flv")));
        QVERIFY(server.listen());
        for (int id = 1; id <= kCameraCount; ++id) {
            // No permanent links: every stream is asked of the portal, which
            // records whether the main or the light stream was wanted.
            cameras.append(QJsonObject{{"CameraID", id},
                                       {"Name", QString("Камера %1").arg(id)},
                                       {"Sound", id % 3 == 0 ? 1 : 0},
                                       {"LightStream", 1},
                                       {"StreamURL", server.url(QString("cam%1.flv").arg(id))},
                                       {"LightStreamURL", server.url(QString("cam%1-light.flv").arg(id))},
                                       {"ArchiveURL", server.url("archive.flv")}});
        }
        QVERIFY(portallogin::startAndLogIn(portal, cameras));
    }

    void cleanupTestCase() { resetState(); }

    void init()
    {
        resetState();
        portal.clearRequests();
        QVERIFY(streamsSettle(0));
    }

    // A 2 x 2 grid opens exactly four streams, one per cell, with the light
    // links; the picture of the grid is kept for a look.
    void twoByTwoOpensFourStreams()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QCOMPARE(players(*window).size(), 4);
        QCOMPARE(cameraIDs(*window), (QList<int>{1, 2, 3, 4}));
        QVERIFY(streamsSettle(4));
        QCOMPARE(server.totalConnections() - connectionsBefore, 4);
        QCOMPARE(translationRequests().size(), 4);
        for (const fakeportal::Request& r : translationRequests())
            QCOMPARE(r.field("LightStream"), QString("1"));
        // Every cell shows pictures.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (FFmpegPlayer* player : players(*window)) {
                    if (!player->getCurrentTranslationDateTime().isValid() && player->getCameraID() > 0)
                        return false;
                }
                return true;
            }(),
            10000);
        // ... and holds one, for the picture kept.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (FFmpegPlayer* player : players(*window)) {
                    if (player->getCameraID() > 0 && player->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull())
                        return false;
                }
                return true;
            }(),
            10000);
        const QString dir = QString(VANTREL_ARTEFACT_DIR);
        QDir().mkpath(dir);
        QVERIFY(window->grab().save(dir + "/grid-2x2-live.png"));

        // The player's light-stream availability follows the camera record.
        QVERIFY(window->getIsLightStreamAvailable(1));
    }

    // The "1 + 7" preset: the big first cell plays the main link, the seven
    // small ones the light links; the screen filter pages by 8 cameras.
    void oneAndSevenPreset()
    {
        auto window = openWindow(0);
        QVERIFY(window);
        auto* preset = qobject_cast<QPushButton*>(window->gridBar->layout()->itemAt(4)->widget());
        QVERIFY(preset);
        // The preset menu shows the preset button's grid checked; choosing
        // "Сетка: 1 x 2 камер" stores it and applies it at once.
        QStringList checked;
        int entries = 0;
        QTimer::singleShot(300, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction* choice = nullptr;
            for (QAction* action : menu->actions()) {
                ++entries;
                if (action->isChecked())
                    checked << action->text();
                if (action->text() == "Сетка: 1 x 2 камер")
                    choice = action;
            }
            if (choice) {
                menu->setActiveAction(choice);
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        emit preset->customContextMenuRequested(QPoint(5, 5));
        QCOMPARE(entries, 10);
        QCOMPARE(checked, QStringList{"1 камера и 7 камер"});
        QCOMPARE(testsettings::app("LastGridButton").toString(),
                 QString("[\":/images/1x2.png\", 1, 2, 0, 0]"));
        QCOMPARE(preset->property("grid").toString(), QString("[1, 2, 0, 0]"));
        QVERIFY(preset->isChecked());
        QCOMPARE(players(*window).size(), 2);
        QVERIFY(streamsSettle(2));

        portal.clearRequests();
        window->applyGridPreset(preset, {"[4, 4, 3, 3]", ":/images/4x4_3x3.png"});
        QCOMPARE(testsettings::app("LastGridButton").toString(),
                 QString("[\":/images/4x4_3x3.png\", 4, 4, 3, 3]"));
        QCOMPARE(players(*window).size(), 8);
        QVERIFY(streamsSettle(8));
        QMap<int, QString> light;
        for (const fakeportal::Request& r : translationRequests())
            light.insert(r.field("CameraID").toInt(), r.field("LightStream"));
        QCOMPARE(light.size(), 8);
        QCOMPARE(light.value(1), QString("0"));
        for (int id = 2; id <= 8; ++id)
            QCOMPARE(light.value(id), QString("1"));

        // Second page of eight: cameras 9 to 16.
        window->screenFilterCurrentIndexChanged(1);
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), 8);
        QCOMPARE(cameraIDs(*window), (QList<int>{9, 10, 11, 12, 13, 14, 15, 16}));
        QVERIFY(streamsSettle(8));

        // A stored light-stream choice for this grid wins over the cell's.
        window->setIsLightStreamForCurrentGrid(9, true);
        portal.clearRequests();
        window->reloadPlayersWidget();
        QVERIFY(streamsSettle(8));
        bool asked = false;
        for (const fakeportal::Request& r : translationRequests()) {
            if (r.field("CameraID") == "9") {
                QCOMPARE(r.field("LightStream"), QString("1"));
                asked = true;
            }
        }
        QVERIFY(asked);
    }

    // The alarm screen's grid has the current page's shape, with idle players
    // that open nothing until an event names a camera.
    void warningScreenGrid()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        const int before = server.totalConnections();
        portal.clearRequests();

        std::unique_ptr<QGridLayout> layout(window->createPlayersLayoutForWarningScreen());
        QCOMPARE(layout->objectName(), QString("warning-players-layout"));
        QCOMPARE(layout->count(), 4);
        QCOMPARE(layout->rowCount(), 2);
        QCOMPARE(layout->columnCount(), 2);
        QList<FFmpegPlayer*> idle;
        for (int i = 0; i < layout->count(); ++i) {
            auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(i)->widget());
            QVERIFY(player);
            QCOMPARE(player->getCameraID(), 0);
            QVERIFY(player->getIsFullscreen());
            idle.append(player);
        }
        QTest::qWait(500); // time for connections and requests that must not come
        QCOMPARE(server.totalConnections(), before);
        QVERIFY(translationRequests().isEmpty());
        // The main grid plays on.
        QCOMPARE(players(*window).size(), 4);
        qDeleteAll(idle);
    }

    // Twenty grid changes within a second: the last grid stands, its players
    // play, and no player or stream of an earlier grid is left.
    void rapidGridChanges()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        const QList<int> sequence = {2, 0, 3, 1, 2, 3, 0, 1, 3, 2, 1, 0, 2, 3, 1, 0, 3, 2, 0, 1};
        for (int index : sequence) {
            window->gridButtons.at(index)->click();
            QTest::qWait(40); // the operator's pace: twenty clicks within a second
        }
        QCOMPARE(players(*window).size(), 4);
        QVERIFY(window->gridButtons.at(1)->isChecked());
        QVERIFY(streamsSettle(4));
        QTRY_COMPARE_WITH_TIMEOUT(livingPlayers(), 4, 5000);
        // Double clicks arriving as fast: a player's own signal rebuilds the
        // grid, which deletes that player only afterwards.
        for (int i = 0; i < 5; ++i) {
            QList<FFmpegPlayer*> current = players(*window);
            if (current.isEmpty())
                break;
            emit current.first()->mouseDoubleClickEvent();
            QTest::qWait(30); // double clicks as fast
        }
        // The grid stands once the replaced players are gone.
        QTRY_COMPARE_WITH_TIMEOUT(livingPlayers(), players(*window).size(), 5000);
        QVERIFY(streamsSettle(players(*window).size()));
    }

    // Double click: one camera alone, then back to the grid.
    void doubleClickSingleViewAndBack()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        emit players(*window).at(2)->mouseDoubleClickEvent();
        QTRY_COMPARE(players(*window).size(), 1);
        QCOMPARE(cameraIDs(*window), QList<int>{3});
        QVERIFY(window->singleGridButton->isChecked());
        // The single camera plays its main stream.
        portal.clearRequests();
        QVERIFY(streamsSettle(1));
        emit players(*window).at(0)->mouseDoubleClickEvent();
        QTRY_COMPARE(players(*window).size(), 4);
        QVERIFY(window->gridButtons.at(1)->isChecked());
        QVERIFY(streamsSettle(4));
    }

    // A camera chosen for a cell that another cell shows: the two swap, and
    // so does the display order; a camera not shown just takes the cell.
    void replaceCameraSwaps()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        window->replaceCamera(players(*window).at(0), 4, "Камера 4");
        QCOMPARE(cameraIDs(*window), (QList<int>{4, 2, 3, 1}));
        QCOMPARE(window->getCameras().at(0).toObject().value("CameraID").toInt(), 4);
        QCOMPARE(window->getCameras().at(3).toObject().value("CameraID").toInt(), 1);
        QVERIFY(streamsSettle(4));
        window->replaceCamera(players(*window).at(1), 9, "Камера 9");
        QCOMPARE(cameraIDs(*window), (QList<int>{4, 9, 3, 1}));
        QCOMPARE(players(*window).at(1)->getTitle(), QString("Камера 9"));
        QVERIFY(streamsSettle(4));
    }

    // An archive time moves every cell there; pause closes every stream and
    // play reopens them at the paused position.
    void archiveTimeAndPause()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        portal.clearRequests();
        const QDateTime at = QDateTime::currentDateTime().addSecs(-3600);
        window->archivePanelDateTimeSelected(at);
        QVERIFY(!window->isOnline);
        QVERIFY(streamsSettle(4));
        QSet<int> moved;
        for (const fakeportal::Request& r : translationRequests()) {
            QVERIFY(!r.field("TS").isEmpty());
            QVERIFY(!r.field("TZ").isEmpty());
            QCOMPARE(r.field("TS"), APIClient::tsText(at));
            moved.insert(r.field("CameraID").toInt());
        }
        QCOMPARE(moved, (QSet<int>{1, 2, 3, 4}));

        window->archivePanelPlayButtonClicked();   // pause
        QVERIFY(window->isPaused);
        QVERIFY(streamsSettle(0));
        portal.clearRequests();
        window->archivePanelPlayButtonClicked();   // play
        QVERIFY(!window->isPaused);
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests().size(), 4);
        for (const fakeportal::Request& r : translationRequests())
            QVERIFY(!r.field("TS").isEmpty());

        // Any grid change returns to live at speed 1.
        window->gridButtons.at(0)->click();
        QVERIFY(window->isOnline);
        QCOMPARE(window->translationSpeed, 1.0);
    }

    // The clock's own rules: the archive overtaking the server's present
    // turns live; a tick at speed 1 adds a second; a pause stops the ticks;
    // speed buttons only for a grid of at most one player; the archive depth
    // of a single camera, drawn by the panel's timeline.
    void clockRules()
    {
        auto window = openWindow(0);
        QVERIFY(window);
        ArchivePanel* panel = window->archivePanel;
        auto* timeline = panel->findChild<ArchiveTimeline*>();
        QVERIFY(timeline);
        const auto speedRowShown = [panel] {
            for (QWidget* button : panel->findChildren<QWidget*>("speed-up-button")) {
                if (button->isVisible())
                    return true;
            }
            return false;
        };
        const auto quotaShown = [timeline] {
            const QImage image = timeline->grab().toImage();
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixel(8, y) == qRgb(0x3b, 0xdb, 0x3b))
                    return true;
            }
            return false;
        };
        const QDateTime now = QDateTime::currentDateTime();
        window->currentTime = now;
        window->isOnline = false;
        window->translationTimeChanged(now.addSecs(100));
        QVERIFY(window->isOnline);
        QCOMPARE(window->translationTime, now);

        window->isOnline = false;
        window->translationTimeChanged(now.addSecs(-50));
        QTRY_VERIFY(speedRowShown());
        window->translationTimerTimeout();
        QCOMPARE(window->translationTime, now.addSecs(-49));
        window->isPaused = true;
        window->translationTimerTimeout();
        QCOMPARE(window->translationTime, now.addSecs(-49));
        window->isPaused = false;

        // Camera 1 has no PermanentRecord: no depth; with one and a quota of
        // two hours: the timeline shows it.
        QJsonArray cameras = window->getCameras();
        QJsonObject first = cameras.at(0).toObject();
        first.insert("PermanentRecord", 1);
        first.insert("Quota", 0);
        cameras.replace(0, first);
        window->cameras = cameras;
        window->lastTimeSync = QDateTime::currentDateTime();
        window->currentTimeTimerTimeout();
        QVERIFY(!quotaShown());
        first.insert("Quota", 7200);
        cameras.replace(0, first);
        window->cameras = cameras;
        window->currentTimeTimerTimeout();
        QVERIFY(quotaShown());

        // Four players: no quota, and the archive shows no speed buttons.
        window->gridButtons.at(1)->click();
        QVERIFY(!speedRowShown());
        window->currentTimeTimerTimeout();
        QVERIFY(!quotaShown());
        window->isOnline = false;
        window->translationTimeChanged(window->currentTime.addSecs(-50));
        QTest::qWait(100);
        QVERIFY(!speedRowShown());
        QVERIFY(streamsSettle(4));
    }

    void speeds_data()
    {
        QTest::addColumn<int>("halvings");
        QTest::addColumn<QString>("text");
        QTest::newRow("1/32") << -5 << "0.03125";
        QTest::newRow("1/4") << -2 << "0.25";
        QTest::newRow("1/2") << -1 << "0.5";
        QTest::newRow("2") << 1 << "2";
        QTest::newRow("32") << 5 << "32";
    }

    // Speeds go out to the portal as the player reopens; the limits hold.
    void speeds()
    {
        QFETCH(int, halvings);
        QFETCH(QString, text);
        auto window = openWindow(0);
        QVERIFY(window);
        window->archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-600));
        QVERIFY(streamsSettle(1));
        for (int i = 0; i < qAbs(halvings); ++i) {
            if (halvings < 0)
                window->archivePanelSpeedDownButtonClicked();
            else
                window->archivePanelSpeedUpButtonClicked();
        }
        portal.clearRequests();
        // One step past the end is refused; at the end the speed stays.
        if (qAbs(halvings) == 5) {
            if (halvings < 0)
                window->archivePanelSpeedDownButtonClicked();
            else
                window->archivePanelSpeedUpButtonClicked();
        }
        QCOMPARE(APIClient::speedText(window->translationSpeed), text);
        QCOMPARE(window->translationTimer->interval(), int(1000 / window->translationSpeed));
        // The player reopens with the speed.
        window->archivePanelSpeedButtonClicked(window->translationSpeed);
        // Threads of the earlier speeds may still ask while they stop: the
        // new speed must go out, and none past the limits ever does.
        const auto asked = [this](const QString& speed) {
            for (const fakeportal::Request& r : translationRequests()) {
                if (speedField(r) == speed)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked(text), 10000);
        QVERIFY(streamsSettle(1));
        QVERIFY(!asked("64"));
        QVERIFY(!asked("0.015625"));
    }
};

VANTREL_TEST_MAIN(TestGrid)
#include "tst_grid.moc"
