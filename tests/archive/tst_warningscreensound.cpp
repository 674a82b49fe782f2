// The alarm screen's beep for each event reaches the sound output (a
// PulseAudio null sink of the test's own), and stays silent when switched off.

#include "fakeeventsource.h"
#include "pulsesink.h"
#include "testenv.h"
#include "testsettings.h"
#include "warningscreentestsupport.h"
#include "warningscreenwidget.h"

#include <memory>

class TestWarningScreenSound : public QObject
{
    Q_OBJECT
    pulsesink::Server pulse;

private slots:
    void initTestCase()
    {
        if (!pulsesink::available())
            QSKIP("pulseaudio is not installed");
        // Own server before Qt Multimedia looks for devices.
        QVERIFY(pulse.start(1));
    }

    void beepPerEvent_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("audible");
        QTest::newRow("on by default") << QString() << true;
        QTest::newRow("switched off") << "0" << false;
    }

    void beepPerEvent()
    {
        QFETCH(QString, setting);
        QFETCH(bool, audible);
        testsettings::clearAll();
        if (!setting.isEmpty())
            testsettings::setClient("WarningScreenIsSound", setting);
        FakeEventSource source;
        QVERIFY(source.start());
        setSession(source.baseUrl(), "s");
        TestHost host;
        std::unique_ptr<WarningScreenWidget> screen(new WarningScreenWidget(nullptr, &host));
        screen->setEventSubjectIDsWithCameraIDs(QJsonArray());
        QTRY_VERIFY_WITH_TIMEOUT(source.streaming() && screen->isConnected(), 10000);

        pulsesink::Recorder recorder;
        QVERIFY(recorder.start());
        // Several events, a second apart: the output may take a while to open.
        for (int i = 1; i <= 4; ++i) {
            source.write(eventBytes(i, "15.12.2026 14:05:31"));
            QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(i - 1)->getCameraID(), i, 10000);
            QTest::qWait(1000);
        }
        const QByteArray pcm = recorder.recordLoud(2000, audible ? 8000 : 3000);
        if (audible)
            QVERIFY2(pulsesink::Recorder::loudSamples(pcm) >= 2000, "no beep reached the sink");
        else
            QCOMPARE(pulsesink::Recorder::loudSamples(pcm), 0);
    }
};

VANTREL_TEST_MAIN(TestWarningScreenSound)
#include "tst_warningscreensound.moc"
