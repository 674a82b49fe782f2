#include "testenv.h"

#include <QImage>
#include <QProcess>
#include <QScreen>

// Starts the real program on a private X server and looks at what it shows.
class TestStartup : public QObject
{
    Q_OBJECT

    static QString program() { return qEnvironmentVariable("VANTREL_BIN_DIR") + "/vantrel"; }

    static int paintedPixels(const QImage& image)
    {
        const QRgb background = image.pixel(0, 0);
        int painted = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                painted += image.pixel(x, y) != background;
        return painted;
    }

private slots:
    void startsToLoginWindow()
    {
        QVERIFY(QFile::exists(program()));
        QProcess vantrel;
        vantrel.setProcessChannelMode(QProcess::ForwardedChannels);
        vantrel.start(program(), {"0"});
        QVERIFY(vantrel.waitForStarted(5000));

        QScreen* screen = QGuiApplication::primaryScreen();
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage(), paintedPixels(shot) > 100), 15000);
        QCOMPARE(vantrel.state(), QProcess::Running);
        shot.save(QDir::currentPath() + "/startup-login.png");

        vantrel.terminate();
        QVERIFY(vantrel.waitForFinished(5000));
    }

    void noArgumentsAndBadFrameCountStillStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("not a number") << QStringList{"abc"};
    }
    void noArgumentsAndBadFrameCountStillStart()
    {
        QFETCH(QStringList, arguments);
        QProcess vantrel;
        vantrel.start(program(), arguments);
        QVERIFY(vantrel.waitForStarted(5000));
        // It shows its login window and keeps running.
        QScreen* screen = QGuiApplication::primaryScreen();
        QTRY_VERIFY_WITH_TIMEOUT(paintedPixels(screen->grabWindow(0).toImage()) > 100, 15000);
        QCOMPARE(vantrel.state(), QProcess::Running);
        vantrel.terminate();
        QVERIFY(vantrel.waitForFinished(5000));
    }
};

VANTREL_TEST_XVFB_MAIN(TestStartup)
#include "tst_startup.moc"
