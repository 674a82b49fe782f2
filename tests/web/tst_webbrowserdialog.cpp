// The portal browser against the fake portal's web pages on a private X
// server: the login form it posts, the addresses that close it or ask for an
// archive preview, new windows, and downloads.

#include "testenv.h"

#include "webtestsupport.h"

#include "apiclient.h"
#include "desktopstandins.h"
#include "fakeportal.h"
#include "portalloginform.h"
#include "testcameras.h"
#include "webbrowserdialog.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEngineDownloadItem>
#include <QWebEngineProfile>

#include <functional>
#include <memory>

using fakeportal::FakePortal;
using webtest::click;
using webtest::waitForPage;

namespace {

const QString kStartPath = "/account/admin/cameras.html";

// Runs `script` while `open` runs the dialog modally; the dialog is closed
// when the script is done, also when it fails half-way.
void whileOpen(WebBrowserDialog& dialog, const std::function<void()>& open, const std::function<void()>& script)
{
    QTimer::singleShot(0, &dialog, [&dialog, script] {
        auto closeAfter = qScopeGuard([&dialog] {
            if (dialog.isVisible())
                dialog.close();
        });
        script();
    });
    open();
}

// The visible message boxes' texts.
QStringList messageTexts()
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            texts << box->text();
    }
    return texts;
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// "report.txt" of `size` bytes, offered as a file to save.
fakeportal::Reply reportAttachment(int size)
{
    fakeportal::Reply reply = fakeportal::Reply::raw(QByteArray(size, 'r'), 200, "application/octet-stream");
    reply.headers.append(
        qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"report.txt\"")));
    return reply;
}

// Transfers the engine's profile still holds as running. The profile deletes
// the items left to it only as the application ends, and a running one
// crashes the program then.
int runningDownloads()
{
    int count = 0;
    for (auto* item : QWebEngineProfile::defaultProfile()->findChildren<QWebEngineDownloadItem*>())
        count += item->isFinished() ? 0 : 1;
    return count;
}

} // namespace

class TestWebBrowserDialog : public QObject
{
    Q_OBJECT

    FakePortal portal;

    bool logInAs(const QString& login, const QString& password)
    {
        portal.state().insert("users", QJsonArray());
        portal.addUser(login, password);
        APIClient::setServerAddress(portal.address());
        QString error;
        if (!APIClient::login(login, password, error)) {
            qWarning("login failed: %s", qPrintable(error));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(portal.start());
        portal.state().insert("cameras", QJsonArray{cameraRecord(17, "Вход"), cameraRecord(4, "Склад")});
    }

    void init()
    {
        portal.clearRequests();
        QVERIFY(logInAs("operator", "secret"));
    }

    // --- the login form ---------------------------------------------------------------------

    void loginForm_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << "operator" << "secret"
                               << QByteArray("User[Login]=operator&User[Password]=secret"
                                             "&returnUrl=%2Faccount%2Fadmin%2Fcameras.html");
        QTest::newRow("& + % = in the password") << "operator" << "a&b+c%41d=e"
                                                 << QByteArray("User[Login]=operator&User[Password]=a%26b%2Bc%2541d%3De"
                                                               "&returnUrl=%2Faccount%2Fadmin%2Fcameras.html");
        QTest::newRow("Cyrillic with & + % =") << "оператор" << "пароль&+%="
                                               << QByteArray("User[Login]=%D0%BE%D0%BF%D0%B5%D1%80%D0%B0%D1%82%D0%BE%D1%80"
                                                             "&User[Password]=%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C%26%2B%25%3D"
                                                             "&returnUrl=%2Faccount%2Fadmin%2Fcameras.html");
    }

    // The start page is the portal's login form, posted with every value
    // encoded; the portal logs the page in and continues at the start page.
    void loginForm()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QByteArray, body);
        QVERIFY(logInAs(login, password));
        portal.clearRequests();

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        WebBrowserDialog dialog(nullptr);
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "close"));
        });
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        const QList<fakeportal::Request> posts = portal.requests("/login");
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts[0].method, QString("POST"));
        QCOMPARE(posts[0].body, body);
        QCOMPARE(posts[0].headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
        const qint64 t = QUrlQuery(QUrl(posts[0].target)).queryItemValue("t").toLongLong();
        QVERIFY2(t >= before && t <= after, qPrintable(posts[0].target));
        QCOMPARE(portal.count(kStartPath), 1);
        // What the portal decoded is what the operator typed.
        QCOMPARE(posts[0].field("User[Password]"), password);
        QCOMPARE(posts[0].field("User[Login]"), login);
    }

    // --- address rules ------------------------------------------------------------------------

    void closingAddresses_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("foreignHost");
        QTest::addColumn<bool>("closes");
        QTest::newRow("referer=close") << "/site/done?referer=close" << false << true;
        QTest::newRow("referer=/site/sync") << "/site/done?a=1&referer=/site/sync" << false << true;
        QTest::newRow("in capitals") << "/site/done?REFERER=CLOSE" << false << false;
        QTest::newRow("another host's page") << "/site/done?referer=close" << true << false;
    }

    // An address of the portal's own pages that asks for it closes the
    // dialog; a page of another host cannot.
    void closingAddresses()
    {
        QFETCH(QString, next);
        QFETCH(bool, foreignHost);
        QFETCH(bool, closes);
        FakePortal other;
        QVERIFY(other.start());
        const QString target = (foreignHost ? other.baseUrl() : portal.baseUrl()) + next;

        WebBrowserDialog dialog(nullptr);
        bool closedItself = false;
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "close"));
            dialog.view()->load(QUrl(target));
            QTRY_VERIFY_WITH_TIMEOUT(dialog.view()->url().path() == "/site/done", 20000);
            // The dialog closes 100 ms after the address.
            if (closes)
                QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 10000);
            else
                QTest::qWait(1500); // proves the dialog stays open
            closedItself = !dialog.isVisible();
        });
        QCOMPARE(closedItself, closes);
    }

    void archiveAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("foreignHost");
        QTest::addColumn<QList<QVariant>>("expected");
        QTest::newRow("camera 17") << "/account/camera/17/view.html?time=2021-03-04+05:06:07" << false
                                   << QList<QVariant>{17, QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))};
        QTest::newRow("neither camera nor time") << "/other/view.html?time=yesterday" << false
                                                 << QList<QVariant>{0, QDateTime()};
        QTest::newRow("another host's page") << "/account/camera/17/view.html?time=2021-03-04+05:06:07" << true
                                             << QList<QVariant>();
    }

    // A camera's archive view on the portal asks for a preview of that
    // camera at that time, and the dialog stays open.
    void archiveAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, foreignHost);
        QFETCH(QList<QVariant>, expected);
        FakePortal other;
        QVERIFY(other.start());

        WebBrowserDialog dialog(nullptr);
        QSignalSpy archive(&dialog, &WebBrowserDialog::openArchive);
        bool stayedOpen = false;
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "close"));
            dialog.view()->load(QUrl((foreignHost ? other.baseUrl() : portal.baseUrl()) + address));
            QTRY_VERIFY_WITH_TIMEOUT(dialog.view()->url().path() == QUrl(address).path(), 20000);
            QTest::qWait(300); // proves the dialog stays open
            stayedOpen = dialog.isVisible();
        });
        QVERIFY(stayedOpen);
        if (expected.isEmpty()) {
            QCOMPARE(archive.size(), 0);
            return;
        }
        QCOMPARE(archive.size(), 1);
        QCOMPARE(archive[0][0].toInt(), expected[0].toInt());
        QCOMPARE(archive[0][1].toDateTime(), expected[1].toDateTime());
    }

    // The archive link on the start page, clicked as the operator would.
    void archiveLinkOfThePage()
    {
        WebBrowserDialog dialog(nullptr);
        QSignalSpy archive(&dialog, &WebBrowserDialog::openArchive);
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "archive-4"));
            click(dialog.view(), "archive-4");
            QTRY_COMPARE_WITH_TIMEOUT(archive.size(), 1, 20000);
        });
        QCOMPARE(archive.value(0).value(0).toInt(), 4);
        QCOMPARE(archive.value(0).value(1).toDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
    }

    // --- new windows --------------------------------------------------------------------------

    // A link that asks for a new tab opens in the same view; a pop-up opens
    // nothing.
    void newWindows()
    {
        WebBrowserDialog dialog(nullptr);
        QStringList windowsAfterPopup;
        QString tabPath;
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "popup"));
            const int topLevels = QApplication::topLevelWidgets().size();
            click(dialog.view(), "popup");
            QTest::qWait(1500); // proves no window opens and nothing is asked
            QCOMPARE(portal.count("/site/popup"), 0);
            QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
            QCOMPARE(dialog.view()->url().path(), kStartPath);

            click(dialog.view(), "tab");
            QTRY_COMPARE_WITH_TIMEOUT(dialog.view()->url().path(), QString("/site/tab"), 20000);
            QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
        });
    }

    // --- downloads ----------------------------------------------------------------------------

    void downloads_data()
    {
        QTest::addColumn<bool>("fromSecond");
        QTest::newRow("file of the running dialog") << false;
        QTest::newRow("file of the other dialog") << true;
    }

    // With two portal browsers open, a file offered by one page is asked
    // for once, by that page's dialog, saved where chosen, and its folder is
    // shown by the file manager once the file stands there whole.
    void downloads()
    {
        QFETCH(bool, fromSecond);
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString chosen = target.filePath("saved-report.txt");
        portal.state().insert("webFile", "отчёт за 4 марта\n");
        // What stood where chosen at the moment the folder was shown.
        QStringList atShow;
        FileUrlCatcher shown;
        shown.onOpen = [&](const QUrl&) { atShow << readFile(chosen); };
        QDesktopServices::setUrlHandler("file", &shown, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        WebBrowserDialog first(nullptr);
        WebBrowserDialog second(nullptr);
        webtest::SaveDialogCatcher catcher(chosen);
        // Every download of the profile, as the dialogs' handlers (connected
        // before) have left it.
        QList<QPointer<QWebEngineDownloadItem>> items;
        const auto watch = connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
                                   [&items](QWebEngineDownloadItem* item) { items << item; });
        auto unwatch = qScopeGuard([watch] { disconnect(watch); });
        QWebEngineDownloadItem::DownloadState state = QWebEngineDownloadItem::DownloadRequested;
        whileOpen(first, [&] { first.openStartPage(); }, [&] {
            QVERIFY(waitForPage(first.view(), kStartPath, "file"));
            second.view()->load(QUrl(portal.baseUrl() + kStartPath));
            second.show();
            QVERIFY(waitForPage(second.view(), kStartPath, "file"));
            click((fromSecond ? second : first).view(), "file");
            // The folder is shown when the program calls the file saved,
            // however long a loaded machine takes.
            QTRY_VERIFY_WITH_TIMEOUT(!shown.urls.isEmpty(), 90000);
            QCOMPARE(items.size(), 1);
            state = items.first() ? items.first()->state() : state;
            // No second request, folder or message follows.
            QTest::qWait(300);
            QCOMPARE(messageTexts(), QStringList());
        });
        QCOMPARE(state, QWebEngineDownloadItem::DownloadCompleted);
        QCOMPARE(atShow, QStringList{"отчёт за 4 марта\n"});
        QCOMPARE(catcher.titles, QStringList{"Сохранить как"});
        QCOMPARE(catcher.chosen, QStringList{chosen});
        QCOMPARE(catcher.owners.value(0).data(), static_cast<QWidget*>(fromSecond ? &second : &first));
        QVERIFY2(catcher.proposed.value(0).endsWith("/report.txt"), qPrintable(catcher.proposed.value(0)));
        QCOMPARE(readFile(chosen), QString("отчёт за 4 марта\n"));
        QCOMPARE(shown.urls, QList<QUrl>{QUrl::fromLocalFile(target.path())});
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{"saved-report.txt"});
    }

    // A server that closes the connection mid-body: the engine starts the
    // transfer again a few times, to the place chosen once, then gives up;
    // the operator is told so, once, and no folder is shown.
    void cutDownload()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const QString chosen = target.filePath("saved-report.txt");
        auto restore = qScopeGuard([this] { portal.resetRoutes(); });
        portal.setRoute("/files/report.txt", [](const fakeportal::Request&) {
            fakeportal::Reply reply = reportAttachment(256 * 1024);
            reply.truncated = true;
            return reply;
        });
        FileUrlCatcher shown;
        QDesktopServices::setUrlHandler("file", &shown, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        auto dialog = std::make_unique<WebBrowserDialog>(nullptr);
        webtest::SaveDialogCatcher catcher(chosen);
        QStringList told;
        whileOpen(*dialog, [&] { dialog->openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog->view(), kStartPath, "file"));
            click(dialog->view(), "file");
            QVERIFY(QTest::qWaitFor([] { return !messageTexts().isEmpty(); }, 60000));
            told = messageTexts();
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget))
                    box->close();
            }
            // No second message follows.
            QTest::qWait(300);
            QCOMPARE(messageTexts(), QStringList());
        });
        QCOMPARE(catcher.titles.size(), 1);
        QCOMPARE(told, QStringList{"Файл не загружен: загрузка прервана."});
        QVERIFY(shown.urls.isEmpty());
        QVERIFY(!QFileInfo(chosen).isFile() || QFileInfo(chosen).size() < 256 * 1024);
        // Each restart was an item of its own; the earlier ones never hear
        // that the transfer ended. None is left running once the dialog goes.
        dialog.reset();
        QCOMPARE(runningDownloads(), 0);
    }

    // A dialog that goes while its file is still arriving takes the transfer
    // with it at once, not at the next turn of the event loop, which may never
    // come when the application is ending.
    void closedWhileDownloading()
    {
        QTemporaryDir target;
        QVERIFY(target.isValid());
        auto restore = qScopeGuard([this] { portal.resetRoutes(); });
        portal.setRoute("/files/report.txt", [](const fakeportal::Request&) {
            fakeportal::Reply reply = reportAttachment(1024 * 1024);
            reply.stallAfter = 64 * 1024;
            return reply;
        });
        QCOMPARE(runningDownloads(), 0);

        auto dialog = std::make_unique<WebBrowserDialog>(nullptr);
        webtest::SaveDialogCatcher catcher(target.filePath("report.txt"));
        whileOpen(*dialog, [&] { dialog->openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog->view(), kStartPath, "file"));
            click(dialog->view(), "file");
            QVERIFY(QTest::qWaitFor([&] { return runningDownloads() == 1; }, 20000));
        });
        QCOMPARE(catcher.titles.size(), 1);
        QCOMPARE(runningDownloads(), 1);
        dialog.reset();
        QCOMPARE(runningDownloads(), 0);
    }

    // Cancelling the save dialog saves nothing, anywhere.
    void cancelledDownload()
    {
        const QString downloads = QWebEngineProfile::defaultProfile()->downloadPath();
        const QStringList before = QDir(downloads).entryList(QDir::Files);
        FileUrlCatcher shown;
        QDesktopServices::setUrlHandler("file", &shown, "openUrl");
        auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        WebBrowserDialog dialog(nullptr);
        webtest::SaveDialogCatcher catcher{QString()};
        bool stayedOpen = false;
        whileOpen(dialog, [&] { dialog.openStartPage(); }, [&] {
            QVERIFY(waitForPage(dialog.view(), kStartPath, "file"));
            click(dialog.view(), "file");
            QTRY_COMPARE_WITH_TIMEOUT(catcher.titles.size(), 1, 20000);
            QTest::qWait(1000); // proves nothing is saved and the page stays
            stayedOpen = dialog.isVisible() && dialog.view()->url().path() == kStartPath;
        });
        QVERIFY(stayedOpen);
        QCOMPARE(QDir(downloads).entryList(QDir::Files), before);
        QVERIFY(shown.urls.isEmpty());
    }
};

VANTREL_TEST_XVFB_MAIN(TestWebBrowserDialog)
#include "tst_webbrowserdialog.moc"
