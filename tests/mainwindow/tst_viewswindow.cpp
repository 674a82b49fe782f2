// The views window: its grid for a list of cameras, double clicks on its
// players, and the clock that an outside timeline drives, which is the main
// window's.

#include "testenv.h"

#include "mainwindowfixture.h"

#include "ffmpegplayer.h"
#include "playbackclock.h"
#include "viewswindow.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

using namespace fixture;

namespace {

QList<int> sequence(int first, int count)
{
    QList<int> out;
    for (int i = 0; i < count; ++i)
        out << first + i;
    return out;
}

void tick(ViewsWindow& window)
{
    QMetaObject::invokeMethod(&window, "translationTimerTimeout");
}

} // namespace

class TestViewsWindow : public QObject
{
    Q_OBJECT

    fakeportal::FakePortal portal;

private slots:
    void initTestCase()
    {
        QJsonArray list;
        for (int id = 1; id <= 25; ++id)
            list.append(camera(id, QString("Камера %1").arg(id), id == 2 ? QJsonObject{{"PTZ", 1}} : QJsonObject()));
        QVERIFY(portallogin::startAndLogIn(portal, list));
        portal.state().insert("serverTime", "2024-05-06 12:00:00");
    }

    void init() { resetWindowState(); }

    void grid_data()
    {
        QTest::addColumn<QList<int>>("cameras");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("none") << QList<int>() << 2 << 2;
        QTest::newRow("one") << QList<int>{5} << 1 << 1;
        QTest::newRow("three, one unknown") << QList<int>{2, 99, 3} << 2 << 2;
        QTest::newRow("four") << sequence(1, 4) << 2 << 2;
        QTest::newRow("five") << sequence(1, 5) << 3 << 3;
        QTest::newRow("nine") << sequence(1, 9) << 3 << 3;
        QTest::newRow("ten") << sequence(1, 10) << 4 << 4;
        QTest::newRow("sixteen") << sequence(1, 16) << 4 << 4;
        QTest::newRow("seventeen") << sequence(1, 17) << 4 << 5;
        QTest::newRow("twenty-five") << sequence(1, 25) << 4 << 5;
    }

    // A square-ish grid for the number of cameras, the first twenty of them
    // live in reading order, the other cells idle; no drops, no menus.
    void grid()
    {
        QFETCH(QList<int>, cameras);
        QFETCH(int, rows);
        QFETCH(int, columns);
        MainWindow main;
        ViewsWindow window(&main, cameras, nullptr);
        QGridLayout* layout = window.playersLayout();
        QCOMPARE(layout->objectName(), QString("playersLayout"));
        QCOMPARE(layout->rowCount(), rows);
        QCOMPARE(layout->columnCount(), columns);
        QList<int> expected = cameras.mid(0, 20);
        while (expected.size() < rows * columns)
            expected << 0;
        QList<int> shown;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                shown << qobject_cast<FFmpegPlayer*>(layout->itemAtPosition(row, column)->widget())->getCameraID();
        QCOMPARE(shown, expected);
        for (FFmpegPlayer* player : window.players()) {
            QVERIFY(!player->isDropTarget);
            QCOMPARE(player->contextMenuPolicy(), Qt::NoContextMenu);
            QCOMPARE(!!player->getStreamThread(), player->getCameraID() != 0);
            const int id = player->getCameraID();
            QCOMPARE(player->getTitle(), id == 0 || id == 99 ? QString() : QString("Камера %1").arg(id));
            QCOMPARE(player->getIsPTZ(), id == 2);
        }
        QCOMPARE(window.players().first()->styleSheet().contains("border: 0px"), cameras.size() == 1);
    }

    // With several cameras a double click shows one player alone and a
    // second one shows them all again; an idle cell does nothing. A single
    // camera's double click closes the window.
    void doubleClick()
    {
        MainWindow main;
        ViewsWindow window(&main, {1, 2, 3}, nullptr);
        window.show();
        const QList<FFmpegPlayer*> players = window.players();
        const auto hidden = [&] {
            QList<bool> out;
            for (FFmpegPlayer* player : players)
                out << player->isHidden();
            return out;
        };
        emit players[3]->mouseDoubleClickEvent();
        QCOMPARE(hidden(), (QList<bool>{false, false, false, false}));
        emit players[1]->mouseDoubleClickEvent();
        QCOMPARE(hidden(), (QList<bool>{true, false, true, true}));
        QCOMPARE(window.maximisedPlayer(), players[1]);
        emit players[1]->mouseDoubleClickEvent();
        QCOMPARE(hidden(), (QList<bool>{false, false, false, false}));
        QVERIFY(!window.maximisedPlayer());
        QVERIFY(window.isVisible());

        ViewsWindow single(&main, {4}, nullptr);
        QSignalSpy closed(&single, &ViewsWindow::onClose);
        single.show();
        emit single.players().first()->mouseDoubleClickEvent();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!single.isVisible());
    }

    // A press on a player with a camera frames it and unframes the others.
    void pressFramesPlayer()
    {
        MainWindow main;
        ViewsWindow window(&main, {1, 2}, nullptr);
        const QList<FFmpegPlayer*> players = window.players();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        emit players[1]->eventFilterSignal(&press);
        QCOMPARE(players[1]->styleSheet(), QString("QWidget { border: 1px solid #00a86b; }"));
        QCOMPARE(players[0]->styleSheet(), QString("QWidget { border: 0px;}"));
        emit players[3]->eventFilterSignal(&press);
        QCOMPARE(players[1]->styleSheet(), QString("QWidget { border: 1px solid #00a86b; }"));
    }

    void speed_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("taken");
        QTest::newRow("2") << 2.0 << true;
        QTest::newRow("1/32") << 0.03125 << true;
        QTest::newRow("32") << 32.0 << true;
        QTest::newRow("64") << 64.0 << false;
        QTest::newRow("1/64") << 0.015625 << false;
    }

    // A speed from 1/32 to 32 sets the clock's pace and every player's
    // speed; others are ignored.
    void speed()
    {
        QFETCH(double, speed);
        QFETCH(bool, taken);
        MainWindow main;
        ViewsWindow window(&main, {1, 2}, nullptr);
        window.timelineSpeedButtonClicked(speed);
        QCOMPARE(window.speed(), taken ? speed : 1.0);
        QCOMPARE(window.translationTimer()->interval(), taken ? int(1000 / speed) : 1000);
        for (FFmpegPlayer* player : window.players())
            QCOMPARE(player->getSpeed(), taken ? speed : 1.0);
    }

    // The clock: a second a tick, backwards in reverse; a chosen time opens
    // the players there, but not while paused; a time past the portal's
    // present goes live at the present.
    void clock()
    {
        MainWindow main;
        main.currentTimeTimerTimeout();
        const QDateTime now = main.serverTime();
        QCOMPARE(now, QDateTime(QDate(2024, 5, 6), QTime(12, 0)));
        ViewsWindow window(&main, {1, 2}, nullptr);
        QCOMPARE(window.translationTime(), now);
        QVERIFY(window.isLive());
        tick(window);
        QCOMPARE(window.translationTime(), now.addSecs(1));

        const QDateTime chosen = now.addSecs(-3600);
        window.timelinePauseButtonClicked();
        QVERIFY(window.isPaused());
        for (FFmpegPlayer* player : window.players())
            QVERIFY(!player->getStreamThread());
        window.timelineDateTimeSelected(chosen, false);
        QCOMPARE(window.translationTime(), now.addSecs(1));
        tick(window);
        QCOMPARE(window.translationTime(), now.addSecs(1));

        window.timelinePlayButtonClicked();
        window.timelineDateTimeSelected(chosen, true);
        QVERIFY(!window.isLive());
        QVERIFY(window.isReverse());
        QCOMPARE(window.translationTime(), chosen);
        QList<int> opened;
        for (FFmpegPlayer* player : window.players()) {
            if (player->getStreamThread()) {
                opened << player->getCameraID();
                QCOMPARE(player->getDateTime(), chosen);
            }
        }
        QCOMPARE(opened, (QList<int>{1, 2}));
        tick(window);
        QCOMPARE(window.translationTime(), chosen.addSecs(-1));

        window.timelineDateTimeSelected(now.addSecs(600), false);
        QVERIFY(window.isLive());
        QCOMPARE(window.translationTime(), main.serverTime());
    }

    // The views window plays on the main window's clock: a speed chosen in
    // either reaches the players of both; a time chosen in either moves the
    // clock and reopens the players of both there; going live in the main
    // window takes the views window's players live as well.
    void followsMainWindowClock()
    {
        MainWindow main;
        main.currentTimeTimerTimeout();
        const QDateTime now = main.serverTime();
        ViewsWindow window(&main, {2, 3}, nullptr);
        QCOMPARE(window.translationTimer(), main.playbackClock()->positionTimer());
        window.translationTimer()->stop(); // the clock moves only when told here
        QCOMPARE(main.gridPlayers().size(), 1);
        QList<FFmpegPlayer*> views;
        for (FFmpegPlayer* player : window.players()) {
            if (player->getCameraID() != 0)
                views << player;
        }
        QCOMPARE(views.size(), 2);
        const auto all = [&] { return QList<FFmpegPlayer*>() << main.gridPlayers() << views; };

        main.archivePanelSpeedButtonClicked(4);
        QCOMPARE(window.speed(), 4.0);
        for (FFmpegPlayer* player : all())
            QCOMPARE(player->getSpeed(), 4.0);
        window.timelineSpeedButtonClicked(0.5);
        QCOMPARE(main.playbackClock()->speed(), 0.5);
        for (FFmpegPlayer* player : all())
            QCOMPARE(player->getSpeed(), 0.5);

        const QDateTime chosen = now.addSecs(-7200);
        main.archivePanelDateTimeSelected(chosen);
        QVERIFY(!window.isLive());
        QCOMPARE(window.translationTime(), chosen);
        for (FFmpegPlayer* player : all()) {
            QVERIFY(player->getStreamThread());
            QCOMPARE(player->getDateTime(), chosen);
            QCOMPARE(player->getSpeed(), 0.5);
        }

        const QDateTime other = now.addSecs(-600);
        window.timelineDateTimeSelected(other, false);
        QVERIFY(!main.playbackClock()->live());
        QCOMPARE(main.playbackClock()->position(), other);
        for (FFmpegPlayer* player : all()) {
            QVERIFY(player->getStreamThread());
            QCOMPARE(player->getDateTime(), other);
        }

        main.archivePanelDateTimeSelected(QDateTime());
        QVERIFY(window.isLive());
        for (FFmpegPlayer* player : all()) {
            QVERIFY(player->getStreamThread());
            QVERIFY(player->getDateTime().isNull());
        }
    }
};

VANTREL_TEST_MAIN(TestViewsWindow)
#include "tst_viewswindow.moc"
