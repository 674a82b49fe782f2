// The playback clock with a grid of real players: the server time and how
// often it is asked, the clock following a single player at other speeds,
// and the links a player offers (retry, nearest archive) reopening that
// player alone.

#include "gridfixture.h"
#include "helper.h"
#include "testenv.h"

#include <QLabel>

class TestGridClock : public GridFixture
{
    Q_OBJECT

    static QDateTime wholeSeconds(const QDateTime& time)
    {
        return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch());
    }

    // The portal's clock set two hours behind this machine's, in whole seconds.
    QDateTime serverTwoHoursBehind()
    {
        const QDateTime server = wholeSeconds(QDateTime::currentDateTime().addSecs(-7200));
        portal.state().insert("serverTime", server.toString("yyyy-MM-dd HH:mm:ss"));
        return server;
    }

private slots:
    void initTestCase() { startServers(); }

    void cleanupTestCase() { resetState(); }

    void init() { QVERIFY(freshCase()); }

    void cleanup()
    {
        portal.resetRoutes();
        portal.state().remove("serverTime");
        FFmpegPlayer::setReconnectIntervalFunction({});
    }

    void serverTimeAskedAfterOneMinute_data()
    {
        QTest::addColumn<int>("sinceLastAsked_s");   // -1: never asked
        QTest::addColumn<bool>("asked");
        QTest::newRow("never asked") << -1 << true;
        QTest::newRow("30 s ago") << 30 << false;
        QTest::newRow("60 s ago") << 60 << false;
        QTest::newRow("61 s ago") << 61 << true;
    }

    // The clock asks the portal for its time when it never has or more than
    // 60 whole seconds ago; in between it adds a second itself.
    void serverTimeAskedAfterOneMinute()
    {
        QFETCH(int, sinceLastAsked_s);
        QFETCH(bool, asked);
        auto window = openWindow(0);
        QVERIFY(window);
        window->clock->currentTimeTimer->stop();   // the test runs the 1 s ticks itself
        const QDateTime server = serverTwoHoursBehind();
        const QDateTime known(QDate(2030, 1, 2), QTime(3, 4, 5));
        window->clock->currentTime = known;
        window->clock->lastTimeSync =
            sinceLastAsked_s < 0 ? QDateTime() : QDateTime::currentDateTime().addSecs(-sinceLastAsked_s);
        portal.clearRequests();

        window->currentTimeTimerTimeout();
        QCOMPARE(portal.count("/api/getCurrentTime"), asked ? 1 : 0);
        const QDateTime after = asked ? server : known.addSecs(1);
        QCOMPARE(window->clock->currentTime, after);
        if (asked)
            QVERIFY(qAbs(window->clock->lastTimeSync.secsTo(QDateTime::currentDateTime())) <= 1);

        // The next second is counted, not asked.
        window->currentTimeTimerTimeout();
        QCOMPARE(portal.count("/api/getCurrentTime"), asked ? 1 : 0);
        QCOMPARE(window->clock->currentTime, after.addSecs(1));
    }

    // A time answer that fails, or carries no time, leaves the clock on
    // the portal's time as last known, running on from there: never this
    // machine's clock (two hours off here).
    void serverTimeFailureKeepsPortalClock_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray("{}");
        QTest::newRow("no reading") << 200 << QByteArray("{\"TimeOffset\":0}");
    }
    void serverTimeFailureKeepsPortalClock()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        auto window = openWindow(0);
        QVERIFY(window);
        window->clock->currentTimeTimer->stop();   // the test runs the 1 s ticks itself
        const QDateTime server = serverTwoHoursBehind();
        window->clock->lastTimeSync = QDateTime();
        window->currentTimeTimerTimeout();
        QCOMPARE(window->clock->currentTime, server);

        portal.setRoute("/api/getCurrentTime", [status, body](const fakeportal::Request&) {
            return fakeportal::Reply::raw(body, status, "application/json");
        });
        window->clock->lastTimeSync = QDateTime();
        window->currentTimeTimerTimeout();
        QVERIFY(window->clock->currentTime.isValid());
        QVERIFY2(qAbs(server.secsTo(window->clock->currentTime)) <= 5, qPrintable(window->clock->currentTime.toString(Qt::ISODate)));
    }

    void clockFollowsSinglePlayer_data()
    {
        QTest::addColumn<int>("grid");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("follows");
        QTest::newRow("one camera at 2") << 0 << 2.0 << true;
        QTest::newRow("one camera at 1/2") << 0 << 0.5 << true;
        QTest::newRow("2 x 2 at 2") << 1 << 2.0 << false;
    }

    // At a speed other than 1 a tick takes the single player's position;
    // with several players the clock stands still.
    void clockFollowsSinglePlayer()
    {
        QFETCH(int, grid);
        QFETCH(double, speed);
        QFETCH(bool, follows);
        auto window = openWindow(grid);
        QVERIFY(window);
        const int count = players(*window).size();
        QVERIFY(streamsSettle(count));
        window->archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-600));
        window->translationSpeedChanged(speed, true);
        QVERIFY(streamsSettle(count));
        window->clock->translationTimer->stop();   // the test ticks the clock itself
        FFmpegPlayer* first = players(*window).first();
        const QDateTime opened = first->getCurrentTranslationDateTime();
        QTRY_VERIFY_WITH_TIMEOUT(first->getCurrentTranslationDateTime() > opened, 10000);   // pictures shown

        const QDateTime elsewhere = window->clock->translationTime.addSecs(-3600);
        window->clock->translationTime = elsewhere;
        const QDateTime before = first->getCurrentTranslationDateTime();
        window->translationTimerTimeout();
        const QDateTime after = first->getCurrentTranslationDateTime();
        QVERIFY(!window->clock->isOnline);
        if (follows) {
            QVERIFY2(window->clock->translationTime >= before && window->clock->translationTime <= after,
                     qPrintable(window->clock->translationTime.toString(Qt::ISODateWithMs) + " "
                                + before.toString(Qt::ISODateWithMs)));
        } else {
            QCOMPARE(window->clock->translationTime, elsewhere);
        }
    }

    void retryLinkReopensThePlayer_data()
    {
        QTest::addColumn<QString>("playerType");
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("error");
        for (const QString type : {"0", "1"}) {
            QTest::addRow("type %s, live, connection lost", qPrintable(type)) << type << false << "lost_connection";
            QTest::addRow("type %s, archive, connection lost", qPrintable(type)) << type << true << "lost_connection";
            QTest::addRow("type %s, live, camera not answering", qPrintable(type)) << type << false << "not_connected";
        }
    }

    // After ten failed reconnects a player offers a retry link: it reopens
    // that player alone, at the clock's time (live stays live); the other
    // players play on.
    void retryLinkReopensThePlayer()
    {
        QFETCH(QString, playerType);
        QFETCH(bool, archive);
        QFETCH(QString, error);
        Helper::setSettings("player-type", playerType);
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        if (archive) {
            window->archivePanelDateTimeSelected(QDateTime::currentDateTime().addSecs(-3600));
            QVERIFY(streamsSettle(4));
        }
        window->clock->translationTimer->stop();   // the clock stands where the link reopens
        const QDateTime clock = window->getTranslationTimeForPlayer();

        // The stream thread's errors; the back-off waits are kept long so
        // that no reconnect of the player's own runs meanwhile.
        FFmpegPlayer::setReconnectIntervalFunction([](int) { return 3600000; });
        FFmpegPlayer* player = players(*window).at(1);
        for (int attempt = 1; attempt <= 11; ++attempt)
            player->onError(2, error);
        QVERIFY2(player->getVideoLabel()->text().contains("Нажмите, чтобы повторить попытку"),
                 qPrintable(player->getVideoLabel()->text()));

        const int connections = server.totalConnections();
        portal.clearRequests();
        emit player->getVideoLabel()->linkActivated("#");
        QTRY_COMPARE_WITH_TIMEOUT(translationRequests(2).size(), 1, 10000);
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests().size(), 1);
        QCOMPARE(server.totalConnections() - connections, 1);
        QCOMPARE(translationRequests(2).first().field("TS"), archive ? APIClient::tsText(clock) : QString());
        QCOMPARE(window->clock->isOnline, !archive);
        QCOMPARE(players(*window).at(1), player);
        QCOMPARE(player->getCameraID(), 2);
    }

    // A portal that has no archive at the time asked names the nearest
    // archive time (the own HTTP-FLV reader passes the text on; FFmpeg's
    // reader reports "not_find"): the player's link opens that player alone
    // there and moves the clock to it.
    void nearestArchiveLinkOpensThatTime()
    {
        Helper::setSettings("player-type", "1");
        auto window = openWindow(1);
        QVERIFY(window);
        QVERIFY(streamsSettle(4));
        const QDateTime asked = wholeSeconds(QDateTime::currentDateTime().addSecs(-3600));
        const QDateTime nearest = asked.addSecs(-1800);
        const fakeportal::Handler normal = portal.defaultRoute("/api/getTranslationURL");
        portal.setRoute("/api/getTranslationURL", [&](const fakeportal::Request& r) {
            if (r.field("CameraID") == "2" && r.field("TS") == APIClient::tsText(asked))
                return fakeportal::Reply::json(
                    QJsonObject{{"ErrorCode", 3}, {"Error", nearest.toString("yyyy-MM-dd HH:mm:ss")}});
            return normal(r);
        });

        window->archivePanelDateTimeSelected(asked);
        FFmpegPlayer* player = players(*window).at(1);
        QTRY_VERIFY_WITH_TIMEOUT(player->getVideoLabel()->text().startsWith("Архив не найден"), 10000);
        QVERIFY(streamsSettle(3));
        window->clock->translationTimer->stop();

        portal.clearRequests();
        emit player->getVideoLabel()->linkActivated("#");
        QCOMPARE(window->clock->translationTime, nearest);
        QVERIFY(!window->clock->isOnline);
        QVERIFY(streamsSettle(4));
        QCOMPARE(translationRequests().size(), 1);
        QCOMPARE(translationRequests(2).size(), 1);
        QCOMPARE(translationRequests(2).first().field("TS"), APIClient::tsText(nearest));
    }
};

VANTREL_TEST_MAIN(TestGridClock)
#include "tst_gridclock.moc"
