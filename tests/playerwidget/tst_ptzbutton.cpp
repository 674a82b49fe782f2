// Title-bar buttons of the player: zoom caption, pop-up panels and their
// placement, and the PTZ command queue against the fake portal.

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include "apiclient.h"
#include "portallogin.h"
#include "constants.h"
#include "fakeportal.h"
#include "playerbuttons.h"
#include "testenv.h"

using fakeportal::Behaviour;
using fakeportal::FakePortal;

namespace {

QJsonObject buttonEvents(const QString& down, const QString& up)
{
    return QJsonObject{{"mousedown", down}, {"mouseup", up}};
}

// A configuration whose arrows send Move<Dir> on press and Stop on release.
QJsonObject ptzConfig(bool withZoom)
{
    QJsonObject ptz;
    for (const QString dir : {"up", "down", "left", "right"}) {
        QString name = dir;
        name[0] = name[0].toUpper();
        ptz[dir] = buttonEvents("/ptz?cam=3&Action=Move" + name, "/ptz?cam=3&Action=Stop");
    }
    QJsonObject config{{"ptz", ptz}};
    if (withZoom) {
        config["zoom"] = QJsonObject{{"zoomIn", buttonEvents("Action=ZoomIn", "Action=ZoomStop")},
                                     {"zoomOut", buttonEvents("Action=ZoomOut", "Action=ZoomStop")}};
    }
    return config;
}

QList<PtzActionButton*> arrowButtons(PtzButton* button)
{
    return button->getPopup()->findChildren<PtzActionButton*>();
}

} // namespace

class TestPtzButton : public QObject
{
    Q_OBJECT

    FakePortal* portal = nullptr;
    QThread* callerThread = nullptr;
    QList<qint64> arrivals; // ms on `clock` when each /api/PTZ request arrived
    QElapsedTimer clock;

    QStringList sentActions() const
    {
        QStringList actions;
        for (const fakeportal::Request& r : portal->requests("/api/PTZ"))
            actions << r.field("Action");
        return actions;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(APP_NAME);
        // The PTZ caller on its own thread, as the main window makes it.
        apiCaller = new APICaller;
        callerThread = new QThread;
        apiCaller->moveToThread(callerThread);
        callerThread->start();
    }

    void cleanupTestCase()
    {
        callerThread->quit();
        callerThread->wait(5000);
        delete apiCaller;
        apiCaller = nullptr;
        delete callerThread;
    }

    void init()
    {
        APIClient::setRequestTimeout(10000);
        portal = new FakePortal(this);
        QVERIFY(portallogin::startAndLogIn(*portal));
        portal->clearRequests();
        arrivals.clear();
        clock.start();
        connect(portal, &FakePortal::requestReceived, this, [this](const fakeportal::Request& r) {
            if (r.path == "/api/PTZ")
                arrivals << clock.elapsed();
        });
    }

    void cleanup()
    {
        delete portal;
        portal = nullptr;
    }

    void zoomCaption_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("caption");
        QTest::newRow("2.5") << 2.5 << "x2.5";
        QTest::newRow("1") << 1.0 << "x1.0";
        QTest::newRow("5") << 5.0 << "x5.0";
    }

    void zoomCaption()
    {
        QFETCH(double, zoom);
        QFETCH(QString, caption);
        ZoomButton button;
        button.zoomChanged(zoom);
        QCOMPARE(button.text(), caption);
    }

    void zoomPanelButtons()
    {
        ZoomButton button;
        QSignalSpy zoomed(&button, &ZoomButton::zoomed);
        const QList<QPushButton*> buttons = button.popup->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(button.popup->size(), QSize(30, 60));
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(zoomed.size(), 2);
        QCOMPARE(zoomed[0][0].toBool(), true);
        QCOMPARE(zoomed[1][0].toBool(), false);
    }

    // The zoom row comes and goes with the configuration.
    void zoomRowFollowsConfig()
    {
        PtzButton button;
        QCOMPARE(button.getPopup()->size(), QSize(90, 90));
        QCOMPARE(arrowButtons(&button).size(), 4);

        QJsonObject noZoomOut = ptzConfig(false);
        noZoomOut["zoom"] = QJsonObject{{"zoomIn", buttonEvents("Action=ZoomIn", "Action=Stop")}};
        button.setPtzConfig(noZoomOut, 3);
        QCOMPARE(button.getPopup()->size(), QSize(90, 90));
        QVERIFY(!button.hasZoomRow());

        button.setPtzConfig(ptzConfig(true), 3);
        QCOMPARE(button.getPopup()->size(), QSize(90, 120));
        QVERIFY(button.hasZoomRow());
        QCOMPARE(arrowButtons(&button).size(), 6);

        button.setPtzConfig(ptzConfig(false), 3);
        QCOMPARE(button.getPopup()->size(), QSize(90, 90));
        QVERIFY(!button.hasZoomRow());
        QCOMPARE(arrowButtons(&button).size(), 4);

        button.setPtzConfig(QJsonObject(), 3);
        QCOMPARE(arrowButtons(&button).size(), 4); // the arrows always stay
    }

    void popupPlacementAndChecking()
    {
        QWidget window;
        window.setGeometry(500, 700, 120, 40);
        auto* button = new PtzButton(&window);
        button->setCheckable(true);
        button->setGeometry(0, 0, 30, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint corner = button->mapToGlobal(QPoint(0, 0));
        QCOMPARE(corner, QPoint(500, 700));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(button->isChecked());
        QTRY_VERIFY(button->getPopup()->isVisible());
        QCOMPARE(button->getPopup()->geometry(), QRect(470, 610, 90, 90));

        // A new configuration hides the panel, which unchecks the button.
        button->setPtzConfig(ptzConfig(false), 3);
        QVERIFY(!button->getPopup()->isVisible());
        QVERIFY(!button->isChecked());

        // Clicking the checked button hides the panel again.
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(button->getPopup()->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!button->getPopup()->isVisible());
        QVERIFY(!button->isChecked());

        auto* zoom = new ZoomButton(&window);
        zoom->setCheckable(true);
        zoom->setGeometry(40, 0, 30, 30);
        zoom->show();
        QTest::mouseClick(zoom, Qt::LeftButton);
        QTRY_VERIFY(zoom->popup->isVisible());
        QCOMPARE(zoom->popup->geometry(), QRect(540, 640, 30, 60));
        // Moving the zoom button moves its visible panel along.
        zoom->move(60, 0);
        QCOMPARE(zoom->popup->geometry(), QRect(560, 640, 30, 60));
    }

    // Press and release of the up arrow: MoveUp, then Stop, for the camera.
    void pressAndReleaseSendInOrder_data()
    {
        QTest::addColumn<bool>("viaCallerThread");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("caller thread, prompt portal") << true << 0;
        QTest::newRow("caller thread, slow portal") << true << 300;
        QTest::newRow("GUI thread, slow portal") << false << 300;
    }

    void pressAndReleaseSendInOrder()
    {
        QFETCH(bool, viaCallerThread);
        QFETCH(int, delayMs);
        APICaller* caller = apiCaller;
        if (!viaCallerThread)
            apiCaller = nullptr;
        if (delayMs > 0) {
            Behaviour slow;
            slow.kind = Behaviour::Delay;
            slow.delay_ms = delayMs;
            portal->setBehaviour("/api/PTZ", slow);
        }

        PtzButton button;
        button.setPtzConfig(ptzConfig(false), 3);
        PtzActionButton* up = arrowButtons(&button).at(0);
        // The release comes while the press may still wait for its answer.
        QTimer::singleShot(100, up, [up] { QTest::mouseRelease(up, Qt::LeftButton); });
        QTest::mousePress(up, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(portal->count("/api/PTZ"), 2, 5000);
        QTRY_COMPARE(button.queuedCommandCount(), 0);
        apiCaller = caller;

        QCOMPARE(sentActions(), QStringList({"MoveUp", "Stop"}));
        for (const fakeportal::Request& r : portal->requests("/api/PTZ"))
            QCOMPARE(r.field("CameraID"), QString("3"));
        // The release waits for the answer to the press, then the pause.
        if (delayMs > 0)
            QVERIFY2(arrivals[1] - arrivals[0] >= delayMs + PtzButton::commandPauseMs - 5,
                 qPrintable(QString::number(arrivals[1] - arrivals[0])));
    }

    // Commands queued while one waits for its answer go out one at a time.
    void queuedCommandsOneAtATime()
    {
        Behaviour slow;
        slow.kind = Behaviour::Delay;
        slow.delay_ms = 200;
        portal->setBehaviour("/api/PTZ", slow);
        PtzButton button;
        button.setPtzConfig(ptzConfig(true), 7);
        button.upButtonPressed(true);
        button.leftButtonPressed(true);
        button.plusButtonPressed(true);
        button.plusButtonPressed(false);
        QCOMPARE(button.queuedCommandCount(), 4);
        // Never more than one request open at a time.
        QTRY_COMPARE_WITH_TIMEOUT(portal->count("/api/PTZ"), 1, 3000);
        QTest::qWait(150); // time passes within the first answer's 200 ms: no second request meanwhile
        QCOMPARE(portal->count("/api/PTZ"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(portal->count("/api/PTZ"), 4, 5000);
        QCOMPARE(sentActions(), QStringList({"MoveUp", "MoveLeft", "ZoomIn", "ZoomStop"}));
        for (int i = 1; i < arrivals.size(); ++i)
            QVERIFY(arrivals[i] - arrivals[i - 1] >= 200 + PtzButton::commandPauseMs - 5);
        QTRY_COMPARE(button.queuedCommandCount(), 0);
    }

    // Commands without a configured action are dropped; the queue moves on.
    void missingActionsDropped()
    {
        QJsonObject config = ptzConfig(false);
        QJsonObject ptz = config["ptz"].toObject();
        ptz["down"] = buttonEvents("/ptz?cam=3&Move=Down", "Action=");
        config["ptz"] = ptz;
        PtzButton button;
        button.setPtzConfig(config, 3);
        button.downButtonPressed(true);   // no "Action="
        button.downButtonPressed(false);  // "Action=" with nothing after it
        button.plusButtonPressed(true);   // no zoom group
        button.rightButtonPressed(true);
        QTRY_COMPARE_WITH_TIMEOUT(portal->count("/api/PTZ"), 1, 3000);
        QTRY_COMPARE(button.queuedCommandCount(), 0);
        QCOMPARE(sentActions(), QStringList({"MoveRight"}));

        // An empty configuration makes every command a no-op.
        button.setPtzConfig(QJsonObject(), 3);
        button.upButtonPressed(true);
        button.upButtonPressed(false);
        QTRY_COMPARE(button.queuedCommandCount(), 0);
        QTest::qWait(100); // time for a request that should not exist to arrive
        QCOMPARE(portal->count("/api/PTZ"), 1);
    }

    // The button (and its player) may go away while a request is pending.
    void deletedWhileRequestPending_data()
    {
        QTest::addColumn<bool>("viaCallerThread");
        QTest::newRow("caller thread") << true;
        QTest::newRow("GUI thread") << false;
    }

    void deletedWhileRequestPending()
    {
        QFETCH(bool, viaCallerThread);
        Behaviour slow;
        slow.kind = Behaviour::Delay;
        slow.delay_ms = 300;
        portal->setBehaviour("/api/PTZ", slow);
        APICaller* caller = apiCaller;
        if (!viaCallerThread)
            apiCaller = nullptr;

        auto* holder = new QWidget;
        auto* button = new PtzButton(holder);
        button->setPtzConfig(ptzConfig(false), 3);
        QPointer<PtzButton> watch(button);
        // Released and deleted from the event loop while the first command
        // waits for its answer.
        QTimer::singleShot(50, button, [button] { button->upButtonPressed(false); });
        QTimer::singleShot(100, holder, [holder] { holder->deleteLater(); });
        button->upButtonPressed(true);
        QTRY_VERIFY(watch.isNull());
        QTest::qWait(600); // time for the pending answer (300 ms) and anything it would still send
        apiCaller = caller;
        QCOMPARE(portal->count("/api/PTZ"), 1); // the queued release died with the button
    }
};

VANTREL_TEST_MAIN(TestPtzButton)
#include "tst_ptzbutton.moc"
