// The demo of command 1 on a private X server: the script makes its media,
// starts the demo portal and the stream server, and the client logs in by
// itself and shows a live 2 x 2 grid; a picture of the screen is kept. Ending
// the script stops the client and both servers and removes its folder.

#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QtTest>

#include <signal.h>

class TestDemo : public QObject
{
    Q_OBJECT

    // Distinct colours in a rectangle of the screen, sampled every 8 pixels.
    static int colours(const QImage& image, const QRect& rect)
    {
        QSet<QRgb> seen;
        for (int y = rect.top(); y < rect.bottom(); y += 8) {
            for (int x = rect.left(); x < rect.right(); x += 8)
                seen.insert(image.pixel(x, y) & 0xF0F0F0);
        }
        return seen.size();
    }

private slots:
    void demoShowsLiveGrid()
    {
        const QString bin = qEnvironmentVariable("VANTREL_BIN_DIR");
        QVERIFY(QFileInfo::exists(bin + "/vantrel"));
        QProcess demo;
        demo.setProgram("bash");
        demo.setArguments({QString(VANTREL_SOURCE_DIR) + "/scripts/demo.sh"});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_BUILD_DIR", QFileInfo(bin).absolutePath());
        env.remove("QT_QPA_PLATFORM");
        demo.setProcessEnvironment(env);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start();
        QVERIFY(demo.waitForStarted(5000));

        QString output;
        QString work;
        QElapsedTimer timer;
        timer.start();
        // Media, servers and login: the client's window fills with four
        // moving pictures.
        QImage screen;
        bool grid = false;
        while (timer.elapsed() < 60000 && demo.state() == QProcess::Running) {
            demo.waitForReadyRead(500);
            output += QString::fromLocal8Bit(demo.readAll());
            if (work.isEmpty()) {
                const auto match = QRegularExpression("media in (\\S+)/media").match(output);
                if (match.hasMatch())
                    work = match.captured(1);
            }
            // The main window has built its players grid.
            if (!output.contains("Demo portal:") || !output.contains("createPlayersLayout"))
                continue;
            QTest::qWait(8000);   // let every cell show its picture
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            // The window's players area: cells showing test patterns have
            // many colours; the empty screen, the bars and the sidebar few.
            const QRect area = screen.rect();
            int colourful = 0;
            for (int qx = 0; qx < 2; ++qx) {
                for (int qy = 0; qy < 2; ++qy) {
                    if (colours(screen, QRect(area.width() / 4 * qx, area.height() / 4 * qy, area.width() / 4,
                                              area.height() / 4))
                        > 6)
                        ++colourful;
                }
            }
            grid = colourful >= 3;
            break;
        }
        output += QString::fromLocal8Bit(demo.readAll());
        if (!screen.isNull()) {
            QDir().mkpath(VANTREL_ARTEFACT_DIR);
            screen.save(QString(VANTREL_ARTEFACT_DIR) + "/demo-2x2-live.png");
        }
        QVERIFY2(grid, qPrintable(output.right(3000)));
        QVERIFY(!work.isEmpty());
        QVERIFY(QFileInfo::exists(work + "/scenario.json"));

        // Stopping the demo stops everything it started.
        ::kill(pid_t(demo.processId()), SIGTERM);
        QVERIFY(demo.waitForFinished(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(work), 10000);
    }
};

VANTREL_TEST_XVFB_MAIN(TestDemo)
#include "tst_demo.moc"
