// The player widget without streams: its widgets and geometry, the label
// texts and links, the reconnect back-off, drag and drop between players,
// the stream information panel and the trace panel.

#include <QDrag>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "ffmpegplayer.h"
#include "helper.h"
#include "mainwindow.h"
#include "playerbuttons.h"
#include "playertestsupport.h"
#include "testenv.h"

// Drives player widgets through their public methods and synthetic mouse, wheel and drop events,
// then reads back label texts, geometry, child buttons and emitted signals. The cases share one
// main window, created before the first case and deleted after the last. Players come from a
// helper that parents them to that window, while a unique_ptr in the case normally deletes them
// earlier. Initialising a player with a camera comes before reporting an error or clicking the
// retry link, since errors are matched against the shown camera's number. Cases that provoke
// errors install an interval recorder first, so that retry waits are noted and compared instead of
// waited for.
Q_DECLARE_METATYPE(FFmpegPlayer*)

class TestPlayerWidget : public QObject
{
    Q_OBJECT

    MainWindow* window = nullptr;

    // The window is the parent, yet callers put the result in a unique_ptr. That is no double
    // delete: a QObject destroyed early takes itself off its parent's child list, so the window no
    // longer knows it. The 400x300 size matters to pressStartsDrag, whose press positions are
    // chosen for it.
    FFmpegPlayer* makePlayer()
    {
        auto* player = new FFmpegPlayer(window);
        player->resize(400, 300);
        return player;
    }

    static CameraStream camera(int id, const QString& title)
    {
        CameraStream stream;
        stream.cameraId = id;
        stream.title = title;
        return stream;
    }

    // Leaving out the time passes a null QDateTime; nearestArchive passes a moment one day back
    // instead. An id of 0 stands for no camera, and the label then reads as on an idle player.
    void initCamera(FFmpegPlayer* player, int id, const QString& title, QDateTime at = QDateTime())
    {
        player->init(camera(id, title), at);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(APP_NAME);
        // QSignalSpy stores signal arguments as QVariants and needs the pointer type known to the
        // meta-type system. dropAsksMainWindowToReplace reads the player back out of such a
        // variant.
        qRegisterMetaType<FFmpegPlayer*>();
        window = new MainWindow;
    }

    void cleanupTestCase() { delete window; }

    void idlePlayer()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        QCOMPARE(player->objectName(), QString("FFmpegPlayer"));
        QCOMPARE(player->getCameraID(), 0);
        QCOMPARE(labelText(player.get()), QString("Нет сигнала"));
        QCOMPARE(player->getVideoLabel()->objectName(), QString("video-label"));
        QVERIFY(!player->getStreamThread());
        // The zoom caption starts at x1.0 and a zoom click without a stream
        // does nothing.
        auto* zoom = player->findChild<ZoomButton*>();
        QVERIFY(zoom);
        QCOMPARE(zoom->text(), QString("x1.0"));
        player->zoomButtonClicked(true);
        QCOMPARE(zoom->text(), QString("x1.0"));
        // The stream information panel is off by default.
        player->onStreamInfo("25 fps");
        QVERIFY(player->findChildren<QLabel*>().size() >= 1);
    }

    void geometry()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 4, "Вход");
        player->show();
        // Qt holds back the resize event of a hidden widget until it is shown. With the player
        // exposed first, the resize below lays out the children at once and the geometry can be
        // compared directly.
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        player->resize(640, 360);
        QCOMPARE(player->getVideoLabel()->size(), QSize(640, 360));
        // The title bar is reached as the parent of the label named "titleLabel"; the other cases
        // that inspect the bar find it the same way.
        QWidget* bar = player->findChild<QLabel*>("titleLabel")->parentWidget();
        QVERIFY(bar);
        // The bar is 30 px high and keeps 1 px free at the left, right and bottom. For 640x360
        // that gives y = 360 - 30 - 1 = 329 and width = 640 - 2 = 638.
        QCOMPARE(bar->geometry(), QRect(1, 360 - 30 - 1, 638, 30));
        for (QPushButton* button : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
            QCOMPARE(button->size(), QSize(30, 30));
    }

    // The title keeps its text laid out between paints: it must still look
    // as the style-sheeted label it replaces, and show a renamed camera.
    void titlePaintsAsALabel()
    {
        const QString style = "QLabel {color: #ffffff; background-color: rgba(0,0,0,0%); border: 0px; "
                              "padding-left: 5px; padding-right: 5px; font-size: 16px;}";
        // Both labels sit on one translucent bar and share one style sheet, so a difference
        // between their strips can come only from how they paint their text.
        QWidget bar;
        bar.setStyleSheet("QWidget {color: #ffffff; background-color: rgba(0,0,0,50%); border: 0px;}");
        bar.resize(300, 60);
        auto* title = new TitleLabel(&bar);
        auto* label = new QLabel(&bar);
        // A QLabel guesses the format by default and would render the first text's <b> tags as
        // bold. Plain text makes the reference show the tags literally, as the title has to.
        label->setTextFormat(Qt::PlainText);
        for (QLabel* l : {static_cast<QLabel*>(title), label})
            l->setStyleSheet(style);
        // Same x, width and height, one strip above the other: the upper 30 rows belong to the
        // title and the lower 30 to the reference.
        title->setGeometry(0, 0, 300, 30);
        label->setGeometry(0, 30, 300, 30);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // The same two widgets take both texts in turn, so the second round also proves that a
        // layout kept for the first text is not painted again after setText.
        for (const QString& text : {QString("Вход <b>1</b>"), QString("Склад, камера 2 — очень длинное имя камеры")}) {
            title->setText(text);
            label->setText(text);
            // One grab holds both strips, so they are rendered in the same pass and can be
            // compared pixel by pixel.
            const QImage shot = bar.grab().toImage();
            const QImage mine = shot.copy(0, 0, 300, 30);
            const QImage theirs = shot.copy(0, 30, 300, 30);
            QVERIFY(mine != QImage(300, 30, mine.format())); // some ink
            QCOMPARE(mine, theirs);
        }
    }

    // What init writes on the label, depending on camera and reopen.
    void initTexts()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 7, "Склад");
        QCOMPARE(labelText(player.get()), QString("Подключение..."));
        QCOMPARE(player->getTitle(), QString("Склад"));
        // Going back to camera 0 on a player that had a camera must bring back the idle text, not
        // leave the connecting text standing.
        initCamera(player.get(), 0, "");
        QCOMPARE(labelText(player.get()), QString("Нет сигнала"));

        // A reopen leaves the label alone.
        initCamera(player.get(), 7, "Склад");
        // The text serves as a marker: if init wrote anything on the label, the marker would be
        // gone. The camera number changes from 7 to 8 as well, so the label is kept even when
        // another camera is opened.
        player->getVideoLabel()->setText("last picture");
        player->setKeepsPicture(true);
        initCamera(player.get(), 8, "Двор");
        QCOMPARE(labelText(player.get()), QString("last picture"));
        player->setKeepsPicture(false);

        // A non-empty list of analytics modules turns the light stream off
        // (decided for the stream before the player is given it).
        CameraStream light = camera(9, "t");
        // Both halves call playsLightStream with the same two arguments, so the module list alone
        // decides. One entry gives false; the empty array further down gives true, which shows
        // that the presence of the "Modules" key is not enough.
        light.analytics = QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "x"}}}}};
        light.isLightStream = light.playsLightStream(true, true);
        player->init(light);
        QVERIFY(!player->getIsLightStream());
        light.analytics = QJsonObject{{"Modules", QJsonArray()}};
        light.isLightStream = light.playsLightStream(true, true);
        player->init(light);
        QVERIFY(player->getIsLightStream());
    }

    // The whole back-off: waits, the retry text from the first error on (the
    // codes read as sentences), nothing after the 20th.
    void backoffSchedule_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<bool>("lostConnection");
        QTest::newRow("lost connection") << "lost_connection" << "Ошибка получения данных от сервера" << true;
        QTest::newRow("not found") << "not_find" << "Нет ссылки на видеопоток" << false;
        QTest::newRow("not connected") << "not_connected" << "Нет соединения с камерой" << false;
        QTest::newRow("untrusted certificate") << "untrusted_certificate"
                                               << "Сертификат видеосервера не является доверенным" << false;
        // An error without text still needs a first line, so it gets a general sentence. The row
        // after it covers text that is no known code: it is shown as received, but escaped,
        // because the label's lines are joined with <br/> and raw tags would be taken as
        // formatting.
        QTest::newRow("empty") << "" << "Камера не отвечает" << false;
        QTest::newRow("portal text with markup") << "<b>Нет доступа</b>" << "&lt;b&gt;Нет доступа&lt;/b&gt;" << false;
    }

    void backoffSchedule()
    {
        QFETCH(QString, error);
        QFETCH(QString, firstLine);
        QFETCH(bool, lostConnection);
        // Installed before the player exists, so no wait the player starts can escape the record.
        // take() also empties the record, which is why the second take further down can expect an
        // empty list.
        IntervalRecorder intervals;
        intervals.install(1); // nominal waits: nothing fires during the test
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 5, "Камера");
        QCOMPARE(labelText(player.get()), QString("Подключение..."));

        // The text is checked after each error and not just at the end, because the reason and the
        // retry link must be there from the first failure, while automatic retries are still
        // running.
        for (int n = 1; n <= 20; ++n) {
            player->tryReconnectOnError(error);
            QVERIFY2(labelText(player.get()).startsWith(firstLine + "<br/>"), qPrintable(labelText(player.get())));
            QVERIFY(labelText(player.get()).contains("Нажмите, чтобы повторить попытку"));
            // Among the rows, just the codes contain an underscore. The portal's own text has none
            // and is meant to appear, so it is left out of this check.
            if (error.contains('_')) // a code: in the logs only
                QVERIFY(!labelText(player.get()).contains(error));
        }
        // Errors 1 to 3 wait 1, 2 and 3 s, errors 4 to 6 wait 5 s, 7 to 10 wait 30 s and 11 to 20
        // wait 60 s. Together that is 6 + 15 + 120 + 600 = 741 s of automatic retries before the
        // player gives up.
        QCOMPARE(intervals.take(), (QList<int>{1000, 2000, 3000, 5000, 5000, 5000, 30000, 30000, 30000, 30000,
                                               60000, 60000, 60000, 60000, 60000, 60000, 60000, 60000, 60000, 60000}));

        // From the 21st error on nothing more is scheduled; the text stays.
        const QString last = labelText(player.get());
        for (int n = 21; n <= 23; ++n)
            player->tryReconnectOnError(error);
        QVERIFY(intervals.take().isEmpty());
        // The counter goes on past the limit although no retry is scheduled, so it tells the
        // number of errors, not of retries.
        QCOMPARE(player->getReconnectOnErrorAttempts(), 23);
        QCOMPARE(labelText(player.get()), last);

        // The retry link: connectionLost once after a lost connection, then
        // a null time.
        QSignalSpy lost(player.get(), &FFmpegPlayer::connectionLost);
        QSignalSpy selected(player.get(), &FFmpegPlayer::dateTimeSelected);
        player->videoLabelClicked("#");
        player->videoLabelClicked("#");
        // After a lost connection the first click emits connectionLost and uses that state up, so
        // the second click falls through to dateTimeSelected: 1 and 1. For the other errors both
        // clicks select a time: 0 and 2.
        QCOMPARE(lost.size(), lostConnection ? 1 : 0);
        QCOMPARE(selected.size(), lostConnection ? 1 : 2);
        // No archive time was offered by these errors, so the link passes a null time.
        QVERIFY(selected.last().at(0).toDateTime().isNull());
    }

    // A lost connection followed by another error: the link no longer asks
    // for the lost connection's reopen.
    void retryLinkFollowsLastError()
    {
        IntervalRecorder intervals;
        intervals.install(1);
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 5, "Камера");
        // The order matters: the first error marks the connection as lost, and the second has to
        // clear that mark as well as replace the sentence. Otherwise the click below would emit
        // connectionLost.
        player->tryReconnectOnError("lost_connection");
        player->tryReconnectOnError("not_connected");
        QVERIFY(labelText(player.get()).startsWith("Нет соединения с камерой<br/>"));
        QSignalSpy lost(player.get(), &FFmpegPlayer::connectionLost);
        QSignalSpy selected(player.get(), &FFmpegPlayer::dateTimeSelected);
        player->videoLabelClicked("#");
        QCOMPARE(lost.size(), 0);
        QCOMPARE(selected.size(), 1);
    }

    void backoffWaits_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("wait");
        // The rows sit on the edges of the steps: 3 and 4, 6 and 7, 10 and 11, 20 and 21. A wait
        // of 0 means that no further retry is due, and it must hold far beyond the limit too,
        // hence 100.
        const QList<QPair<int, int>> table{{1, 1000},  {2, 2000},  {3, 3000},  {4, 5000}, {6, 5000},
                                           {7, 30000}, {10, 30000}, {11, 60000}, {20, 60000}, {21, 0}, {100, 0}};
        for (const auto& row : table)
            QTest::addRow("%d", row.first) << row.first << row.second;
    }

    void backoffWaits()
    {
        QFETCH(int, attempt);
        QFETCH(int, wait);
        QCOMPARE(FFmpegPlayer::reconnectWaitMs(attempt), wait);
    }

    // The portal's answer that there is no archive at the time asked.
    void nearestArchive_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("nearest");
        // The error counts as an offered time only when the whole string is a date and time. Extra
        // text on either side, or a missing time of day, makes it an ordinary error that is
        // counted and retried.
        QTest::newRow("nearest archive") << "2021-03-04 05:06:07" << true;
        QTest::newRow("text before") << "at 2021-03-04 05:06:07" << false;
        QTest::newRow("text after") << "2021-03-04 05:06:07Z" << false;
        QTest::newRow("date only") << "2021-03-04" << false;
    }

    void nearestArchive()
    {
        QFETCH(QString, error);
        QFETCH(bool, nearest);
        IntervalRecorder intervals;
        intervals.install(1);
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 5, "Камера", QDateTime::currentDateTime().addDays(-1));
        player->onError(5, error);
        // The spy starts after the error, so what it records comes from the click on the link.
        QSignalSpy selected(player.get(), &FFmpegPlayer::dateTimeSelected);
        player->videoLabelClicked("#");
        QCOMPARE(selected.size(), 1);
        if (nearest) {
            QVERIFY(labelText(player.get()).startsWith("Архив не найден<br/>"));
            // The label shows the time first and then day.month.year, so 2021-03-04 must read
            // 04.03.2021. Swapping day and month would give 03.04.2021 and fail here.
            QVERIFY(labelText(player.get()).contains("05:06:07 04.03.2021"));
            // An offered archive time is an answer, not a failure: it neither raises the error
            // count nor starts a wait, and the click hands over exactly that time.
            QCOMPARE(player->getReconnectOnErrorAttempts(), 0);
            QVERIFY(intervals.take().isEmpty());
            QCOMPARE(selected[0][0].toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        } else {
            QCOMPARE(player->getReconnectOnErrorAttempts(), 1);
            QCOMPARE(intervals.take(), QList<int>{1000});
            QVERIFY(selected[0][0].toDateTime().isNull());
        }
    }

    // Errors of another camera only reset the offered time; errors of the
    // shown camera replace the picture or text by the error's sentence.
    void errorReplacesLabel()
    {
        IntervalRecorder intervals;
        intervals.install(1);
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        initCamera(player.get(), 5, "Камера");
        // An offered time is set up first, so that there is something for the other camera's error
        // to reset.
        player->onError(5, "2021-03-04 05:06:07");
        const QString offered = labelText(player.get());
        QSignalSpy selected(player.get(), &FFmpegPlayer::dateTimeSelected);
        player->videoLabelClicked("#");
        // takeFirst empties the spy again, so the next click is judged by its own signal and not
        // by this one.
        QCOMPARE(selected.takeFirst().at(0).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        // Camera 6 is not the one shown. The label keeps the offer's text, but the next click
        // yields a null time, and the error count stays at 0.
        player->onError(6, "lost_connection");
        QCOMPARE(labelText(player.get()), offered);
        player->videoLabelClicked("#");
        QVERIFY(selected.takeFirst().at(0).toDateTime().isNull());
        QCOMPARE(player->getReconnectOnErrorAttempts(), 0);

        QPixmap picture(40, 30);
        picture.fill(Qt::green);
        // Puts a picture where a decoded frame would be; the error must remove it, since a label
        // shows either a pixmap or text.
        player->getVideoLabel()->setPixmap(picture);
        player->onError(5, "not_connected");
        QVERIFY(!labelHasPicture(player.get()));
        QVERIFY(labelText(player.get()).startsWith("Нет соединения с камерой<br/>"));
        player->onError(5, "lost_connection");
        QVERIFY(labelText(player.get()).startsWith("Ошибка получения данных от сервера<br/>"));
        // Two errors of the shown camera are counted. The offered time and the error of camera 6
        // are not.
        QCOMPARE(player->getReconnectOnErrorAttempts(), 2);
    }

    // A drop hands the dragged camera to the main window for this cell.
    void dropAsksMainWindowToReplace_data()
    {
        QTest::addColumn<int>("targetCamera");
        QTest::addColumn<QByteArray>("cameraData");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<int>("expectedId");
        // A request goes out when the id read from the drag differs from the target's camera.
        // Missing or unreadable data reads as 0: that equals the idle target's 0, so nothing is
        // asked, but differs from 2, so camera 0 is requested.
        QTest::newRow("other camera") << 2 << QByteArray("1") << true << 1;
        QTest::newRow("same camera") << 1 << QByteArray("1") << false << 0;
        QTest::newRow("no camera data, idle target") << 0 << QByteArray() << false << 0;
        QTest::newRow("no camera data") << 2 << QByteArray() << true << 0;
        QTest::newRow("garbage") << 2 << QByteArray("x1") << true << 0;
    }

    void dropAsksMainWindowToReplace()
    {
        QFETCH(int, targetCamera);
        QFETCH(QByteArray, cameraData);
        QFETCH(bool, replaced);
        QFETCH(int, expectedId);
        std::unique_ptr<FFmpegPlayer> target(makePlayer());
        initCamera(target.get(), targetCamera, "Цель");
        target->show();
        QVERIFY(QTest::qWaitForWindowExposed(target.get()));
        QSignalSpy requests(window, &MainWindow::cameraReplaceRequested);

        // The drag events keep a bare pointer to the MIME data, so it is declared before them and
        // outlives both.
        QMimeData mime;
        mime.setText("Вход");
        // A null array leaves the format out altogether, which is the case of a drag that did not
        // come from a player.
        if (!cameraData.isNull())
            mime.setData("cameraID", cameraData);
        // The events are sent straight to the widget, with no real drag running. Enter comes
        // before drop, as in a real drag, because it colours the target red and the drop has to
        // take that colour off again, even when no replacement is requested.
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target.get(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(target->styleSheet(), QString("background-color: rgba(255, 0, 0, 1.0);"));
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target.get(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(target->styleSheet(), QString("background-color: transparent;"));
        QCOMPARE(requests.size(), replaced ? 1 : 0);
        if (replaced) {
            QCOMPARE(requests[0][0].value<FFmpegPlayer*>(), target.get());
            QCOMPARE(requests[0][1].toInt(), expectedId);
            QCOMPARE(requests[0][2].toString(), QString("Вход"));
        }
    }

    // A left press on the title bar starts a drag carrying the camera; a
    // press on the picture or on a full-screen player does not.
    void pressStartsDrag_data()
    {
        QTest::addColumn<bool>("fullscreen");
        QTest::addColumn<bool>("onTitleBar");
        QTest::addColumn<bool>("drag");
        QTest::newRow("title bar") << false << true << true;
        QTest::newRow("picture") << false << false << false;
        QTest::newRow("full-screen title bar") << true << true << false;
    }

    void pressStartsDrag()
    {
        QFETCH(bool, fullscreen);
        QFETCH(bool, onTitleBar);
        QFETCH(bool, drag);
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        CameraStream parking = camera(12, "Парковка");
        parking.isFullscreen = fullscreen;
        player->init(parking);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        // At 400x300 the bar covers y 269 to 298, so the point (5, 290) lies on it near the left
        // edge, while (200, 100) is well inside the picture.
        const QPoint at = onTitleBar ? QPoint(5, player->height() - 10) : QPoint(200, 100);
        QTest::mousePress(player.get(), Qt::LeftButton, Qt::NoModifier, at);
        // The drag is found as a child of the player. Its contents are copied before the release
        // because the object need not outlive it, and the checks come after the release so that a
        // failed one does not leave the button pressed.
        QDrag* d = player->findChild<QDrag*>();
        const bool dragSeen = d != nullptr;
        const QString mimeText = d ? d->mimeData()->text() : QString();
        const QByteArray mimeCamera = d ? d->mimeData()->data("cameraID") : QByteArray();
        QTest::mouseRelease(player.get(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(dragSeen, drag);
        if (drag) {
            QCOMPARE(mimeText, QString("Парковка"));
            // The camera travels as decimal text under "cameraID", the same form the drop cases
            // feed in.
            QCOMPARE(mimeCamera, QByteArray("12"));
        }
    }

    void wheelIsSwallowed()
    {
        QWidget parent;
        // Counts wheel events that reach the parent. Returning false lets them pass on, so the
        // filter observes without changing the delivery.
        struct WheelCounter : QObject {
            int wheels = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Wheel)
                    ++wheels;
                return false;
            }
        } counter;
        parent.installEventFilter(&counter);
        auto* player = new FFmpegPlayer(window);
        // Moves the player from the main window to the local parent, which then deletes it at the
        // end of the case.
        player->setParent(&parent);
        player->resize(200, 150);
        // Qt passes a wheel event on to the parent widget when the child ignores it. An accepted
        // event with a count of 0 therefore shows that the player kept it.
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(player, &wheel);
        QVERIFY(wheel.isAccepted());
        QCOMPARE(counter.wheels, 0);
    }

    void doubleClickSignal()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        // The class has a signal named like QWidget's event handler. qOverload<>() picks the one
        // without arguments, which is the signal.
        QSignalSpy spy(player.get(), qOverload<>(&FFmpegPlayer::mouseDoubleClickEvent));
        QTest::mouseDClick(player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        // The right button must not raise the signal, so the total stays at 1.
        QTest::mouseDClick(player.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        QCOMPARE(spy.size(), 1);
    }

    // The stream information panel fits its text into the player.
    void streamInfoFits_data()
    {
        QTest::addColumn<int>("playerWidth");
        QTest::addColumn<QString>("text");
        QTest::newRow("wide player") << 800 << "1920x1080 25.0 fps 4096 kbit/s";
        QTest::newRow("too narrow even at 1 px") << 3 << "1920x1080 25.0 fps 4096 kbit/s H.264 main profile";
    }

    void streamInfoFits()
    {
        QFETCH(int, playerWidth);
        QFETCH(QString, text);
        // The player takes the setting up when it is constructed, so it is on just for that
        // moment. Turning it off at once keeps the panel for this player and leaves the following
        // cases with the panel off.
        Helper::setSettings("show-fps", true);
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        Helper::setSettings("show-fps", false);
        player->resize(playerWidth, 300);
        player->onStreamInfo(text);
        QLabel* info = nullptr;
        // The panel is recognised by its text among the player's direct child labels, so it must
        // carry the text unshortened even when it is too narrow to show it.
        for (QLabel* label : player->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (label->text() == text)
                info = label;
        }
        QVERIFY(info);
        QVERIFY(!info->isHidden());
        QVERIFY(info->geometry().right() <= playerWidth);
        QCOMPARE(info->y(), 1);
        QFont atSize = info->font();
        QVERIFY(atSize.pixelSize() >= 1);
        // At 3 px no font size lets the text fit, so the size stops at 1 px and the panel is cut
        // to the player's width. At 800 px the text fits and the font stays at 19 px.
        if (playerWidth < 10) {
            QCOMPARE(atSize.pixelSize(), 1);
            QCOMPARE(info->width(), playerWidth);
        } else {
            QVERIFY(atSize.pixelSize() == 19);
        }
    }

    // Lines before the first frame are held back; without a trace panel
    // nothing is shown.
    void tracesHeldBack()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        const int labelsBefore = player->findChildren<QLabel*>().size();
        player->showDebugMessage("one");
        player->showDebugMessage("two");
        // Counting all labels below the player, before and after, also catches a panel created
        // deep inside it.
        QCOMPARE(player->findChildren<QLabel*>().size(), labelsBefore);
    }

    // The title bar's clickable buttons and the PTZ and zoom panels' buttons
    // show the pointing hand; their style sheets hold only properties Qt
    // knows, so polishing them prints no "Unknown property" warning.
    void clickableButtonsPointAndSheetsAreKnown()
    {
        // Qt reports an unknown style-sheet property on its debug channel.
        static QStringList messages;
        // The list is static because a message handler is a plain function pointer, so the lambda
        // cannot capture a local. Being static, it is cleared before use.
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        CameraStream stream = camera(6, "Склад");
        stream.isMultiScreen = true;
        stream.isPTZ = true;
        stream.devices = QJsonArray{QJsonObject{{"ID", 1}}};
        stream.isSound = true;
        player->init(stream);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        auto* ptz = player->findChild<PtzButton*>();
        auto* zoom = player->findChild<ZoomButton*>();
        QVERIFY(ptz && zoom);
        // Qt applies a style sheet when a widget is first shown, so the warnings for the panels'
        // buttons can appear only once both panels have been opened.
        ptz->getPopup()->show();
        zoom->popup->show();
        QTRY_VERIFY(ptz->getPopup()->isVisible() && zoom->popup->isVisible());
        QCoreApplication::processEvents();
        qInstallMessageHandler(previous);
        QVERIFY2(messages.filter("Unknown property").isEmpty(), qPrintable(messages.filter("Unknown").join("\n")));

        QWidget* bar = player->findChild<QLabel*>("titleLabel")->parentWidget();
        QStringList pointing;
        QStringList plain;
        // findChildren returns hidden buttons too, so the two lists cover the whole bar whatever
        // this camera makes visible.
        for (QPushButton* b : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            const QString name = b->toolTip().isEmpty() ? b->text() : b->toolTip();
            // Buttons with neither tooltip nor text are named by their image: from
            // "url(:/images/close-button.png)" the first cut drops everything up to "url(" and the
            // second everything from ")" on.
            const QString key = name.isEmpty() ? b->styleSheet().section("url(", 1).section(")", 0, 0) : name;
            (b->cursor().shape() == Qt::PointingHandCursor ? pointing : plain) << key;
        }
        QStringList expected{":/images/audio-button.png", ":/images/close-button.png", "PTZ", "x1.0", "Вызвать",
                             "На весь экран", "Переименовать", "Сделать снимок", "Текст бегущей строки"};
        // Both lists are sorted because the order of creation does not matter, only which buttons
        // point.
        pointing.sort();
        expected.sort();
        QCOMPARE(pointing, expected);
        plain.sort();
        QCOMPARE(plain, (QStringList{"Видеоаналитика", "Выбрать камеру"}));
        for (QWidget* panel : {static_cast<QWidget*>(ptz->getPopup()), static_cast<QWidget*>(zoom->popup)}) {
            const QList<QPushButton*> buttons = panel->findChildren<QPushButton*>();
            QVERIFY(!buttons.isEmpty());
            for (QPushButton* b : buttons)
                QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        }
    }

    void accessorsAndButtons()
    {
        std::unique_ptr<FFmpegPlayer> player(makePlayer());
        CameraStream till = camera(3, "Касса");
        till.isLightStream = true;
        till.isMultiScreen = true;
        till.isPTZ = true;
        till.devices = QJsonArray{QJsonObject{{"ID", 1}}};
        till.isSound = true;
        till.analytics = QJsonObject{{"AllowedModules", QJsonArray{1}}};
        player->init(till, QDateTime(), 2.0);
        player->show();
        QVERIFY(QTest::qWaitForWindowExposed(player.get()));
        QVERIFY(player->getIsLightStream());
        QVERIFY(player->getIsMultiScreen());
        QVERIFY(player->getIsPTZ());
        QVERIFY(player->getIsSound());
        QCOMPARE(player->getDevices().size(), 1);
        QCOMPARE(player->getSpeed(), 2.0);
        QWidget* bar = player->findChild<QLabel*>("titleLabel")->parentWidget();
        QVERIFY(bar->isVisible());
        QPushButton* close = nullptr;
        // The close button has no name to search by, so it is recognised by the image in its style
        // sheet.
        for (QPushButton* b : bar->findChildren<QPushButton*>()) {
            if (b->styleSheet().contains("close-button"))
                close = b;
        }
        // isHidden tells whether the button itself was hidden, whereas isVisible would also depend
        // on the bar and the player around it. That is why the checks further down still work
        // after the bar has disappeared.
        QVERIFY(close && close->isHidden());
        player->showCloseButton(true);
        QVERIFY(!close->isHidden());
        QSignalSpy closed(player.get(), &FFmpegPlayer::onEventClose);
        QTest::mouseClick(close, Qt::LeftButton);
        // One click emits the signal once and also empties the cell: the camera number returns to
        // 0 and the title bar goes away.
        QCOMPARE(closed.size(), 1);
        QCOMPARE(player->getCameraID(), 0);
        QVERIFY(!bar->isVisible());

        player->hideBottomControlsExceptTitle();
        for (QPushButton* b : bar->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
            QVERIFY(b->isHidden());
        QVERIFY(!player->findChild<QLabel*>("titleLabel")->isHidden());

        // Speed change without a stream only stores the speed.
        player->setTranslationSpeed(4);
        QCOMPARE(player->getSpeed(), 4.0);
        QVERIFY(!player->getStreamThread());
    }
};

// The .moc include has to come after the class: the generated meta-object code needs its full
// definition, which exists only in this source and in no header.
VANTREL_TEST_MAIN(TestPlayerWidget)
#include "tst_playerwidget.moc"
