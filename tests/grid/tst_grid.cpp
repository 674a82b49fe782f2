// The players grid against a demo-like portal: real players decode real
// streams from the paced stream server; the fake portal hands out the links
// and records what the client asked for.

#include "archivepanel.h"
#include "archivetimeline.h"
#include "gridfixture.h"

#include "camerascreen.h"
#include "helper.h"
#include "testenv.h"

#include <QComboBox>
#include <QLabel>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

namespace {

QString speedField(const fakeportal::Request& r)
{
    return r.field("Speed");
}

// Runs `inside` in a nested event loop the first time a child joins the
// watched widget: for the players area, in the middle of a grid rebuild.
class NestedLoopOnRebuild : public QObject
{
public:
    std::function<void()> inside;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && inside) {
            const std::function<void()> run = std::move(inside);
            inside = nullptr;
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                run();
                loop.quit();
            });
            loop.exec();
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestGrid : public GridFixture
{
    Q_OBJECT

    // Cameras 1 to 6 of the portal belong to the object "Склад", 7 to 12 to
    // "Офис"; returns the camera list as it was.
    QJsonArray giveCamerasObjects()
    {
        const QJsonArray plain = portal.state().value("cameras").toArray();
        QJsonArray grouped;
        for (const QJsonValue& value : plain) {
            QJsonObject camera = value.toObject();
            const int id = camera.value("CameraID").toInt();
            if (id <= 12)
                camera.insert("AccountObjectName", id <= 6 ? "Склад" : "Офис");
            grouped.append(camera);
        }
        portal.state().insert("cameras", grouped);
        return plain;
    }

private slots:
    void initTestCase() { startServers(); }

    void cleanupTestCase() { resetState(); }

    void init() { QVERIFY(freshCase()); }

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
        QStringList entries;
        QStringList icons;
        QTimer::singleShot(300, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QAction* choice = nullptr;
            for (QAction* action : menu->actions()) {
                entries << action->text();
                icons << action->data().toStringList().value(1);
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
        QCOMPARE(entries, (QStringList{"1 камера и 7 камер", "Сетка: 1 x 2 камер", "Сетка: 5 x 4 камер",
                                       "Сетка: 5 x 5 камер", "Сетка: 6 x 5 камер", "Сетка: 6 x 6 камер",
                                       "Сетка: 7 x 7 камер", "Сетка: 8 x 5 камер", "Сетка: 8 x 8 камер"}));
        // Every preset's icon is an image of the program's resources.
        for (const QString& icon : icons)
            QVERIFY2(!QImage(icon).isNull(), qPrintable(icon));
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

    void streamOfEachCell_data()
    {
        QTest::addColumn<int>("grid"); // grid button: 0 one camera, 1 the 2 x 2 grid
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<bool>("modules");
        QTest::addColumn<int>("choice"); // the operator's: -1 none, 0 main, 1 light
        QTest::addColumn<QString>("light");
        QTest::newRow("1x1") << 0 << false << false << -1 << "0";
        QTest::newRow("1x1, modules") << 0 << false << true << -1 << "0";
        QTest::newRow("1x1, operator chose light") << 0 << false << false << 1 << "1";
        QTest::newRow("2x2") << 1 << false << false << -1 << "1";
        QTest::newRow("2x2, modules") << 1 << false << true << -1 << "0";
        QTest::newRow("2x2, operator chose main") << 1 << false << false << 0 << "0";
        QTest::newRow("2x2, modules, operator chose light") << 1 << false << true << 1 << "0";
        QTest::newRow("1x1 full screen") << 0 << true << false << -1 << "0";
        QTest::newRow("2x2 full screen") << 1 << true << false << -1 << "1";
        QTest::newRow("2x2 full screen, modules") << 1 << true << true << -1 << "0";
        QTest::newRow("2x2 full screen, operator chose main") << 1 << true << false << 0 << "0";
    }

    // A page shown (in the window or full screen) asks once for the stream of
    // each of its cameras, and camera 1 gets the stream its cell, its
    // analytics modules and the operator's choice for the grid decide.
    void streamOfEachCell()
    {
        QFETCH(int, grid);
        QFETCH(bool, fullScreen);
        QFETCH(bool, modules);
        QFETCH(int, choice);
        QFETCH(QString, light);
        const QJsonArray plain = portal.state().value("cameras").toArray();
        auto restore = qScopeGuard([&] { portal.state().insert("cameras", plain); });
        if (modules) {
            QJsonArray withModules = plain;
            QJsonObject first = withModules.at(0).toObject();
            first.insert("Analytics", QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "fire"}}}}});
            withModules.replace(0, first);
            portal.state().insert("cameras", withModules);
        }
        const int cells = grid == 0 ? 1 : 4;
        auto window = openWindow(grid);
        QVERIFY(window);
        QVERIFY(streamsSettle(cells));
        if (choice >= 0)
            window->setIsLightStreamForCurrentGrid(1, choice == 1);

        portal.clearRequests();
        if (fullScreen)
            window->openCurrentFullscreen();
        else
            gridButton(*window, grid)->click();
        QVERIFY(streamsSettle(cells));
        QCOMPARE(translationRequests().size(), cells);
        for (int id = 1; id <= cells; ++id)
            QCOMPARE(translationRequests(id).size(), 1);
        QCOMPARE(translationRequests(1).first().field("LightStream"), light);
        if (fullScreen) {
            window->closeFullscreen(false);
            QTRY_VERIFY(!CameraScreen::getCurrent()->getFullscreen());
        }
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
        // A double click in the single view opens the camera full screen;
        // back in the main window, the grid stands once the replaced
        // players are gone.
        QTest::qWait(0);
        window->closeFullscreen(true);
        QTRY_COMPARE_WITH_TIMEOUT(livingPlayers(), players(*window).size(), 5000);
        QVERIFY(streamsSettle(players(*window).size()));
    }

    // Double click: one camera alone, on its main stream; a double click
    // there shows it full screen, and one on the full-screen camera comes
    // back to the single view. The preset brings the grid back on the
    // light streams.
    void doubleClickSingleViewAndBack()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests(3).size(), 1);
        QCOMPARE(translationRequests(3).first().field("LightStream"), QString("1"));
        portal.clearRequests();
        emit players(*window).at(2)->mouseDoubleClickEvent();
        QTRY_COMPARE(players(*window).size(), 1);
        QCOMPARE(cameraIDs(*window), QList<int>{3});
        QVERIFY(window->singleGridButton->isChecked());
        QVERIFY(streamsSettle(1));
        QCOMPARE(translationRequests().size(), 1);
        QCOMPARE(translationRequests(3).size(), 1);
        QCOMPARE(translationRequests(3).first().field("LightStream"), QString("0"));
        QVERIFY(!players(*window).first()->getIsLightStream());

        emit players(*window).at(0)->mouseDoubleClickEvent();
        QWidget* page = CameraScreen::getCurrent()->getFullscreen();
        QVERIFY(page);
        QVERIFY(page->isVisible());
        QList<FFmpegPlayer*> onPage = page->findChildren<FFmpegPlayer*>();
        QCOMPARE(onPage.size(), 1);
        QCOMPARE(onPage.first()->getCameraID(), 3);
        QVERIFY(!onPage.first()->getIsLightStream());
        QVERIFY(streamsSettle(1));
        emit onPage.first()->mouseDoubleClickEvent();
        QTRY_VERIFY(!CameraScreen::getCurrent()->getFullscreen());
        QTRY_COMPARE(cameraIDs(*window), QList<int>{3});
        QVERIFY(window->singleGridButton->isChecked());
        QVERIFY(streamsSettle(1));

        portal.clearRequests();
        window->gridButtons.at(1)->click();
        QTRY_COMPARE(players(*window).size(), 4);
        QVERIFY(window->gridButtons.at(1)->isChecked());
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests().size(), 4);
        for (const fakeportal::Request& r : translationRequests())
            QCOMPARE(r.field("LightStream"), QString("1"));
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
        QCOMPARE(window->getCameras().idAt(0), 4);
        QCOMPARE(window->getCameras().idAt(3), 1);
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
        QVERIFY(!window->clock->isOnline);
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
        QVERIFY(window->clock->isPaused);
        QVERIFY(streamsSettle(0));
        portal.clearRequests();
        window->archivePanelPlayButtonClicked();   // play
        QVERIFY(!window->clock->isPaused);
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests().size(), 4);
        for (const fakeportal::Request& r : translationRequests())
            QVERIFY(!r.field("TS").isEmpty());

        // Any grid change returns to live at speed 1.
        window->gridButtons.at(0)->click();
        QVERIFY(window->clock->isOnline);
        QCOMPARE(window->clock->translationSpeed, 1.0);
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
        window->clock->currentTime = now;
        window->clock->isOnline = false;
        window->translationTimeChanged(now.addSecs(100));
        QVERIFY(window->clock->isOnline);
        QCOMPARE(window->clock->translationTime, now);

        window->clock->isOnline = false;
        window->translationTimeChanged(now.addSecs(-50));
        QTRY_VERIFY(speedRowShown());
        window->translationTimerTimeout();
        QCOMPARE(window->clock->translationTime, now.addSecs(-49));
        window->clock->isPaused = true;
        window->translationTimerTimeout();
        QCOMPARE(window->clock->translationTime, now.addSecs(-49));
        window->clock->isPaused = false;

        // Camera 1 has no PermanentRecord: no depth; with one and a quota of
        // two hours: the timeline shows it.
        QJsonArray cameras = window->getCameras().records();
        QJsonObject first = cameras.at(0).toObject();
        first.insert("PermanentRecord", 1);
        first.insert("Quota", 0);
        cameras.replace(0, first);
        window->cameras = cameras;
        window->clock->lastTimeSync = QDateTime::currentDateTime();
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
        window->clock->isOnline = false;
        window->translationTimeChanged(window->clock->currentTime.addSecs(-50));
        QTest::qWait(100); // proves the speed row stays hidden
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
        QCOMPARE(APIClient::speedText(window->clock->translationSpeed), text);
        QCOMPARE(window->clock->translationTimer->interval(), int(1000 / window->clock->translationSpeed));
        // The player reopens with the speed.
        window->archivePanelSpeedButtonClicked(window->clock->translationSpeed);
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
    void pageButtonsOpenTheirPage_data()
    {
        QTest::addColumn<int>("grid");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("2 x 2, third page") << 1 << "Экран #3" << QList<int>{9, 10, 11, 12};
        QTest::newRow("3 x 3, second page") << 2 << "Экран #2" << QList<int>{10, 11, 12, 13, 14, 15, 16, 0, 0};
    }

    // A camera page button of the sidebar shows its page of cameras, live
    // also when the grid was playing the archive.
    void pageButtonsOpenTheirPage()
    {
        QFETCH(int, grid);
        QFETCH(QString, page);
        QFETCH(QList<int>, shown);
        auto window = openWindow(grid);
        QVERIFY(window);
        QVERIFY(streamsSettle(players(*window).size()));
        window->archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-3600));
        QVERIFY(!window->clock->isOnline);
        QVERIFY(streamsSettle(players(*window).size()));

        QPushButton* pageButton = nullptr;
        for (QPushButton* button : window->sidebarWidget->findChildren<QPushButton*>()) {
            if (button->text() == page)
                pageButton = button;
        }
        QVERIFY(pageButton);
        portal.clearRequests();
        QTest::mouseClick(pageButton, Qt::LeftButton);
        QVERIFY(pageButton->isChecked());
        QCOMPARE(cameraIDs(*window), shown);
        QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), shown.first() - 1);
        QVERIFY(window->clock->isOnline);
        const int withCamera = shown.size() - shown.count(0);
        QVERIFY(streamsSettle(withCamera));
        for (int id : shown) {
            if (id == 0)
                continue;
            QVERIFY2(!translationRequests(id).isEmpty(), qPrintable(QString::number(id)));
            QVERIFY(translationRequests(id).last().field("TS").isEmpty());
        }
    }

    void backReturnsToGridState_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("live") << false;
        QTest::newRow("archive") << true;
    }

    // Category tree: a camera opened alone (double click) from the second
    // screen filter entry of a 3 x 3 grid; the back button returns to that
    // grid, that entry, and the live or archive state of the moment the
    // camera was opened.
    void backReturnsToGridState()
    {
        QFETCH(bool, archive);
        Helper::setSettings("use-cat-tree", true);
        auto window = openWindow(2);
        QVERIFY(window);
        // The sidebar's screen filter box: one entry per nine cameras.
        QTRY_VERIFY(window->screenFilter);
        QCOMPARE(window->screenFilter->count(), 2);
        const QList<int> secondEntry{10, 11, 12, 13, 14, 15, 16, 0, 0};
        window->screenFilter->setCurrentIndex(1);
        QTRY_COMPARE(cameraIDs(*window), secondEntry);
        QVERIFY(streamsSettle(7));
        if (archive) {
            window->archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-3600));
            QVERIFY(streamsSettle(7));
        }

        emit players(*window).at(2)->mouseDoubleClickEvent();
        QTRY_COMPARE(cameraIDs(*window), QList<int>{12});
        QVERIFY(window->backButton->isVisible());
        QCOMPARE(window->clock->isOnline, !archive);
        QVERIFY(streamsSettle(1));
        // A single camera's sidebar has no screen entries (no box).
        QVERIFY(!window->screenFilter);

        portal.clearRequests();
        emit players(*window).first()->mouseDoubleClickEvent();   // the back button
        QTRY_COMPARE(cameraIDs(*window), secondEntry);
        QVERIFY(streamsSettle(7));
        QVERIFY(gridButton(*window, 2)->isChecked());
        QVERIFY(window->screenFilter);
        QCOMPARE(window->screenFilter->currentIndex(), 1);
        QCOMPARE(window->clock->isOnline, !archive);
        QVERIFY(!window->backButton->isVisible());
        // The grid button's back-navigation state is used up.
        QVERIFY(!gridButton(*window, 2)->property("isOnline").isValid());
        QVERIFY(!gridButton(*window, 2)->property("backScreenIndex").isValid());
        QVERIFY(!translationRequests().isEmpty());
        for (const fakeportal::Request& r : translationRequests())
            QCOMPARE(!r.field("TS").isEmpty(), archive);
        for (int id = 10; id <= 16; ++id)
            QVERIFY2(!translationRequests(id).isEmpty(), qPrintable(QString::number(id)));
    }

    // Every image the window's style sheets name (grid buttons, the filter
    // box's arrow, the players' buttons) is in the program's resources.
    void styleSheetImagesExist()
    {
        const QJsonArray plain = giveCamerasObjects();
        const auto restore = qScopeGuard([&] { portal.state().insert("cameras", plain); });
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(window->camerasFilter);
        QSet<QString> named;
        static const QRegularExpression url("url\\(([^)]+)\\)");
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            QRegularExpressionMatchIterator it = url.globalMatch(widget->styleSheet());
            while (it.hasNext())
                named.insert(it.next().captured(1).trimmed());
        }
        QVERIFY(named.contains(":/images/dropdown-arrow.png"));
        QVERIFY(named.contains(":/images/up-arrow.png"));
        QVERIFY(named.contains(":/images/down-arrow.png"));
        QVERIFY(named.contains(":/images/4x4_3x3.png"));
        QVERIFY(named.contains(":/images/snapshot-button.png"));
        for (const QString& image : qAsConst(named))
            QVERIFY2(!QImage(image).isNull(), qPrintable(image));
        QVERIFY(streamsSettle(4));
    }

    void categoryTreeObjectKeepsItsGrid_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("2 x 2 to 3 x 3") << 1 << 2 << "Склад" << QList<int>{1, 2, 3, 4, 5, 6, 0, 0, 0};
        // A one-camera page has no filter box: the new grid's sidebar makes it.
        QTest::newRow("one camera to 2 x 2") << 0 << 1 << "Офис" << QList<int>{7, 8, 9, 10};
    }

    // Category tree with an object shown: a grid button records the grid
    // for that object, keeps the other objects' grids, and shows the
    // object's cameras on the new grid.
    void categoryTreeObjectKeepsItsGrid()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, object);
        QFETCH(QList<int>, shown);
        const QJsonArray plain = giveCamerasObjects();
        const auto restore = qScopeGuard([&] { portal.state().insert("cameras", plain); });
        Helper::setSettings("use-cat-tree", true);
        CameraScreen::setObjectGridIndexes({{"Проходная", 3}});

        auto window = openWindow(from);
        QVERIFY(window);
        QVERIFY(streamsSettle(players(*window).size()));
        window->currentObjectTitle = object;   // the object the category tree shows
        portal.clearRequests();
        gridButton(*window, to)->click();
        QTRY_COMPARE(cameraIDs(*window), shown);
        QCOMPARE(CameraScreen::getObjectGridIndexes(), (QMap<QString, int>{{"Проходная", 3}, {object, to}}));
        QVERIFY(gridButton(*window, to)->isChecked());
        QCOMPARE(CameraScreen::getCurrent()->getGridIndex(), to);
        QCOMPARE(window->savedGridIndex, to);
        QVERIFY(window->camerasFilter);
        QCOMPARE(window->camerasFilter->currentText(), object);
        QVERIFY(streamsSettle(shown.size() - shown.count(0)));
        for (const fakeportal::Request& r : translationRequests())
            QVERIFY2(shown.contains(r.field("CameraID").toInt()), qPrintable(r.field("CameraID")));
    }

    // A rebuild asked for while one runs (from a nested event loop, as a
    // portal call or a message box inside the rebuild runs one) waits with
    // the wait cursor; of two such requests only the latest is carried
    // out, once, after the running rebuild has ended.
    void reloadGridReentry()
    {
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        static int rebuilds = 0;
        rebuilds = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                if (QThread::currentThread() == qApp->thread() && text.startsWith("reloadGrid: "))
                    ++rebuilds;
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

        bool deferred = false;
        NestedLoopOnRebuild nested;
        nested.inside = [&] {
            window->reloadGrid(5);
            window->reloadGrid(7);
            deferred = rebuilds == 0 && window->isReloadingGrid && window->reloadGridTimer
                       && window->pendingReloadCameraID == 7 && QApplication::overrideCursor()
                       && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        };
        window->playersArea->installEventFilter(&nested);
        window->reloadGrid(0);
        window->playersArea->removeEventFilter(&nested);
        QVERIFY(!nested.inside);   // the nested loop ran inside the rebuild
        QVERIFY(deferred);
        QCOMPARE(rebuilds, 1);
        QCOMPARE(cameraIDs(*window), (QList<int>{1, 2, 3, 4}));

        // The latest request: camera 7 first on the page.
        QTRY_COMPARE(rebuilds, 2);
        QCOMPARE(cameraIDs(*window), (QList<int>{7, 8, 9, 10}));
        QVERIFY(!window->reloadGridTimer);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(streamsSettle(4));
        QCOMPARE(rebuilds, 2);
    }
};

VANTREL_TEST_MAIN(TestGrid)
#include "tst_grid.moc"
