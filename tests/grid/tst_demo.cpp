// The demo of command 1 with no display: the script starts a virtual display
// of its own (never one that exists already, even the one earlier demos took
// for granted), makes its media, starts the demo portal and the stream
// server, and the client logs in by itself and shows a live 2 x 2 grid,
// without style-sheet warnings on the console; a picture of the screen is
// kept. The cameras with analytics modules have their feed in the stream
// server's feed file and the players open it. Ending the script stops the client, both servers and the display and
// removes its folder.

#include "testenv.h"
#include "xdisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QUrl>
#include <QColor>
#include <QtTest>

#include <cerrno>
#include <signal.h>

#include "streamserver.h"

class TestDemo : public QObject
{
    Q_OBJECT

    // The media are made on the spot: on a busy machine that alone may take
    // a minute.
    static constexpr qint64 deadline_ms = 150000;

    // Share of bright, saturated samples (every 8 pixels) in a rectangle of
    // the screen: the test patterns are full of them, the window's own dark
    // blue-grey surfaces, white texts ("Подключение...") and icons have none.
    static double vividShare(const QImage& image, const QRect& rect)
    {
        int vivid = 0;
        int samples = 0;
        for (int y = rect.top(); y < rect.bottom(); y += 8) {
            for (int x = rect.left(); x < rect.right(); x += 8) {
                const QColor colour = image.pixelColor(x, y);
                vivid += colour.hsvSaturation() > 128 && colour.value() > 100;
                ++samples;
            }
        }
        return samples ? double(vivid) / samples : 0.0;
    }

    // Each quarter of the players area (the top-left of the screen, where
    // the 2 x 2 grid lies) shows a test pattern.
    static bool showsGrid(const QImage& screen)
    {
        if (screen.isNull())
            return false;
        const QRect area = screen.rect();
        for (int qx = 0; qx < 2; ++qx) {
            for (int qy = 0; qy < 2; ++qy) {
                const QRect quarter(area.width() / 4 * qx, area.height() / 4 * qy, area.width() / 4,
                                    area.height() / 4);
                if (vividShare(screen, quarter) <= 0.03)
                    return false;
            }
        }
        return true;
    }

    static bool displayExists(const QString& number)
    {
        return QFileInfo::exists("/tmp/.X11-unix/X" + number);
    }

    // The child of `parent` that runs `command` (its name as /proc gives
    // it); 0 for none.
    static qint64 childRunning(qint64 parent, const QByteArray& command)
    {
        const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile stat("/proc/" + entry + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state ppid ...; the name may hold spaces and brackets.
            const QByteArray line = stat.readAll();
            const int open = line.indexOf('(');
            const int close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (line.mid(open + 1, close - open - 1) == command && rest.size() > 1 && rest.at(1).toLongLong() == parent)
                return pid;
        }
        return 0;
    }

    static bool processGone(qint64 pid)
    {
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    }

private slots:
    void demoShowsLiveGridOnItsOwnDisplay()
    {
        const QString bin = qEnvironmentVariable("VANTREL_BIN_DIR");
        QVERIFY(QFileInfo::exists(bin + "/vantrel"));

        // Display :97, which earlier demos used without asking, is taken: by
        // a server of this test when nobody else holds it.
        QProcess holder;
        if (!displayExists("97") && !QFileInfo::exists("/tmp/.X97-lock")) {
            holder.setStandardOutputFile(QProcess::nullDevice());
            holder.setStandardErrorFile(QProcess::nullDevice());
            holder.start("Xvfb", {":97", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
            QVERIFY(holder.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(displayExists("97") || holder.state() != QProcess::Running, 10000);
        }
        const auto stopHolder = qScopeGuard([&holder] {
            if (holder.state() != QProcess::NotRunning) {
                holder.terminate();
                holder.waitForFinished(5000);
            }
        });

        QProcess demo;
        demo.setProgram("bash");
        demo.setArguments({QString(VANTREL_SOURCE_DIR) + "/scripts/demo.sh"});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_BUILD_DIR", QFileInfo(bin).absolutePath());
        env.remove("DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        demo.setProcessEnvironment(env);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start();
        QVERIFY(demo.waitForStarted(5000));
        const auto stopDemo = qScopeGuard([&demo] {
            if (demo.state() != QProcess::NotRunning) {
                ::kill(pid_t(demo.processId()), SIGTERM);
                demo.waitForFinished(15000);
            }
        });

        QString output;
        QString work;
        QString display;   // the number only
        QImage screen;
        bool grid = false;
        QElapsedTimer timer;
        timer.start();
        // Display, media, servers and login; then the main window fills with
        // four moving pictures.
        while (timer.elapsed() < deadline_ms && demo.state() == QProcess::Running && !grid) {
            demo.waitForReadyRead(500);
            output += QString::fromLocal8Bit(demo.readAll());
            if (work.isEmpty()) {
                const auto match = QRegularExpression("media in (\\S+)/media").match(output);
                if (match.hasMatch())
                    work = match.captured(1);
            }
            if (display.isEmpty()) {
                const auto match = QRegularExpression("runs on the virtual display :(\\d+)").match(output);
                if (match.hasMatch())
                    display = match.captured(1);
            }
            // The main window has built its players grid.
            if (display.isEmpty() || !output.contains("Demo portal:") || !output.contains("createPlayersLayout"))
                continue;
            xdisplay::Connection connection(":" + display);
            screen = connection.grabScreen();
            grid = showsGrid(screen);
        }
        output += QString::fromLocal8Bit(demo.readAll());
        if (!screen.isNull()) {
            QDir().mkpath(VANTREL_ARTEFACT_DIR);
            screen.save(QString(VANTREL_ARTEFACT_DIR) + "/demo-2x2-live.png");
        }
        QVERIFY2(!display.isEmpty(), qPrintable(output.right(3000)));
        QVERIFY2(display != "97", "the demo took display :97");
        // Its own: the number its Xvfb wrote when it took a free display.
        QVERIFY(!work.isEmpty());
        QFile own(work + "/display");
        QVERIFY(own.open(QIODevice::ReadOnly));
        QVERIFY2(own.readLine().trimmed() == display.toLatin1(),
                 qPrintable("the demo shows on display :" + display + ", which is not its own"));
        // Its server, to see it go with the demo.
        const qint64 server = childRunning(demo.processId(), "Xvfb");
        QVERIFY2(server > 0, "the demo runs no Xvfb of its own");
        QVERIFY2(grid, qPrintable(output.right(3000)));
        QVERIFY(!work.isEmpty());
        QVERIFY(QFileInfo::exists(work + "/scenario.json"));

        // The feed file: every camera with analytics modules has the feed
        // of its streams there (path with "rtsp" as "va"), and every feed
        // path is a stream of such a camera.
        QFile feedFile(work + "/feed.json");
        QVERIFY(feedFile.open(QIODevice::ReadOnly));
        QMap<QString, QList<QByteArray>> feed;
        QString feedError;
        QVERIFY2(StreamServer::parseFeedFile(feedFile.readAll(), &feed, &feedError), qPrintable(feedError));
        QFile scenarioFile(work + "/scenario.json");
        QVERIFY(scenarioFile.open(QIODevice::ReadOnly));
        const QJsonArray cameras = QJsonDocument::fromJson(scenarioFile.readAll()).object().value("cameras").toArray();
        QSet<QString> analyticsPaths;
        for (const QJsonValue& value : cameras) {
            const QJsonObject camera = value.toObject();
            if (camera.value("Analytics").toObject().value("Modules").toArray().isEmpty())
                continue;
            for (const char* key : {"StreamURL", "LightStreamURL"}) {
                const QString path = QUrl(camera.value(key).toString()).path().replace("rtsp", "va");
                QVERIFY2(feed.contains(path), qPrintable(path));
                analyticsPaths << path;
            }
        }
        QVERIFY(analyticsPaths.size() >= 4);
        QCOMPARE(QSet<QString>(feed.keyBegin(), feed.keyEnd()), analyticsPaths);
        // The players of the four cameras of the grid ask for it, and its
        // records reach the detectors: the shelf detector draws its zones'
        // states, and its panel writes a zone's fill to the console when its
        // card changes. By then the panels of the grid have been made and
        // shown.
        const QRegularExpression feedStart(
            "VideoAnalyticsClient::start: translationURL=http://127\\.0\\.0\\.1:\\d+/rtsp/(cam\\d+)");
        const auto feedsStarted = [&] {
            output += QString::fromLocal8Bit(demo.readAll());
            QSet<QString> started;
            for (auto it = feedStart.globalMatch(output); it.hasNext();)
                started << it.next().captured(1);
            return started.size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(feedsStarted() >= 4, 30000);
        QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromLocal8Bit(demo.readAll())).contains("percentage="), 30000);
        {
            // The grid with its analytics drawn, kept for a look.
            xdisplay::Connection connection(":" + display);
            const QImage drawn = connection.grabScreen();
            if (!drawn.isNull())
                drawn.save(QString(VANTREL_ARTEFACT_DIR) + "/demo-2x2-analytics.png");
        }

        // The console: no style sheet names a property Qt does not know.
        const QStringList unknown = output.split('\n').filter("Unknown property");
        QVERIFY2(unknown.isEmpty(), qPrintable(QString("%1 lines, first: %2").arg(unknown.size()).arg(unknown.value(0))));

        // Stopping the demo stops everything it started, its display's
        // server too. The number itself may be taken at once by a server of
        // another test running beside this one.
        ::kill(pid_t(demo.processId()), SIGTERM);
        QVERIFY(demo.waitForFinished(15000));
        QVERIFY(!QFileInfo::exists(work));
        QVERIFY2(processGone(server), qPrintable("the server of display :" + display + " still runs"));
    }
};

VANTREL_TEST_MAIN(TestDemo)
#include "tst_demo.moc"
