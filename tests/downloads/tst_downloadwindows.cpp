// The download dialog and the download manager window on a private X
// server, against the fake portal and a local archive server; "Открыть"
// reaches a file manager stand-in on a private session D-Bus.

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "archiveserver.h"
#include "buttons.h"
#include "desktopstandins.h"
#include "downloaddialog.h"
#include "downloadmanagerdialog.h"
#include "downloadslist.h"
#include "downloadthread.h"
#include "fakeportal.h"
#include "messageboxes.h"
#include "portallogin.h"
#include "portaltime.h"
#include "sessionbus.h"
#include "testenv.h"
#include "testsettings.h"

namespace {

const QDateTime kStart(QDate(2026, 12, 5), QTime(14, 30, 0));
const int kCamera = 7;

} // namespace

class TestDownloadWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void noCamera();
    void dialogRequest_data();
    void dialogRequest();
    void refusedAddress_data();
    void refusedAddress();
    void watermarkRule_data();
    void watermarkRule();
    void managerShowsDownload();
    void progressColumns_data();
    void progressColumns();
    void openAndDelete();
    void failureTellsWhy();
    void interruptedRecordsCleared();
    void fileNotMadeToldFirst();

private:
    // Runs the dialog for camera 7, types `minutes`, ticks the watermark box
    // when asked and presses "Скачать"; closes it when it stays open.
    void runDialog(const QString& minutes, bool tickWatermark = false, DownloadDialog** shown = nullptr);

    fakeportal::FakePortal portal;
    ArchiveServer archive;
    // Answers to the file manager's D-Bus name and collects in `shown` the addresses it was asked
    // to show.
    FileManagerStandIn standIn;
    QString portalUrl; // what the portal hands out; "" for the archive server
    int managerRequests = 0; // openDownloadManager of the last runDialog
    QTemporaryDir folder;
    QByteArray served;
};

void TestDownloadWindows::initTestCase()
{
    QVERIFY(folder.isValid());
    // The private session bus (started by main) gets a file manager stand-in.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(!address.isEmpty());
    // A named connection of its own, separate from the session bus connection the program uses, so
    // calls really cross the bus. Later code gets the same connection back by asking for the name
    // "standin".
    QDBusConnection standInBus = QDBusConnection::connectToBus(QString::fromLatin1(address), "standin");
    QVERIFY(standInBus.isConnected());
    // The object is registered before the service name, so a caller that finds the name also finds
    // the object behind it.
    QVERIFY(standInBus.registerObject("/org/freedesktop/FileManager1", &standIn, QDBusConnection::ExportAllSlots));
    QVERIFY(standInBus.registerService("org.freedesktop.FileManager1"));

    // 5283840 bytes are 5 × 1048576 plus 40 × 1024, and the size column is expected to read "5,40"
    // for them. A different size here needs a different text in `managerShowsDownload`.
    served = QByteArray(5283840, 'v');
    // The literal is split because "\x18f" would be read as one longer hex escape, and the length
    // 8 is given because the leading zero bytes would otherwise end the string at once.
    served.replace(0, 8, QByteArray("\0\0\0\x18" "ftyp", 8));
    archive.add("/a.mp4", served, ArchiveServer::Whole);
    QVERIFY(archive.start());

    QVERIFY(portallogin::startAndLogIn(portal));
    portal.addUser("admin", portallogin::password, QJsonObject{{"IsAccountUserAdmin", 1}});
    // The lambda reads `portalUrl` at each request, so a test may change it at any time. Only a
    // null string selects the archive server. An empty one that is not null is handed out as it
    // is, which the "none" row of `refusedAddress` relies on.
    portal.setRoute("/api/getDownloadURL", [this](const fakeportal::Request&) {
        return fakeportal::Reply::json(
            QJsonObject{{"URL", portalUrl.isNull() ? archive.url("/a.mp4") + "?token=t" : portalUrl}});
    });
}

void TestDownloadWindows::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus("standin");
}

void TestDownloadWindows::init()
{
    testsettings::setApp("DownloadsPath", folder.path());
    testsettings::setApp("DownloadMp4Only", 1);
    // With 1 no "download started" box appears. Tests that are about that box set it back to 0.
    testsettings::setApp("DisableDownloadDialog", 1);
    testsettings::removeApp("WatermarkImage");
    portalUrl = QString();
    portal.clearRequests();
    standIn.shown.clear();
    // Logs in again for every test, since `watermarkRule` may have left the administrator logged
    // in. It comes after the request log is cleared, so the login's own requests are in the log
    // and tests count by path.
    QVERIFY(portallogin::logIn(portal));
}

void TestDownloadWindows::cleanup()
{
    downloads.stop(QString());
    while (downloads.count() > 0)
        downloads.removeAt(0);
    // Removes a manager window that a test left on the heap when it failed before closing it.
    // Windows on a test's stack are already gone by now.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<DownloadManagerDialog*>(window))
            delete window;
}

void TestDownloadWindows::runDialog(const QString& minutes, bool tickWatermark, DownloadDialog** shown)
{
    // As the archive panel runs it: on the heap, deleted later.
    auto* dialog = new DownloadDialog();
    managerRequests = 0;
    connect(dialog, &DownloadDialog::openDownloadManager, this, [this] { ++managerRequests; });
    if (shown)
        *shown = dialog;
    // Has to be queued before `openDialog`, which blocks in its own event loop until the dialog
    // closes; the clicks then run inside that loop. With the dialog as context object, the call is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [dialog, minutes, tickWatermark] {
        dialog->findChild<QLineEdit*>()->setText(minutes);
        if (tickWatermark)
            dialog->findChild<QCheckBox*>()->setChecked(true);
        buttonWithText(dialog, "Скачать")->click();
        // An accepted request closes the dialog, while a refused one leaves it open for another
        // try. Without this click `openDialog` would then never return.
        if (dialog->isVisible())
            buttonWithText(dialog, "Закрыть")->click();
    });
    // Returns only when the dialog has closed, so the request and the record can be checked as
    // soon as `runDialog` is back.
    dialog->openDialog(kCamera, "Вход", kStart);
    dialog->deleteLater();
    if (shown)
        *shown = nullptr;
}

// Camera 0 stands for no selection. The dialog must return 0 straight away, without waiting for
// input: nothing here is queued to close it.
void TestDownloadWindows::noCamera()
{
    MessageBoxCatcher boxes;
    DownloadDialog dialog;
    QCOMPARE(dialog.openDialog(0, QString(), kStart), 0);
    QCOMPARE(boxes.titledTexts(), QStringList{"Ошибка|Чтобы скачать запись, выберите одну из камер"});
    QCOMPARE(portal.count("/api/getDownloadURL"), 0);
}

void TestDownloadWindows::dialogRequest_data()
{
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<int>("mp4Only");
    // What the portal must receive. Blanks around the number are dropped and a negative number
    // goes through as typed, while zero, an empty field or any other text is refused before the
    // portal is asked.
    QTest::addColumn<QString>("duration"); // "" when refused
    QTest::addColumn<QString>("container");
    QTest::newRow("15, mp4") << "15" << 1 << "15"
                             << "mp4";
    QTest::newRow("blanks around, flv") << " 15 " << 0 << "15"
                                        << "flv";
    QTest::newRow("negative as typed") << "-5" << 1 << "-5"
                                       << "mp4";
    QTest::newRow("with a word") << "15 мин" << 1 << ""
                                 << "";
    QTest::newRow("zero") << "0" << 1 << ""
                          << "";
    QTest::newRow("empty") << "" << 1 << ""
                           << "";
}

void TestDownloadWindows::dialogRequest()
{
    QFETCH(QString, minutes);
    QFETCH(int, mp4Only);
    QFETCH(QString, duration);
    QFETCH(QString, container);
    testsettings::setApp("DownloadMp4Only", mp4Only);
    // Nothing is expected to answer on this port, but the address has a form the program accepts,
    // so a record is still made.
    portalUrl = "http://127.0.0.1:1/never.flv"; // nothing is fetched in this test
    // The portal's day is already the next year's: the record takes its date.
    portaltime::sync(QDateTime(QDate(2027, 1, 1), QTime(0, 30)), 0);
    MessageBoxCatcher boxes;
    runDialog(minutes);
    // Put back before the first comparison, because a failed one leaves the function and would
    // pass the shifted clock on to later tests.
    portaltime::reset();

    const QList<fakeportal::Request> asked = portal.requests("/api/getDownloadURL");
    if (duration.isEmpty()) {
        QCOMPARE(asked.size(), 0);
        QCOMPARE(boxes.titledTexts(), QStringList{"Ошибка|Пожалуйста, укажите продолжительность"});
        QCOMPARE(downloads.count(), 0);
        QCOMPARE(managerRequests, 0);
        return;
    }
    QCOMPARE(asked.size(), 1);
    const fakeportal::Request& r = asked.first();
    QCOMPARE(r.field("CameraID"), QString::number(kCamera));
    QCOMPARE(r.field("Duration"), duration);
    QCOMPARE(r.field("Container"), container);
    // 14:30 on the portal's wall clock (TZ is pinned, the portal's offset 0).
    QCOMPARE(r.field("TS"), QString("1796481000"));
    // The zero offset also explains the timestamp above: 5 December 2026 begins at 1796428800 in
    // UTC, and 14:30 adds 52200 seconds, which gives 1796481000.
    QCOMPARE(r.field("TZ"), QString("0"));
    QVERIFY(!r.field("SessionID").isEmpty());
    QCOMPARE(downloads.count(), 1);
    QCOMPARE(downloads.record(0).value("Duration").toString(), duration);
    QCOMPARE(downloads.record(0).value("Date").toString(), QString("01.01.2027"));
    // Read before the event loop runs again. A transfer that has failed leaves the list, and
    // `last()` must not be called on an empty one.
    QCOMPARE(downloads.transfers().last()->mp4(), container == "mp4");
    QVERIFY(boxes.texts.isEmpty());
    // "DisableDownloadDialog" 1: no box, the manager window is asked for at once.
    QTRY_COMPARE_WITH_TIMEOUT(managerRequests, 1, 10000);
}

void TestDownloadWindows::refusedAddress_data()
{
    QTest::addColumn<QString>("url");
    // Two kinds of refusal: an address that is empty or has no scheme gets the general text, and
    // one with a scheme the program does not read gets the reason as well.
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << "" << "Не удалось скачать запись";
    QTest::newRow("no scheme") << "archive/7.mp4" << "Не удалось скачать запись";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "Не удалось скачать запись: портал дал адрес, который программа не читает";
    QTest::newRow("qrc") << "qrc://images/a.png"
                         << "Не удалось скачать запись: портал дал адрес, который программа не читает";
}

void TestDownloadWindows::refusedAddress()
{
    QFETCH(QString, url);
    QFETCH(QString, text);
    portalUrl = url;
    MessageBoxCatcher boxes;
    runDialog("10");
    // One request shows that the address was refused after the portal's reply and that the dialog
    // did not ask a second time.
    QCOMPARE(portal.count("/api/getDownloadURL"), 1);
    QCOMPARE(boxes.titledTexts(), QStringList{"Ошибка|" + text});
    QCOMPARE(downloads.count(), 0);
}

void TestDownloadWindows::watermarkRule_data()
{
    // The rule: an administrator is offered the box when an image is set, and only a tick marks
    // the recording. Any other user gets the mark whenever an image is set and is not shown a
    // choice. Without an image there is neither box nor mark.
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<bool>("boxShown");
    QTest::addColumn<bool>("marked");
    QTest::newRow("admin, unticked") << true << true << false << true << false;
    QTest::newRow("admin, ticked") << true << true << true << true << true;
    QTest::newRow("admin, no image") << true << false << false << false << false;
    QTest::newRow("user, image") << false << true << false << false << true;
    QTest::newRow("user, no image") << false << false << false << false << false;
}

void TestDownloadWindows::watermarkRule()
{
    QFETCH(bool, admin);
    QFETCH(bool, image);
    QFETCH(bool, tick);
    QFETCH(bool, boxShown);
    QFETCH(bool, marked);
    // The image is never written. Only the path handed to the transfer is compared, so the file
    // does not have to exist.
    const QString markPath = folder.path() + "/mark.png";
    if (image)
        testsettings::setApp("WatermarkImage", markPath);
    QVERIFY(portallogin::logIn(portal, admin ? "admin" : portallogin::operatorLogin));
    portalUrl = "http://127.0.0.1:1/never.flv";
    testsettings::setApp("DownloadMp4Only", 0);

    {
        DownloadDialog probe;
        // `isHidden` and not `isVisible`: the probe is never shown, so its children would report
        // themselves invisible in every row, while `isHidden` tells whether the box itself was
        // hidden.
        QCOMPARE(!probe.findChild<QCheckBox*>()->isHidden(), boxShown);
    }
    MessageBoxCatcher boxes;
    runDialog("5", tick);
    QCOMPARE(downloads.transfers().size(), 1);
    QCOMPARE(downloads.transfers().last()->watermark(), marked ? markPath : QString());
}

// Follows one download from the dialog through the "started" box to the finished row. The dialog
// is driven by hand here and not by `runDialog`, because the slot has to build the manager window,
// as the main program would on this signal.
void TestDownloadWindows::managerShowsDownload()
{
    testsettings::setApp("DisableDownloadDialog", 0);
    DownloadManagerDialog* manager = nullptr;
    MessageBoxCatcher boxes; // presses the first button: "Менеджер загрузок"
    DownloadDialog dialog;
    connect(&dialog, &DownloadDialog::openDownloadManager, this, [&] {
        manager = new DownloadManagerDialog();
        manager->loadGeometry();
        manager->show();
    });
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QLineEdit*>()->setText("10");
        buttonWithText(&dialog, "Скачать")->click();
    });
    dialog.openDialog(kCamera, "Вход", kStart);
    QCOMPARE(boxes.titledTexts(), QStringList{"Скачивание|Загрузка началась…"});
    QVERIFY(manager);
    QVERIFY(QTest::qWaitForWindowExposed(manager));
    QCOMPARE(manager->windowTitle(), QString("Менеджер загрузок"));

    QTableWidget* table = manager->widget()->tableWidget();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 5)->text(), QString("Загружено"), 10000);
    QCOMPARE(table->item(0, 4)->text(), QString("5,40 Мбайт"));
    QCOMPARE(table->item(0, 0)->text(), QDate::currentDate().toString("dd.MM.yyyy"));
    QCOMPARE(table->item(0, 1)->text(), QString("Вход"));
    QCOMPARE(table->item(0, 2)->text(), QString("05.12.2026 - 14:30"));
    QCOMPARE(table->item(0, 3)->text(), QString("10 мин."));
    QCOMPARE(table->item(0, 6)->text(), QString("100%"));
    const QString file = downloads.record(0).value("File").toString();
    QCOMPARE(QFile(file).size(), qint64(served.size()));

    // Closing forgets the window and keeps its place.
    QSignalSpy closed(manager, &DownloadManagerDialog::onClose);
    QPointer<DownloadManagerDialog> gone(manager);
    manager->close();
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
    QVERIFY(testsettings::app("DownloadManagerGeometry").toRect().isValid());
}

void TestDownloadWindows::progressColumns_data()
{
    QTest::addColumn<int>("mp4Only");
    QTest::addColumn<bool>("hidden");
    // FLV downloads have no use for size, percent, speed and time left, so columns 4, 6, 7 and 8
    // are hidden for them. The headers must exist in both cases, since hiding a column does not
    // remove it.
    QTest::newRow("flv downloads") << 0 << true;
    QTest::newRow("mp4 downloads") << 1 << false;
}

void TestDownloadWindows::progressColumns()
{
    QFETCH(int, mp4Only);
    QFETCH(bool, hidden);
    testsettings::setApp("DownloadMp4Only", mp4Only);
    portalUrl = "http://127.0.0.1:1/never.flv";
    runDialog("3");
    DownloadManagerDialog manager;
    manager.show();
    QTableWidget* table = manager.widget()->tableWidget();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers, (QStringList{"Дата", "Камера", "Начало записи", "Продолжительность", " Размер", "Состояние",
                                   "Загружено", "Скорость загрузки", " Время оставшееся"}));
    for (int column : {4, 6, 7, 8})
        QCOMPARE(table->isColumnHidden(column), hidden);
    for (int column : {0, 1, 2, 3, 5})
        QVERIFY(!table->isColumnHidden(column));
    // Unknown states and sizes read as such.
    downloads.editArchive(downloads.record(0).value("File").toString(), "State", "7");
    // The record was changed behind the window's back, so the table is redrawn explicitly rather
    // than waiting for an update.
    manager.widget()->displayArchive();
    QCOMPARE(table->item(0, 5)->text(), QString("Неизвестно"));
    QCOMPARE(DownloadsWidget::sizeText("1048576"), QString("1,0 Мбайт"));
    QCOMPARE(DownloadsWidget::sizeText(""), QString("0,0 Мбайт"));
}

void TestDownloadWindows::openAndDelete()
{
    runDialog("10");
    QCOMPARE(downloads.count(), 1);
    const QString file = downloads.record(0).value("File").toString();
    QTRY_COMPARE_WITH_TIMEOUT(downloads.getItemValue(file, "State"), QString("2"), 10000);

    DownloadManagerDialog manager;
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));
    QTableWidget* table = manager.widget()->tableWidget();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);

    // A double click shows the file in the file manager; nothing runs it.
    FileUrlCatcher handler;
    // Catches every "file" address given to QDesktopServices. An empty list after the double click
    // proves that the file was not opened by its default program.
    QDesktopServices::setUrlHandler("file", &handler, "openUrl");
    manager.widget()->onTableDoubleClicked(table->item(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(standIn.shown, QStringList{QUrl::fromLocalFile(file).toString()}, 10000);
    QVERIFY(handler.urls.isEmpty());

    // Without a file manager on the bus: the folder, never the file.
    QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "standin")
        .unregisterService("org.freedesktop.FileManager1");
    QTRY_VERIFY_WITH_TIMEOUT(
        !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1").value(),
        10000);
    manager.widget()->onTableDoubleClicked(table->item(0, 3));
    QTRY_COMPARE_WITH_TIMEOUT(handler.urls, QList<QUrl>{QUrl::fromLocalFile(folder.path())}, 10000);
    // The handler lives on this function's stack, so it must be unset before the function ends.
    QDesktopServices::unsetUrlHandler("file");
    // Puts the name back for the tests that follow; `initTestCase` registers it only once.
    QVERIFY(QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "standin")
                .registerService("org.freedesktop.FileManager1"));

    // "Удалить": stops, deletes the file and the record.
    MessageBoxCatcher boxes;
    // Deleting works on the selected row, so the selection has to come first.
    table->selectRow(0);
    manager.widget()->onPopUpDelete(true);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(boxes.titledTexts(), QStringList{"|Файл: " + file + "\nудален."});

    // A file deleted outside the program.
    manager.widget()->openArchiveItem(file);
    QCOMPARE(boxes.titledTexts().last(), "Ошибка.|Не удалось открыть: " + file + ". \nВозможно, файл удален.");
}

void TestDownloadWindows::failureTellsWhy()
{
    // The portal's address leads nowhere: the row says so, and no empty
    // file is left in the folder.
    portalUrl = archive.url("/missing.mp4") + "?token=t";
    runDialog("10");
    QCOMPARE(downloads.count(), 1);
    const QString file = downloads.record(0).value("File").toString();
    DownloadManagerDialog manager;
    manager.show();
    QTableWidget* table = manager.widget()->tableWidget();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 5)->text(), QString("Ошибка: Запись не найдена на сервере"), 10000);
    QCOMPARE(table->item(0, 5)->toolTip(), table->item(0, 5)->text());
    QVERIFY(!QFile::exists(file));
}

void TestDownloadWindows::interruptedRecordsCleared()
{
    // A run that ended while these ran (a crash, a kill) left them so.
    QJsonArray stored;
    // Written straight into the settings and then loaded, as at program start. "1" and "3" were
    // still running and must come back as failed with a reason, although the stored records hold
    // none; "2" stays done, and "4" reads as unknown.
    for (const char* state : {"1", "3", "2", "4"})
        stored.append(QJsonObject{{"Date", "01.12.2026"}, {"CameraID", 7}, {"CameraName", "Вход"},
                                  {"RecordDate", "01.12.2026 - 10:00"}, {"Duration", "5"},
                                  {"File", folder.filePath(QString("gone-%1.mp4").arg(state))},
                                  {"State", state}, {"Progress", ""}, {"Percent", ""}, {"Speed", ""},
                                  {"ReceiveTime", ""}});
    testsettings::setApp("Downloads", testsettings::jsonText(stored));
    downloads.restoreDownloads();

    DownloadManagerDialog manager;
    manager.show();
    QTableWidget* table = manager.widget()->tableWidget();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 4, 10000);
    QStringList states;
    for (int row = 0; row < table->rowCount(); ++row)
        states << table->item(row, 5)->text();
    const QString interrupted = "Ошибка: Загрузка прервана: программа была закрыта";
    QCOMPARE(states, (QStringList{interrupted, interrupted, "Загружено", "Неизвестно"}));

    // Clearing removes the two interrupted records and the finished one. The record with the
    // unknown state stays, in the table as well as in the settings.
    buttonWithText(&manager, "Очистить список")->click();
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 10000);
    QCOMPARE(table->item(0, 5)->text(), QString("Неизвестно"));
    QCOMPARE(testsettings::appArray("Downloads").size(), 1);
}

void TestDownloadWindows::fileNotMadeToldFirst()
{
    // Neither the chosen folder nor the system's download folder can hold
    // a file: the operator hears that, and nothing says it began.
    testsettings::setApp("DisableDownloadDialog", 0);
    QFile blocker(folder.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsettings::setApp("DownloadsPath", blocker.fileName() + "/sub");
    const QString system = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Deletes the system download folder with everything in it, so the path must belong to the
    // test's own environment. A plain file then takes its place, and the fallback fails just as
    // the chosen folder does.
    QVERIFY(!QFileInfo::exists(system) || QDir(system).removeRecursively());
    QFile systemBlocker(system);
    QVERIFY(systemBlocker.open(QIODevice::WriteOnly));
    systemBlocker.close();

    MessageBoxCatcher boxes;
    runDialog("10");
    // Both blocking files go before the comparisons, since a failed comparison returns at once and
    // would leave later tests without a download folder.
    QFile::remove(system);
    QFile::remove(blocker.fileName());
    QCOMPARE(boxes.titledTexts(), QStringList{"Ошибка|Не удалось скачать запись: файл для неё не создаётся. "
                                              "Проверьте папку для сохранения."});
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(managerRequests, 0);
}

int main(int argc, char** argv)
{
    // The order matters. The environment is set up first, the X server has to run before
    // QApplication connects to a display, and the private bus has to be in place before anything
    // opens the session bus. If either server is missing the program ends with 1, so the tests
    // count as failed and not as passed.
    testenv::isolate();
    if (!testenv::useXvfb()) {
        qWarning("Xvfb could not be started");
        return 1;
    }
    if (testenv::usePrivateSessionBus().isEmpty()) {
        qWarning("dbus-daemon could not be started");
        return 1;
    }
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    TestDownloadWindows tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_downloadwindows.moc"
