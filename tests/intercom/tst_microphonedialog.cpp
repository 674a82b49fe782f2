// The microphone of the intercom dialog on a private X server, with a
// PulseAudio pipe source of the test's own as the default input, the fake
// portal and fake intercoms: what the devices receive of a known input, the
// level bar, an unreachable device and one that hangs up, the stop (also of
// senders that never connected), the refusals, the buttons beside file
// playback, the recorder's files, and a microphone that speaks without a
// pause: the pace and delay of what the device receives, and a recording
// that holds everything up to its stop.

#include "apiclient.h"
#include "devicepace.h"
#include "fakeintercom.h"
#include "fakeportal.h"
#include "intercomtestsupport.h"
#include "messageboxes.h"
#include "microphonelevel.h"
#include "modalwindows.h"
#include "playaudiodialog.h"
#include "portallogin.h"
#include "pulsesink.h"
#include "testenv.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

using fakeintercom::FakeIntercom;
using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;

namespace {

QJsonObject camera(int id, const QString& name)
{
    return QJsonObject{{"CameraID", id}, {"Name", name}, {"Devices", QJsonArray{QJsonObject{{"TypeID", 39}}}}};
}

QJsonObject session(int id, const QString& type, quint16 port, const QString& login, int cameraID)
{
    return QJsonObject{{"ID", id},       {"IntercomType", type},        {"IP", "127.0.0.1"},
                       {"Port", port},   {"Login", login},              {"Password", "pw-" + login},
                       {"CameraIDList", QJsonArray{cameraID}}};
}

const QJsonArray twoIntercoms{camera(1, "Подъезд 1"), camera(2, "Подъезд 2")};

QByteArray bewardHead(const QByteArray& login)
{
    return "POST /cgi-bin/transmitaudio_cgi?user=" + login + "&pwd=pw-" + login
           + " HTTP/1.1\r\nContent-Type: G.711U;boundary=audio\r\nConnection: Keep-Alive\r\n\r\n";
}

QByteArray pcmOf(const std::vector<int>& samples)
{
    QByteArray pcm;
    for (int value : samples) {
        pcm.append(char(value & 0xFF));
        pcm.append(char((value >> 8) & 0xFF));
    }
    return pcm;
}

// `count` samples of speech-like noise: every value differs from its
// neighbours, so that an aligned run is found in one place only.
QByteArray noise(int count, int seed)
{
    std::vector<int> samples;
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(int(state >> 16) % 40000 - 20000);
    }
    return pcmOf(samples);
}

// `count` samples whose magnitude reaches `peak` every eighth sample.
QByteArray wave(int count, int peak)
{
    std::vector<int> samples;
    const int shape[8] = {0, peak / 2, peak, peak / 2, 0, -peak / 2, -peak, -peak / 2};
    for (int i = 0; i < count; ++i)
        samples.push_back(shape[i % 8]);
    return pcmOf(samples);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The reference mu-law bytes of `pcm`, from the independent encoder.
QByteArray referenceUlaw(const QByteArray& pcm, const QString& folder)
{
    const QString in = folder + "/reference.pcm", out = folder + "/reference.g711u";
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(pcm) != pcm.size())
        return QByteArray();
    file.close();
    QProcess python;
    python.start(VANTREL_PYTHON3, {ULAW_REFERENCE, "--encode", in, out});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray();
    return readFile(out);
}

// The share of `expected` found, aligned, in `received`: the offset is
// taken from any of several anchors found verbatim, then every byte of the
// run is compared.
double alignedShare(const QByteArray& received, const QByteArray& expected)
{
    for (int anchor = 0; anchor + 32 <= expected.size(); anchor += expected.size() / 16) {
        const int at = received.indexOf(expected.mid(anchor, 32));
        if (at < 0 || at - anchor < 0)
            continue;
        const int offset = at - anchor;
        int same = 0;
        for (int i = 0; i < expected.size() && offset + i < received.size(); ++i)
            same += received[offset + i] == expected[i];
        return double(same) / expected.size();
    }
    return 0;
}

// A microphone that never pauses: every 10 ms it writes into the pipe
// source what is due by the clock at 8000 samples a second, sample i being
// sample(i). mark() makes the next 20 ms loud and notes when they were
// written, on the clock `now`.
class LiveSource : public QObject
{
public:
    LiveSource(pulsesink::Microphone& microphone, std::function<qint16(qint64)> sample,
               std::function<qint64()> now = nullptr)
        : microphone(microphone), sample(std::move(sample)), now(std::move(now))
    {
        connect(&timer, &QTimer::timeout, this, &LiveSource::tick);
        timer.setTimerType(Qt::PreciseTimer);
    }

    void start()
    {
        clock.start();
        timer.start(10);
    }
    void stop() { timer.stop(); }
    qint64 written() const { return samples; }
    bool failed() const { return writeFailed; }
    void mark() { markPending = true; }
    QList<qint64> marks() const { return marked_ms; }

    static bool loud(char ulaw) { return (uchar(ulaw) & 0x7F) < 0x20; }

private:
    void tick()
    {
        const qint64 due = clock.elapsed() * 8;
        QByteArray pcm;
        for (; samples < due; ++samples) {
            qint16 value = sample(samples);
            if (markPending) {
                markPending = false;
                markLeft = 160;
                marked_ms << (now ? now() : clock.elapsed());
            }
            if (markLeft > 0) {
                value = (markLeft-- % 2) ? 20000 : -20000;
            }
            pcm.append(char(value & 0xFF));
            pcm.append(char((value >> 8) & 0xFF));
        }
        if (!pcm.isEmpty() && !microphone.write(pcm))
            writeFailed = true;
    }

    pulsesink::Microphone& microphone;
    std::function<qint16(qint64)> sample;
    std::function<qint64()> now;
    QTimer timer;
    QElapsedTimer clock;
    qint64 samples = 0;
    bool markPending = false;
    int markLeft = 0;
    QList<qint64> marked_ms;
    bool writeFailed = false;
};

// When the first loud byte after `from_ms` arrived on the device's first
// connection (after its head), or -1.
qint64 loudArrival(const FakeIntercom& device, int headSize, qint64 from_ms)
{
    const QByteArray bytes = device.bytes(0);
    qint64 offset = 0;
    qint64 searchFrom = headSize;
    for (const FakeIntercom::Arrival& arrival : device.arrivals(0)) {
        const qint64 end = offset + arrival.size;
        if (arrival.at_ms < from_ms) {
            searchFrom = qMax(searchFrom, end);
        } else {
            for (qint64 i = qMax(searchFrom, offset); i < end; ++i) {
                if (LiveSource::loud(bytes[int(i)]))
                    return arrival.at_ms;
            }
        }
        offset = end;
    }
    return -1;
}

// The audio offset (a Beward device's boundaries left out) of the first
// loud byte that arrived on the device's first connection at or after
// `from_ms`, or -1.
qint64 loudAudio(const FakeIntercom& device, int headSize, qint64 from_ms)
{
    const QByteArray bytes = device.bytes(0);
    const QByteArray boundary("--audio");
    qint64 offset = 0;
    for (const FakeIntercom::Arrival& arrival : device.arrivals(0)) {
        const qint64 end = offset + arrival.size;
        if (arrival.at_ms >= from_ms) {
            for (qint64 i = qMax<qint64>(headSize, offset); i < end; ++i) {
                if (LiveSource::loud(bytes[int(i)]))
                    return i - headSize - bytes.left(int(i)).count(boundary) * boundary.size();
            }
        }
        offset = end;
    }
    return -1;
}

} // namespace

class TestMicrophoneDialog : public QObject
{
    Q_OBJECT

    pulsesink::Server pulse;
    pulsesink::Microphone microphone;
    FakePortal portal;
    QTemporaryDir dir;
    QTemporaryDir scratch;   // the reference encoder's files
    std::unique_ptr<PlayAudioDialog> dialog;
    std::unique_ptr<LiveSource> live;

    template <typename T>
    T* child(const QString& name)
    {
        return dialog->findChild<T*>(name);
    }
    QPushButton* microphoneButton() { return child<QPushButton>("microphone-button"); }
    QPushButton* playButton() { return child<QPushButton>("play-button"); }
    QPushButton* stopButton() { return child<QPushButton>("stop-button"); }
    QLabel* statusLabel() { return child<QLabel>("status-label"); }
    MicrophoneLevel* level() { return child<MicrophoneLevel>("microphone-level"); }

    void open(int checkedRows)
    {
        dialog = std::make_unique<PlayAudioDialog>();
        dialog->setCameras(twoIntercoms);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto* list = child<QListWidget>("camera-list");
        for (int row = 0; row < checkedRows; ++row)
            list->item(row)->setCheckState(Qt::Checked);
    }

    // The portal opens these sessions for any request.
    void serve(const QJsonArray& sessions)
    {
        portal.setRoute("/api/openintercomaudiosessions",
                        [sessions](const Request&) { return Reply::json(QJsonObject{{"Sessions", sessions}}); });
    }

    void verifyButtons(bool on)
    {
        QVERIFY(microphoneButton()->isEnabled());
        QCOMPARE(microphoneButton()->text(), QString(on ? "Откл. микрофон" : "Микрофон"));
        QCOMPARE(playButton()->isEnabled(), !on);
        QVERIFY(!stopButton()->isEnabled());
        QCOMPARE(dialog->isMicrophoneOn(), on);
    }

    // Columns of the bar's interior that are not background, on its middle row.
    int barColumns()
    {
        const QImage image = level()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb background = level()->palette().color(QPalette::Window).rgb();
        int columns = 0;
        for (int x = 1; x < image.width() - 1; ++x)
            columns += image.pixel(x, image.height() / 2) != background;
        return columns;
    }

    QStringList closedIDLists()
    {
        QStringList lists;
        for (const Request& request : portal.requests("/api/closeintercomaudiosessions"))
            lists << request.field("IDList");
        return lists;
    }

private slots:
    void initTestCase()
    {
        if (!pulsesink::available())
            QSKIP("pulseaudio is not installed");
        QVERIFY(dir.isValid() && scratch.isValid());
        // Own server and microphone before Qt Multimedia looks for devices.
        QVERIFY(pulse.start(1));
        QVERIFY(microphone.start());
        QVERIFY(portallogin::startAndLogIn(portal));
    }

    void init()
    {
        portal.clearRequests();
        portal.clearBehaviours();
        portal.resetRoutes();
    }

    void cleanup()
    {
        dialog.reset();
        live.reset();
    }

    // Runs first, before anything else has read from the microphone: two
    // seconds of input become a WAV file of exactly that PCM, and its
    // mu-law twin, named after it, is put in the file field to be played.
    // The settings window offers the default input first.
    void recorderWritesTwoSeconds()
    {
        open(0);
        const QString path = dir.filePath("greeting.wav");
        dialog->onButtonRecordAudioClicked();
        auto* settings = dialog->findChild<QDialog*>("record-settings");
        QVERIFY(settings);
        QTRY_VERIFY_WITH_TIMEOUT(settings->isVisible(), 10000);
        QCOMPARE(settings->windowTitle(), QString("Настройки записи"));
        QVERIFY(settings->isModal());
        auto* devices = settings->findChild<QComboBox*>("record-device-box");
        QVERIFY(devices->count() >= 2);
        QCOMPARE(devices->itemText(0), QString("По умолчанию"));
        QCOMPARE(devices->itemText(1), QString("mic"));

        whenWindow(false, [path](QWidget* window) {
            auto* chooser = static_cast<QFileDialog*>(window);
            chooseFile(chooser, path);
        }, 60000, [](QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; });
        settings->findChild<QPushButton*>("record-ok")->click();
        QVERIFY(dialog->isRecording());

        const QByteArray pcm = noise(16000, 7);
        QVERIFY(microphone.write(pcm));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->recordedBytes() >= pcm.size(), 20000);
        dialog->onButtonRecordAudioClicked();
        QVERIFY(!dialog->isRecording());
        QCOMPARE(dialog->recordedBytes(), qint64(0));

        const QByteArray wav = readFile(path);
        QCOMPARE(wav.size(), 44 + pcm.size());
        QVERIFY(wav.mid(44) == pcm);
        const QJsonObject stream = intercomtest::firstStream(path);
        QVERIFY(!stream.isEmpty());
        QCOMPARE(stream.value("codec_name").toString(), QString("pcm_s16le"));
        QCOMPARE(stream.value("bits_per_sample").toInt(), 16);
        QCOMPARE(stream.value("sample_rate").toString(), QString("8000"));
        QCOMPARE(stream.value("channels").toInt(), 1);
        QCOMPARE(stream.value("duration").toString().toDouble(), 2.0);

        const QByteArray ulaw = readFile(path + ".g711u");
        QVERIFY(ulaw == referenceUlaw(pcm, scratch.path()));
        QCOMPARE(child<QLineEdit>("file-path")->text(), path + ".g711u");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files),
                 (QStringList{"greeting.wav", "greeting.wav.g711u"}));
    }

    // With a microphone that never pauses, the recording holds every sample
    // from its first one up to the stop: no gap, and no more than 20 ms of
    // what the microphone had been given by then missing at the end.
    void recorderKeepsEverythingUpToStop()
    {
        live = std::make_unique<LiveSource>(microphone, [](qint64 i) { return qint16(quint16(i & 0xFFFF)); });
        open(0);
        const QString path = dir.filePath("live.wav");
        whenWindow(false, [path](QWidget* window) {
            auto* chooser = static_cast<QFileDialog*>(window);
            chooseFile(chooser, path);
        }, 60000, [](QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; });
        live->start();
        dialog->startRecorder();
        QVERIFY(dialog->isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->recordedBytes() >= 3 * 16000, 20000);
        // The input hands over what it holds every 50 ms: the stop comes
        // just before the next hand-over, when the most is pending.
        const qint64 seen = dialog->recordedBytes();
        QDeadlineTimer deadline(5000);
        while (dialog->recordedBytes() == seen && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QTest::qWait(35); // the stop's moment, not a wait for anything
        dialog->onButtonRecordAudioClicked();
        const qint64 writtenAtStop = live->written();
        QVERIFY(!dialog->isRecording());
        QVERIFY(!live->failed());
        live->stop();

        const QByteArray wav = readFile(path);
        QVERIFY(wav.size() > 44 + 2 * 16000);
        const auto* samples = reinterpret_cast<const quint16*>(wav.constData() + 44);
        const qint64 count = (wav.size() - 44) / 2;
        for (qint64 i = 1; i < count; ++i) {
            if (quint16(samples[i - 1] + 1) != samples[i])
                QFAIL(qPrintable(QString("gap after sample %1 of %2").arg(i).arg(count)));
        }
        // The index of the first sample recorded, among those written.
        qint64 first = writtenAtStop - count;
        first -= qint64(quint16(first & 0xFFFF) - samples[0]);
        while (first + count > writtenAtStop)
            first -= 65536;
        const qint64 missing = writtenAtStop - (first + count);
        qDebug() << "recorded" << count << "samples," << missing << "missing at the end";
        QVERIFY2(missing >= 0 && missing <= 160,
                 qPrintable(QString("%1 of %2 samples missing at the end").arg(missing).arg(writtenAtStop - first)));
    }

    // A cancelled save dialog records nothing; a file that cannot be made
    // is told at the start, one that cannot be written at the end.
    void recorderRefusals_data()
    {
        QTest::addColumn<QString>("folder");   // where the file is to go
        QTest::addColumn<bool>("removeFolder");   // while recording
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled") << QString() << false << QString();
        QTest::newRow("missing folder") << "missing" << false << "Не удалось создать файл записи.";
        QTest::newRow("folder gone before the end") << "gone" << true << "Не удалось сохранить запись.";
    }

    void recorderRefusals()
    {
        QFETCH(QString, folder);
        QFETCH(bool, removeFolder);
        QFETCH(QString, text);
        QTemporaryDir here;
        QVERIFY(here.isValid());
        if (removeFolder)
            QVERIFY(QDir(here.path()).mkdir(folder));
        const QString path = folder.isEmpty() ? QString() : here.path() + "/" + folder + "/rec.wav";
        open(0);
        MessageBoxCatcher catcher(dialog.get());
        whenWindow(false, [path](QWidget* window) {
            auto* chooser = static_cast<QFileDialog*>(window);
            if (path.isEmpty()) {
                chooser->reject();
                return;
            }
            chooseFile(chooser, path);
        }, 60000, [](QWidget* window) { return qobject_cast<QFileDialog*>(window) != nullptr; });
        dialog->startRecorder();
        QCOMPARE(dialog->isRecording(), removeFolder);
        if (removeFolder) {
            QVERIFY(QDir(here.path() + "/" + folder).removeRecursively());
            dialog->onButtonRecordAudioClicked();
            QVERIFY(!dialog->isRecording());
        }
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(),
                                  text.isEmpty() ? QStringList() : QStringList{"Ошибка!|" + text}, 10000);
        QCOMPARE(child<QLineEdit>("file-path")->text(), QString());
        QCOMPARE(QDir(here.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Both chosen devices receive the head that announces "G.711U" (whatever
    // the codec box says) and the mu-law of what the microphone heard; the
    // status label waits for the connections, then the level bar shows.
    // Switching off closes both sessions and both connections.
    void streamsToEveryDevice()
    {
        FakeIntercom first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        serve({session(11, "Beward", first.port(), "a", 1), session(12, "Beward", second.port(), "b", 2)});
        open(2);
        child<QComboBox>("codec-box")->setCurrentText("G.711A");
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        verifyButtons(true);
        QCOMPARE(portal.requests("/api/openintercomaudiosessions").value(0).field("CameraIDList"),
                 QString("[1, 2]"));
        QTRY_VERIFY_WITH_TIMEOUT(level()->isVisible() && !statusLabel()->isVisible(), 15000);

        const QByteArray pcm = noise(16000, 3);
        const QByteArray expected = referenceUlaw(pcm, scratch.path());
        QCOMPARE(expected.size(), 16000);
        QVERIFY(microphone.write(pcm));
        const QList<FakeIntercom*> devices{&first, &second};
        const QList<QByteArray> logins{"a", "b"};
        for (int i = 0; i < 2; ++i) {
            FakeIntercom* device = devices[i];
            QTRY_VERIFY_WITH_TIMEOUT(alignedShare(QByteArray(device->bytes(0)).replace("--audio", ""), expected)
                                         >= 0.99,
                                     20000);
            QVERIFY(device->bytes(0).startsWith(bewardHead(logins[i])));
            // A part may still be on its way: once it is in, the stream
            // ends at a part's boundary.
            QTRY_VERIFY_WITH_TIMEOUT(device->bytes(0).endsWith("--audio"), 10000);
        }

        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        verifyButtons(false);
        QCOMPARE(closedIDLists(), QStringList{"[11, 12]"});
        QTRY_VERIFY_WITH_TIMEOUT(first.isClosed(0) && second.isClosed(0), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!level()->isVisible(), 10000);
        QCOMPARE(catcher.texts, QStringList());
    }

    // A microphone that never pauses reaches the device at its own pace,
    // 8000 bytes of mu-law a second (5 %, over ten seconds), and what it
    // hears arrives promptly (a loud moment within a second). Where the
    // device's handshake takes a second and the operator speaks from the
    // start, a device that plays at that pace from the first audio on plays
    // every loud moment said once it is connected within 0.6 s: what was
    // said while connecting does not keep the call behind.
    void liveMicrophonePaceAndDelay_data()
    {
        QTest::addColumn<bool>("slowHandshake");
        QTest::newRow("prompt device") << false;
        QTest::newRow("one-second handshake") << true;
    }

    void liveMicrophonePaceAndDelay()
    {
        QFETCH(bool, slowHandshake);
        FakeIntercom device;
        QVERIFY(slowHandshake ? device.startSlowHandshake(300) : device.start());
        serve({session(25, "Beward", device.port(), "a", 1)});
        live = std::make_unique<LiveSource>(microphone, [](qint64) { return qint16(0); },
                                            [&device] { return device.elapsed(); });
        open(1);
        if (slowHandshake)
            live->start();
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        const qint64 clicked = device.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT(level()->isVisible(), 15000);
        const qint64 connected = device.acceptTimes().value(0);
        if (slowHandshake)
            QVERIFY2(connected - clicked >= 800, qPrintable(QString::number(connected - clicked)));
        else
            live->start();
        const int headSize = bewardHead("a").size();
        // Until ten seconds after the first second of audio; a loud moment
        // every two seconds.
        QElapsedTimer waited;
        waited.start();
        int marks = 0;
        while (devicepace::rate(devicepace::timeline(device, 0, headSize, "--audio"), 8000, 10000) == 0
               && waited.elapsed() < 40000) {
            QTest::qWait(2000); // the pace of the loud moments, not a wait for anything
            live->mark();
            ++marks;
        }
        // The last loud moment reaches the device before the stop.
        QTRY_VERIFY_WITH_TIMEOUT(live->marks().size() == marks
                                     && (marks == 0 || loudArrival(device, headSize, live->marks().last()) >= 0),
                                 10000);
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        live->stop();
        QVERIFY(!live->failed());

        const double rate = devicepace::rate(devicepace::timeline(device, 0, headSize, "--audio"), 8000, 10000);
        QVERIFY2(rate >= 7600 && rate <= 8400, qPrintable(QString("%1 bytes/s").arg(rate)));
        QList<qint64> delays;
        for (qint64 marked : live->marks()) {
            const qint64 arrived = loudArrival(device, headSize, marked);
            delays << (arrived < 0 ? -1 : arrived - marked);
        }
        const QList<devicepace::Point> points = devicepace::timeline(device, 0, headSize, "--audio");
        QList<qint64> played;
        for (qint64 marked : live->marks()) {
            const qint64 audio = loudAudio(device, headSize, marked);
            played << (audio < 0 ? -1 : devicepace::playedAt_ms(points, audio) - marked);
        }
        qDebug() << "delays of the loud moments (ms):" << delays << "until played:" << played;
        QVERIFY(delays.size() >= 4);
        // The first ones may fall in the input's start.
        for (qint64 delay : delays.mid(2))
            QVERIFY2(delay >= 0 && delay <= 1000, qPrintable(QString::number(delay)));
        if (slowHandshake) {
            for (int i = 0; i < played.size(); ++i) {
                if (live->marks().at(i) >= connected)
                    QVERIFY2(played.at(i) >= 0 && played.at(i) <= 600, qPrintable(QString::number(played.at(i))));
            }
        }
        QCOMPARE(closedIDLists(), QStringList{"[25]"});
    }

    // Half a bar for a peak of 2048; for silence the outline alone.
    void levelBar()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        serve({session(21, "Beward", device.port(), "a", 1)});
        open(1);
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(level()->isVisible(), 15000);

        QVERIFY(microphone.write(wave(8000, 2048)));
        QTRY_COMPARE_WITH_TIMEOUT(level()->getLevel(), 0.5, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(barColumns(), 72, 10000);
        QVERIFY(microphone.write(wave(4000, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(level()->getLevel(), 0.0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(barColumns(), 0, 10000);
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QCOMPARE(closedIDLists(), QStringList{"[21]"});
    }

    // An unreachable device is told once and the microphone stays on for
    // the others; a device that hangs up later is told too, and the rest
    // go on receiving.
    void failingDevices()
    {
        FakeIntercom live, hangingUp;
        QVERIFY(live.start());
        QVERIFY(hangingUp.start());
        serve({session(31, "Beward", live.port(), "a", 1),
               session(32, "Beward", FakeIntercom::closedPort(), "b", 2),
               session(33, "Beward", hangingUp.port(), "c", 2)});
        open(2);
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(),
                                  QStringList{"Предупреждение.|Удалось подключиться не ко всем устроствам."}, 15000);
        verifyButtons(true);
        QTRY_VERIFY_WITH_TIMEOUT(live.connectionCount() == 1 && hangingUp.connectionCount() == 1, 15000);

        QVERIFY(microphone.write(noise(4000, 1)));
        QTRY_VERIFY_WITH_TIMEOUT(hangingUp.bytes(0).size() > 4000, 20000);
        hangingUp.closeConnection(0);
        int before = live.bytes(0).size();
        QTRY_VERIFY_WITH_TIMEOUT((microphone.write(noise(400, 2)), catcher.texts.size() == 2), 20000);
        QCOMPARE(catcher.titledTexts().last(), QString("Предупреждение.|Связь с одним из домофонов прервана."));
        verifyButtons(true);
        before = live.bytes(0).size();
        QVERIFY(microphone.write(noise(4000, 3)));
        QTRY_VERIFY_WITH_TIMEOUT(live.bytes(0).size() > before + 3000, 20000);
        QCOMPARE(hangingUp.connectionCount(), 1);

        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QCOMPARE(closedIDLists(), QStringList{"[31, 32, 33]"});
        QCOMPARE(catcher.texts.size(), 2);
    }

    // Switching off (or closing the window) while a sender still waits for
    // the portal closes every session, that sender's included, and ends its
    // thread without any message.
    void stopWhileConnecting_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("switched off") << false;
        QTest::newRow("window closed") << true;
    }

    void stopWhileConnecting()
    {
        QFETCH(bool, closeWindow);
        FakeIntercom live, hikvision;
        QVERIFY(live.start());
        QVERIFY(hikvision.start());
        serve({session(41, "Beward", live.port(), "a", 1), session(42, "HikVision", hikvision.port(), "h", 2)});
        open(2);
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        // The click's request has opened both sessions; the HikVision
        // sender's renewal, read by the portal only once the test waits
        // below, is never answered.
        fakeportal::Behaviour silent;
        silent.kind = fakeportal::Behaviour::NoAnswer;
        portal.setBehaviour("/api/openintercomaudiosessions", silent);
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/openintercomaudiosessions") == 2 && live.connectionCount() == 1,
                                 15000);
        if (closeWindow)
            dialog.reset();
        else
            QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QCOMPARE(closedIDLists(), QStringList{"[41, 42]"});
        QTRY_VERIFY_WITH_TIMEOUT(live.isClosed(0), 10000);
        QCOMPARE(hikvision.connectionCount(), 1);
        if (!closeWindow)
            verifyButtons(false);
        QTest::qWait(100); // proves no message follows
        QCOMPARE(catcher.texts, QStringList());
    }

    // Refusals leave the microphone off and no session open.
    void refusals_data()
    {
        QTest::addColumn<int>("checkedRows");
        QTest::addColumn<QString>("text");
        QTest::newRow("no camera checked") << 0 << "Необходимо выбрать хотя бы один домофон.";
        QTest::newRow("portal gives no session") << 1 << "Данные для связи не получены.";
    }

    void refusals()
    {
        QFETCH(int, checkedRows);
        QFETCH(QString, text);
        serve(QJsonArray());
        open(checkedRows);
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(), QStringList{"Ошибка!|" + text}, 10000);
        QCOMPARE(catcher.watchedDisabled, QList<bool>{true});
        verifyButtons(false);
        QVERIFY(!statusLabel()->isVisible() || statusLabel()->text().isEmpty());
        dialog.reset();
        QCOMPARE(portal.count("/api/closeintercomaudiosessions"), 0);
    }

    // The microphone cannot be switched on during file playback, and the
    // playback cannot start while the microphone is on.
    void exclusiveWithPlayback()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        serve({session(51, "Beward", device.port(), "a", 1)});
        const QString file = dir.filePath("door.g711u");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(1000, char(0x7F)));
        }
        open(1);
        child<QLineEdit>("file-path")->setText(file);
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(dialog->isPlaying());
        QVERIFY(!microphoneButton()->isEnabled());
        QTest::mouseClick(stopButton(), Qt::LeftButton);
        QVERIFY(microphoneButton()->isEnabled());

        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        verifyButtons(true);
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QVERIFY(!dialog->isPlaying());
        QTest::mouseClick(microphoneButton(), Qt::LeftButton);
        verifyButtons(false);
    }
};

VANTREL_TEST_XVFB_MAIN(TestMicrophoneDialog)
#include "tst_microphonedialog.moc"
