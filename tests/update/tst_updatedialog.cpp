/*
 * Takes the update dialog through whole downloads from a fake service in the same process, and
 * once on to installation and restart. runDownload() is the common path: it opens an offer, clicks
 * the button and returns the texts of the error boxes, so an empty list together with
 * isUpdateReady() stands for success. initTestCase() prepares the keys, the new program and its
 * signed form, which the tests share. Downloads go to one fixed path beside the test program, so
 * init() clears it before each test.
 */
#include "testenv.h"

#include "fakeupdate.h"
#include "helper.h"
#include "messageboxes.h"
#include "signing.h"
#include "startup.h"
#include "updatedialog.h"
#include "updateinstall.h"
#include "updatesignature.h"

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>

using fakeportal::File;

class TestUpdateDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir keys;
    fakeportal::FakeUpdateService service;
    fakeportal::FakeUpdateService otherHost;   // a redirect's target; must never be asked
    QByteArray newProgram;                     // the executable to be installed
    QByteArray signedProgram;                  // as the service offers it

    static QString downloadPath() { return QCoreApplication::applicationFilePath() + ".download"; }

    // A negative size leaves FileSize out altogether. The query lets a test put a token into the
    // address and then look for it in the log.
    QJsonObject offerFor(const QString& path, qint64 size, const QString& query = QString()) const
    {
        QJsonObject offer{{"DownloadUrl", service.baseUrl() + path + query}, {"History", "<b>Новое</b>"}};
        if (size >= 0)
            offer.insert("FileSize", size);
        return offer;
    }

    static QStringList logLines()
    {
        QMutexLocker lock(&Helper::logMessagesMutex);
        return Helper::logMessages;
    }

    // Presses the update button of a freshly opened dialog; returns the
    // messages shown.
    QStringList runDownload(UpdateDialog& dialog, const QJsonObject& offer)
    {
        dialog.open(offer);
        // Created before click(), which returns after the download and any error box have ended;
        // the catcher's timer is what closes the box meanwhile.
        MessageBoxCatcher catcher;
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.updateButton()->click();
        // On failure QCOMPARE executes a bare return, which does not compile in a function
        // returning a QStringList, so a lambda takes it and runDownload() goes on. The dialog must
        // be accepted once after a failed download too: acceptance alone does not mean that an
        // update is ready.
        [&] { QCOMPARE(accepted.count(), 1); }();
        [&] { QVERIFY(!dialog.isVisible()); }();
        [&] { QVERIFY(!dialog.progressWindow()->isVisible()); }();
        for (QMessageBox::Icon icon : catcher.icons)
            [&] { QCOMPARE(icon, QMessageBox::Critical); }();
        return catcher.texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(keys.isValid());
        QVERIFY2(signing::makeKeyPair(keys.path(), "publisher"), "openssl could not make a key pair");
        QVERIFY(signing::makeKeyPair(keys.path(), "stranger"));
        // The path is global to updatesignature. The stranger's key is never set here, so its
        // signatures are well formed but made with the wrong key.
        updatesignature::setPublicKeyPath(keys.path() + "/publisher.pub.pem");

        newProgram = signing::readFile(UPDATE_PROBE_NEW);
        // refused_data alters byte 700, which has to lie inside the executable and not in the
        // trailer.
        QVERIFY(newProgram.size() > 1000);
        signedProgram = signing::signedFile(keys.path(), newProgram, keys.path() + "/publisher.pem");
        QCOMPARE(signedProgram.size(), newProgram.size() + updatesignature::trailerSize);

        QVERIFY(service.start());
        QVERIFY(otherHost.start());
        File file;
        file.body = signedProgram;
        // The other host offers a properly signed file, so a redirect that was followed would
        // succeed and be noticed.
        otherHost.setFile("/files/vantrel", file);
    }

    void init()
    {
        // refused() tests whether this file exists, so one left by an earlier row would give a
        // false answer.
        QFile::remove(downloadPath());
        QMutexLocker lock(&Helper::logMessagesMutex);
        Helper::logMessages.clear();
    }

    void cleanupTestCase()
    {
        QFile::remove(downloadPath());
    }

    void openShowsOfferCentredOnParent()
    {
        QWidget parent;
        parent.setGeometry(100, 120, 800, 600);
        parent.show();
        UpdateDialog dialog(&parent);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.getUpdateFilePath(), QString());
        dialog.open(offerFor("/files/vantrel", signedProgram.size()));
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.isModal());
        // Centred on the parent: x is 100 + (800 - 300) / 2 = 350 and y is 120 + (600 - 200) / 2 =
        // 320.
        QCOMPARE(dialog.geometry(), QRect(100 + 250, 120 + 200, 300, 200));
        QVERIFY(dialog.findChild<QTextBrowser*>()->toPlainText().contains("Новое"));
        QCOMPARE(dialog.updateButton()->text(), QString("Обновить программу"));
    }

    // Esc, the close button and the progress window's close are all refused.
    void cannotBeDismissed()
    {
        UpdateDialog dialog;
        dialog.open(offerFor("/files/vantrel", signedProgram.size()));
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        // close() returns false when the window ignores the close event.
        QVERIFY(!dialog.close());
        QVERIFY(dialog.isVisible());

        DownloadProgressDialog* progress = dialog.progressWindow();
        progress->show();
        QVERIFY(!progress->close());
        QVERIFY(progress->isVisible());
        QTest::keyClick(progress, Qt::Key_Escape);
        QVERIFY(progress->isVisible());
        QVERIFY(progress->findChildren<QPushButton*>().isEmpty());
    }

    // The whole road: signed file downloaded with progress, installed in place
    // of a copy of the program, and that program started again without arguments.
    void downloadInstallRestart()
    {
        File file;
        file.body = signedProgram;
        file.chunkSize = 512;   // Qt reports progress at most every 100 ms
        service.setFile("/files/vantrel", file);
        service.clearRequests();

        UpdateDialog dialog;
        auto* bar = dialog.progressWindow()->findChild<QProgressBar*>();
        QVERIFY(bar);
        QSignalSpy progress(bar, &QProgressBar::valueChanged);
        const QStringList messages = runDownload(dialog, offerFor("/files/vantrel", signedProgram.size(), "?token=s3cret"));
        QCOMPARE(messages, QStringList());
        QVERIFY(dialog.isUpdateReady());
        QCOMPARE(service.count("/files/vantrel"), 1);
        QCOMPARE(service.requests("/files/vantrel").first().method, QString("GET"));

        QList<int> values;
        for (const auto& args : progress)
            values << args.at(0).toInt();
        // The percentages must rise to 100 without stepping back and include a value in between,
        // so a bar that jumps from 0 to 100 at the end fails.
        QVERIFY2(values.size() > 2, qPrintable(QString::number(values.size())));
        QCOMPARE(values.last(), 100);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 100; }));

        // What is installed is the executable alone.
        QCOMPARE(dialog.getUpdateFilePath(), downloadPath());
        // The service sent executable, signature and magic; the trailer must have been cut off by
        // the time the file counts as ready.
        QCOMPARE(signing::readFile(downloadPath()), newProgram);
        for (const QString& line : logLines())
            QVERIFY2(!line.contains("s3cret"), qPrintable(line));

        QTemporaryDir installation;
        const QString program = installation.path() + "/vantrel";
        QVERIFY(QFile::copy(UPDATE_PROBE_OLD, program));
        QVERIFY(updateinstall::install(dialog.getUpdateFilePath(), program));
        QCOMPARE(signing::readFile(program), newProgram);
        QVERIFY(QFileInfo(program).isExecutable());

        const QString out = installation.path() + "/probe.out";
        // Set before the restart, because the restarted program inherits this environment and
        // writes its report to the named file.
        qputenv("VANTREL_PROBE_OUT", out.toLocal8Bit());
        QVERIFY(startup::restartProgram(program));
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(signing::readFile(out)), QString("new\n0\n"), 10000);

        // A new offer forgets the ready download.
        dialog.open(offerFor("/files/vantrel", signedProgram.size()));
        QVERIFY(!dialog.isUpdateReady());
    }

    // A progress dialog shows itself some seconds after its value was first
    // set; after the download it must stay hidden.
    void progressWindowStaysHidden()
    {
        File file;
        file.body = signedProgram;
        service.setFile("/files/vantrel", file);
        UpdateDialog dialog;
        QCOMPARE(runDownload(dialog, offerFor("/files/vantrel", signedProgram.size())), QStringList());
        // Time passes beyond the moment the progress window would show itself.
        QTest::qWait(dialog.progressWindow()->minimumDuration() + 500);
        QVERIFY(!dialog.progressWindow()->isVisible());
    }

    // Failed transfers (not-found, truncated) leave no file behind. A file that arrived whole but
    // failed the size or signature check is still on disk, so its existence says nothing about its
    // validity; isUpdateReady() does.
    void refused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("offeredSize");   // -1: the offer has no FileSize
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fileWritten");

        const QByteArray stranger = signing::signedFile(keys.path(), newProgram, keys.path() + "/stranger.pem");
        QByteArray tampered = signedProgram;
        // One flipped bit keeps the length, so the size check passes and the signature check has
        // to refuse.
        tampered[700] = char(tampered[700] ^ 0x20);
        const qint64 size = signedProgram.size();
        const QString sizeText("Загруженный файл обновления имеет ошибочный размер %1 байт");

        QTest::newRow("size-too-large-offered") << int(File::Normal) << signedProgram << size + 1
                                                << sizeText.arg(size) << true;
        // With -1 offerFor() omits FileSize: an offer without a size is refused even though the
        // file is properly signed.
        QTest::newRow("size-missing-in-offer") << int(File::Normal) << signedProgram << qint64(-1)
                                               << sizeText.arg(size) << true;
        // The %1 stays open here and is filled with the service's address in refused(). The
        // expected text has no query, so the token must not appear in the message box either.
        QTest::newRow("not-found") << int(File::NotFound) << QByteArray() << size
                                   << QString("Не удалось загрузить обновление %1/files/vantrel: На сервере нет такого адреса (HTTP 404)") << false;
        // The redirect is not followed: its own short body is stored as the download and fails the
        // size check, so the message gives that body's size.
        QTest::newRow("redirect-to-other-host") << int(File::Redirect) << QByteArray() << size << sizeText.arg(fakeportal::Reply::redirect("x").body.size())
                                                << true;
        QTest::newRow("truncated") << int(File::Truncated) << signedProgram << size
                                   << QString("Не удалось загрузить обновление %1/files/vantrel: Сервер закрыл соединение") << false;
        QTest::newRow("tampered") << int(File::Normal) << tampered << size
                                  << updatesignature::errorText(updatesignature::Result::BadSignature) << true;
        QTest::newRow("signed-by-stranger") << int(File::Normal) << stranger << size
                                            << updatesignature::errorText(updatesignature::Result::BadSignature) << true;
        // The offered size is that of the bare program, so the size check passes and the missing
        // trailer is what is found.
        QTest::newRow("unsigned") << int(File::Normal) << newProgram << qint64(newProgram.size())
                                  << updatesignature::errorText(updatesignature::Result::NotSigned) << true;
    }

    void refused()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(qint64, offeredSize);
        QFETCH(QString, message);
        QFETCH(bool, fileWritten);

        File file;
        file.kind = File::Kind(kind);
        file.body = body;
        file.location = otherHost.baseUrl() + "/files/vantrel";
        service.setFile("/files/vantrel", file);
        otherHost.clearRequests();

        UpdateDialog dialog;
        const QStringList messages = runDownload(dialog, offerFor("/files/vantrel", offeredSize, "?token=s3cret"));
        if (message.contains("%1"))
            message = message.arg(service.baseUrl());
        QCOMPARE(messages, QStringList{message});
        QVERIFY(!dialog.isUpdateReady());
        QCOMPARE(QFile::exists(downloadPath()), fileWritten);
        QCOMPARE(otherHost.count("/files/vantrel"), 0);
        for (const QString& line : logLines())
            QVERIFY2(!line.contains("s3cret"), qPrintable(line));
    }

    void refusedWithoutPublicKey()
    {
        File file;
        file.body = signedProgram;
        service.setFile("/files/vantrel", file);
        updatesignature::setPublicKeyPath(keys.path() + "/absent.pem");
        UpdateDialog dialog;
        const QStringList messages = runDownload(dialog, offerFor("/files/vantrel", signedProgram.size()));
        // Restored before the comparison, because a failing QCOMPARE leaves the function and later
        // tests would run with the absent key.
        updatesignature::setPublicKeyPath(keys.path() + "/publisher.pub.pem");
        // errorText() runs after the path was restored and so names publisher.pub.pem; the
        // replacement turns it into the name in force during the download.
        QCOMPARE(messages, QStringList{updatesignature::errorText(updatesignature::Result::KeyUnavailable)
                                           .replace("publisher.pub.pem", "absent.pem")});
        QVERIFY(!dialog.isUpdateReady());
    }

    // A later failed attempt takes back the ready state of an earlier one.
    void failureAfterSuccessIsNotReady()
    {
        File good;
        good.body = signedProgram;
        service.setFile("/files/good", good);
        UpdateDialog dialog;
        QCOMPARE(runDownload(dialog, offerFor("/files/good", signedProgram.size())), QStringList());
        QVERIFY(dialog.isUpdateReady());
        // Uses show() and not open(): open() would reset the ready state by itself, and the failed
        // attempt would prove nothing.
        dialog.show();
        // Pressed again without a new offer: the same file, now gone.
        File gone;
        gone.kind = File::NotFound;
        service.setFile("/files/good", gone);
        MessageBoxCatcher catcher;
        dialog.updateButton()->click();
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY(!dialog.isUpdateReady());
    }

    // The dialog goes away while its download runs.
    void destroyedDuringDownload()
    {
        File slow;
        slow.body = QByteArray(200000, 'x');
        // 200000 bytes in chunks of 1000 make 200 pieces, so that the transfer is still going when
        // the dialog is deleted after 50 ms.
        slow.chunkSize = 1000;
        service.setFile("/files/slow", slow);
        auto* dialog = new UpdateDialog;
        dialog->open(offerFor("/files/slow", slow.body.size()));
        // The timer fires in the event loop that runs inside click(), so the dialog is deleted
        // while its own download code is still on the stack. That code must not touch the dialog's
        // members once the loop returns.
        QTimer::singleShot(50, dialog, [dialog] { delete dialog; });
        QPointer<UpdateDialog> guard(dialog);
        dialog->updateButton()->click();
        // QPointer turns null when its object is destroyed. The raw pointer dangles from here on
        // and must not be used.
        QVERIFY(!guard);
    }
};

VANTREL_TEST_MAIN(TestUpdateDialog)
#include "tst_updatedialog.moc"
