// The player's dialogs, menus and overlay pictures on their own.

#include "testenv.h"

#include "playerdialogs.h"
#include "playeroverlays.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <functional>

namespace {
// Text that does not parse, or whose top level is not an object, gives an empty object without a
// message, so a slip in a literal shows up only as a failed comparison in the test that uses it.
QJsonObject obj(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}
QJsonArray arr(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}
// Asks for fully opaque, pure red, so the blended pixels at the rim of a smoothed line do not
// count. Probe points therefore have to lie well inside the stroke.
bool isRed(QRgb p)
{
    return qAlpha(p) == 255 && qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 0;
}
// Lists one level only: a submenu appears as its title, and its own entries need a second call on
// action->menu(). Separators become "-", so that their place in the order is compared too.
QStringList texts(const QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}
} // namespace

// The slots share no members: each builds its dialog, menu or picture from literals and drops it
// at the end, so they can run alone or in any order. Widgets are found by object name, which makes
// those names part of what is tested.
class TestPlayerDialogs : public QObject
{
    Q_OBJECT
private slots:
    void renameDialog()
    {
        RenameDialog dialog("Камера <1>");
        QCOMPARE(dialog.windowTitle(), QString("Переименовать камеру"));
        QCOMPARE(dialog.size(), QSize(400, 100));
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog.findChild<QLabel*>("cameraName-label")->text(), QString("Введите название"));
        QCOMPARE(dialog.findChild<QLineEdit*>("cameraName-lineEdit")->text(), QString("Камера <1>"));
        QPushButton* save = dialog.findChild<QPushButton*>("cameraName-button");
        QCOMPARE(save->text(), QString("Сохранить"));
        // The busy state disables the whole dialog and swaps the caption of the save button;
        // leaving it must bring the old caption back.
        dialog.setBusy(true);
        QVERIFY(!dialog.isEnabled());
        QCOMPARE(save->text(), QString("Подождите…"));
        dialog.setBusy(false);
        QCOMPARE(save->text(), QString("Сохранить"));
        dialog.show();
        QVERIFY(dialog.isVisible());
        // click() does nothing on a disabled button, so this step also needs the cancel button to
        // be usable again after setBusy(false).
        dialog.cancelButton()->click();
        QVERIFY(!dialog.isVisible());
    }

    void tickerDialog()
    {
        TickerDialog dialog("Акция");
        QCOMPARE(dialog.size(), QSize(400, 100));
        QCOMPARE(dialog.findChild<QLineEdit*>("ticker-lineEdit")->text(), QString("Акция"));
        // Starts as false, so the test also fails when the handler is never called.
        bool closedBeforeHandler = false;
        // Looks at the dialog from inside the handler, because after click() has returned the
        // order of closing and saving can no longer be told. Direct connections run in the order
        // they were made, so this one comes after any made in the constructor.
        connect(dialog.saveButton(), &QPushButton::clicked, this,
                [&] { closedBeforeHandler = !dialog.isVisible(); });
        dialog.show();
        dialog.saveButton()->click();
        QVERIFY(closedBeforeHandler);
    }

    void analyticsDialogRows()
    {
        // Four modules are allowed but three rows are expected: "Unknown" has no catalogue entry
        // and is dropped. Fire is saved with an object as settings, Plate is not saved at all, and
        // Face is saved with the number 7 in place of an object.
        const QJsonObject analytics = obj(R"({
            "AllowedModules":[{"algorithm":"Unknown"},{"algorithm":"Fire"},{"algorithm":"Plate"},{"algorithm":"Face"}],
            "Modules":[{"algorithm":"Fire","Settings":{"s":1}},{"algorithm":"Face","Settings":7},
                       {"algorithm":"Other","Settings":{"x":2}}]})");
        const QJsonObject catalogue = obj(R"({"Fire":{"Name":"<b>Огонь</b>"},"Plate":{"Name":"Номера"},"Face":{}})");
        AnalyticsDialog dialog(analytics, catalogue, true);
        QVERIFY(dialog.catalogueLoaded());
        const auto rows = dialog.rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].algorithm, QString("Fire"));
        QVERIFY(rows[0].checked);
        QCOMPARE(rows[0].settings, QString(R"({"s":1})"));
        QVERIFY(!rows[1].checked);
        // A module that is not saved has empty text for its settings, while Face, whose saved
        // settings are not an object, gets "{}".
        QCOMPARE(rows[1].settings, QString(""));
        QCOMPARE(rows[2].settings, QString("{}"));
        // Names are plain text; a nameless catalogue entry shows the algorithm.
        QStringList names;
        for (QLabel* l : dialog.findChildren<QLabel*>()) {
            // The labels without an object name are the ones that show module names. Giving those
            // labels a name, or adding another unnamed label to the dialog, breaks the comparison
            // below.
            if (l->objectName().isEmpty()) {
                QCOMPARE(l->textFormat(), Qt::PlainText);
                names << l->text();
            }
        }
        QCOMPARE(names, (QStringList{"<b>Огонь</b>", "Номера", "Face"}));
        // isHidden() tells whether a widget was hidden explicitly. isVisible() would be no use
        // here, as the dialog is never shown and all its children would report false.
        for (QCheckBox* c : dialog.findChildren<QCheckBox*>("enable-checkbox"))
            QVERIFY(c->isHidden());
        QVERIFY(dialog.showVaBox());
        QVERIFY(dialog.showVaBox()->isChecked());
        // "Other" is not offered: the saved list no longer has it.
        QCOMPARE(QString::fromUtf8(QJsonDocument(dialog.moduleList()).toJson(QJsonDocument::Compact)),
                 QString(R"([{"Settings":{"s":1},"algorithm":"Fire"},{"Settings":{},"algorithm":"Face"}])"));
    }

    void analyticsDialogLinks_data()
    {
        // The value is pasted into the JSON as it stands, so the last row is the string "1" and
        // not the number. Only true and the number 1 hide the link.
        QTest::addColumn<QString>("ro");
        QTest::addColumn<bool>("visible");
        QTest::newRow("RO true") << "true" << false;
        QTest::newRow("RO 1") << "1" << false;
        QTest::newRow("RO false") << "false" << true;
        QTest::newRow("RO text") << "\"1\"" << true;
    }
    void analyticsDialogLinks()
    {
        QFETCH(QString, ro);
        QFETCH(bool, visible);
        // After C++ and JSON have each removed their escapes, the algorithm reads A"><i>x: it
        // would end an attribute and open a tag if it were put into markup unescaped.
        const QJsonObject analytics = QJsonDocument::fromJson(
            QString("{\"RO\":%1,\"AllowedModules\":[{\"algorithm\":\"A\\\"><i>x\"}],\"Modules\":[]}").arg(ro).toUtf8())
                                          .object();
        AnalyticsDialog dialog(analytics, obj("{\"A\\\"><i>x\":{\"Name\":\"A\"}}"), false);
        QLabel* link = dialog.findChild<QLabel*>("settings-label");
        QVERIFY(link);
        QCOMPARE(!link->isHidden(), visible);
        QString clicked;
        connect(&dialog, &AnalyticsDialog::settingsLinkClicked, this, [&](const QString& u) { clicked = u; });
        // Emitted by hand with the plain name, since QLabel passes on the link target with its
        // entities already decoded. The dialog must forward the name unchanged.
        emit link->linkActivated("A\"><i>x");
        QCOMPARE(clicked, QString("A\"><i>x"));
        // The algorithm is escaped inside the link's markup.
        QVERIFY(link->text().contains("&quot;&gt;&lt;i&gt;x"));
        QVERIFY(!dialog.showVaBox()->isChecked());
    }

    void analyticsDialogWithoutCatalogue()
    {
        // Without a catalogue no row is built, even for an allowed module, but the box for showing
        // analytics is still there.
        AnalyticsDialog dialog(obj(R"({"AllowedModules":[{"algorithm":"Fire"}]})"), QJsonObject(), false);
        QVERIFY(!dialog.catalogueLoaded());
        QVERIFY(dialog.rows().isEmpty());
        QVERIFY(dialog.showVaBox());
        AnalyticsDialog bare(QJsonObject(), obj(R"({"Fire":{}})"), false);
        // With an empty analytics object showVaBox() returns null, so callers have to test the
        // pointer before they use it. The apply button exists all the same.
        QVERIFY(!bare.showVaBox());
        QCOMPARE(bare.applyButton()->text(), QString("Применить"));
    }

    void zonePicture()
    {
        // The last corner is not joined to the first in the list. The probe at (62, 180) lies on
        // the left side, from (64, 288) back to (64, 72), and so proves that the outline is
        // closed.
        const QVector<QPoint> points{{64, 72}, {320, 72}, {320, 288}, {64, 288}};
        const QImage image = PlayerOverlays::zonePixmap(QSize(640, 360), points).toImage();
        QCOMPARE(image.size(), QSize(640, 360));
        // On the outline (both sides of the 6-pixel pen), off it transparent.
        for (QPoint p : {QPoint(64, 72), QPoint(192, 72), QPoint(192, 70), QPoint(192, 74), QPoint(320, 180),
                         QPoint(64, 288), QPoint(62, 180)})
            QVERIFY2(isRed(image.pixel(p)), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // With the line centred on y = 72, a 6-pixel pen covers about 69 to 75: 70 and 74 above
        // are red, 66 is not. (192, 180) is in the middle of the zone, which stays unfilled.
        for (QPoint p : {QPoint(192, 180), QPoint(10, 10), QPoint(192, 66), QPoint(330, 180)})
            QCOMPARE(qAlpha(image.pixel(p)), 0);
    }

    void facePicture()
    {
        QImage face(120, 80, QImage::Format_RGB32);
        face.fill(Qt::white);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        face.save(&buffer, "PNG");
        const QImage shown = PlayerOverlays::facePhoto(png, "Иванов").toImage();
        QCOMPARE(shown.size(), QSize(120, 80));
        // The photo is plain white, so red pixels can come only from the caption. The loose limits
        // also catch the softened edges of letters. The caption must stay in the lower half, rows
        // 40 to 79.
        int redTop = 0, redBottom = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x)
                if (qRed(shown.pixel(x, y)) > 200 && qGreen(shown.pixel(x, y)) < 100)
                    (y < 40 ? redTop : redBottom)++;
        QCOMPARE(redTop, 0);
        QVERIFY(redBottom > 0);
        QVERIFY(PlayerOverlays::facePhoto("not a png", "x").isNull());
    }

    void snapshotFile()
    {
        QTemporaryDir dir;
        QPixmap pixmap(32, 16);
        pixmap.fill(QColor(10, 200, 30));
        const QString path = dir.filePath("shot.png");
        // Puts a file at the target path first, since saving over an existing snapshot has to
        // work. It is closed before the write, so that no open handle is in the way.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        QVERIFY(PlayerOverlays::writeSnapshot(pixmap, path));
        QImage read(path, "PNG");
        QCOMPARE(read.size(), QSize(32, 16));
        QCOMPARE(read.pixel(5, 5), QColor(10, 200, 30).rgb());
        QVERIFY(!PlayerOverlays::writeSnapshot(pixmap, dir.filePath("missing/shot.png")));
        // A null pixmap is refused, and no empty file may be left behind.
        QVERIFY(!PlayerOverlays::writeSnapshot(QPixmap(), dir.filePath("null.png")));
        QVERIFY(!QFile::exists(dir.filePath("null.png")));
    }

    void contextMenu()
    {
        PlayerMenus::ContextMenuInput input;
        // Camera 1 is in two groups and must appear in both, cameras 1 and 2 share a name, 3 and 4
        // have no group, and 5 names its group through AccountObjectName in place of
        // AccountGroups.
        input.cameras = arr(R"([
            {"CameraID":1,"Name":"Вход","AccountGroups":[{"Name":"Склад"},{"Name":"Офис"}]},
            {"CameraID":2,"Name":"Вход","AccountGroups":[{"Name":"Склад"}]},
            {"CameraID":3,"Name":"R&D"},
            {"CameraID":4,"Name":"Ангар"},
            {"CameraID":5,"Name":"Двор","AccountObjectName":"Офис"}])");
        input.cameraID = 2;
        input.isFullscreen = true;
        input.lightStreamAvailable = false;
        std::unique_ptr<QMenu> menu(PlayerMenus::buildContextMenu(input));
        // Groups come before the loose cameras and are sorted by name: "Склад" is met first in the
        // list but follows "Офис". The ampersand is doubled because QMenu takes a single one as
        // the mark of a shortcut letter.
        QCOMPARE(texts(menu.get()), (QStringList{"Демо-режим", "Качество", "-", "Офис", "Склад", "R&&D", "Ангар"}));
        QCOMPARE(menu->actions()[0]->data().toInt(), -3);
        QMenu* quality = menu->actions()[1]->menu();
        QCOMPARE(texts(quality), QStringList{"Высокое"});
        QVERIFY(quality->actions()[0]->isChecked());
        QMenu* office = menu->actions()[3]->menu();
        QMenu* store = menu->actions()[4]->menu();
        QCOMPARE(texts(office), (QStringList{"Вход", "Двор"}));
        // The expression comes to two equal entries: cameras of one name are both listed, and only
        // the id in data() tells them apart.
        QCOMPARE(texts(store), (QStringList{"Вход", "Вход "}).mid(0, 1) + QStringList{"Вход"});
        QCOMPARE(store->actions()[0]->data().toInt(), 1);
        QCOMPARE(store->actions()[1]->data().toInt(), 2);
        QVERIFY(store->actions()[1]->isChecked());
        // 75 is the bold weight of QFont in Qt 5. The group that holds the current camera, 2, is
        // bold; the other is not.
        QCOMPARE(menu->actions()[4]->font().weight(), 75);
        QVERIFY(menu->actions()[3]->font().weight() != 75);
        QCOMPARE(menu->actions()[5]->property("cameraName").toString(), QString("R&D"));

        // The same input is used again, so isFullscreen is still true and lightStreamAvailable
        // still false. The demo entry goes nevertheless, and the low quality is listed and
        // checked.
        input.isMultiScreen = true;
        input.isLightStream = true;
        std::unique_ptr<QMenu> grid(PlayerMenus::buildContextMenu(input));
        QCOMPARE(texts(grid.get()).first(), QString("Качество"));
        QCOMPARE(texts(grid->actions()[0]->menu()), (QStringList{"Высокое", "Низкое"}));
        QVERIFY(grid->actions()[0]->menu()->actions()[1]->isChecked());

        PlayerMenus::ContextMenuInput empty;
        std::unique_ptr<QMenu> bare(PlayerMenus::buildContextMenu(empty));
        QCOMPARE(texts(bare.get()), (QStringList{"Качество", "-"}));
    }

    // A large account: 2000 cameras, a third of them under a group of a
    // 500-character name, the rest in groups of 100 or in none. Opened level
    // by level as the operator opens it, every entry lies inside the screen;
    // every camera is listed once, with its name as it stands.
    void largeAccountMenuFitsTheScreen()
    {
        const QString longName = QString(500, QChar(0x0416));
        QJsonArray list;
        for (int id = 1; id <= 2000; ++id) {
            QJsonObject camera{{"CameraID", id},
                               {"Name", id == 1500 ? QString("Tom & Jerry") : QString("Камера %1").arg(id, 4, 10, QChar('0'))}};
            // Ids 1 to 700 share the long group. 701 to 1300 are split by id / 100: group 7 gets
            // 99 cameras, 8 to 12 get 100 each, and 13 only camera 1300. The last 700 have no
            // group.
            if (id <= 700)
                camera.insert("AccountObjectName", longName);
            else if (id <= 1300)
                camera.insert("AccountObjectName", QString("Объект %1").arg(id / 100));
            list.append(camera);
        }
        PlayerMenus::ContextMenuInput input;
        input.cameras = list;
        input.cameraID = 1999;
        std::unique_ptr<QMenu> menu(PlayerMenus::buildContextMenu(input));

        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QMap<int, QString> listed;
        int outside = 0;
        int levels = 0;
        // A std::function, because the lambda calls itself by name for each submenu. A parent
        // level stays open until its submenus have been visited.
        std::function<void(QMenu*, QPoint)> open = [&](QMenu* level, QPoint at) {
            ++levels;
            level->popup(at);
            for (QAction* action : level->actions()) {
                if (action->isSeparator())
                    continue;
                // Read after popup(), which may move the menu to fit the screen. actionGeometry()
                // counts from the menu's own corner, so the menu's position is added to compare
                // with the screen.
                const QRect place = level->actionGeometry(action).translated(level->pos());
                if (!screen.contains(place)) {
                    if (++outside < 5)
                        qWarning("outside the screen: %s at %d,%d %dx%d", qPrintable(action->text().left(40)),
                                 place.x(), place.y(), place.width(), place.height());
                }
                if (QMenu* sub = action->menu())
                    open(sub, place.topRight());
                else if (action->property("cameraName").isValid())
                    listed.insert(action->data().toInt(), action->text());
            }
            level->hide();
        };
        open(menu.get(), screen.center());
        qInfo("%d menus opened", levels);
        QCOMPARE(outside, 0);
        // Together with the two keys below this proves that no camera is missing: 2000 different
        // ids between 1 and 2000 can only be all of them.
        QCOMPARE(listed.size(), 2000);
        QCOMPARE(listed.firstKey(), 1);
        QCOMPARE(listed.lastKey(), 2000);
        QCOMPARE(listed.value(1500), QString("Tom && Jerry"));
        QVERIFY(QKeySequence::mnemonic(listed.value(1500)).isEmpty());
    }

    void deviceMenu()
    {
        // An ID may come as text or as a number; both must end up as an integer in data().
        std::unique_ptr<QMenu> menu(
            PlayerMenus::buildDeviceMenu(arr(R"([{"ID":"12","Name":"Калитка"},{"ID":13,"Name":"Ворота"}])")));
        QCOMPARE(texts(menu.get()), (QStringList{"Калитка", "Ворота"}));
        QCOMPARE(menu->actions()[0]->data().toInt(), 12);
        QCOMPARE(menu->actions()[1]->data().toInt(), 13);
    }
};

VANTREL_TEST_MAIN(TestPlayerDialogs)
#include "tst_playerdialogs.moc"
