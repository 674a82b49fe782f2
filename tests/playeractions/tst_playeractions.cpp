// The player's operator actions against the fake portal: device calls,
// ticker text, renaming, the context menu, the PTZ answer, event overlays,
// the event-player timer and the analytics dialog.

#include "testenv.h"

#include "actionstestsupport.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include "buttons.h"
#include "ffmpegplayer.h"
#include "helper.h"
#include "mainwindow.h"
#include "playerdialogs.h"
#include "playeroverlays.h"

namespace {

// Malformed JSON gives an empty array instead of an error, because fromJson then returns a null
// document. A slip in a literal therefore shows up as missing cameras or devices further on, not
// at this call.
QJsonArray arr(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}
QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Each special character breaks a different encoding mistake. A raw "+" is read back as a space,
// "&" and "=" would split the form field, and "%41" turns into "A" if it is decoded once too
// often. "ü" takes two bytes in UTF-8.
const QString probe = QString::fromUtf8("a+b c&d=e%41f#ü");

// Finds the zone overlay by a fragment of its style sheet. The match is textual, so the spacing
// and the "0.0" must stay as the player writes them. Returns nullptr while no direct child label
// carries that style, which callers treat like a hidden zone.
QLabel* zoneLabelOf(QWidget* player)
{
    for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (l->styleSheet().contains("rgba(0, 0, 0, 0.0)"))
            return l;
    return nullptr;
}

// Accepts opaque pure red and nothing near it: a pixel blended at an antialiased edge fails.
// Points to be tested have to lie well inside the drawn line.
bool isRed(QRgb p)
{
    return qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 0;
}

} // namespace

// One portal and one window serve the whole run, while players are made per test. Menus and
// dialogs are driven by callbacks that must be registered before the call that opens them, since
// the tests read what the callback collected as soon as that call returns.
class TestPlayerActions : public QObject
{
    Q_OBJECT

    LoggedInPortal server;
    // Members are destroyed in reverse order: the player goes before the window it was constructed
    // with, and the window before the portal.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<FFmpegPlayer> player;

    // A player showing camera 7 (not opened: no stream is needed here).
    void makePlayer(QJsonArray devices = QJsonArray(), QJsonObject analytics = QJsonObject(), bool ptz = false,
                    bool fullscreen = false, bool multi = true)
    {
        // The new player is built before reset() deletes the previous one. Widget pointers taken
        // from an earlier player are dangling after a second makePlayer() in the same test and
        // have to be looked up again.
        player.reset(new FFmpegPlayer(window.get()));
        // The overlay tests compute with this size: the zone points, the 269 pixel text limit and
        // the right edge at 399 all follow from 400 by 300.
        player->resize(400, 300);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        CameraStream stream;
        stream.cameraId = 7;
        stream.title = "Камера 7";
        stream.isMultiScreen = multi;
        stream.isPTZ = ptz;
        stream.devices = devices;
        stream.isFullscreen = fullscreen;
        stream.analytics = analytics;
        // The renaming right of the camera's record in the window's list.
        stream.isEditable = CameraStream::fromList(window->getCameras(), 7).isEditable;
        player->init(stream);
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps signal arguments as QVariants, which needs their types registered, so
        // this comes before any spy is created.
        qRegisterMetaType<FFmpegPlayer*>();
        // When initTestCase() fails, QtTest skips the test functions, so none of them runs without
        // a portal.
        QVERIFY(server.start());
        window.reset(new MainWindow);
    }

    // Runs before every data row as well as every plain test. The "tickers" and "analyticsModules"
    // entries of the portal state are not reset here, so a test that depends on one inserts its
    // own value first.
    void init()
    {
        // The portal lists the same cameras as the window, so that the
        // window's reload after a rename finds them again.
        const QJsonArray cameras = arr(R"([{"CameraID":7,"Name":"Камера 7","IsEditable":1},
                                           {"CameraID":8,"Name":"Ворота","AccountObjectName":"Двор"},
                                           {"CameraID":9,"Name":"R&D"}])");
        server.portal.state().insert("cameras", cameras);
        window->setCameras(cameras);
        // Cleared after setCameras(), so that the request counts in a test start from zero
        // whatever the setup has caused.
        server.portal.clearRequests();
        server.portal.clearBehaviours();
        server.portal.resetRoutes();
    }

    // QtTest calls this even after a failed check, so a test that stops early still gives up its
    // player before the next one starts.
    void cleanup()
    {
        player.reset();
        PlayerOverlays::setSaveFileNameFunction({});
    }

    // --- device calls ------------------------------------------------------
    void deviceCalls_data()
    {
        // An empty calledId means that no request may reach the portal. The single-device row
        // gives its ID as a JSON string and the others as numbers; both forms must arrive as plain
        // digits.
        QTest::addColumn<QString>("devices");
        QTest::addColumn<int>("menuKeyDowns"); // -1: no menu; 0: menu closed with Escape
        QTest::addColumn<QString>("calledId");
        QTest::newRow("none") << "[]" << -1 << "";
        QTest::newRow("one, at once") << R"([{"ID":"12","Name":"Калитка"}])" << -1 << "12";
        QTest::newRow("two, second chosen") << R"([{"ID":12,"Name":"Калитка"},{"ID":13,"Name":"Ворота"}])" << 2
                                            << "13";
        QTest::newRow("two, menu closed") << R"([{"ID":12,"Name":"Калитка"},{"ID":13,"Name":"Ворота"}])" << 0
                                          << "";
    }
    void deviceCalls()
    {
        QFETCH(QString, devices);
        QFETCH(int, menuKeyDowns);
        QFETCH(QString, calledId);
        makePlayer(QJsonDocument::fromJson(devices.toUtf8()).array());
        QStringList menuTexts;
        // The callback is registered just for the rows that expect a menu; with no device or a
        // single one, the click must finish without asking.
        if (menuKeyDowns >= 0) {
            whenPopup([&](QWidget* popup) {
                auto* menu = qobject_cast<QMenu*>(popup);
                for (QAction* a : menu->actions())
                    menuTexts << a->text();
                // The first Down highlights the first entry, so two presses reach the second one,
                // "Ворота", and Return calls device 13. With zero presses Escape closes the menu
                // and nothing is called.
                for (int i = 0; i < menuKeyDowns; ++i)
                    QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, menuKeyDowns ? Qt::Key_Return : Qt::Key_Escape);
            });
        }
        player->devicesButtonClicked();
        if (menuKeyDowns >= 0)
            QCOMPARE(menuTexts, (QStringList{"Калитка", "Ворота"}));
        const auto requests = server.portal.requests("/api/callControlledDevice");
        if (calledId.isEmpty()) {
            QCOMPARE(requests.size(), 0);
            return;
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(payload(requests[0]), (Fields{{"ControlledDeviceID", calledId}, {"CameraID", "7"}}));
    }

    // The return value has to tell success from two kinds of failure: a well-formed answer that
    // says false, and an HTTP error. The route and the behaviour set here are undone by the next
    // init().
    void deviceCallResult()
    {
        makePlayer();
        QVERIFY(player->callControlledDevice(5));
        server.portal.setRoute("/api/callControlledDevice", [](const fakeportal::Request&) {
            return fakeportal::Reply::json(QJsonObject{{"Result", false}});
        });
        QVERIFY(!player->callControlledDevice(5));
        fakeportal::Behaviour down;
        down.kind = fakeportal::Behaviour::HttpError;
        server.portal.setBehaviour("/api/callControlledDevice", down);
        QVERIFY(!player->callControlledDevice(5));
    }

    // --- ticker text ---------------------------------------------------------------
    void ticker_data()
    {
        QTest::addColumn<QString>("stored");      // the portal's ticker record
        QTest::addColumn<bool>("fetchFails");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("typed");
        // The expected flag follows the typed text, not the stored one: a ticker stored as off is
        // sent as "1" once text is typed, and one stored as on is sent as "0" when the field is
        // emptied.
        QTest::addColumn<QString>("enabled");
        QTest::newRow("on, replaced") << R"({"Enabled":1,"Text":"Скидки"})" << false << "Скидки" << probe << "1";
        QTest::newRow("off, shown empty") << R"({"Enabled":0,"Text":"Старое"})" << false << "" << "Новое" << "1";
        QTest::newRow("fetch fails") << R"({"Enabled":1,"Text":"x"})" << true << "" << "y" << "1";
        QTest::newRow("emptied: off") << R"({"Enabled":1,"Text":"Скидки"})" << false << "Скидки" << "" << "0";
    }
    void ticker()
    {
        QFETCH(QString, stored);
        QFETCH(bool, fetchFails);
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(QString, enabled);
        server.portal.state().insert("tickers",
                                     QJsonObject{{"7", QJsonDocument::fromJson(stored.toUtf8()).object()}});
        // Just the reading call is made to fail. The dialog must still open, with an empty field,
        // and saving must still go through.
        if (fetchFails) {
            fakeportal::Behaviour down;
            down.kind = fakeportal::Behaviour::HttpError;
            server.portal.setBehaviour("/api/GetIntercomTickerText", down);
        }
        makePlayer(arr(R"([{"ID":1,"Name":"Домофон"}])"));
        QPushButton* tickerButton = buttonWithTip(player.get(), "Текст бегущей строки");
        QVERIFY(tickerButton && tickerButton->isVisibleTo(player.get()));

        QString seen;
        // A QPointer turns null when its widget is deleted, which is how the test notices the end
        // of the dialog without touching freed memory.
        QPointer<QWidget> dialog;
        whenModal([&](QWidget* w) {
            dialog = w;
            auto* edit = w->findChild<QLineEdit*>("ticker-lineEdit");
            seen = edit->text();
            edit->setText(typed);
            // The loop goes on over the remaining buttons after the click. That works because the
            // dialog is deleted later, from the event loop, and not inside click().
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "Сохранить")
                    b->click();
        });
        tickerButton->click();
        QCOMPARE(seen, shown);
        const auto sets = server.portal.requests("/api/SetIntercomTickerText");
        QCOMPARE(sets.size(), 1);
        QCOMPARE(payload(sets[0]),
                 (Fields{{"CameraID", "7"}, {"Enabled", enabled}, {"Timeout", "100"}, {"Text", typed}}));
        // Checks the raw bytes, since a decoded payload could hide a wrong encoding. The space
        // must become %20 and not "+", and "%41" must become "%2541". The ampersands at both ends
        // make sure the field is neither cut short nor extended.
        if (typed == probe)
            QVERIFY(sets[0].body.contains("&Text=a%2Bb%20c%26d%3De%2541f%23%C3%BC&"));
        // Deleted once its own click has been handled.
        QTRY_VERIFY(dialog.isNull());
    }

    void tickerCancelled()
    {
        makePlayer(arr(R"([{"ID":1,"Name":"Домофон"}])"));
        QPointer<QWidget> first;
        whenModal([&](QWidget* w) {
            first = w;
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "Отмена")
                    b->click();
        });
        player->tickerButtonClicked();
        QCOMPARE(server.portal.count("/api/SetIntercomTickerText"), 0);
        // Cancelling hides the dialog but leaves it alive, so the pointer must still be set here.
        // It is the next click that gets rid of the old one.
        QVERIFY(first && !first->isVisible());
        // The next click replaces it.
        whenModal([&](QWidget* w) { w->close(); });
        player->tickerButtonClicked();
        QTRY_VERIFY(first.isNull());
    }

    // --- rename --------------------------------------------------------------------
    void rename_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void rename()
    {
        QFETCH(bool, accepted);
        if (!accepted) {
            server.portal.setRoute("/api/EditCamera", [](const fakeportal::Request&) {
                return fakeportal::Reply::json(QJsonObject{{"Result", 0}});
            });
        }
        // The delay applies to both rows, on top of the refusing route where there is one. It
        // leaves 300 ms in which the 20 ms timer below can observe the waiting state.
        fakeportal::Behaviour slow;
        slow.kind = fakeportal::Behaviour::Delay;
        slow.delay_ms = 300;
        server.portal.setBehaviour("/api/EditCamera", slow);
        makePlayer();
        // Unlike most tests here, this one opens the player with its stream, and so closes it
        // again at the end.
        player->open(player->getStream(), QDateTime(), 1.0);
        QPushButton* editButton = buttonWithTip(player.get(), "Переименовать");
        QVERIFY(editButton && editButton->isVisibleTo(player.get()));

        QString shownTitle;
        bool waitShown = false;
        QPointer<QWidget> dialog;
        whenModal([&](QWidget* w) {
            dialog = w;
            shownTitle = w->findChild<QLineEdit*>("cameraName-lineEdit")->text();
            w->findChild<QLineEdit*>("cameraName-lineEdit")->setText(probe);
            auto* save = w->findChild<QPushButton*>("cameraName-button");
            // While the portal answers, the dialog waits.
            auto* watch = new QTimer(w);
            // The timer is a child of the dialog and also uses it as the connection's context, so
            // it stops when the dialog goes. It has to be running before the save click. Its ticks
            // arrive only if events are still processed while the request is pending, so waitShown
            // also proves that the interface does not freeze.
            connect(watch, &QTimer::timeout, w, [&waitShown, w, save] {
                if (!w->isEnabled() && save->text() == "Подождите…")
                    waitShown = true;
            });
            watch->start(20);
            save->click();
        });
        editButton->click();
        QCOMPARE(shownTitle, QString("Камера 7"));
        QVERIFY(waitShown);
        const auto edits = server.portal.requests("/api/EditCamera");
        QCOMPARE(edits.size(), 1);
        QCOMPARE(payload(edits[0]), (Fields{{"ID", "7"}, {"Name", probe}, {"Tune", "1"}}));
        // The new name may be taken over only after the portal has accepted it. On a refusal both
        // the stored title and the visible label must keep "Камера 7".
        QCOMPARE(player->getTitle(), accepted ? probe : QString("Камера 7"));
        QCOMPARE(player->findChild<QLabel*>("titleLabel")->text(), accepted ? probe : QString("Камера 7"));
        QTRY_VERIFY(dialog.isNull());
        player->close();
    }

    // --- context menu ----------------------------------------------------------------
    void contextMenuCameraChoice()
    {
        makePlayer();
        QSignalSpy replaced(window.get(), &MainWindow::cameraReplaceRequested);
        QStringList entries;
        whenPopup([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            // Separators have no text of their own, so they are recorded as "-" to pin their place
            // in the menu.
            for (QAction* a : menu->actions())
                entries << (a->isSeparator() ? QString("-") : a->text());
            // Качество, Двор, R&D, Камера 7: the third selectable entry.
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        player->showContextMenu(QPoint(10, 10));
        // Camera 8 belongs to the object "Двор", so that name stands at the top level instead of
        // "Ворота". The two ungrouped cameras do not come in the order of the list. In a menu text
        // a single "&" marks a shortcut letter, hence "R&&D" here, while the signal must carry the
        // plain "R&D".
        QCOMPARE(entries, (QStringList{"Качество", "-", "Двор", "R&&D", "Камера 7"}));
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced[0][1].toInt(), 9);
        QCOMPARE(replaced[0][2].toString(), QString("R&D"));
    }

    void contextMenuDemoMode()
    {
        // The arguments ask for a fullscreen player that is not part of a multi-camera view; here
        // the demo entry is expected first in the menu.
        makePlayer(QJsonArray(), QJsonObject(), false, true, false);
        auto chooseFirst = [](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            QCOMPARE(menu->actions().first()->text(), QString("Демо-режим"));
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        };
        whenPopup(chooseFirst);
        player->showContextMenu(QPoint(10, 10));
        // The timer is recognised by its state: it is active and has an interval of 60000 ms, one
        // minute.
        QTimer* demo = nullptr;
        for (QTimer* t : player->findChildren<QTimer*>())
            if (t->isActive() && t->interval() == 60000)
                demo = t;
        QVERIFY(demo);
        QPointer<QTimer> demoGuard(demo);
        bool checked = false;
        // Choosing the same entry again must switch the mode off. The tick is read before the key
        // presses, so it shows the state left by the first choice. The timer must then be
        // destroyed, not merely stopped, which the guard detects.
        whenPopup([&](QWidget* popup) {
            checked = qobject_cast<QMenu*>(popup)->actions().first()->isChecked();
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Return);
        });
        player->showContextMenu(QPoint(10, 10));
        QVERIFY(checked);
        QTRY_VERIFY(demoGuard.isNull());
    }

    void contextMenuQuality()
    {
        makePlayer();
        QSignalSpy replaced(window.get(), &MainWindow::cameraReplaceRequested);
        // The submenu exists only after Right has been pressed on the first entry, so its callback
        // is registered from inside the outer one.
        whenPopup([&](QWidget* popup) {
            QTest::keyClick(popup, Qt::Key_Down);
            QTest::keyClick(popup, Qt::Key_Right);
            whenPopup([](QWidget* sub) {
                QTest::keyClick(sub, Qt::Key_Down);
                QTest::keyClick(sub, Qt::Key_Return);
            });
        });
        player->showContextMenu(QPoint(10, 10));
        // Choosing a quality uses the same signal as choosing another camera, but names the camera
        // already shown: ID 7 with its own title.
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(replaced[0][1].toInt(), 7);
        QCOMPARE(replaced[0][2].toString(), QString("Камера 7"));
    }

    void noContextMenuOnEventPlayer()
    {
        makePlayer();
        player->setEventPlayer(true, 534);
        bool shown = false;
        // Closing a menu that does appear lets showContextMenu() return, so the test fails on its
        // check instead of hanging.
        whenWindow(true, [&](QWidget* popup) {
            shown = true;
            popup->close();
        }, 300);
        player->showContextMenu(QPoint(10, 10));
        // The callback refers to the local variable shown, so the watcher must have ended before
        // this function returns.
        QTest::qWait(400); // the watcher gives up after 300 ms
        QVERIFY(!shown);
    }

    // --- PTZ ---------------------------------------------------------------------------
    void ptzAnswer()
    {
        makePlayer(QJsonArray(), QJsonObject(), true);
        auto* ptz = buttonWithTip(player.get(), "");
        ptz = nullptr;
        for (QPushButton* b : player->findChildren<QPushButton*>())
            if (b->text() == "PTZ")
                ptz = b;
        QVERIFY(ptz);
        // Hidden by hand first, so that a visible button can only be the work of onGetPtz().
        ptz->hide();
        const QJsonObject config = obj(R"({"Zoom":1})");
        // Three answers in turn: one for another camera, one with an empty configuration, and one
        // that fits. The first two must leave the button hidden; an answer can arrive after the
        // player has moved to a different camera.
        player->onGetPtz(8, config);
        QVERIFY(ptz->isHidden());
        player->onGetPtz(7, QJsonObject());
        QVERIFY(ptz->isHidden());
        player->onGetPtz(7, config);
        QVERIFY(!ptz->isHidden());

        // A player whose stream is not marked as PTZ must ignore even a matching answer with a
        // configuration. The button is searched for again because the first player no longer
        // exists.
        makePlayer(QJsonArray(), QJsonObject(), false);
        for (QPushButton* b : player->findChildren<QPushButton*>())
            if (b->text() == "PTZ")
                ptz = b;
        ptz->hide();
        player->onGetPtz(7, config);
        QVERIFY(ptz->isHidden());
    }

    // --- event overlays ----------------------------------------------------------------
    void eventZone_data()
    {
        QTest::addColumn<bool>("eventPlayer");
        QTest::addColumn<bool>("paramAsText");
        QTest::newRow("event player") << true << false;
        QTest::newRow("parameters as JSON text") << true << true;
        QTest::newRow("grid player: no zone") << false << false;
    }
    void eventZone()
    {
        QFETCH(bool, eventPlayer);
        QFETCH(bool, paramAsText);
        makePlayer();
        if (eventPlayer)
            player->setEventPlayer(true, 534);
        // The overlay may be missing or just hidden before the first event; both count as no zone.
        QVERIFY(zoneLabelOf(player.get()) == nullptr || zoneLabelOf(player.get())->isHidden());
        QJsonObject event{{"CreationDate", "2026-12-16 10:00:00"}, {"EventSubjectName", "<b>Тревога</b>"},
                          {"Comment", "зона 1"}};
        const QJsonObject param = obj(R"({"Zone":[[10,20],[50,20],[50,80],[10,80]]})");
        // The same parameters are given once as a nested object and once as a string holding JSON,
        // and must draw the same zone.
        if (paramAsText)
            event["Param"] = QString::fromUtf8(QJsonDocument(param).toJson());
        else
            event["Param"] = param;
        player->showOnlineEvent(event);

        QLabel* text = nullptr;
        for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->text().contains("Тревога"))
                text = l;
        QVERIFY(text);
        QCOMPARE(text->text(), QString("2026-12-16 10:00:00 <b>Тревога</b>\nзона 1"));
        // Plain text format keeps the tags in the event's name visible as characters instead of
        // letting them style the label.
        QCOMPARE(text->textFormat(), Qt::PlainText);
        QVERIFY(text->isVisible());

        QLabel* zone = zoneLabelOf(player.get());
        if (!eventPlayer) {
            QVERIFY(!zone || zone->isHidden());
            return;
        }
        QVERIFY(zone && zone->isVisible());
        QCOMPARE(zone->size(), QSize(400, 300));
        QCOMPARE(zone->pos(), QPoint(0, 0));
        // The corners in pixels are (40,60), (200,60), (200,240) and (40,240). Most of the red
        // points lie on the outline itself; (120,62) and (38,150) lie two pixels beside it, so the
        // line must be thick enough to cover them.
        const QImage image = zone->pixmap(Qt::ReturnByValue).toImage();
        // 10..50 % of 400 and 20..80 % of 300.
        for (QPoint p : {QPoint(40, 60), QPoint(120, 60), QPoint(200, 150), QPoint(120, 240), QPoint(40, 150),
                         QPoint(120, 62), QPoint(38, 150)})
            QVERIFY2(isRed(image.pixel(p)), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // These must stay fully transparent: the middle of the zone, which shows that it is not
        // filled, a point five pixels above the top edge, one ten pixels right of the right edge,
        // and one far away.
        for (QPoint p : {QPoint(120, 150), QPoint(120, 55), QPoint(210, 150), QPoint(300, 280)})
            QCOMPARE(qAlpha(image.pixel(p)), 0);
        // Closing takes it away.
        player->close();
        // The labels are hidden, not deleted, so the pointers are still valid here. The text must
        // be emptied too, or the next event would be added to old lines.
        QVERIFY(zone->isHidden());
        QVERIFY(text->isHidden());
        QVERIFY(text->text().isEmpty());
    }

    void onlineEventsPileUp()
    {
        makePlayer();
        const QJsonObject event{{"CreationDate", "d"}, {"EventSubjectName", "s"}};
        // 300 - 30 - 1 = 269 pixels: 13 lines at most, one dropped per call.
        for (int i = 0; i < 20; ++i)
            player->showOnlineEvent(event);
        QLabel* text = nullptr;
        for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->text().startsWith("d s"))
                text = l;
        QVERIFY(text);
        QCOMPARE(text->text().split('\n').size(), 13);
        QCOMPARE(text->maximumHeight(), 269);
    }

    void customAndSensorEvents()
    {
        makePlayer();
        QJsonObject custom{{"Name", "<i>Дверь</i>"}, {"Time", 1700000000}};
        player->showCustomEvent(&custom);
        QLabel* text = nullptr;
        // Only the name and the space after it are matched; the rest of the text is left open.
        for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->text().startsWith("<i>Дверь</i> "))
                text = l;
        QVERIFY(text);
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // QRect::right() is x + width - 1, so 399 means that the label ends flush with the right
        // edge of the 400 pixel player.
        QCOMPARE(text->geometry().right(), 400 - 1);
        QCOMPARE(text->y(), 0);
        QVERIFY(player->getVideoLabel()->styleSheet().contains("border-color: red"));
        // A press on a grid player takes the event away.
        QTest::mouseClick(player->getVideoLabel(), Qt::LeftButton, {}, QPoint(100, 100));
        QVERIFY(text->isHidden());

        QJsonObject sensor{{"Message2", "<b>Открыто</b>"}};
        // Sensor events get a new label per call, unlike online events, which add lines to a
        // single one. Counting all direct child labels before and after shows that exactly three
        // were added and nothing else.
        const int before = player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size();
        for (int i = 0; i < 3; ++i)
            player->showEvent(&sensor);
        QList<QLabel*> sensors;
        for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (l->text() == "<b>Открыто</b>")
                sensors << l;
        QCOMPARE(sensors.size(), 3);
        QCOMPARE(player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), before + 3);
        for (QLabel* l : sensors) {
            QCOMPARE(l->pos(), QPoint(0, 0));
            QCOMPARE(l->textFormat(), Qt::PlainText);
        }
    }

    void facePhoto()
    {
        makePlayer();
        // The picture is encoded in memory, so the test needs no image file. Its 60 by 40 pixels
        // must come back unscaled.
        QImage face(60, 40, QImage::Format_RGB32);
        face.fill(Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
        player->displayImage(png, "Иванов");
        QLabel* photo = nullptr;
        for (QLabel* l : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (!l->pixmap(Qt::ReturnByValue).isNull() && l->styleSheet().contains("#ff0000"))
                photo = l;
        QVERIFY(photo && photo->isVisible());
        QCOMPARE(photo->pos(), QPoint(5, 5));
        QCOMPARE(photo->pixmap(Qt::ReturnByValue).size(), QSize(60, 40));
        // Data that cannot be decoded must clear the earlier picture, so that the old face does
        // not stay under a new name. The same label is used again and remains visible.
        player->displayImage("broken", "x");
        QVERIFY(photo->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(photo->isVisible());
    }

    // --- event player -------------------------------------------------------------------
    void eventTimer_data()
    {
        QTest::addColumn<bool>("reopened");
        QTest::newRow("nothing more to show") << false;
        QTest::newRow("reopened for the next event") << true;
    }
    void eventTimer()
    {
        QFETCH(bool, reopened);
        makePlayer();
        player->setEventPlayer(true, 534);
        QCOMPARE(player->getEventSubjectId(), 534u);
        // Interval 0 leaves the timer stopped. That is how it is found below: inactive, repeating,
        // with interval 0.
        player->updateTimer(0);
        QTimer* timer = nullptr;
        for (QTimer* t : player->findChildren<QTimer*>())
            if (!t->isActive() && !t->isSingleShot() && t->interval() == 0)
                timer = t;
        QVERIFY(timer);
        QPointer<QTimer> guard(timer);

        int closes = 0;
        connect(player.get(), &FFmpegPlayer::onEventClose, this, [&] {
            ++closes;
            // The player is given its next camera from inside its own close signal. The closing
            // code must notice this and not wipe the camera just set.
            if (reopened && closes == 1) {
                CameraStream gate;
                gate.cameraId = 8;
                gate.title = "Ворота";
                gate.isMultiScreen = true;
                player->init(gate);
            }
        });
        // The short interval lets the timer fire well within the five seconds that QTRY_VERIFY
        // waits by default.
        player->updateTimer(30);
        QTRY_VERIFY(closes > 0);
        // The timer went with the close, after its own handling: no more
        // closes can come from it.
        QTRY_VERIFY(guard.isNull());
        // After a reopening the signal must not come again, and the event subject 534 is kept for
        // camera 8. Without one, the signal comes twice and both the camera and the subject are
        // back at 0.
        if (reopened) {
            QCOMPARE(closes, 1);
            QCOMPARE(player->getCameraID(), 8);
            QCOMPARE(player->getEventSubjectId(), 534u);
        } else {
            QCOMPARE(closes, 2);
            QCOMPARE(player->getCameraID(), 0);
            QCOMPARE(player->getEventSubjectId(), 0u);
        }
    }

    // --- analytics dialog ---------------------------------------------------------------
    void analyticsDialogSave_data()
    {
        QTest::addColumn<bool>("catalogueFails");
        QTest::newRow("catalogue") << false;
        QTest::newRow("catalogue request fails") << true;
    }
    void analyticsDialogSave()
    {
        QFETCH(bool, catalogueFails);
        server.portal.state().insert("analyticsModules",
                                     obj(R"({"FireAndSmokeDetection":{"Name":"Огонь"},"PlateDetection":{}})"));
        if (catalogueFails) {
            fakeportal::Behaviour down;
            down.kind = fakeportal::Behaviour::NonJson;
            server.portal.setBehaviour("/api/GetAnalyticsModules", down);
        }
        // A row needs a module that is both allowed and in the catalogue: PlateDetection and
        // FireAndSmokeDetection, so two rows. PlateDetection is offered but not among the active
        // modules, so it must not be sent.
        const QJsonObject analytics = obj(R"({
            "AllowedModules":[{"algorithm":"PlateDetection"},{"algorithm":"FireAndSmokeDetection"},{"algorithm":"Gone"}],
            "Modules":[{"algorithm":"Hidden","Settings":{"h":2}},
                       {"algorithm":"FireAndSmokeDetection","Settings":{"s":"a+b"}},
                       {"algorithm":"Gone","Settings":{"g":3}}]})");
        makePlayer(QJsonArray(), analytics);
        // The window's own record of camera 7 gets the same analytics, as the test later checks
        // that saving updates it. Qt's JSON values are copies, so the changed object has to be
        // written back into the array and the array into the window.
        QJsonArray cameras = window->getCameras().records();
        QJsonObject seven = cameras[0].toObject();
        seven["Analytics"] = analytics;
        cameras[0] = seven;
        window->setCameras(cameras);
        Helper::setSettings("ShowVA", false);

        // The starting values are ones that the checks below reject, so the test also fails if the
        // dialog never opens.
        int rows = -1;
        bool showVaWasChecked = true;
        QPointer<QWidget> dialog;
        whenModal([&](QWidget* w) {
            dialog = w;
            rows = w->findChildren<QCheckBox*>("enable-checkbox").size();
            auto* showVa = w->findChild<QCheckBox*>("show-va");
            showVaWasChecked = showVa->isChecked();
            showVa->setChecked(true);
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == "Применить")
                    b->click();
        });
        player->analyticsButtonClicked();
        QVERIFY(!showVaWasChecked);
        // The display setting is local and must be stored even when the catalogue could not be
        // loaded. The default passed here is false, so true can only come from the stored value.
        QCOMPARE(Helper::getSettings("ShowVA", false), true);
        const auto sent = server.portal.requests("/api/setCameraAnalyticsModules");
        if (catalogueFails) {
            // Without a catalogue there are no rows, and saving them would send an empty list. The
            // test demands that nothing is sent and that the camera's modules stay as they were.
            QCOMPARE(rows, 0);
            QCOMPARE(sent.size(), 0);
            QCOMPARE(player->getAnalytics(), analytics);
        } else {
            QCOMPARE(rows, 2);
            QCOMPARE(sent.size(), 1);
            // Only what the dialog offers: "Hidden" is not allowed for the
            // camera and "Gone" not in the catalogue, so both are dropped.
            const QString modules = R"([{"Settings":{"s":"a+b"},"algorithm":"FireAndSmokeDetection"}])";
            // The expected text has "Settings" before "algorithm" because QJsonObject writes its
            // keys sorted, and capitals sort before small letters, whatever the order in the
            // input.
            QCOMPARE(payload(sent[0]), (Fields{{"CameraID", "7"}, {"Modules", modules}}));
            // On the wire: every name and value percent-encoded.
            QVERIFY(sent[0].body.contains("&Modules=" + QUrl::toPercentEncoding(modules) + "&"));
            QVERIFY(sent[0].body.contains("%22s%22%3A%22a%2Bb%22"));
            // The saved modules must reach both copies: the one in the player and the one in the
            // window's camera list.
            QCOMPARE(player->getAnalytics().value("Modules").toArray(),
                     QJsonDocument::fromJson(modules.toUtf8()).array());
            QCOMPARE(window->getCameras().at(0).value("Analytics").toObject().value("Modules").toArray(),
                     QJsonDocument::fromJson(modules.toUtf8()).array());
        }
        QTRY_VERIFY(dialog.isNull());
        // The stream was reopened with the stored camera.
        QVERIFY(player->getStreamThread() != nullptr);
        player->close();
    }

    void analyticsSettingsLinkCloses()
    {
        server.portal.state().insert("analyticsModules", obj(R"({"PlateDetection":{"Name":"Номера"}})"));
        makePlayer(QJsonArray(), obj(R"({"AllowedModules":[{"algorithm":"PlateDetection"}],"Modules":[]})"));
        bool linkVisible = false;
        whenModal([&](QWidget* w) {
            auto* link = w->findChild<QLabel*>("settings-label");
            linkVisible = link->isVisible();
            // The signal is emitted directly, which spares the test from hitting the link's text
            // with the mouse. No button is pressed, so leaving this way must not save anything.
            emit link->linkActivated("PlateDetection");
        });
        player->analyticsButtonClicked();
        QVERIFY(linkVisible);
        QCOMPARE(server.portal.count("/api/setCameraAnalyticsModules"), 0);
    }
};

// A class with Q_OBJECT defined in a .cpp file needs its generated moc code included in that same
// file, after the class.
VANTREL_TEST_MAIN(TestPlayerActions)
#include "tst_playeractions.moc"
