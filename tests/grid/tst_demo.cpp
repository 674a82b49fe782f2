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
#include <QScopeGuard>
#include <QScreen>
#include <QColor>
#include <QtTest>

#include <signal.h>

class TestDemo : public QObject
{
    Q_OBJECT

    // The media are made on the spot: on a busy machine that alone may take
    // a minute.
    static constexpr qint64 deadline_ms = 150000;

    // Share of bright, saturated samples (every 8 pixels) in a rectangle of
    // the screen: the test patterns are full of them, the window's own dark
    // blue-grey surfaces, white texts and icons have none.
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

        // Whatever happens below, the script is ended with SIGTERM, which
        // stops the client and both servers and removes its folder.
        const auto stopDemo = qScopeGuard([&demo] {
            if (demo.state() == QProcess::NotRunning)
                return;
            ::kill(pid_t(demo.processId()), SIGTERM);
            demo.waitForFinished(15000);
        });

        QString output;
        QString work;
        QElapsedTimer timer;
        timer.start();
        // Media, servers and login, until the main window has built its
        // players grid.
        const auto gridBuilt = [&] {
            output += QString::fromLocal8Bit(demo.readAll());
            if (work.isEmpty()) {
                const auto match = QRegularExpression("media in (\\S+)/media").match(output);
                if (match.hasMatch())
                    work = match.captured(1);
            }
            return output.contains("Demo portal:") && output.contains("createPlayersLayout");
        };
        while (!gridBuilt() && timer.elapsed() < deadline_ms && demo.state() == QProcess::Running)
            demo.waitForReadyRead(500);
        // Then the window's players area fills with the cameras' pictures.
        QImage screen;
        QElapsedTimer sinceGrab;
        const auto showsGrid = [&] {
            if (sinceGrab.isValid() && sinceGrab.elapsed() < 250)
                return false; // a picture of the screen four times a second is enough
            sinceGrab.start();
            output += QString::fromLocal8Bit(demo.readAll());
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const QRect area = screen.rect();
            int showing = 0;
            for (int qx = 0; qx < 2; ++qx) {
                for (int qy = 0; qy < 2; ++qy) {
                    const QRect quarter(area.width() / 4 * qx, area.height() / 4 * qy, area.width() / 4,
                                        area.height() / 4);
                    if (vividShare(screen, quarter) > 0.03)
                        ++showing;
                }
            }
            return showing == 4;
        };
        const bool grid = gridBuilt() && demo.state() == QProcess::Running
                          && QTest::qWaitFor(showsGrid, int(qMax<qint64>(1, deadline_ms - timer.elapsed())));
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
