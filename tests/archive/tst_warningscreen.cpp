// The alarm screen against a fake event source: the request it sends, events
// paced and in bursts opening players at their time, keep-alive comments and
// split reads, the reconnect after the source closes, the queue refilling
// players, the panels, leaving the screen, the zoom window, the unavailable
// cameras panel (fake portal) and the settings dialog.

#include "apiclient.h"
#include "buttons.h"
#include "fakeeventsource.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "portallogin.h"
#include "testcameras.h"
#include "testenv.h"
#include "teardowncheck.h"
#include "testsettings.h"
#include "warningscreentestsupport.h"
#include "warningscreenwidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Parses a day-first date such as "15.12.2026 14:05:31" into the value a player's open time is
// compared with. Text in another order gives an invalid date-time, so the year-first event of
// pacedEventsOpenPlayersAtTheirTime is parsed there with its own format.
QDateTime local(const QString& text)
{
    return QDateTime::fromString(text, "dd.MM.yyyy hh:mm:ss");
}

// Runs `action` on the next modal dialog of `parent` once it is up.
void onNextDialog(QWidget* parent, std::function<void(QDialog*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, parent, action] {
        // The search covers all descendants of `parent` and takes the first visible one; a dialog
        // that exists but is not yet shown is left for a later tick.
        for (QDialog* dialog : parent->findChildren<QDialog*>()) {
            if (dialog->isVisible()) {
                // Stopped before the action runs, since the action may spin the event loop itself
                // and would otherwise be started again by the next tick.
                timer->stop();
                timer->deleteLater();
                action(dialog);
                return;
            }
        }
    });
    timer->start();
    // Gives up after 15 s when no dialog appears. The timer is also the context object, so once it
    // has been deleted this call is dropped. The caller's result variables then keep their start
    // values, which is what makes its checks fail.
    QTimer::singleShot(15000, timer, [timer] {
        timer->stop();
        timer->deleteLater();
    });
}

} // namespace

// Qt Test runs the private slots in the order declared, with init() before and cleanup() after
// every data row. A slot ending in _data fills the rows that the slot of the same name reads with
// QFETCH.
class TestWarningScreen : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void requestOfTheStream_data();
    void requestOfTheStream();
    void pacedEventsOpenPlayersAtTheirTime();
    void burstOfTwentyEvents();
    void keepAliveCommentsOpenNothing();
    void eventSplitAcrossReads();
    void serverCloseShowsStateAndReconnectsAfterThirtySeconds();
    void errorStatusIsNoEvent();
    void queueRefillsPlayersAfterActualTime();
    void showingAndClearingTheQueue();
    void panelsPlacementAndQueueLinks();
    void leavingTheScreen_data();
    void leavingTheScreen();
    void zoomWindow();
    void zoomWindowHoldsTheQueue();
    void destructionLeavesNoPlayerConnected();
    void offlineCamerasPanel_data();
    void offlineCamerasPanel();
    void offlineCamerasDialogNewestFirst();
    void offlineCamerasPanelEmptiedByLaterReply();
    void offlineCamerasPanelClearOfCaptions_data();
    void offlineCamerasPanelClearOfCaptions();
    void selectionsFromStoredChoice_data();
    void selectionsFromStoredChoice();
    void settingsDialogFilterAndSelectAll();
    void settingsApplyStoresAndClosesDeselectedPlayers();
    void settingsNothingTickedAsksFirst_data();
    void settingsNothingTickedAsksFirst();

private:
    // A screen of `host` with its stream started on `source`.
    std::unique_ptr<WarningScreenWidget> openScreen(TestHost& host, const QJsonArray& subjectsWithCameras = {});
    // Shows `screen` and waits until its event source is connected.
    bool showConnected(WarningScreenWidget* screen);

    // Replaced by init() and dropped by cleanup(). The screens are locals of the test functions,
    // so they are gone before the source they are connected to, also when a check fails and
    // returns early.
    std::unique_ptr<FakeEventSource> eventSource;
};

// Puts back what one test could leave for the next: stored settings, the reconnect delay and the
// session.
void TestWarningScreen::init()
{
    testsettings::clearAll();
    // The delay is static and outlives a screen; errorStatusIsNoEvent() shortens it to 500 ms, and
    // the reconnect test relies on the 30 s set here.
    WarningScreenWidget::setReconnectDelay(30000);
    eventSource.reset(new FakeEventSource);
    QVERIFY(eventSource->start());
    // A test that needs another session calls setSession() again before it opens its screen,
    // because the session ID becomes part of the request path.
    setSession(eventSource->baseUrl(), "session-1");
}

void TestWarningScreen::cleanup()
{
    eventSource.reset();
}

// The screen has no parent, so the returned pointer is its owner. It keeps working with `host`,
// which therefore has to be declared before the screen in a test, to be destroyed after it.
// Settings the test depends on are stored before this call. The stream starts without the window
// being shown.
std::unique_ptr<WarningScreenWidget> TestWarningScreen::openScreen(TestHost& host,
                                                                   const QJsonArray& subjectsWithCameras)
{
    std::unique_ptr<WarningScreenWidget> screen(new WarningScreenWidget(nullptr, &host));
    // No subject names here; the tests that look at names in the settings dialog set them
    // afterwards.
    screen->setEventSubjectIDs(QJsonArray());
    screen->setEventSubjectIDsWithCameraIDs(subjectsWithCameras);
    return screen;
}

// Returns false on a timeout instead of failing the test, so callers wrap it in QVERIFY. The wait
// for the stream begins only once the window is exposed. Both ends are asked, because the source
// may already be streaming while the screen has not yet handled the reply.
bool TestWarningScreen::showConnected(WarningScreenWidget* screen)
{
    screen->show();
    return QTest::qWaitForWindowExposed(screen)
           && QTest::qWaitFor([&] { return eventSource->streaming() && screen->isConnected(); }, 10000);
}

// --- the stream -------------------------------------------------------------------------------

void TestWarningScreen::requestOfTheStream_data()
{
    QTest::addColumn<QString>("session");
    QTest::addColumn<QJsonArray>("subjects");
    QTest::addColumn<QByteArray>("target");

    // Neither the subject IDs nor the camera IDs are in ascending order, so a request that sorted
    // them would differ from the expected target.
    const QJsonArray both{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{12, 7}}},
                          QJsonObject{{"ID", 121}, {"CameraIDs", QJsonArray{40}}}};
    // With nothing chosen the query is left out altogether, together with its question mark.
    QTest::newRow("no selections") << "abc" << QJsonArray() << QByteArray("/events/abc");
    // Cameras are listed subject by subject in the order given: 12 and 7 from subject 126, then 40
    // from 121. Each number is followed by a comma, the last one too.
    QTest::newRow("cameras and subjects")
        << "abc" << both << QByteArray("/events/abc?cameras=12,7,40,&subjects=126,121,");
    // The slash, question mark, space, percent sign and hash become %2F, %3F, %20, %25 and %23.
    // Unescaped, the slash would split the path and the question mark or hash would end it.
    QTest::newRow("session id is one path segment")
        << "a/b?c d%e#f" << QJsonArray() << QByteArray("/events/a%2Fb%3Fc%20d%25e%23f");
}

void TestWarningScreen::requestOfTheStream()
{
    QFETCH(QString, session);
    QFETCH(QJsonArray, subjects);
    QFETCH(QByteArray, target);
    // Replaces the session set by init(); it has to come before openScreen(), which leads to the
    // request.
    setSession(eventSource->baseUrl(), session);
    TestHost host;
    auto screen = openScreen(host, subjects);
    // The request goes out asynchronously, so its arrival is awaited before the recorded list is
    // read.
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 1, 10000);
    const FakeEventSource::Request request = eventSource->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, target);
    QCOMPARE(request.headers.value("accept"), QByteArray("text/event-stream"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Vantrel client"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->isConnected(), 10000);
}

// Writes an event, waits until the next player has taken it and only then writes the following
// one, so each event meets an idle player and none is queued.
void TestWarningScreen::pacedEventsOpenPlayersAtTheirTime()
{
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход", "http://127.0.0.1:9/5.flv"),
                              cameraRecord(6, "Склад", "http://127.0.0.1:9/6.flv")};
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    const QList<FFmpegPlayer*> players = screen->players();
    // The host's default grid has four players, one more than the events sent below; the fourth
    // shows that nothing extra was opened.
    QCOMPARE(players.size(), 4);

    // The second date is written year first: the screen has to read both forms.
    const QStringList dates{"15.12.2026 14:05:31", "2026-12-15 14:06:00", "15.12.2026 14:07:02"};
    // Camera 5 comes twice. Its second event goes to player 2 although player 0 still shows the
    // same camera, so events are not merged by camera.
    const QList<int> cameras{5, 6, 5};
    for (int i = 0; i < dates.size(); ++i) {
        eventSource->write(eventBytes(cameras.at(i), dates.at(i)));
        // Waiting here keeps the pace: the next event is written after this one has reached its
        // player.
        QTRY_COMPARE_WITH_TIMEOUT(players.at(i)->getCameraID(), cameras.at(i), 10000);
        const QDateTime expected = i == 1 ? QDateTime::fromString(dates.at(i), "yyyy-MM-dd hh:mm:ss") : local(dates.at(i));
        QCOMPARE(players.at(i)->getOpenDateTime(), expected);
        // eventBytes() was given no subject, and its events carry 126.
        QCOMPARE(players.at(i)->getEventSubjectId(), 126u);
    }
    QCOMPARE(players.at(0)->getTitle(), QString("Вход"));
    QCOMPARE(players.at(1)->getTitle(), QString("Склад"));
    // A camera ID of 0 marks an idle player.
    QCOMPARE(players.at(3)->getCameraID(), 0);
    QCOMPARE(screen->queueSize(), 0);
    QCOMPARE(screen->beepCount(), 3);
    // The state text puts the time before the date, so "15.12.2026 14:07:02" appears as "14:07:02
    // 15.12.2026". It names the event received last.
    QVERIFY(screen->madeSseStateString().contains("Последнее событие: 14:07:02 15.12.2026"));
}

// Sends twenty events in one write to a grid of 4 x 6 = 24 players. All of them find a player, so
// the order of the players must match the order of the events and the queue stays empty.
void TestWarningScreen::burstOfTwentyEvents()
{
    TestHost host;
    host.rows = 4;
    host.columns = 6;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    QByteArray burst;
    // The number is padded to two digits, so i = 3 gives "15.12.2026 14:05:03", the form that
    // local() parses.
    for (int i = 0; i < 20; ++i)
        burst += eventBytes(100 + i, QString("15.12.2026 14:05:%1").arg(i, 2, 10, QChar('0')));
    eventSource->write(burst);

    const QList<FFmpegPlayer*> players = screen->players();
    // Player 19 takes the last event, camera 100 + 19 = 119. Once it has it, the others can be
    // compared without further waits.
    QTRY_COMPARE_WITH_TIMEOUT(players.at(19)->getCameraID(), 119, 10000);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(players.at(i)->getCameraID(), 100 + i);
        QCOMPARE(players.at(i)->getOpenDateTime(), local(QString("15.12.2026 14:05:%1").arg(i, 2, 10, QChar('0'))));
        // The host was given no camera records, so no name is found for these IDs and the title
        // falls back to "Неизвестно".
        QCOMPARE(players.at(i)->getTitle(), QString("Неизвестно"));
    }
    for (int i = 20; i < players.size(); ++i)
        QCOMPARE(players.at(i)->getCameraID(), 0);
    QCOMPARE(screen->queueSize(), 0);
}

// Sends what must be ignored first and a real event last. As the stream keeps its order, the real
// event's arrival proves that what came before has been handled, with no fixed wait.
void TestWarningScreen::keepAliveCommentsOpenNothing()
{
    TestHost host;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    for (int i = 0; i < 5; ++i)
        eventSource->write(i % 2 ? ":\n\n" : ": keep-alive\n\n");
    // A well-formed stream message whose data is not JSON: it is dropped without a player, a beep
    // or a queue entry, and the stream goes on.
    eventSource->write("data: not json\n\n");
    eventSource->write(eventBytes(7, "15.12.2026 14:05:31"));
    const QList<FFmpegPlayer*> players = screen->players();
    // The event takes the first player: nothing before it took one.
    QTRY_COMPARE_WITH_TIMEOUT(players.at(0)->getCameraID(), 7, 10000);
    QCOMPARE(players.at(1)->getCameraID(), 0);
    // One beep for the real event, none for the comments or the unreadable data.
    QCOMPARE(screen->beepCount(), 1);
    QCOMPARE(screen->queueSize(), 0);
}

// Sends one event in three parts: the first 20 bytes, the middle and the last 3 bytes. The reader
// has to keep an unfinished line from one read to the next.
void TestWarningScreen::eventSplitAcrossReads()
{
    TestHost host;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    QByteArray bytes = eventBytes(7, "15.12.2026 14:05:31");
    // With CR LF line ends a pair can be torn apart by a read, which a single LF cannot.
    bytes.replace("\n", "\r\n");
    // An event closes with an empty line, so its last four bytes are CR LF CR LF. Cutting at size
    // - 3 sends the first CR with the middle part and leaves LF CR LF for the last.
    const int cut = bytes.size() - 3;   // between the CR and the LF of the first line end... and past it
    eventSource->write(bytes.left(20));
    QTest::qWait(300); // the parts come as separate reads
    eventSource->write(bytes.mid(20, cut - 20));
    QTest::qWait(300); // proves a part of a line shows nothing
    QCOMPARE(screen->players().at(0)->getCameraID(), 0);
    eventSource->write(bytes.mid(cut));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 7, 10000);
    QCOMPARE(screen->players().at(0)->getOpenDateTime(), local("15.12.2026 14:05:31"));
    // The event was delivered once: the LF arriving apart from its CR did not make a second event.
    QCOMPARE(screen->players().at(1)->getCameraID(), 0);
}

void TestWarningScreen::serverCloseShowsStateAndReconnectsAfterThirtySeconds()
{
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход")};
    // A choice of one pair gives the request a query, so the comparison of the two targets below
    // also covers the chosen cameras and subjects.
    auto screen = openScreen(host, QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5}}}});
    screen->resize(1920, 1080);
    screen->show();
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    // The label is looked up once and followed through the closing and the reconnect: its text and
    // colour change while the label itself stays.
    auto* stateLabel = screen->findChild<QFrame*>("sse-state")->findChild<QLabel*>();
    QVERIFY(stateLabel->text().startsWith("Подключение к серверу: Есть"));
    QVERIFY(stateLabel->styleSheet().contains("#ffffff"));

    QElapsedTimer sinceClose;
    eventSource->closeStream();
    // The clock starts right after the close, so the measured time can come out a little short.
    // The bound of 28000 ms below leaves 2 s under the 30 s delay for that and for timer rounding.
    sinceClose.start();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isConnected(), 10000);
    QVERIFY(stateLabel->styleSheet().contains("#ff0000"));
    QVERIFY(screen->findChild<QFrame*>("sse-state")->isVisible());
    // Matches on the leading digit: the countdown shows 29 to 20 seconds early on, so the check
    // does not depend on catching one particular second.
    QTRY_VERIFY_WITH_TIMEOUT(stateLabel->text().contains("Переподключение через: 2"), 10000);
    QVERIFY(stateLabel->text().startsWith("Подключение к серверу: Нет\n"));

    // The same request about 30 s later; the countdown reaches the last seconds on the way.
    QTRY_VERIFY_WITH_TIMEOUT(stateLabel->text().contains("Переподключение через: 1 сек."), 40000);
    // The second request comes from the screen's own timer; the test does nothing to start it.
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 2, 40000);
    QVERIFY2(sinceClose.elapsed() >= 28000, qPrintable(QString::number(sinceClose.elapsed())));
    // The reconnect repeats the whole target, query included.
    QCOMPARE(eventSource->requests().at(1).target, eventSource->requests().at(0).target);
    QCOMPARE(eventSource->requests().at(1).target, QByteArray("/events/session-1?cameras=5,&subjects=126,"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->isConnected(), 10000);
    QVERIFY(stateLabel->text().startsWith("Подключение к серверу: Есть"));
    QVERIFY(stateLabel->styleSheet().contains("#ffffff"));

    // The new stream delivers.
    eventSource->write(eventBytes(5, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);
}

// Lets the source refuse the request with status 500 while the body holds a valid event. The
// status has to decide: no connection, no player, no beep, and a new attempt after the delay.
void TestWarningScreen::errorStatusIsNoEvent()
{
    // Shortened so that the second attempt comes within the test's wait; it has to be set before
    // the screen is opened. init() restores 30 s for the next test.
    WarningScreenWidget::setReconnectDelay(500);
    eventSource->answerWith(500, eventBytes(5, "15.12.2026 14:05:31"));
    TestHost host;
    auto screen = openScreen(host);
    // Refused requests count as streams too, so a count of 2 proves that the screen tries again
    // after an error status and not just after a closed stream.
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streams() >= 2, 10000);
    QVERIFY(!screen->isConnected());
    QVERIFY(screen->madeSseStateString().startsWith("Подключение к серверу: Нет"));
    QCOMPARE(screen->players().at(0)->getCameraID(), 0);
    QCOMPARE(screen->beepCount(), 0);

    // The screen is left as it is; one of its later attempts meets the working stream and events
    // flow as usual.
    eventSource->answerWithStream();
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    eventSource->write(eventBytes(6, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 6, 10000);
}

// --- the queue --------------------------------------------------------------------------------

void TestWarningScreen::queueRefillsPlayersAfterActualTime()
{
    // With this value the player gives up its event by itself within the waits below. Tests that
    // need their players to stay busy store "0" instead.
    testsettings::setClient("WarningScreenActualTime", "1");
    TestHost host;
    host.rows = 1;
    host.columns = 1;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    // One player for three events: camera 1 is shown at once, cameras 2 and 3 wait.
    eventSource->write(eventBytes(1, "15.12.2026 14:00:01") + eventBytes(2, "15.12.2026 14:00:02", 121)
                 + eventBytes(3, "15.12.2026 14:00:03"));
    FFmpegPlayer* player = screen->players().first();
    QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 1, 10000);
    QCOMPARE(screen->queueSize(), 2);

    // The oldest waiting event goes first. The queue shrinks from 2 to 1 and then to 0 as the
    // player moves on to cameras 2 and 3.
    QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 2, 10000);
    QCOMPARE(player->getOpenDateTime(), local("15.12.2026 14:00:02"));
    QCOMPARE(screen->queueSize(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 3, 10000);
    QCOMPARE(screen->queueSize(), 0);
    // Nothing left: the player goes idle and takes the next event itself.
    QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 0, 10000);
    eventSource->write(eventBytes(4, "15.12.2026 14:00:04"));
    QTRY_COMPARE_WITH_TIMEOUT(player->getCameraID(), 4, 10000);
    QCOMPARE(player->getEventSubjectId(), 126u);
}

void TestWarningScreen::showingAndClearingTheQueue()
{
    // The players keep their events, so four of the seven fill the grid and cameras 5, 6 and 7
    // stay in the queue until asked for.
    testsettings::setClient("WarningScreenActualTime", "0");
    TestHost host;
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    QByteArray bytes;
    for (int i = 1; i <= 7; ++i)
        bytes += eventBytes(i, QString("15.12.2026 14:00:0%1").arg(i));
    eventSource->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 3, 10000);
    auto* newEvents = screen->findChild<QLabel*>("new-events-label");
    QVERIFY(newEvents->text().contains("Новых событий: 3"));

    // Shown on the first three players, busy or not.
    screen->showEventsFromQueue();
    QCOMPARE(screen->queueSize(), 0);
    const QList<FFmpegPlayer*> players = screen->players();
    QCOMPARE(players.at(0)->getCameraID(), 5);
    QCOMPARE(players.at(1)->getCameraID(), 6);
    QCOMPARE(players.at(2)->getCameraID(), 7);
    // Three waiting events replace the cameras of players 0 to 2; player 3 keeps camera 4, as no
    // waiting event is left for it.
    QCOMPARE(players.at(3)->getCameraID(), 4);
    // The links to show and to clear the queue disappear together with the last waiting event.
    QVERIFY(newEvents->isHidden());
    QVERIFY(screen->findChild<QLabel*>("clear-queue-label")->isHidden());

    // Clearing asks first: "Отмена" keeps the queue, "Очистить" empties it.
    eventSource->write(eventBytes(8, "15.12.2026 14:00:08") + eventBytes(9, "15.12.2026 14:00:09"));
    // The four players are still busy, so both new events have to wait.
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 2, 10000);
    // "Отмена" is tried first: after "Очистить" the queue would be empty and a kept queue could no
    // longer be told from a cleared one.
    for (const QString& answer : {QString("Отмена"), QString("Очистить")}) {
        QString title;
        // Prepared before the dialog is opened. `title` can be captured by reference because
        // confirmClearQueueDialog() returns only after the dialog has been answered.
        onNextDialog(screen.get(), [&title, answer](QDialog* dialog) {
            title = dialog->windowTitle();
            buttonWithText(dialog, answer)->click();
        });
        screen->confirmClearQueueDialog();
        QCOMPARE(title, QString("Подтверждение"));
        QCOMPARE(screen->queueSize(), answer == "Отмена" ? 2 : 0);
    }
}

// --- window -----------------------------------------------------------------------------------

void TestWarningScreen::panelsPlacementAndQueueLinks()
{
    testsettings::setClient("WarningScreenActualTime", "0");
    TestHost host;
    // A single player, so that the second event sent below has to wait and brings up the queue
    // links.
    host.rows = 1;
    host.columns = 1;
    auto screen = openScreen(host);
    // The expected positions below are worked out for exactly this size.
    screen->resize(1920, 1080);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    auto* tools = screen->findChild<QFrame*>("tools");
    auto* state = screen->findChild<QFrame*>("sse-state");
    // Centred across the width: (1920 - 400) / 2 = 760, at 50 pixels from the top.
    QCOMPARE(tools->geometry(), QRect(760, 50, 400, 125));
    // The left edge lies 330 pixels from the right border of the screen, level with the tools
    // panel.
    QCOMPARE(state->pos(), QPoint(1590, 50));
    // The unavailable cameras panel: lower left, 50 pixels above the bottom.
    const QRect offline = screen->findChild<QFrame*>("offline-cameras")->geometry();
    QCOMPARE(offline.x(), 30);
    QCOMPARE(offline.y() + offline.height(), 1080 - 50);
    QVERIFY(tools->isVisible());
    QVERIFY(state->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(screen->isConnected(), 10000);

    // Hidden 5 s after the last move; a move shows the panels again.
    QTRY_VERIFY_WITH_TIMEOUT(!tools->isVisible() && !state->isVisible(), 15000);
    auto* newEvents = screen->findChild<QLabel*>("new-events-label");
    QTest::mouseMove(screen.get(), QPoint(500, 500));
    QTRY_VERIFY_WITH_TIMEOUT(tools->isVisible(), 5000);
    // A move brings back the panels, but not the link to new events while the queue is empty.
    QVERIFY(newEvents->isHidden());

    eventSource->write(eventBytes(1, "15.12.2026 14:00:01") + eventBytes(2, "15.12.2026 14:00:02"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 1, 10000);
    // Sent straight to the screen rather than through the window system: it is handled before
    // sendEvent() returns, so the checks after it need no wait.
    QMouseEvent move(QEvent::MouseMove, QPointF(600, 600), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen.get(), &move);
    QVERIFY(newEvents->isVisible());
    QVERIFY(newEvents->text().contains("Новых событий: 1"));
    QVERIFY(screen->findChild<QLabel*>("clear-queue-label")->isVisible());
}

// Leaving on purpose, by Escape or by the link, stores "0" for the enabled setting; closing
// through the window manager leaves the stored "1" alone.
void TestWarningScreen::leavingTheScreen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("escape") << "escape" << QVariant("0");
    QTest::newRow("close link") << "link" << QVariant("0");
    QTest::newRow("window manager") << "close" << QVariant("1");
}

void TestWarningScreen::leavingTheScreen()
{
    QFETCH(QString, how);
    QFETCH(QVariant, stored);
    // Starts at "1" so that both outcomes can be told apart: a change to "0" and no change.
    testsettings::setClient("WarningScreenIsEnabled", "1");
    TestHost host;
    auto screen = openScreen(host);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    QSignalSpy closed(screen.get(), &WarningScreenWidget::onClose);
    if (how == "escape") {
        QTest::keyClick(screen.get(), Qt::Key_Escape);
    } else if (how == "link") {
        // Emits the label's own signal, which spares the test from finding where the link text is
        // drawn.
        emit screen->findChild<QLabel*>("close-label")->linkActivated("#");
    } else {
        screen->close();
    }
    // The three ways must report the closing exactly once each.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QVERIFY(!screen->isVisible());
    QCOMPARE(testsettings::client("WarningScreenIsEnabled").toString(), stored.toString());
}

// Opens the zoom window by a double click on a busy player and closes it in two ways. Each time
// the screen has to hide, hand the event's data over to the window's player and come back.
void TestWarningScreen::zoomWindow()
{
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход", "http://127.0.0.1:9/5.flv")};
    auto screen = openScreen(host);
    QVERIFY(showConnected(screen.get()));

    // An idle player opens nothing.
    const QList<FFmpegPlayer*> players = screen->players();
    QTest::mouseDClick(players.at(1), Qt::LeftButton);
    QVERIFY(!screen->zoomWindow());
    QVERIFY(screen->isVisible());

    eventSource->write(eventBytes(5, "15.12.2026 14:05:31"));
    QTRY_COMPARE_WITH_TIMEOUT(players.at(0)->getCameraID(), 5, 10000);
    // The second pass also shows that the zoom window can be opened again after it has been
    // closed.
    for (const QString& how : {QString("double click"), QString("window manager")}) {
        QTest::mouseDClick(players.at(0), Qt::LeftButton);
        // The guarded pointer turns null when the window is deleted, so the later wait for !zoom
        // checks its deletion, not just that it is hidden.
        QPointer<QWidget> zoom = screen->zoomWindow();
        QVERIFY(zoom);
        QVERIFY(zoom->isVisible());
        QVERIFY(!screen->isVisible());
        // The zoom window has a player of its own; it must carry the camera, time and title of the
        // player that was clicked.
        auto* zoomPlayer = zoom->findChild<FFmpegPlayer*>();
        QCOMPARE(zoomPlayer->getCameraID(), 5);
        QCOMPARE(zoomPlayer->getOpenDateTime(), local("15.12.2026 14:05:31"));
        QCOMPARE(zoomPlayer->getTitle(), QString("Вход"));
        if (how == "double click")
            QTest::mouseDClick(zoomPlayer, Qt::LeftButton);
        else
            zoom->close();
        QTRY_VERIFY_WITH_TIMEOUT(!zoom, 5000);
        QVERIFY2(screen->isVisible(), qPrintable(how));
    }
}

// While the zoom window is open the screen is hidden: players whose event
// ends take nothing, new events wait; back on the screen, idle players take
// the waiting events at once.
void TestWarningScreen::zoomWindowHoldsTheQueue()
{
    // Keeps an event from ending on its own, so the players become idle exactly where the test
    // calls deinit().
    testsettings::setClient("WarningScreenActualTime", "0");
    TestHost host;
    host.rows = 1;
    host.columns = 2;
    host.cameras = QJsonArray{cameraRecord(5, "Вход", "http://127.0.0.1:9/5.flv")};
    auto screen = openScreen(host);
    screen->resize(1280, 720);
    QVERIFY(showConnected(screen.get()));
    eventSource->write(eventBytes(5, "15.12.2026 14:00:01") + eventBytes(6, "15.12.2026 14:00:02"));
    const QList<FFmpegPlayer*> players = screen->players();
    QTRY_COMPARE_WITH_TIMEOUT(players.at(1)->getCameraID(), 6, 10000);

    QTest::mouseDClick(players.at(0), Qt::LeftButton);
    QPointer<QWidget> zoom = screen->zoomWindow();
    QVERIFY(zoom);
    QVERIFY(!screen->isVisible());
    // Both players are still busy, so these two events would wait in any case; the hold itself
    // shows further down, when the players are idle.
    eventSource->write(eventBytes(7, "15.12.2026 14:00:07") + eventBytes(8, "15.12.2026 14:00:08"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 2, 10000);
    // Both events end behind the zoom window.
    players.at(0)->deinit();
    players.at(1)->deinit();
    QCOMPARE(players.at(0)->getCameraID(), 0);
    QCOMPARE(players.at(1)->getCameraID(), 0);
    // Two idle players and two waiting events, yet nothing moves while the screen is hidden.
    QCOMPARE(screen->queueSize(), 2);
    // A fresh event is queued as well, instead of going to an idle player: the queue grows from 2
    // to 3.
    eventSource->write(eventBytes(9, "15.12.2026 14:00:09"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 3, 10000);
    QCOMPARE(players.at(0)->getCameraID(), 0);

    // Closing shows the screen and hands out the queue before close() returns, so there is no wait
    // before the checks. Oldest first, camera 7 goes to player 0 and 8 to player 1; camera 9 stays
    // as the one waiting event.
    zoom->close();
    QVERIFY(screen->isVisible());
    QCOMPARE(players.at(0)->getCameraID(), 7);
    QCOMPARE(players.at(0)->getOpenDateTime(), local("15.12.2026 14:00:07"));
    QCOMPARE(players.at(1)->getCameraID(), 8);
    QCOMPARE(screen->queueSize(), 1);
    QVERIFY(screen->findChild<QLabel*>("new-events-label")->text().contains("Новых событий: 1"));
    // The window is deleted a little later than it is closed, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!zoom, 5000);
}

// The players outlive the screen's destructor (they go in ~QWidget, after
// the layout): by then none of them may still be connected to the screen.
void TestWarningScreen::destructionLeavesNoPlayerConnected()
{
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход", "http://127.0.0.1:9/5.flv")};
    auto screen = openScreen(host);
    QVERIFY(showConnected(screen.get()));
    eventSource->write(eventBytes(5, "15.12.2026 14:00:01"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);

    // The list is taken while the screen still exists; the check needs the player pointers during
    // the screen's destruction.
    const QList<FFmpegPlayer*> players = screen->players();
    QCOMPARE(players.size(), 4);
    // release() gives up ownership, since the helper deletes the screen itself and a second
    // deletion by the unique_ptr would crash.
    const TeardownCheck check = deleteCheckingPlayers(screen.release(), players);
    QCOMPARE(check.stillConnected, 0);
    // The check ran, with the players still there, or the players were
    // gone before the layout.
    QVERIFY(check.checked == 4 || check.checked == 0);
    QVERIFY(check.playersGone);
}

// --- unavailable cameras ----------------------------------------------------------------------

void TestWarningScreen::offlineCamerasPanel_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("showAll");
    // The panel lists five records at most and offers the rest through a link that names the full
    // count, 7. The host knows cameras 1 to 3, so 4 and 5 are listed as "Неизвестно".
    QTest::newRow("seven") << 7
                           << "1. Камера 1 2026-12-15 10:01:00\n2. Камера 2 2026-12-15 10:02:00\n"
                              "3. Камера 3 2026-12-15 10:03:00\n4. Неизвестно 2026-12-15 10:04:00\n"
                              "5. Неизвестно 2026-12-15 10:05:00"
                           << "Смотреть все(7)";
    // The boundary: five records fit exactly, so there is no link.
    QTest::newRow("five") << 5
                          << "1. Камера 1 2026-12-15 10:01:00\n2. Камера 2 2026-12-15 10:02:00\n"
                             "3. Камера 3 2026-12-15 10:03:00\n4. Неизвестно 2026-12-15 10:04:00\n"
                             "5. Неизвестно 2026-12-15 10:05:00"
                          << "";
    QTest::newRow("three") << 3
                           << "1. Камера 1 2026-12-15 10:01:00\n2. Камера 2 2026-12-15 10:02:00\n"
                              "3. Камера 3 2026-12-15 10:03:00"
                           << "";
}

void TestWarningScreen::offlineCamerasPanel()
{
    QFETCH(int, records);
    QFETCH(QString, text);
    QFETCH(QString, showAll);
    fakeportal::FakePortal portal;
    QVERIFY(portallogin::startAndLogIn(portal));
    // The login produced a session ID of its own. It replaces the one from init(), while the base
    // address stays that of the event source, so this has to follow the login.
    setSession(eventSource->baseUrl(), APIClient::getSessionID());
    QJsonArray unavailable;
    for (int i = 1; i <= records; ++i)
        unavailable.append(QJsonObject{{"CameraID", i}, {"LastNotAvailableDate", QString("2026-12-15 10:0%1:00").arg(i)}});
    // Stored before the screen is opened, so its first poll already finds the records.
    portal.state().insert("unavailableCameras", unavailable);

    TestHost host;
    host.cameras = QJsonArray{cameraRecord(1, "Камера 1"), cameraRecord(2, "Камера 2"), cameraRecord(3, "Камера 3")};
    auto screen = openScreen(host);
    screen->resize(1920, 1080);
    screen->show();
    auto* frame = screen->findChild<QFrame*>("offline-cameras");
    auto* showAllLabel = frame->findChild<QLabel*>("offline-cameras-show-all");
    // The count tells that the request reached the portal, not that the reply has been shown; the
    // label is therefore awaited separately.
    QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetUnavailableCameras") >= 1, 10000);
    QLabel* listLabel = nullptr;
    // The lambda is evaluated anew on each try and looks for the label by the start of its text,
    // "1. ", which appears once the list has been filled in.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (QLabel* label : frame->findChildren<QLabel*>()) {
                if (label->text().startsWith("1. "))
                    listLabel = label;
            }
            return listLabel != nullptr;
        }(),
        10000);
    QCOMPARE(listLabel->text(), text);
    // As plain text, a camera name that contains markup is shown literally, and the line breaks
    // between the entries are kept.
    QCOMPARE(listLabel->textFormat(), Qt::PlainText);
    // isHidden() asks for the label's own state. isVisible() would also depend on the panel, which
    // may be hidden at this moment.
    QCOMPARE(!showAllLabel->isHidden(), !showAll.isEmpty());
    if (!showAll.isEmpty())
        QVERIFY(showAllLabel->text().contains(showAll));
    // Shown with the other panels on the next move.
    QTest::mouseMove(screen.get(), QPoint(900, 900));
    QMouseEvent move(QEvent::MouseMove, QPointF(901, 901), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen.get(), &move);
    QVERIFY(frame->isVisible());
}

void TestWarningScreen::offlineCamerasDialogNewestFirst()
{
    fakeportal::FakePortal portal;
    QVERIFY(portallogin::startAndLogIn(portal));
    setSession(eventSource->baseUrl(), APIClient::getSessionID());
    // The records cover an older date, a text that is no date, and two equal newest dates. Their
    // given order differs from the expected one, so the dialog has to sort.
    portal.state().insert("unavailableCameras",
                          QJsonArray{QJsonObject{{"CameraID", 1}, {"LastNotAvailableDate", "2026-12-14 09:00:00"}},
                                     QJsonObject{{"CameraID", 2}, {"LastNotAvailableDate", "не дата"}},
                                     QJsonObject{{"CameraID", 3}, {"LastNotAvailableDate", "2026-12-15 10:00:00"}},
                                     QJsonObject{{"CameraID", 4}, {"LastNotAvailableDate", "2026-12-15 10:00:00"}}});
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(1, "Камера 1"), cameraRecord(3, "Камера 3")};
    auto screen = openScreen(host);
    QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetUnavailableCameras") >= 1, 10000);
    QString title;
    const QStringList rows = offlineCameraRows(*screen, &title);
    QCOMPARE(title, QString("Недоступные камеры"));
    QCOMPARE(rows.size(), 4);
    // Cameras 3 and 4 have the same date and may come in either order, so the first two rows are
    // compared as a set.
    const QStringList newest = rows.mid(0, 2);
    QCOMPARE(QSet<QString>(newest.begin(), newest.end()),
             (QSet<QString>{"Камера 3 2026-12-15 10:00:00", "Неизвестно 2026-12-15 10:00:00"}));
    QCOMPARE(rows.at(2), QString("Камера 1 2026-12-14 09:00:00"));
    // A record whose date cannot be read is kept at the end, with the text as it came.
    QCOMPARE(rows.at(3), QString("Неизвестно не дата"));
}

// A later reply without unavailable cameras empties the panel: the next
// move no longer shows it.
void TestWarningScreen::offlineCamerasPanelEmptiedByLaterReply()
{
    fakeportal::FakePortal portal;
    QVERIFY(portallogin::startAndLogIn(portal));
    setSession(eventSource->baseUrl(), APIClient::getSessionID());
    portal.state().insert("unavailableCameras",
                          QJsonArray{QJsonObject{{"CameraID", 1}, {"LastNotAvailableDate", "2026-12-14 09:00:00"}}});
    // Makes the polls follow each other quickly enough for the test to see several. The setting is
    // static and init() does not reset it, so the end of the test puts it back.
    WarningScreenWidget::setOfflinePollPause(50, 2);
    TestHost host;
    auto screen = openScreen(host);
    screen->resize(1920, 1080);
    screen->show();
    auto* frame = screen->findChild<QFrame*>("offline-cameras");
    const auto move = [&] {
        QMouseEvent event(QEvent::MouseMove, QPointF(700, 700), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(screen.get(), &event);
    };
    // The comma expression sends a move before every look at the panel: the panel shows on a move,
    // and the first moves may come before the reply has filled it.
    QTRY_VERIFY_WITH_TIMEOUT((move(), frame->isVisible()), 10000);
    portal.state().insert("unavailableCameras", QJsonArray());
    // Read after the portal's list has been emptied, so the polls counted from here on are
    // answered with no cameras. Waiting for two of them leaves time for such a reply to reach the
    // panel.
    const int polls = portal.count("/api/GetUnavailableCameras");
    QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetUnavailableCameras") >= polls + 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 10000);
    move();
    QVERIFY(!frame->isVisible());
    // Destroyed before the pause is set back, so no screen is still polling when the value
    // changes.
    screen.reset();
    WarningScreenWidget::setOfflinePollPause(2000, 30);
}

void TestWarningScreen::offlineCamerasPanelClearOfCaptions_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("1x1") << 1;
    QTest::newRow("2x2") << 2;
    QTest::newRow("3x3") << 3;
}

// With every player showing an event and the longest list of unavailable
// cameras, the panel covers no player's event caption and no title bar.
void TestWarningScreen::offlineCamerasPanelClearOfCaptions()
{
    QFETCH(int, side);
    // The players must hold their events until the last caption has been measured.
    testsettings::setClient("WarningScreenActualTime", "0");
    fakeportal::FakePortal portal;
    QVERIFY(portallogin::startAndLogIn(portal));
    setSession(eventSource->baseUrl(), APIClient::getSessionID());
    QJsonArray unavailable;
    // Seven records give five lines and the link to show them all, the tallest form the panel
    // takes.
    for (int i = 1; i <= 7; ++i)
        unavailable.append(QJsonObject{{"CameraID", i}, {"LastNotAvailableDate", QString("2026-12-15 10:0%1:00").arg(i)}});
    portal.state().insert("unavailableCameras", unavailable);

    TestHost host;
    host.rows = side;
    host.columns = side;
    QByteArray events;
    // Camera records and events are made in step, one for each player: a side of 3 gives 9 of
    // both, and every player ends up with a title and a caption.
    for (int i = 1; i <= side * side; ++i) {
        host.cameras.append(cameraRecord(i, QString("Камера %1").arg(i), "http://127.0.0.1:9/x.flv"));
        // The event's comment makes a caption of two lines, as the portal's events do.
        events += eventBytes(i, QString("15.12.2026 14:00:%1").arg(i, 2, 10, QChar('0')), 126, "Движение в кадре");
    }
    auto screen = openScreen(host);
    screen->resize(1920, 1080);
    QVERIFY(showConnected(screen.get()));
    eventSource->write(events);
    const QList<FFmpegPlayer*> players = screen->players();
    // Events fill the players in order, so when the last player has its camera the grid is full.
    QTRY_COMPARE_WITH_TIMEOUT(players.last()->getCameraID(), side * side, 10000);

    auto* frame = screen->findChild<QFrame*>("offline-cameras");
    auto* showAll = frame->findChild<QLabel*>("offline-cameras-show-all");
    // The link appears with the reply, so this waits until the panel has its final content before
    // its size is read.
    QTRY_VERIFY_WITH_TIMEOUT(!showAll->isHidden(), 10000);
    QMouseEvent move(QEvent::MouseMove, QPointF(900, 500), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(screen.get(), &move);
    QVERIFY(frame->isVisible());
    const QRect panel = frame->geometry();
    // Checked first: a panel lying outside the screen would intersect nothing and pass the checks
    // below without meaning.
    QVERIFY2(screen->rect().contains(panel), qPrintable(QString("%1,%2 %3x%4").arg(panel.x()).arg(panel.y())
                                                              .arg(panel.width()).arg(panel.height())));

    for (int i = 0; i < players.size(); ++i) {
        FFmpegPlayer* player = players.at(i);
        QLabel* caption = nullptr;
        // Looks at the player's direct children only and picks the caption by its comment text,
        // which keeps labels nested deeper, such as those of other panels, out of the search.
        for (QLabel* label : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->isVisible() && label->text().contains("Движение"))
                caption = label;
        }
        QVERIFY2(caption, qPrintable(QString("player %1 shows no caption").arg(i)));
        // The caption's position is relative to its player; it is mapped to the screen's
        // coordinates to be comparable with the panel's rectangle.
        const QRect captionRect(caption->mapTo(screen.get(), QPoint(0, 0)), caption->size());
        QVERIFY2(!panel.intersects(captionRect), qPrintable(QString("caption of player %1").arg(i)));
        QWidget* titleBar = player->findChild<QLabel*>("titleLabel")->parentWidget();
        QVERIFY(titleBar->isVisible());
        const QRect barRect(titleBar->mapTo(screen.get(), QPoint(0, 0)), titleBar->size());
        QVERIFY2(!panel.intersects(barRect), qPrintable(QString("title bar of player %1").arg(i)));
    }
}

// --- settings ---------------------------------------------------------------------------------

void TestWarningScreen::selectionsFromStoredChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<int>>("cameras");
    QTest::addColumn<QList<int>>("subjects");
    QTest::addColumn<QList<bool>>("selected");

    // Without a stored choice each pair of camera and subject counts as selected.
    QTest::newRow("nothing stored") << "" << QList<int>{5, 7} << QList<int>{126, 121}
                                    << QList<bool>{true, true, true};
    // Camera 7 belongs to the unselected pair alone and drops out, while subject 126 stays through
    // camera 5. Pairs missing from the stored list remain selected.
    QTest::newRow("one pair unselected")
        << testsettings::jsonText(QJsonArray{QJsonObject{{"CameraID", 7}, {"EventSubjectID", 126}, {"Selected", false}}})
        << QList<int>{5} << QList<int>{126, 121} << QList<bool>{true, false, true};
    // Valid JSON of the wrong kind is treated like no stored choice.
    QTest::newRow("not an array") << "{\"a\":1}" << QList<int>{5, 7} << QList<int>{126, 121}
                                  << QList<bool>{true, true, true};
    QTest::newRow("all unselected")
        << testsettings::jsonText(QJsonArray{QJsonObject{{"CameraID", 5}, {"EventSubjectID", 126}, {"Selected", false}},
                                             QJsonObject{{"CameraID", 7}, {"EventSubjectID", 126}, {"Selected", false}},
                                             QJsonObject{{"CameraID", 5}, {"EventSubjectID", 121}, {"Selected", false}}})
        << QList<int>{} << QList<int>{} << QList<bool>{false, false, false};
}

void TestWarningScreen::selectionsFromStoredChoice()
{
    QFETCH(QString, stored);
    QFETCH(QList<int>, cameras);
    QFETCH(QList<int>, subjects);
    QFETCH(QList<bool>, selected);
    // Has to be stored before the screen is opened, as the choice is applied when the subjects
    // with their cameras are set.
    testsettings::setClient("WarningScreenCameraIDs", stored);
    TestHost host;
    auto screen = openScreen(host, QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5, 7}}},
                                              QJsonObject{{"ID", 121}, {"CameraIDs", QJsonArray{5}}},
                                              QJsonObject{{"ID", 130}, {"CameraIDs", QJsonArray{}}}});
    QCOMPARE(screen->getSelectedCameraIDs(), cameras);
    QCOMPARE(screen->getSelectedEventSubjectIDs(), subjects);
    const QJsonArray items = screen->getCameraItems();
    QCOMPARE(items.size(), 3);
    // The pairs keep the order of subjects and of cameras within them. Subject 130 has no cameras,
    // so it yields no pair and does not show up among the selected subjects.
    const QList<QPair<int, int>> pairs{{126, 5}, {126, 7}, {121, 5}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items.at(i).toObject().value("EventSubjectID").toInt(), pairs.at(i).first);
        QCOMPARE(items.at(i).toObject().value("CameraID").toInt(), pairs.at(i).second);
        QCOMPARE(items.at(i).toObject().value("Selected").toBool(), selected.at(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 1, 10000);
    const QByteArray target = eventSource->requests().first().target;
    // An empty selection leaves its parameter out of the query instead of sending it without a
    // value.
    QCOMPARE(target.contains("cameras="), !cameras.isEmpty());
    QCOMPARE(target.contains("subjects="), !subjects.isEmpty());
}

void TestWarningScreen::settingsDialogFilterAndSelectAll()
{
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход"), cameraRecord(7, "Склад"), cameraRecord(8, "ВХОД 2"),
                              cameraRecord(9, "Двор")};
    auto screen = openScreen(host, QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5, 7, 8}}},
                                              QJsonObject{{"ID", 121}, {"CameraIDs", QJsonArray{9}}}});
    screen->setEventSubjectIDs(QJsonArray{QJsonObject{{"ID", 126}, {"Name", "Движение"}},
                                          QJsonObject{{"ID", 121}, {"Name", "Авария"}}});
    // The handler only collects what it sees; the comparisons follow after the dialog has closed,
    // because a failed check inside the handler would return from there and leave the dialog open.
    QStringList shownFor126, shownFiltered, checkedAfterSelectAll, subjectsInCombo;
    // Starts as true, the opposite of what is expected, so the check fails if the handler did not
    // run.
    bool selectAllAfterUntick = true;
    onNextDialog(screen.get(), [&](QDialog* dialog) {
        auto* combo = dialog->findChild<QComboBox*>();
        auto* list = dialog->findChild<QListWidget*>();
        auto* filter = dialog->findChild<QLineEdit*>();
        auto* all = dialog->findChild<QCheckBox*>();
        const auto shown = [list] {
            QStringList names;
            for (int i = 0; i < list->count(); ++i) {
                if (!list->item(i)->isHidden())
                    names << list->item(i)->text();
            }
            return names;
        };
        for (int i = 0; i < combo->count(); ++i)
            subjectsInCombo << combo->itemText(i);
        // Chosen by the stored ID, not by position, since the list of subjects is sorted by name.
        combo->setCurrentIndex(combo->findData(126));
        shownFor126 = shown();
        // Lower case on purpose: the filter ignores case and finds "Вход" as well as "ВХОД 2", but
        // not "Склад".
        filter->setText("вх");
        shownFiltered = shown();
        // Unticking one shown camera unticks "select all"; clicking it ticks the shown ones only.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        selectAllAfterUntick = all->isChecked();
        all->click();
        // Runs over hidden items too, so a camera ticked behind the filter would turn up in the
        // result.
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked)
                checkedAfterSelectAll << list->item(i)->text();
        }
        buttonWithText(dialog, "Отмена")->click();
    });
    screen->openSettingsDialog();
    // Sorted by name, although subject 126 "Движение" was given first.
    QCOMPARE(subjectsInCombo, (QStringList{"Авария", "Движение"}));
    // The upper-case name comes before "Вход", and camera 9 is absent because it belongs to the
    // other subject.
    QCOMPARE(shownFor126, (QStringList{"ВХОД 2", "Вход", "Склад"}));
    QCOMPARE(shownFiltered, (QStringList{"ВХОД 2", "Вход"}));
    QVERIFY(!selectAllAfterUntick);
    QCOMPARE(checkedAfterSelectAll, (QStringList{"ВХОД 2", "Вход"}));
    // "Отмена" keeps everything as it was.
    QCOMPARE(screen->getSelectedCameraIDs(), (QList<int>{5, 7, 8, 9}));
    QVERIFY(!testsettings::client("WarningScreenCameraIDs").isValid());
}

void TestWarningScreen::settingsApplyStoresAndClosesDeselectedPlayers()
{
    testsettings::setClient("WarningScreenActualTime", "0");
    TestHost host;
    host.rows = 1;
    host.columns = 2;
    host.cameras = QJsonArray{cameraRecord(5, "Вход"), cameraRecord(7, "Склад")};
    auto screen = openScreen(host, QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5, 7}}},
                                              QJsonObject{{"ID", 121}, {"CameraIDs", QJsonArray{5}}}});
    screen->setEventSubjectIDs(QJsonArray{QJsonObject{{"ID", 126}, {"Name", "Движение"}},
                                          QJsonObject{{"ID", 121}, {"Name", "Авария"}}});
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    // Players: camera 7 and camera 5; waiting: 7 of subject 126 (goes), 7 of
    // subject 121 (stays: the subject is still chosen), 5 (stays).
    eventSource->write(eventBytes(7, "15.12.2026 14:00:01", 126) + eventBytes(5, "15.12.2026 14:00:02", 126)
                 + eventBytes(7, "15.12.2026 14:00:03", 999) + eventBytes(7, "15.12.2026 14:00:04", 121)
                 + eventBytes(5, "15.12.2026 14:00:05", 126));
    // Waiting now are camera 7 of subject 999, camera 7 of subject 121 and camera 5 of subject
    // 126, in that order.
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 3, 10000);

    onNextDialog(screen.get(), [&](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == "Склад")
                list->item(i)->setCheckState(Qt::Unchecked);
        }
        dialog->findChild<QSpinBox*>()->setValue(45);
        // The dialog has several check boxes, so the one for sound is found by the start of its
        // text.
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->text().startsWith("Звуковое"))
                box->setChecked(false);
        }
        buttonWithText(dialog, "Применить")->click();
    });
    screen->openSettingsDialog();

    QCOMPARE(screen->getSelectedCameraIDs(), QList<int>{5});
    QCOMPARE(screen->getSelectedEventSubjectIDs(), (QList<int>{126, 121}));
    // The player of camera 7 closed and took the first waiting event left.
    const QList<FFmpegPlayer*> players = screen->players();
    // Camera 5 is still chosen, so its player is left alone.
    QCOMPARE(players.at(1)->getCameraID(), 5);
    QCOMPARE(players.at(0)->getCameraID(), 7);
    QCOMPARE(players.at(0)->getOpenDateTime(), local("15.12.2026 14:00:04"));
    // Of the three waiting events the one of subject 999 was dropped and the one from 14:00:04
    // moved to the freed player, which leaves camera 5 from 14:00:05.
    QCOMPARE(screen->queueSize(), 1);

    // Deselected pairs are stored too, with Selected false, since a pair missing from the stored
    // list would count as selected the next time.
    const QJsonArray stored =
        QJsonDocument::fromJson(testsettings::client("WarningScreenCameraIDs").toString().toUtf8()).array();
    QCOMPARE(stored,
             (QJsonArray{QJsonObject{{"CameraID", 5}, {"EventSubjectID", 126}, {"Selected", true}},
                         QJsonObject{{"CameraID", 7}, {"EventSubjectID", 126}, {"Selected", false}},
                         QJsonObject{{"CameraID", 5}, {"EventSubjectID", 121}, {"Selected", true}}}));
    QCOMPARE(testsettings::client("WarningScreenActualTime").toString(), QString("45"));
    QCOMPARE(testsettings::client("WarningScreenIsSound").toString(), QString("0"));

    // The stream restarted with the new choice.
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 2, 10000);
    // Camera 7 has left the query. Subject 126 stays, because its pair with camera 5 is still
    // ticked.
    QCOMPARE(eventSource->requests().at(1).target, QByteArray("/events/session-1?cameras=5,&subjects=126,121,"));
    QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
    // Taken after the reconnect, so the comparison concerns just the event that follows.
    const int beeps = screen->beepCount();
    eventSource->write(eventBytes(5, "15.12.2026 14:00:06"));
    // Both players are busy, so the event joins the one already waiting. Its arrival in the queue
    // proves it was handled, and the unchanged beep count then shows that the sound is off.
    QTRY_COMPARE_WITH_TIMEOUT(screen->queueSize(), 2, 10000);
    QCOMPARE(screen->beepCount(), beeps);
}

void TestWarningScreen::settingsNothingTickedAsksFirst_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancelled") << "Отмена";
    QTest::newRow("confirmed") << "Применить";
}

// "Применить" with every pair unticked would ask the event source for every
// event: the operator is asked first; "Отмена" applies nothing and keeps
// the dialog open.
void TestWarningScreen::settingsNothingTickedAsksFirst()
{
    QFETCH(QString, answer);
    TestHost host;
    host.cameras = QJsonArray{cameraRecord(5, "Вход"), cameraRecord(7, "Склад")};
    auto screen = openScreen(host, QJsonArray{QJsonObject{{"ID", 126}, {"CameraIDs", QJsonArray{5, 7}}}});
    screen->setEventSubjectIDs(QJsonArray{QJsonObject{{"ID", 126}, {"Name", "Движение"}}});
    // The first request is awaited so that a later count of 1 or 2 tells clearly whether applying
    // started a new one.
    QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 1, 10000);

    QString question;
    bool dialogOpenAfter = false;
    onNextDialog(screen.get(), [&](QDialog* dialog) {
        auto* list = dialog->findChild<QListWidget*>();
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        // Confirming closes the dialog, which may delete it while the click is still running; the
        // guarded pointer lets the code after the click notice that.
        QPointer<QDialog> settings(dialog);
        // The click blocks until the question is answered, so it is put off until this handler has
        // returned and the timer below is running to answer it. `settings` is copied in because
        // the local variable is gone by then.
        QTimer::singleShot(0, dialog, [&, settings] {
            buttonWithText(settings, "Применить")->click();
            dialogOpenAfter = settings && settings->isVisible();
            // After a cancelled question the dialog is still open and has to be closed here, or
            // openSettingsDialog() would not return.
            if (settings && settings->isVisible())
                buttonWithText(settings, "Отмена")->click();
        });
        // The question, answered as the row says.
        auto* timer = new QTimer(dialog);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, [&, timer] {
            // Searches the top-level windows of the whole application, so it does not matter which
            // widget is the parent of the question.
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (!box || !box->isVisible())
                    continue;
                // Read before the answer is clicked, as the box closes with it.
                question = box->text();
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() == answer) {
                        // Stopped before the click, so that the same question is not answered a
                        // second time.
                        timer->stop();
                        button->click();
                        return;
                    }
                }
            }
        });
        timer->start();
    });
    screen->openSettingsDialog();

    QVERIFY2(question.contains("Не выбрано ни одной камеры"), qPrintable(question));
    if (answer == "Отмена") {
        QVERIFY(dialogOpenAfter);
        QCOMPARE(screen->getSelectedCameraIDs(), (QList<int>{5, 7}));
        QVERIFY(!testsettings::client("WarningScreenCameraIDs").isValid());
        // That nothing is sent cannot be awaited, so a fixed pause gives an unwanted request the
        // time to arrive.
        QTest::qWait(300);   // no new request follows
        QCOMPARE(eventSource->streams(), 1);
    } else {
        QVERIFY(!dialogOpenAfter);
        QCOMPARE(screen->getSelectedCameraIDs(), QList<int>());
        QTRY_COMPARE_WITH_TIMEOUT(eventSource->streams(), 2, 10000);
        // Confirmed with nothing chosen, the new request has no query at all, the form that asks
        // for events of every camera and subject.
        QCOMPARE(eventSource->requests().at(1).target, QByteArray("/events/session-1"));
    }
}

// The class is declared in this .cpp, so its meta-object code comes from the .moc include that
// follows; without that include the test does not link.
VANTREL_TEST_MAIN(TestWarningScreen)
#include "tst_warningscreen.moc"
