// A player's analytics across the life of its stream, on a real player with
// a real stream and analytics feed from the stream server and the fake
// portal: the side panels of the crossing, queue and zone modules stay in
// their places inside the player with their counters after "Применить", a
// reconnect (the server restarts) and an archive seek, on both player types;
// a detector's settings go from its wizard to the portal as they were
// written, quotes and backslashes included; settings that do not read are
// never sent.

#include "testenv.h"
#include "wizardanswers.h"

#include "../playeractions/actionstestsupport.h"

#include <QFrame>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "buttons.h"
#include "ffmpegplayer.h"
#include "ffmpegthread.h"
#include "fixtures.h"
#include "helper.h"
#include "mainwindow.h"
#include "playeranalytics.h"
#include "playerdialogs.h"
#include "playerdialogs_wait.h"
#include "productdetection.h"
#include "streamserver.h"
#include "trackingdetectors.h"

namespace {

// The JSON writer's escapes of the zone name and the background path.
const char* const kNameOnWire = "\"Name\":\"Сыр \\\"Российский\\\" \\\\ 1\"";
const char* const kPathOnWire = "\"BackgroundPath\":\"C:\\\\Полки \\\"Б\\\"\\\\фон.jpg\"";

using Answers = WizardAnswers;

// The panels of a player: each with the place it has.
QMap<QFrame*, QRect> panelsOf(FFmpegPlayer* player)
{
    QMap<QFrame*, QRect> panels;
    for (QFrame* frame : player->findChildren<QFrame*>("va-frame", Qt::FindDirectChildrenOnly))
        panels[frame] = frame->geometry();
    return panels;
}

QString panelText(FFmpegPlayer* player, const char* name)
{
    auto* label = player->findChild<QLabel*>(name);
    return label ? label->text() : QString();
}

quint64 threadId(FFmpegPlayer* player)
{
    return player->getStreamThread() ? player->getStreamThread()->getThreadID() : 0;
}

QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The shelf wizard, from the analytics dialog's settings link of the shelf
// module: a new zone `zoneName` drawn on the still (two clicks, a right
// click that closes it and the menu request that follows it), the wizard's
// last clicks, and "Применить" in the dialog that comes back.
void addShelfZone(FFmpegPlayer& player, const QString& zoneName)
{
    Answers answers({"Добавить", "Продолжить", zoneName});
    onAnalyticsDialog([](AnalyticsDialog* dialog) {
        for (QLabel* link : dialog->findChildren<QLabel*>("settings-label"))
            if (link->property("algorithm").toString() == "ProductDetection")
                emit link->linkActivated(link->property("algorithm").toString());
    });
    player.analyticsButtonClicked();
    QTRY_VERIFY(answers.pending.size() == 2); // "Добавить": a new zone is being drawn
    QVERIFY(!player.getStreamThread());

    QLabel* label = player.getVideoLabel();
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(70, 60));
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(300, 220));
    QTest::mouseClick(label, Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
    emit player.customContextMenuRequested(QPoint(200, 150));
    QTRY_VERIFY(answers.pending.size() == 1);
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    onAnalyticsDialog([](AnalyticsDialog* dialog) { clickButtonWithText(dialog, "Применить"); });
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(70, 100));
}

// The first two of `panels` that overlap, as "x,y wxh over x,y wxh"; empty
// when none does.
QString overlapping(const QList<QRect>& panels)
{
    const auto text = [](const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (int i = 0; i < panels.size(); ++i)
        for (int k = i + 1; k < panels.size(); ++k)
            if (panels[i].intersects(panels[k]))
                return text(panels[i]) + " over " + text(panels[k]);
    return QString();
}

} // namespace

class TestPlayerAnalytics : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    LoggedInPortal server;
    std::unique_ptr<MainWindow> window;

    CameraStream camera(const QString& link, const QJsonArray& modules) const
    {
        QJsonArray allowed;
        for (const QJsonValue& module : modules)
            allowed.append(QJsonObject{{"algorithm", module.toObject().value("algorithm")}});
        CameraStream stream;
        stream.cameraId = 7;
        stream.title = "Вход";
        stream.mainLink = link;
        stream.analytics = QJsonObject{{"AllowedModules", allowed}, {"Modules", modules}};
        return stream;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QString log;
        QVERIFY2(fixtures::makeGreyFlv(dir.filePath("grey.flv"), &log), qPrintable(log));
        QVERIFY(server.start());
        window.reset(new MainWindow);
        registerTrackingDetectors();
        VideoAnalyticsDetector::setDetectorCreator(14, [] { return new ProductDetection; });
        // The back-off of a reconnect, shortened; the hourly one stays.
        FFmpegPlayer::setReconnectIntervalFunction([](int ms) { return ms >= 3600000 ? ms : 200; });
        Helper::setSettings("ShowVA", true);
    }

    void cleanupTestCase()
    {
        window.reset();
        for (int type : {1, 2, 3, 14})
            VideoAnalyticsDetector::setDetectorCreator(type, nullptr);
        FFmpegPlayer::setReconnectIntervalFunction({});
        FFmpegThread::setTranslationUrlFunction({});
        Helper::setSettings("ShowVA", false);
        Helper::setSettings("player-type", "0");
    }

    // The crossing, queue and zone panels of one player: shown inside it,
    // and after "Применить", a reconnect or an archive seek the same panels
    // in the same places with the counters they had.
    void panelsKept_data()
    {
        QTest::addColumn<int>("playerType");
        QTest::addColumn<QString>("step");
        for (int type : {0, 1}) {
            for (const char* step : {"apply", "reconnect", "archive seek"})
                QTest::newRow(qPrintable(QString("type %1, %2").arg(type).arg(step))) << type << QString(step);
        }
    }
    void panelsKept()
    {
        QFETCH(int, playerType);
        QFETCH(QString, step);
        Helper::setSettings("player-type", QString::number(playerType));
        server.portal.state()["analyticsModules"] = QJsonObject{
            {"CrossingLine", QJsonObject{{"Name", "Посетители"}}}, {"QueueDetection", QJsonObject()},
            {"ZoneActivity", QJsonObject()}};
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        streams.queueFeedReply(StreamServer::feedReply(R"([{"In": 2, "Out": 0, "PTS": 0},
                                                          {"In": 1, "Out": 3, "PTS": 0}])"));
        const QString link = streams.url("rtsp/cam7.flv");
        FFmpegThread::setTranslationUrlFunction(
            [link](int, const QDateTime&, const QString&, bool, double, QString&) { return link; });

        FFmpegPlayer player(window.get());
        player.resize(640, 480);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        const QJsonArray modules{
            QJsonObject{{"algorithm", "CrossingLine"},
                        {"Settings", QJsonObject{{"DetectionLine1.A.x", 10}, {"DetectionLine1.A.y", 40},
                                                 {"DetectionLine1.B.x", 90}, {"DetectionLine1.B.y", 40}}}},
            QJsonObject{{"algorithm", "QueueDetection"}, {"Settings", QJsonObject{{"Queue", 1}}}},
            QJsonObject{{"algorithm", "ZoneActivity"},
                        {"Settings", QJsonObject{{"Zones", QJsonArray{QJsonObject{
                                                               {"ID", 1},
                                                               {"Name", "Касса"},
                                                               {"Coordinates", QJsonArray{QJsonArray{10, 10},
                                                                                          QJsonArray{50, 10},
                                                                                          QJsonArray{50, 50}}}}}}}}}};
        const CameraStream stream = camera(link, modules);
        const bool archive = step == "archive seek";
        const QDateTime from(QDate(2026, 12, 1), QTime(10, 0));
        player.open(stream, archive ? from : QDateTime(), 1.0);

        QTRY_COMPARE_WITH_TIMEOUT(panelText(&player, "in-label"), QString("→ Вход: 3"), 20000);
        QTRY_COMPARE(panelText(&player, "out-label"), QString("← Выход: 3"));
        QVERIFY(nextPicture(&player));
        const QMap<QFrame*, QRect> before = panelsOf(&player);
        QCOMPARE(before.size(), 3);
        QVERIFY2(overlapping(before.values()).isEmpty(), qPrintable(overlapping(before.values())));
        for (QFrame* panel : before.keys()) {
            QVERIFY(panel->isVisible());
            QVERIFY2(player.rect().contains(panel->geometry()),
                     qPrintable(QString("%1,%2 %3x%4").arg(panel->x()).arg(panel->y()).arg(panel->width())
                                    .arg(panel->height())));
        }
        const quint64 firstStream = threadId(&player);

        if (step == "apply") {
            onAnalyticsDialog([](AnalyticsDialog* dialog) { clickButtonWithText(dialog, "Применить"); });
            player.analyticsButtonClicked();
            QCOMPARE(server.portal.count("/api/setCameraAnalyticsModules"), 1);
        } else if (step == "reconnect") {
            const quint16 port = streams.port();
            streams.close();
            QTRY_VERIFY_WITH_TIMEOUT(threadId(&player) != firstStream, 10000);
            QVERIFY(streams.listen(port));
        } else {
            player.open(stream, from.addSecs(5), 1.0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(threadId(&player) != firstStream, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(player.getStreamThread() && player.getStreamThread()->reading, 20000);
        QVERIFY(nextPicture(&player, 20000));
        QVERIFY(nextPicture(&player));

        const QMap<QFrame*, QRect> after = panelsOf(&player);
        QCOMPARE(after.keys(), before.keys());
        QVERIFY2(overlapping(after.values()).isEmpty(), qPrintable(overlapping(after.values())));
        for (QFrame* panel : after.keys()) {
            QVERIFY(panel->isVisible());
            QCOMPARE(after[panel], before[panel]);
            QVERIFY(player.rect().contains(panel->geometry()));
        }
        QCOMPARE(panelText(&player, "in-label"), QString("→ Вход: 3"));
        QCOMPARE(panelText(&player, "out-label"), QString("← Выход: 3"));

        player.close();
        server.portal.clearRequests();
        FFmpegThread::setTranslationUrlFunction({});
        Helper::setSettings("player-type", "0");
    }

    // A zone named with a quote and a backslash, added by the shelf wizard
    // to a record whose background path and other zone hold both, reaches
    // the portal exactly as written; the wizard's right clicks open no menu,
    // and the picture comes back.
    void wizardSettingsReachPortal()
    {
        server.portal.state()["analyticsModules"] = QJsonObject{{"ProductDetection", QJsonObject{{"Name", "Полки"}}}};
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        const QString background = R"(C:\Полки "Б"\фон.jpg)";
        const QString oldZone = R"(Молоко "3,2%" \ верх)";
        const QString newZone = R"(Сыр "Российский" \ 1)";
        const QJsonObject settings{
            {"Zones", QJsonArray{QJsonObject{{"ID", 2},
                                             {"Name", oldZone},
                                             {"Coordinates", QJsonArray{QJsonArray{1, 1}, QJsonArray{20, 20}}},
                                             {"ProductSize", QJsonArray{1, 1}}}}},
            {"BackgroundPath", background},
            {"Threshold", 40}};
        FFmpegPlayer player(window.get());
        player.resize(640, 480);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        player.open(camera(streams.url("rtsp/cam7.flv"),
                           QJsonArray{QJsonObject{{"algorithm", "ProductDetection"}, {"Settings", settings}}}),
                    QDateTime(), 1.0);
        QVERIFY(nextPicture(&player, 20000));

        int menus = 0;
        QTimer* menuWatch = whenPopup([&menus](QWidget* popup) {
            ++menus;
            popup->close();
        });
        addShelfZone(player, newZone);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(server.portal.count("/api/setCameraAnalyticsModules"), 1, 20000);
        QTest::qWait(100); // proves no menu comes late
        delete menuWatch;
        QCOMPARE(menus, 0);

        const auto sent = server.portal.requests("/api/setCameraAnalyticsModules");
        const QJsonArray list = QJsonDocument::fromJson(sent[0].field("Modules").toUtf8()).array();
        QCOMPARE(list.size(), 1);
        const QJsonObject saved = list[0].toObject().value("Settings").toObject();
        QCOMPARE(saved.value("BackgroundPath").toString(), background);
        const QJsonArray zones = saved.value("Zones").toArray();
        QCOMPARE(zones.size(), 2);
        QCOMPARE(zones[0].toObject(), settings.value("Zones").toArray()[0].toObject());
        QCOMPARE(zones[1].toObject().value("Name").toString(), newZone);
        QCOMPARE(saved.value("Threshold").toInt(), 40);
        // On the wire: the JSON writer's escapes, percent-encoded.
        const QByteArray nameOnWire = QUrl::toPercentEncoding(QString::fromUtf8(kNameOnWire));
        const QByteArray pathOnWire = QUrl::toPercentEncoding(QString::fromUtf8(kPathOnWire));
        QVERIFY(sent[0].body.contains(nameOnWire));
        QVERIFY(sent[0].body.contains(pathOnWire));
        // The player holds what was sent, and plays again.
        QCOMPARE(player.getAnalytics().value("Modules").toArray(), list);
        QTRY_VERIFY_WITH_TIMEOUT(player.getStreamThread(), 10000);
        QVERIFY(nextPicture(&player, 20000));
        player.close();
        server.portal.clearRequests();
    }

    // After the shelf wizard and "Применить", the shelf module (its settings
    // changed) is built anew with its panel: every panel of the player lies
    // inside it and none overlaps another.
    void panelsApartAfterWizard()
    {
        server.portal.state()["analyticsModules"] = QJsonObject{
            {"CrossingLine", QJsonObject{{"Name", "Посетители"}}}, {"ProductDetection", QJsonObject{{"Name", "Полки"}}},
            {"QueueDetection", QJsonObject()}};
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        const QJsonObject shelves{
            {"Zones", QJsonArray{QJsonObject{{"ID", 2},
                                             {"Name", "Молоко"},
                                             {"Coordinates", QJsonArray{QJsonArray{1, 1}, QJsonArray{20, 20}}},
                                             {"ProductSize", QJsonArray{1, 1}}}}},
            {"Threshold", 40}};
        FFmpegPlayer player(window.get());
        player.resize(900, 480);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        player.open(camera(streams.url("rtsp/cam7.flv"),
                           QJsonArray{QJsonObject{{"algorithm", "CrossingLine"},
                                                  {"Settings", QJsonObject{{"DetectionLine1.A.x", 10},
                                                                           {"DetectionLine1.A.y", 40},
                                                                           {"DetectionLine1.B.x", 90},
                                                                           {"DetectionLine1.B.y", 40}}}},
                                      QJsonObject{{"algorithm", "ProductDetection"}, {"Settings", shelves}},
                                      QJsonObject{{"algorithm", "QueueDetection"}, {"Settings", QJsonObject{{"Queue", 1}}}}}),
                    QDateTime(), 1.0);
        QVERIFY(nextPicture(&player, 20000));
        const QMap<QFrame*, QRect> before = panelsOf(&player);
        QCOMPARE(before.size(), 3);
        QVERIFY2(overlapping(before.values()).isEmpty(), qPrintable(overlapping(before.values())));

        addShelfZone(player, "Кефир");
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(server.portal.count("/api/setCameraAnalyticsModules"), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(player.getStreamThread(), 10000);
        QVERIFY(nextPicture(&player, 20000));
        QVERIFY(nextPicture(&player));

        const QMap<QFrame*, QRect> after = panelsOf(&player);
        QCOMPARE(after.size(), 3);
        // The shelf module now has two zones: it was built anew.
        bool rebuilt = false;
        for (const QJsonValue& module : player.getAnalytics().value("Modules").toArray())
            if (module.toObject().value("algorithm") == "ProductDetection")
                rebuilt = module.toObject().value("Settings").toObject().value("Zones").toArray().size() == 2;
        QVERIFY(rebuilt);
        QVERIFY2(overlapping(after.values()).isEmpty(), qPrintable(overlapping(after.values())));
        for (QFrame* panel : after.keys())
            QVERIFY(player.rect().contains(panel->geometry()));
        player.close();
        server.portal.clearRequests();
    }

    // The right click that ends the zone wizard (its question cancelled)
    // opens no menu, and the stream comes back.
    void rightClickEndingWizard()
    {
        server.portal.state()["analyticsModules"] = QJsonObject{{"ZoneActivity", QJsonObject{{"Name", "Зоны"}}}};
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        FFmpegPlayer player(window.get());
        player.resize(640, 480);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        player.open(camera(streams.url("rtsp/cam7.flv"),
                           QJsonArray{QJsonObject{{"algorithm", "ZoneActivity"}, {"Settings", QJsonObject()}}}),
                    QDateTime(), 1.0);
        QVERIFY(nextPicture(&player, 20000));

        Answers answers({"Продолжить", "Отмена"});
        onAnalyticsDialog([](AnalyticsDialog* dialog) {
            for (QLabel* link : dialog->findChildren<QLabel*>("settings-label"))
                emit link->linkActivated(link->property("algorithm").toString());
        });
        player.analyticsButtonClicked();
        QTRY_COMPARE(answers.pending.size(), 1);
        QVERIFY(!player.getStreamThread());

        int menus = 0;
        QTimer* menuWatch = whenPopup([&menus](QWidget* popup) {
            ++menus;
            popup->close();
        });
        QLabel* label = player.getVideoLabel();
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(70, 60));
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(300, 220));
        bool dialogAgain = false;
        onAnalyticsDialog([&dialogAgain](AnalyticsDialog* dialog) {
            dialogAgain = true;
            dialog->close();
        });
        QTest::mouseClick(label, Qt::RightButton, Qt::NoModifier, QPoint(200, 150));
        QVERIFY(answers.pending.isEmpty());
        QVERIFY(dialogAgain);
        // The menu request that follows the click, as the window system
        // sends it.
        emit player.customContextMenuRequested(QPoint(200, 150));
        QTest::qWait(200); // proves no menu comes
        delete menuWatch;
        QCOMPARE(menus, 0);
        QTRY_VERIFY_WITH_TIMEOUT(player.getStreamThread(), 10000);
        QVERIFY(nextPicture(&player, 20000));
        player.close();
    }

    // "Настройки" only where the detector has a wizard; for the others the
    // link is not shown, and a click on it changes nothing: the stream plays.
    void settingsOnlyWithWizard_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<bool>("wizard");
        QTest::newRow("faces") << "FaceRecognition" << false;
        QTest::newRow("faces and demographics") << "FaceRecognitionWithDemographics" << false;
        QTest::newRow("neural scanner") << "Neuroscan" << false;
        QTest::newRow("sinter panel") << "SpekControl" << false;
        QTest::newRow("plates") << "PlateDetection" << true;
        QTest::newRow("zones") << "ZoneActivity" << true;
    }
    void settingsOnlyWithWizard()
    {
        QFETCH(QString, algorithm);
        QFETCH(bool, wizard);
        server.portal.state()["analyticsModules"] = QJsonObject{{algorithm, QJsonObject{{"Name", "Модуль"}}}};
        StreamServer streams;
        QVERIFY(streams.addFile("rtsp/cam7.flv", dir.filePath("grey.flv")));
        QVERIFY(streams.listen());
        FFmpegPlayer player(window.get());
        player.resize(320, 240);
        player.show();
        QVERIFY(QTest::qWaitForWindowExposed(&player));
        player.open(camera(streams.url("rtsp/cam7.flv"),
                           QJsonArray{QJsonObject{{"algorithm", algorithm}, {"Settings", QJsonObject()}}}),
                    QDateTime(), 1.0);
        QVERIFY(nextPicture(&player, 20000));
        const quint64 playing = threadId(&player);
        bool shown = !wizard;
        onAnalyticsDialog([&shown, algorithm](AnalyticsDialog* dialog) {
            for (QLabel* link : dialog->findChildren<QLabel*>("settings-label"))
                if (link->property("algorithm").toString() == algorithm) {
                    shown = link->isVisible();
                    if (!shown)
                        emit link->linkActivated(algorithm);
                }
            dialog->close();
        });
        player.analyticsButtonClicked();
        QCOMPARE(shown, wizard);
        if (!wizard) {
            QCOMPARE(threadId(&player), playing);
            QVERIFY(nextPicture(&player));
        }
        player.close();
    }

    // Settings that do not read as a record are refused with a message, and
    // nothing is sent; readable ones of another row do not change that.
    void unreadableSettingsNotSent()
    {
        server.portal.state()["analyticsModules"] =
            QJsonObject{{"ProductDetection", QJsonObject{{"Name", "Полки"}}}, {"ZoneActivity", QJsonObject()}};
        FFmpegPlayer player(window.get());
        player.init(camera(QString(), QJsonArray{QJsonObject{{"algorithm", "ProductDetection"},
                                                              {"Settings", QJsonObject{{"a", 1}}}},
                                                  QJsonObject{{"algorithm", "ZoneActivity"},
                                                              {"Settings", QJsonObject{{"b", 2}}}}}));
        QString message;
        onAnalyticsDialog([&message](AnalyticsDialog* dialog) {
            // What a text edit of the record (backslashes removed) made of a
            // zone named with a quote.
            dialog->setRowSettings("ProductDetection", R"({"Zones":[{"Name":"Сыр "Российский""}]})");
            whenModal([&message, dialog](QWidget* box) {
                if (auto* warning = qobject_cast<QMessageBox*>(box))
                    message = warning->text();
                box->close();
                QTimer::singleShot(0, dialog, &QDialog::close);
            });
            clickButtonWithText(dialog, "Применить");
        });
        player.analyticsButtonClicked();
        QTRY_VERIFY(!message.isEmpty());
        QVERIFY2(message.contains("ProductDetection") && message.contains("не читаются"), qPrintable(message));
        QCOMPARE(server.portal.count("/api/setCameraAnalyticsModules"), 0);
        QCOMPARE(parse(PlayerAnalyticsLogic::moduleSettingsText(PlayerAnalyticsLogic::findModule(
                     player.getAnalytics().value("Modules").toArray(), "ProductDetection"))),
                 (QJsonObject{{"a", 1}}));
    }
};

VANTREL_TEST_MAIN(TestPlayerAnalytics)
#include "tst_playeranalytics.moc"
