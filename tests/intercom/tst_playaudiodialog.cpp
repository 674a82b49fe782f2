// The intercom dialog on a private X server, with the fake portal and fake
// intercoms: which cameras it lists, every refusal it tells, playback to
// two devices and its stop, a failing device, devices whose handshake is
// slow or never completes, a renewal that times out, and closing the window
// while it plays.

#include "apiclient.h"
#include "fakeintercom.h"
#include "fakeportal.h"
#include "intercomprotocol.h"
#include "messageboxes.h"
#include "playaudiodialog.h"
#include "portallogin.h"
#include "testenv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using fakeintercom::FakeIntercom;
using fakeportal::FakePortal;
using fakeportal::Reply;
using fakeportal::Request;

namespace {

// The key is left out only for an undefined value. QJsonValue() is null rather than undefined, so
// records built with it carry IsIntercom as a JSON null.
QJsonObject camera(int id, const QString& name, const QJsonArray& devices, const QJsonValue& isIntercom)
{
    QJsonObject record{{"CameraID", id}, {"Name", name}, {"Devices", devices}};
    if (!isIntercom.isUndefined())
        record.insert("IsIntercom", isIntercom);
    return record;
}

// One entry of the portal's Sessions reply, on the loopback address so that it reaches a
// FakeIntercom's port. The password follows from the login: "b" gives "pw-b", the pair that
// playsToTwoDevices() looks for in the Beward request line.
QJsonObject session(int id, const QString& type, quint16 port, const QString& login, int cameraID)
{
    return QJsonObject{{"ID", id},       {"IntercomType", type},        {"IP", "127.0.0.1"},
                       {"Port", port},   {"Login", login},              {"Password", "pw-" + login},
                       {"CameraIDList", QJsonArray{cameraID}}};
}

// The two records qualify in different ways: the first by its device of type 39, the second by
// IsIntercom 1 with no device at all. Their ids make the first open request carry "[1, 2]", the
// text by which several routes tell it from a renewal.
const QJsonArray twoIntercoms{camera(1, "Подъезд 1", QJsonArray{QJsonObject{{"TypeID", 39}}}, QJsonValue()),
                              camera(2, "Подъезд 2", QJsonArray(), 1)};

QStringList rowNames(QListWidget* list)
{
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        names << list->item(row)->text();
    return names;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around every test function and every
// data row. The logged-in portal, the audio file and the dialog pointer are shared, so whatever a
// test changes in them has to be undone in that pair. A typical test installs a route, opens the
// dialog, clicks play, polls the fake devices and then reads the portal's recorded requests.
class TestPlayAudioDialog : public QObject
{
    Q_OBJECT

    FakePortal portal;
    QTemporaryDir dir;
    QString audioFile;
    // Held by the class instead of the test so that cleanup() destroys the dialog even when a
    // failed check returns early from the test function.
    std::unique_ptr<PlayAudioDialog> dialog;

    // Looks a widget up by its object name, so those names are part of what the dialog must keep.
    // findChild() gives null for an unknown name or another type, and the callers use the result
    // without testing it.
    template <typename T>
    T* child(const QString& name)
    {
        return dialog->findChild<T*>(name);
    }
    QListWidget* list() { return child<QListWidget>("camera-list"); }
    QPushButton* playButton() { return child<QPushButton>("play-button"); }
    QPushButton* stopButton() { return child<QPushButton>("stop-button"); }

    // A failing QVERIFY returns from this helper only; the calling test is marked as failed but
    // runs on.
    void openWith(const QJsonArray& cameras)
    {
        dialog = std::make_unique<PlayAudioDialog>();
        dialog->setCameras(cameras);
        dialog->show();
        // Clicks are sent to the widgets afterwards, so the window has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    void checkRows(Qt::CheckState state)
    {
        for (int row = 0; row < list()->count(); ++row)
            list()->item(row)->setCheckState(state);
    }

    // Both intercoms checked and the audio file chosen.
    void prepareBoth()
    {
        openWith(twoIntercoms);
        checkRows(Qt::Checked);
        child<QLineEdit>("file-path")->setText(audioFile);
    }

    // The playback failed: told once, every sender stopped, one close
    // request naming `idList`.
    void verifyFailedAndClosed(const MessageBoxCatcher& catcher, const QString& idList, int timeout_ms)
    {
        // The title ends in a full stop here, while the refusals checked in refusals() are titled
        // "Ошибка!". Comparing the whole list also fails the test if a second message appears.
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(),
                                  QStringList{"Ошибка.|Не удалось подключиться ко всем устройствам."}, timeout_ms);
        // Nothing is polled from here on: by the time the message has been seen, the buttons must
        // be back and the close request must have reached the portal.
        verifyIdle();
        const QList<Request> closes = portal.requests("/api/closeintercomaudiosessions");
        // One request names all the sessions together. The size check also guards the index in the
        // next line.
        QCOMPARE(closes.size(), 1);
        QCOMPARE(closes[0].field("IDList"), idList);
    }

    // Tests call this straight after clicking stop, without polling, so the dialog has to be idle
    // again by the time the click has been handled.
    void verifyIdle()
    {
        QVERIFY(playButton()->isEnabled());
        QVERIFY(!stopButton()->isEnabled());
        QVERIFY(!dialog->isPlaying());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        audioFile = dir.filePath("door.g711u");
        QFile file(audioFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is short on purpose of the stream checks: at 8000 bytes a second 1000 bytes
        // last an eighth of a second, so a device that has received more than 3000 bytes proves
        // that the file is repeated.
        file.write(QByteArray(1000, char(0x7F)));
        file.close();
        // One log-in serves the whole class; init() resets routes and behaviours but leaves the
        // log-in alone.
        QVERIFY(portallogin::startAndLogIn(portal));
    }

    // Several routes capture local variables of their test by reference, so they must be gone
    // before the next test asks the portal anything. Behaviours outlive a test as well:
    // renewalTimesOut() leaves the open request unanswered, which would block the playback of the
    // test after it.
    void init()
    {
        portal.clearRequests();
        portal.clearBehaviours();
        portal.resetRoutes();
    }

    void cleanup()
    {
        // The dialog goes first, so a playback that a failed test left running ends before the
        // limits below change.
        dialog.reset();
        // deviceNeverAccepts() shortens this limit and renewalTimesOut() the next one. Both are
        // set through global functions, so without the reset they would carry over into later
        // tests.
        intercom::setConnectTimeout(intercom::defaultConnectTimeout_ms);
        APIClient::setRequestTimeout(30000);
    }

    // Listed: a camera with a device of type 39, or else with IsIntercom 1;
    // once each, in the given order, unchecked.
    void listing_data()
    {
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<QStringList>("rows");
        const QJsonArray door{QJsonObject{{"TypeID", 39}}};
        const QJsonArray other{QJsonObject{{"TypeID", 38}}};
        QTest::newRow("intercom device") << QJsonArray{camera(1, "A", door, QJsonValue())} << QStringList{"A"};
        QTest::newRow("IsIntercom without device") << QJsonArray{camera(1, "A", other, 1)} << QStringList{"A"};
        QTest::newRow("both, listed once") << QJsonArray{camera(1, "A", door, 1)} << QStringList{"A"};
        QTest::newRow("neither") << QJsonArray{camera(1, "A", other, 0), camera(2, "B", QJsonArray(), QJsonValue())}
                                 << QStringList();
        // The string "1" does not count as the number 1, so this camera stays off the list.
        QTest::newRow("IsIntercom as text") << QJsonArray{camera(1, "A", other, "1")} << QStringList();
        // Traces several rules at once: C has IsIntercom 0 but its type 39 device is enough, X has
        // neither mark, and the last camera qualifies by its second device, so looking at the
        // first one alone would miss it. The names are not sorted, and the markup in the last one
        // must come back as plain characters.
        QTest::newRow("order kept among others")
            << QJsonArray{camera(1, "C", door, 0), camera(2, "X", other, 0), camera(3, "A", other, 1),
                          camera(4, "<b>B</b>", QJsonArray{QJsonObject{{"TypeID", 38}}, QJsonObject{{"TypeID", 39}}},
                                 QJsonValue())}
            << QStringList{"C", "A", "<b>B</b>"};
    }

    void listing()
    {
        QFETCH(QJsonArray, cameras);
        QFETCH(QStringList, rows);
        openWith(cameras);
        QCOMPARE(rowNames(list()), rows);
        for (int row = 0; row < list()->count(); ++row) {
            QVERIFY(list()->item(row)->flags() & Qt::ItemIsUserCheckable);
            QCOMPARE(list()->item(row)->checkState(), Qt::Unchecked);
        }
        QCOMPARE(dialog->windowTitle(), QString("Воспроизвести звук"));
        QCOMPARE(child<QComboBox>("codec-box")->currentText(), QString("G.711U"));
        // A freshly opened dialog must already be in the state that a stop returns it to.
        verifyIdle();
    }

    void selectAll()
    {
        openWith(twoIntercoms);
        auto* box = child<QCheckBox>("select-all");
        // setChecked() signals only a change, so this relies on the box starting unchecked, as the
        // rows do.
        box->setChecked(true);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(list()->item(row)->checkState(), Qt::Checked);
        box->setChecked(false);
        for (int row = 0; row < 2; ++row)
            QCOMPARE(list()->item(row)->checkState(), Qt::Unchecked);
    }

    // Every refusal is told over the disabled window; nothing plays and no
    // session stays open.
    void refusals_data()
    {
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("portal");   // 0 normal, 1 no sessions, 2 HTTP error
        QTest::addColumn<QString>("text");
        // In the file column "audio" is a marker that refusals() replaces with the real path;
        // other values, the empty one included, go into the field as they are.
        QTest::newRow("no camera checked") << false << "audio" << 0 << "Необходимо выбрать хотя бы один домофон.";
        QTest::newRow("no file") << true << "" << 0 << "Необходимо выбрать аудио файл.";
        QTest::newRow("file cannot be opened") << true << "/nonexistent/door.g711u" << 0 << "Невозможно открыть файл.";
        // An empty session list and a failed request end in the same text; the two rows differ
        // only in how the portal is set up.
        QTest::newRow("portal gives no session") << true << "audio" << 1 << "Данные для связи не получены.";
        QTest::newRow("portal request fails") << true << "audio" << 2 << "Данные для связи не получены.";
    }

    void refusals()
    {
        QFETCH(bool, checked);
        QFETCH(QString, file);
        // This local hides the member of the same name, which is why the fake portal is reached
        // through this-> in the rest of the function.
        QFETCH(int, portal);
        QFETCH(QString, text);
        if (portal == 1) {
            this->portal.setRoute("/api/openintercomaudiosessions",
                                  [](const Request&) { return Reply::json(QJsonObject{{"Sessions", QJsonArray()}}); });
        } else if (portal == 2) {
            fakeportal::Behaviour failing;
            failing.kind = fakeportal::Behaviour::HttpError;
            this->portal.setBehaviour("/api/openintercomaudiosessions", failing);
        }
        openWith(twoIntercoms);
        if (checked)
            list()->item(1)->setCheckState(Qt::Checked);
        child<QLineEdit>("file-path")->setText(file == "audio" ? audioFile : file);
        // Set up before the click, so that a box raised while the click is still being handled is
        // caught too.
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(), QStringList{"Ошибка!|" + text}, 10000);
        // A single entry, matching the single message: the dialog was disabled while the box was
        // up. The next line checks that it was enabled again afterwards.
        QCOMPARE(catcher.watchedDisabled, QList<bool>{true});
        QVERIFY(dialog->isEnabled());
        verifyIdle();
        QCOMPARE(this->portal.count("/api/closeintercomaudiosessions"), 0);
        // Destroying the dialog is another point at which sessions get closed, as
        // closingWhilePlaying() shows, so the count is taken again to prove that a refused attempt
        // leaves nothing behind to close.
        dialog.reset();
        QCOMPARE(this->portal.count("/api/closeintercomaudiosessions"), 0);
    }

    // The sessions are asked for the cameras of the checked rows, also where
    // other cameras stand between the intercoms of the list.
    void checkedRowsNameTheirCameras()
    {
        // An empty reply ends the attempt with a refusal, so no device is needed; the test is
        // about the ids in the request.
        portal.setRoute("/api/openintercomaudiosessions",
                        [](const Request&) { return Reply::json(QJsonObject{{"Sessions", QJsonArray()}}); });
        const QJsonArray door{QJsonObject{{"TypeID", 39}}};
        // Camera 6 is not listed, so rows and array positions drift apart: row 1 is camera 7, but
        // position 1 of the array is camera 6. Taking the row number as a position would ask for
        // "[6, 7]" instead of "[7, 8]".
        openWith(QJsonArray{camera(5, "A", door, QJsonValue()), camera(6, "X", QJsonArray(), 0),
                            camera(7, "B", QJsonArray(), 1), camera(8, "C", door, QJsonValue())});
        QCOMPARE(rowNames(list()), (QStringList{"A", "B", "C"}));
        list()->item(1)->setCheckState(Qt::Checked);
        list()->item(2)->setCheckState(Qt::PartiallyChecked);
        child<QLineEdit>("file-path")->setText(audioFile);
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.titledTexts(), QStringList{"Ошибка!|Данные для связи не получены."}, 10000);
        // value(0) yields a default request when none was recorded, so the comparison fails
        // cleanly where an index would be out of range.
        QCOMPARE(portal.requests("/api/openintercomaudiosessions").value(0).field("CameraIDList"), QString("[7, 8]"));
        verifyIdle();
    }

    // Two devices, one Beward and one HikVision whose session the sender
    // renews twice: both play (a partly checked row counts), the status
    // dots move, and the stop closes both sessions with the ids the senders
    // hold at that moment.
    void playsToTwoDevices()
    {
        FakeIntercom beward, hikvision;
        QVERIFY(beward.start());
        QVERIFY(hikvision.start());
        const quint16 bewardPort = beward.port(), hikPort = hikvision.port();
        int renewals = 0;
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request& r) {
            // The first request names both cameras, while a renewal names only those of its own
            // session, here camera 2. That difference tells the two apart.
            if (r.field("CameraIDList") == "[1, 2]") {
                return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(41, "Beward", bewardPort, "b", 1),
                                                                       session(42, "HikVision", hikPort, "h", 2)}}});
            }
            ++renewals;
            // Every renewal gets a fresh id: 42 + 1 * 10 = 52, then 42 + 2 * 10 = 62.
            return Reply::json(
                QJsonObject{{"Sessions", QJsonArray{session(42 + renewals * 10, "HikVision", hikPort, "h", 2)}}});
        });
        openWith(twoIntercoms);
        list()->item(0)->setCheckState(Qt::Checked);
        list()->item(1)->setCheckState(Qt::PartiallyChecked);
        child<QLineEdit>("file-path")->setText(audioFile);
        child<QComboBox>("codec-box")->setCurrentText("G.711A");
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        // Checked without waiting: the dialog must count as playing once the click is handled,
        // before any device has been reached.
        QVERIFY(!playButton()->isEnabled());
        QVERIFY(stopButton()->isEnabled());
        QVERIFY(dialog->isPlaying());

        QTRY_VERIFY_WITH_TIMEOUT(beward.connectionCount() == 1 && beward.bytes(0).size() > 3000, 15000);
        // A HikVision sender makes three connections in turn, for close, open and audio, and
        // renews its session after each of the first two. The audio is therefore on connection 2,
        // while a Beward device gets it on connection 0.
        QTRY_VERIFY_WITH_TIMEOUT(hikvision.connectionCount() == 3 && hikvision.bytes(2).size() > 1200, 15000);
        QVERIFY(beward.bytes(0).startsWith("POST /cgi-bin/transmitaudio_cgi?user=b&pwd=pw-b HTTP/1.1\r\n"
                                           "Content-Type: G.711A;boundary=audio"));
        QVERIFY(hikvision.bytes(2).startsWith("PUT /ISAPI/System/TwoWayAudio/channels/1/audioData"));
        auto* status = child<QLabel>("status-label");
        QTRY_VERIFY_WITH_TIMEOUT(!status->text().isEmpty(), 10000);
        // The text may hold nothing but dots, and nine at most.
        QVERIFY(status->text().count('.') == status->text().size() && status->text().size() <= 9);

        QTest::mouseClick(stopButton(), Qt::LeftButton);
        verifyIdle();
        const QList<Request> closes = portal.requests("/api/closeintercomaudiosessions");
        QCOMPARE(closes.size(), 1);
        // The HikVision sender's first session and the one its first renewal
        // brought are closed too, not only the one it holds.
        QCOMPARE(closes[0].field("IDList"), QString("[41, 42, 52, 62]"));
        // Polled, because a device notices the end of its connection some time after the dialog is
        // idle.
        QTRY_VERIFY_WITH_TIMEOUT(beward.isClosed(0) && hikvision.isClosed(2), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString(), 10000);
        QCOMPARE(catcher.texts, QStringList());
        QCOMPARE(portal.requests("/api/openintercomaudiosessions")[0].field("CameraIDList"), QString("[1, 2]"));
    }

    // One unreachable device: the failure is told, and both senders stop
    // and both sessions close.
    void unreachableDeviceStopsAll()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        // The second session points to a port where nobody listens, so its connection is refused
        // at once instead of running into the time limit.
        const quint16 live = device.port(), closed = FakeIntercom::closedPort();
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request&) {
            return Reply::json(QJsonObject{
                {"Sessions", QJsonArray{session(71, "Beward", live, "a", 1), session(72, "Beward", closed, "b", 2)}}});
        });
        prepareBoth();
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        // Session 72 is closed too: the portal opened it, even though its device was never
        // reached.
        verifyFailedAndClosed(catcher, "[71, 72]", 15000);
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == 1 && device.isClosed(0), 10000);
    }

    // Devices of both families whose every handshake takes about a second
    // receive the file; nothing is told.
    void slowHandshakes()
    {
        FakeIntercom beward, hikvision;
        QVERIFY(beward.startSlowHandshake(300));
        QVERIFY(hikvision.startSlowHandshake(300));
        const quint16 bewardPort = beward.port(), hikPort = hikvision.port();
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request& r) {
            if (r.field("CameraIDList") == "[1, 2]") {
                return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(91, "Beward", bewardPort, "b", 1),
                                                                       session(92, "HikVision", hikPort, "h", 2)}}});
            }
            // Both renewals bring session 93, so the stop below must name it once: "[91, 92, 93]".
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(93, "HikVision", hikPort, "h", 2)}}});
        });
        prepareBoth();
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(beward.connectionCount() == 1 && beward.bytes(0).size() > 3000, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(hikvision.connectionCount() == 3 && hikvision.bytes(2).size() > 3000, 20000);
        // Makes sure the fixture really held the handshake back; without this the test could pass
        // against a fast device.
        QVERIFY(beward.acceptTimes().value(0) >= 800);
        QVERIFY(dialog->isPlaying());
        QTest::mouseClick(stopButton(), Qt::LeftButton);
        verifyIdle();
        QCOMPARE(portal.requests("/api/closeintercomaudiosessions").value(0).field("IDList"), QString("[91, 92, 93]"));
        QCOMPARE(catcher.texts, QStringList());
    }

    // A device that never completes its handshake is waited for the whole
    // connection limit (shortened here; the code path is the same), the
    // window staying usable and the other device playing; then the failure
    // is told and both sessions close. A stop meanwhile ends the wait at
    // once, without a message.
    void deviceNeverAccepts_data()
    {
        QTest::addColumn<bool>("stopWhileWaiting");
        QTest::newRow("limit passes") << false;
        QTest::newRow("stopped while waiting") << true;
    }

    void deviceNeverAccepts()
    {
        QFETCH(bool, stopWhileWaiting);
        // Long enough for the checks made while the silent device is still being waited for: the
        // live one needs well under a second for its first 1000 bytes, then comes one second of
        // waiting and another 1000 bytes. Going much lower would let the failure arrive in the
        // middle of them.
        intercom::setConnectTimeout(6000);
        FakeIntercom live, silent;
        QVERIFY(live.start());
        // With -1 the handshake is never completed, so the connection attempt neither succeeds nor
        // is refused.
        QVERIFY(silent.startSlowHandshake(-1));
        const quint16 livePort = live.port(), silentPort = silent.port();
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request&) {
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(61, "Beward", livePort, "a", 1),
                                                                   session(62, "Beward", silentPort, "b", 2)}}});
        });
        prepareBoth();
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(live.bytes(0).size() > 1000, 15000);
        // Still waiting: nothing told, the window answers, the other plays.
        QTest::qWait(1000); // proves no message comes meanwhile
        QCOMPARE(catcher.texts, QStringList());
        QVERIFY(dialog->isPlaying() && stopButton()->isEnabled());
        const int before = live.bytes(0).size();
        // Counted from a fresh mark, so bytes received earlier cannot pass for playback that still
        // goes on.
        QTRY_VERIFY_WITH_TIMEOUT(live.bytes(0).size() > before + 1000, 10000);
        if (stopWhileWaiting) {
            QTest::mouseClick(stopButton(), Qt::LeftButton);
            // Comes directly after the click, so a stop that sat out the rest of the six seconds
            // inside the click would still pass here; what it pins down is the state the click
            // leaves.
            verifyIdle();
            QTest::qWait(100); // proves no message follows the stop
            QCOMPARE(catcher.texts, QStringList());
            QCOMPARE(portal.requests("/api/closeintercomaudiosessions").value(0).field("IDList"), QString("[61, 62]"));
        } else {
            verifyFailedAndClosed(catcher, "[61, 62]", 20000);
        }
        // Only completed handshakes count as connections, so the silent device must end with none
        // in both rows.
        QCOMPARE(silent.connectionCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(live.isClosed(0), 10000);
    }

    // Two senders whose renewals bring the same session: it is closed once.
    void sharedRenewalClosedOnce()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 port = device.port();
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request& r) {
            if (r.field("CameraIDList") == "[1, 2]") {
                return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(41, "HikVision", port, "a", 1),
                                                                       session(42, "HikVision", port, "b", 2)}}});
            }
            // All renewals, of either sender, are answered with session 50, and both senders use
            // the same device.
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(50, "HikVision", port, "c", 1)}}});
        });
        prepareBoth();
        QTest::mouseClick(playButton(), Qt::LeftButton);
        // Close, open and audio of each sender, in whatever order.
        const auto streaming = [&device] {
            // Counts the connections that carry audio. The close and open ones hold just a short
            // request head, far below 1000 bytes, and each comparison adds 1 or 0 to the sum.
            int audio = 0;
            for (int i = 0; i < device.connectionCount(); ++i)
                audio += device.bytes(i).size() > 1000;
            return audio;
        };
        // Two senders with three connections each make six, two of them for audio.
        QTRY_VERIFY_WITH_TIMEOUT(device.connectionCount() == 6 && streaming() == 2, 20000);
        QTest::mouseClick(stopButton(), Qt::LeftButton);
        verifyIdle();
        // Ids are gathered sender by sender and repeats dropped: the first sender gives 41 and 50,
        // the second 42 and 50 again, hence 50 before 42. The list is not sorted.
        QCOMPARE(portal.requests("/api/closeintercomaudiosessions").value(0).field("IDList"), QString("[41, 50, 42]"));
    }

    // A HikVision renewal that times out leaves its sender without a device:
    // the failure is told and the close request names the sessions opened,
    // never a 0.
    void renewalTimesOut()
    {
        FakeIntercom beward, hikvision;
        QVERIFY(beward.start());
        QVERIFY(hikvision.start());
        const quint16 bewardPort = beward.port(), hikPort = hikvision.port();
        const QString path = "/api/openintercomaudiosessions";
        // Cuts the wait for the unanswered renewal to a second and a half, well within the 20
        // seconds allowed for the failure below.
        APIClient::setRequestTimeout(1500);
        portal.setRoute(path, [&](const Request& r) {
            if (r.field("CameraIDList") == "[1, 2]") {
                return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(41, "Beward", bewardPort, "b", 1),
                                                                       session(42, "HikVision", hikPort, "h", 2)}}});
            }
            // The first renewal is answered; every later one is not.
            fakeportal::Behaviour quiet;
            // Set from inside the route, this takes effect from the next request on; the current
            // one still gets its answer with session 52, which is why 52 is among the sessions to
            // close.
            quiet.kind = fakeportal::Behaviour::NoAnswer;
            portal.setBehaviour(path, quiet);
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(52, "HikVision", hikPort, "h", 2)}}});
        });
        prepareBoth();
        MessageBoxCatcher catcher(dialog.get());
        QTest::mouseClick(playButton(), Qt::LeftButton);
        verifyFailedAndClosed(catcher, "[41, 42, 52]", 20000);
        // Only the close and open connections were made. The second renewal, due between open and
        // audio, failed, so the third connection never came.
        QCOMPARE(hikvision.connectionCount(), 2);
    }

    // Closing the window while it plays stops every sender and closes the
    // sessions before the window goes; with nothing played, nothing closes.
    void closingWhilePlaying()
    {
        FakeIntercom device;
        QVERIFY(device.start());
        const quint16 port = device.port();
        portal.setRoute("/api/openintercomaudiosessions", [&](const Request&) {
            return Reply::json(QJsonObject{{"Sessions", QJsonArray{session(81, "Beward", port, "a", 1)}}});
        });
        openWith(twoIntercoms);
        list()->item(0)->setCheckState(Qt::Checked);
        child<QLineEdit>("file-path")->setText(audioFile);
        QTest::mouseClick(playButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(device.bytes(0).size() > 1000, 15000);
        // Destroys the dialog without pressing stop. The requests are read right after it without
        // polling, so the close request has to be complete before the destructor returns.
        dialog.reset();
        const QList<Request> closes = portal.requests("/api/closeintercomaudiosessions");
        QCOMPARE(closes.size(), 1);
        QCOMPARE(closes[0].field("IDList"), QString("[81]"));
        QTRY_VERIFY_WITH_TIMEOUT(device.isClosed(0), 10000);

        // Empties the record so that the count of 0 below covers only the dialog that is opened
        // and destroyed without playing.
        portal.clearRequests();
        openWith(twoIntercoms);
        dialog.reset();
        QCOMPARE(portal.count("/api/closeintercomaudiosessions"), 0);
    }

    // The modal run: openDialog lists the cameras and returns when the
    // window closes.
    void openDialogRunsModally()
    {
        PlayAudioDialog modal;
        QStringList shown;
        // Queued beforehand because openDialog() does not return until the window closes; the
        // lambda then runs in the event loop of the modal dialog.
        QTimer::singleShot(0, &modal, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(modal.isVisible(), 10000);
            shown = rowNames(modal.findChild<QListWidget*>("camera-list"));
            modal.reject();
        });
        modal.openDialog(twoIntercoms);
        // If the lambda had not read the list, shown would still be empty and this would fail.
        QCOMPARE(shown, (QStringList{"Подъезд 1", "Подъезд 2"}));
    }
};

// Supplies the main function for the class. The moc file is included after it because a Q_OBJECT
// class defined in a .cpp file needs its generated code in the same unit, below the class
// definition.
VANTREL_TEST_XVFB_MAIN(TestPlayAudioDialog)
#include "tst_playaudiodialog.moc"
