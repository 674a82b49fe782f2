// The camera sidebar of a 20-camera account in its four modes: page
// buttons (with a spanning first cell too), cameras under object titles,
// the category tree, and the object rows of sensor mode with their motion
// state; a click opens the chosen camera or page in the grid.

#include "testenv.h"

#include "mainwindowfixture.h"

#include "apiclient.h"
#include "camerascreen.h"
#include "eventsthread.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTextDocument>

using namespace fixture;
using fakeportal::FakePortal;

namespace {

// 20 cameras: 1-6 of "Склад", 7-15 of "Офис" (7 also of "Склад" through its
// account groups), 16-20 without an object.
QJsonArray twentyCameras()
{
    QJsonArray list;
    for (int id = 1; id <= 20; ++id) {
        QJsonObject extra;
        if (id <= 6)
            extra.insert("AccountObjectName", "Склад");
        else if (id == 7)
            extra.insert("AccountGroups", QJsonArray{QJsonObject{{"Name", "Офис"}}, QJsonObject{{"Name", "Склад"}}});
        else if (id <= 15)
            extra.insert("AccountObjectName", "Офис");
        if (id == 3)
            extra.insert("AccountGroupID", 42);
        list.append(camera(id, QString("Камера %1").arg(id), extra));
    }
    return list;
}

// What the sidebar lists, in order: "T:name" for an object title, "R:name"
// for an object row, "P:index" for a page button, the camera id for a
// camera button.
QStringList entries(QWidget* sidebar)
{
    QStringList list;
    QLayout* layout = sidebar->layout();
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget)
            continue;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (button->property("index").isValid())
                list << "P:" + button->property("index").toString();
            else if (button->property("cameraid").isValid())
                list << button->property("cameraid").toString();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            QTextDocument shown;
            shown.setHtml(label->text());
            list << "T:" + shown.toPlainText();
        } else if (auto* objectButton = widget->findChild<QPushButton*>("object-button")) {
            list << "R:" + objectButton->text();
        }
    }
    return list;
}

QStringList ids(const QList<int>& list)
{
    QStringList texts;
    for (int id : list)
        texts << QString::number(id);
    return texts;
}

QList<int> range(int first, int last)
{
    QList<int> list;
    for (int id = first; id <= last; ++id)
        list << id;
    return list;
}

} // namespace

class TestSidebar : public QObject
{
    Q_OBJECT

    FakePortal portal;

    static QStringList listed(MainWindow& window) { return entries(window.sidebarWidget); }

    static QList<int> playerCameras(MainWindow& window)
    {
        QList<int> list;
        for (FFmpegPlayer* player : window.gridPlayers())
            list << player->getCameraID();
        return list;
    }

    static QPushButton* button(MainWindow& window, const std::function<bool(QPushButton*)>& match)
    {
        for (QPushButton* b : window.sidebarWidget->findChildren<QPushButton*>()) {
            if (match(b))
                return b;
        }
        return nullptr;
    }

    static QPushButton* cameraButton(MainWindow& window, int cameraID)
    {
        return button(window, [cameraID](QPushButton* b) {
            return b->property("cameraid").isValid() && b->property("cameraid").toInt() == cameraID;
        });
    }

    // The colour a button shows inside its left padding.
    static QColor shownBackground(QPushButton* button)
    {
        return button->grab().toImage().pixelColor(5, button->height() / 2);
    }
    static inline const QColor kCheckedBackground = QColor("#616c75");

    static QPushButton* objectButton(MainWindow& window, const QString& name)
    {
        return button(window, [&name](QPushButton* b) { return b->objectName() == "object-button" && b->text() == name; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.addUser("operator", "secret");
        portal.addUser("sensor", "secret", QJsonObject{{"IsSensorMode", 1}});
    }

    void init()
    {
        resetWindowState();
        portal.state().insert("cameras", twentyCameras());
        QVERIFY(portallogin::logIn(portal));
    }

    // --- pages ------------------------------------------------------------------------------

    void pageButtons_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("2 x 2") << "[2, 2, 0, 0]" << QStringList{"P:0", "P:4", "P:8", "P:12", "P:16"};
        QTest::newRow("3 x 3") << "[3, 3, 0, 0]" << QStringList{"P:0", "P:9", "P:18"};
        // 16 cells less the 9 the first one covers, plus itself: 8 cameras a page.
        QTest::newRow("1 камера и 7 камер") << "[4, 4, 3, 3]" << QStringList{"P:0", "P:8", "P:16"};
        QTest::newRow("5 x 4") << "[5, 4, 0, 0]" << QStringList{"P:0"};
    }

    // One page button per page of cells; each opens its cameras, every
    // camera is on a page and no page is empty.
    void pageButtons()
    {
        QFETCH(QString, grid);
        QFETCH(QStringList, pages);
        MainWindow window;
        QPushButton* preset = window.gridButtons.last();
        window.applyGridPreset(preset, {grid, ":/images/4x4_3x3.png"});
        QVERIFY(preset->isChecked());
        // The filter box of the objects comes first, then the pages.
        QVERIFY(window.camerasFilter);
        QCOMPARE(window.camerasFilter->count(), 3);
        QCOMPARE(listed(window), pages);
        for (int page = 0; page < pages.size(); ++page)
            QCOMPARE(window.sidebarWidget->findChildren<QPushButton*>().at(page)->text(),
                     QString("Экран #%1").arg(page + 1));
        QCOMPARE(window.sidebarScrollArea->isVisibleTo(&window), true);

        QSet<int> reached;
        for (int page = 0; page < pages.size(); ++page) {
            QPushButton* pageButton = button(window, [&](QPushButton* b) {
                return b->property("index").isValid() && "P:" + b->property("index").toString() == pages[page];
            });
            QVERIFY(pageButton);
            pageButton->click();
            const QList<int> shown = playerCameras(window);
            QList<int> withCamera;
            for (int id : shown)
                if (id > 0)
                    withCamera << id;
            QVERIFY2(!withCamera.isEmpty(), qPrintable(pages[page]));
            QCOMPARE(withCamera.first(), pages[page].mid(2).toInt() + 1);
            for (int id : withCamera)
                reached.insert(id);
        }
        QCOMPARE(reached.size(), 20);
    }

    // --- cameras under objects -------------------------------------------------------------------

    // A one-cell page lists the objects in text order with their cameras (a
    // camera of two objects under each), then the cameras of no object; a
    // click shows the camera in the single cell.
    void objectsOnOneCell()
    {
        MainWindow window;
        window.gridButtons[0]->click();
        QStringList expected{"T:Офис"};
        expected << ids(range(7, 15));
        expected << "T:Склад" << ids(range(1, 7));
        expected << ids(range(16, 20));
        QCOMPARE(listed(window), expected);
        QVERIFY(!window.camerasFilter);
        QVERIFY(window.sidebarTopBar->isVisibleTo(&window));

        for (int id : {12, 18, 7}) {
            QPushButton* b = cameraButton(window, id);
            QVERIFY(b);
            b->click();
            QCOMPARE(playerCameras(window), QList<int>{id});
            QVERIFY(b->isChecked());
            QCOMPARE(CameraScreen::getCurrent()->getFirstCameraIndex(), id - 1);
        }
    }

    void objectTitleChoosesGrid_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("grid");
        QTest::newRow("8 cameras: 2 x 2") << 8 << 1;
        QTest::newRow("9 cameras: 3 x 3") << 9 << 2;
        QTest::newRow("15 cameras: 3 x 3") << 15 << 2;
        QTest::newRow("16 cameras: 4 x 4") << 16 << 3;
    }

    // A title outside the category tree chooses the grid by the object's
    // size and shows its cameras.
    void objectTitleChoosesGrid()
    {
        QFETCH(int, cameras);
        QFETCH(int, grid);
        QJsonArray list;
        for (int id = 1; id <= 20; ++id)
            list.append(camera(id, QString("Камера %1").arg(id),
                               {{"AccountObjectName", id <= cameras ? "Большой" : "Малый"}}));
        portal.state().insert("cameras", list);
        MainWindow window;
        window.gridButtons[0]->click();
        QLabel* title = nullptr;
        for (QLabel* label : window.sidebarWidget->findChildren<QLabel*>())
            if (label->text().contains("Большой"))
                title = label;
        QVERIFY(title);
        emit title->linkActivated("Большой");
        QTRY_VERIFY(window.gridButtons[grid]->isChecked());
        QTRY_COMPARE(fixture::ids(window.cameras), range(1, cameras));
    }

    // --- category tree -------------------------------------------------------------------------

    // The category tree lists every object with its cameras on any page
    // shape; a multi-cell page gets the screen filter in the top bar and a
    // checked camera is not highlighted; a camera click opens it alone.
    void categoryTree()
    {
        Helper::setSettings("use-cat-tree", true);
        MainWindow window;
        window.gridButtons[1]->click();
        QStringList expected{"T:Офис"};
        expected << ids(range(7, 15));
        expected << "T:Склад" << ids(range(1, 7));
        expected << ids(range(16, 20));
        QCOMPARE(listed(window).mid(0, expected.size()), expected);
        QVERIFY(window.camerasFilter);
        QVERIFY(!window.camerasFilter->isVisibleTo(&window));
        auto* screenFilter = window.sidebarTopBar->findChild<QComboBox*>("screen-filter");
        QVERIFY(screenFilter);
        QCOMPARE(screenFilter->count(), 5);
        QPushButton* three = cameraButton(window, 3);
        QVERIFY(three);
        three->setChecked(true);
        QVERIFY(shownBackground(three) != kCheckedBackground);

        cameraButton(window, 9)->click();
        QTRY_COMPARE(playerCameras(window), QList<int>{9});
        QVERIFY(window.singleGridButton->isChecked());
        QVERIFY(cameraButton(window, 9));
        QVERIFY(cameraButton(window, 9)->isChecked());
        QCOMPARE(shownBackground(cameraButton(window, 9)), kCheckedBackground);
    }

    // The category tree's screen filter box sits in the top bar, which is
    // shown with it on every multi-cell page; an entry moves the page to
    // its cameras and is remembered as the page's last entry.
    void categoryTreeScreenFilter_data()
    {
        QTest::addColumn<int>("grid");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("entry");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("2 x 2") << 1 << 5 << 2 << range(9, 12);
        QTest::newRow("3 x 3") << 2 << 3 << 1 << range(10, 18);
        QTest::newRow("4 x 4, one large cell") << 4 << 3 << 2 << range(17, 20);
    }
    void categoryTreeScreenFilter()
    {
        QFETCH(int, grid);
        QFETCH(int, entries);
        QFETCH(int, entry);
        QFETCH(QList<int>, shown);
        Helper::setSettings("use-cat-tree", true);
        MainWindow window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.gridButtons[grid]->click();
        QTRY_VERIFY(window.screenFilter);
        QCOMPARE(window.screenFilter->objectName(), QString("screen-filter"));
        QCOMPARE(window.screenFilter->parentWidget(), window.sidebarTopBar);
        QCOMPARE(window.screenFilter->count(), entries);
        QVERIFY(window.sidebarTopBar->isVisible());
        QVERIFY(window.screenFilter->isVisible());
        QVERIFY(window.screenFilter->width() > 0);

        window.screenFilter->setCurrentIndex(entry);
        CameraScreen* page = CameraScreen::getCurrent();
        QTRY_COMPARE(page->getLastScreenFilterIndex(), entry);
        QCOMPARE(page->getFirstCameraIndex(), entry * (page->getRows() * page->getColumns()
                                                       - page->getFirstRowSpan() * page->getFirstColumnSpan() + 1));
        QList<int> players = playerCameras(window);
        players.removeAll(0);
        QCOMPARE(players, shown);
    }

    // --- sensor mode -------------------------------------------------------------------------

    // One row per object; a click expands its cameras under the row, selects
    // the first and shows it; another object takes the first one's place.
    void sensorRows()
    {
        QVERIFY(portallogin::logIn(portal, "sensor"));
        MainWindow window;
        window.gridButtons[0]->click();
        // The one-cell page shows camera 1: the sidebar follows it into its object.
        QStringList expected{"R:Офис", "R:Склад"};
        expected << ids(range(1, 7));
        QCOMPARE(listed(window), expected);
        QVERIFY(cameraButton(window, 1)->isChecked());
        QCOMPARE(playerCameras(window), QList<int>{1});
        QLabel* plan = nullptr;
        for (QLabel* label : window.sidebarWidget->findChildren<QLabel*>())
            if (label->text().contains("План") && label->property("AccountGroupID").isValid())
                plan = label;
        QVERIFY(plan);
        QCOMPARE(plan->property("AccountGroupID").toInt(), 42);

        // Camera 7 belongs to both objects: the sidebar stays with the one
        // clicked (it used to bounce between the two without end).
        objectButton(window, "Офис")->click();
        expected = QStringList{"R:Офис"};
        expected << ids(range(7, 15)) << "R:Склад";
        QCOMPARE(listed(window), expected);
        QVERIFY(cameraButton(window, 7)->isChecked());
        QCOMPARE(playerCameras(window), QList<int>{7});

        objectButton(window, "Склад")->click();
        expected = QStringList{"R:Офис", "R:Склад"};
        expected << ids(range(1, 7));
        QCOMPARE(listed(window), expected);
        QVERIFY(cameraButton(window, 1)->isChecked());
        QCOMPARE(playerCameras(window), QList<int>{1});

        objectButton(window, "Офис")->click();
        cameraButton(window, 11)->click();
        QCOMPARE(playerCameras(window), QList<int>{11});

        // A grid rebuild for a camera expands its object and shows it.
        window.reloadGrid(4);
        expected = QStringList{"R:Офис", "R:Склад"};
        expected << ids(range(1, 7));
        QTRY_COMPARE(listed(window), expected);
        QVERIFY(cameraButton(window, 4)->isChecked());
        QCOMPARE(playerCameras(window), QList<int>{4});
    }

    // --- a large account ------------------------------------------------------------------

    // 2000 cameras: the one-cell page lists them all, in order, once the
    // sidebar is built (a slice per pass of the event loop); a camera asked
    // for before its button exists is checked as soon as it does, and a
    // camera replaced through the context menu is found wherever it is.
    void largeAccount()
    {
        QJsonArray many;
        for (int id = 1; id <= 2000; ++id)
            many.append(camera(id, QString("Камера %1").arg(id)));
        portal.state().insert("cameras", many);
        QVERIFY(portallogin::logIn(portal));
        MainWindow window;
        window.gridButtons[0]->click();
        window.reloadGrid(1990);
        QCOMPARE(playerCameras(window), QList<int>{1990});
        QTRY_COMPARE(listed(window).size(), 2000);
        QCOMPARE(listed(window), ids(range(1, 2000)));
        QVERIFY(cameraButton(window, 1990)->isChecked());

        window.gridButtons[0]->click();
        QVERIFY(listed(window).size() < 2000);
        window.replaceCamera(window.gridPlayers().first(), 1800, "Камера 1800");
        QTRY_COMPARE(playerCameras(window), QList<int>{1800});
        QVERIFY(cameraButton(window, 1800)->isChecked());

        // A switch to 2x2 puts the pages in place of the cameras at once; the
        // old entries are out of sight from the click and freed after it.
        QTRY_COMPARE(listed(window).size(), 2000);
        const QPointer<QWidget> old = window.sidebarWidget;
        window.gridButtons[1]->click();
        QVERIFY(old && old->isHidden());
        QVERIFY(window.sidebarWidget != old);
        QCOMPARE(window.findChild<QWidget*>("sidebar"), window.sidebarWidget);
        QTRY_COMPARE(listed(window).size(), 500);
        QCOMPARE(listed(window).first(), QString("P:0"));
        QTRY_VERIFY(!old);
    }

    // Names with "&" show as they stand, with no shortcut made of them: on
    // the camera buttons, the object titles and the object rows of sensor mode.
    void ampersandShownAsItself()
    {
        portal.state().insert("cameras", QJsonArray{camera(1, "Tom & Jerry", {{"AccountObjectName", "R&D"}}),
                                                    camera(2, "A&&B")});
        QVERIFY(portallogin::logIn(portal));
        {
            MainWindow window;
            window.gridButtons[0]->click();
            QCOMPARE(listed(window), (QStringList{"T:R&D", "1", "2"}));
            for (const auto& [id, name] : {std::pair{1, QString("Tom & Jerry")}, std::pair{2, QString("A&&B")}}) {
                QPushButton* b = cameraButton(window, id);
                QVERIFY(b);
                QCOMPARE(shownText(b), name);
            }
        }
        QVERIFY(portallogin::logIn(portal, "sensor"));
        MainWindow sensor;
        sensor.gridButtons[0]->click();
        QPushButton* row = objectButton(sensor, "R&&D");
        QVERIFY(row);
        QCOMPARE(shownText(row), QString("R&D"));
    }

    // The motion list of the events thread marks cameras and objects.
    void sensorMotionState()
    {
        QVERIFY(portallogin::logIn(portal, "sensor"));
        portal.state().insert("sensorMotion", QJsonArray{5, 30});
        MainWindow window;
        window.gridButtons[0]->click();
        objectButton(window, "Склад")->click();

        EventsThread thread(0, QDate::currentDate());
        QSignalSpy loaded(&thread, &EventsThread::motionOnSensorCamerasLoaded);
        thread.stop();   // the day load is skipped; the motion list is loaded once
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 10000);
        QCOMPARE(loaded.size(), 1);
        window.archivePanelMotionOnSensorCamerasLoaded(&thread);

        // Rows and buttons show the state as a picture, one for each state.
        const QImage on(":/images/status-motion-on-icon.png");
        const QImage off(":/images/status-motion-off-icon.png");
        QVERIFY(!on.isNull() && !off.isNull() && on != off);
        const auto shows = [](const QImage& shown, const QImage& expected) {
            return shown.convertToFormat(QImage::Format_ARGB32) == expected.convertToFormat(QImage::Format_ARGB32);
        };
        QMap<QString, bool> rows;
        for (QLabel* status : window.sidebarWidget->findChildren<QLabel*>("status-label")) {
            const bool motion = status->property("motion").toBool();
            rows.insert(status->parentWidget()->findChild<QPushButton*>("object-button")->text(), motion);
            QVERIFY(shows(status->pixmap(Qt::ReturnByValue).toImage(), motion ? on : off));
        }
        QCOMPARE(rows, (QMap<QString, bool>{{"Офис", false}, {"Склад", true}}));
        QCOMPARE(cameraButton(window, 5)->property("motion").toBool(), true);
        QCOMPARE(cameraButton(window, 4)->property("motion").toBool(), false);
        for (int camera : {5, 4}) {
            const QIcon icon = cameraButton(window, camera)->icon();
            QVERIFY(!icon.isNull());
            QVERIFY(shows(icon.pixmap(16, 16).toImage(), camera == 5 ? on : off));
        }
    }
};

VANTREL_TEST_XVFB_MAIN(TestSidebar)
#include "tst_sidebar.moc"
