// The archive panel's about dialog (version, history, problem report, log
// export), the log-out that restarts this very program, and the screen
// profile menu, with a stand-in for the main window.

#include "apiclient.h"
#include "archivehost.h"
#include "archivepanel.h"
#include "fakeupdate.h"
#include "feedback.h"
#include "helper.h"
#include "logindialog.h"
#include "messageboxes.h"
#include "modalwindows.h"
#include "portallogin.h"
#include "settingsdialog.h"
#include "testenv.h"
#include "testsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimeZone>
#include <QtTest>

#include <cstdio>

using fakeportal::FakeUpdateService;

namespace {

// Keeps screen profiles as the main window's store does: names in order,
// one current index.
struct Host : ArchiveHost
{
    QStringList profiles;
    int current = -1;
    int reloads = 0;
    void openFindCameraDialog() override {}
    void reloadScreens() override { ++reloads; }
    QStringList screenProfileNames() const override { return profiles; }
    int currentScreenProfile() const override { return current; }
    void setCurrentScreenProfile(int index) override { current = index; }
    int addScreenProfile(const QString& name) override
    {
        profiles << name;
        return profiles.size() - 1;
    }
    bool renameScreenProfile(int index, const QString& name) override
    {
        if (index < 0 || index >= profiles.size())
            return false;
        profiles[index] = name;
        return true;
    }
    void deleteScreenProfile(int index) override { profiles.removeAt(index); }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every action of a menu and its submenus as "submenu/text" ("[x]" when checked).
QStringList menuEntries(QMenu* menu, const QString& prefix = QString())
{
    QStringList out;
    for (QAction* action : menu->actions()) {
        if (action->menu())
            out << menuEntries(action->menu(), prefix + action->text() + "/");
        else
            out << prefix + action->text() + (action->isChecked() ? " [x]" : "");
    }
    return out;
}

QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* inner = findAction(action->menu(), text))
                return inner;
        } else if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// The child side of logOutRestarts: the first process logs out as told; the
// one it starts writes the arguments it got and ends.
int runLogOutChild(QApplication& app)
{
    const QString dir = qEnvironmentVariable("VANTREL_LOGOUT_CHILD");
    QFile started(dir + "/started");
    if (started.exists()) {
        QFile out(dir + "/restarted.out");
        if (!out.open(QIODevice::WriteOnly))
            return 3;
        out.write(QCoreApplication::arguments().mid(1).join('\n').toUtf8() + "\n");
        return 0;
    }
    if (!started.open(QIODevice::WriteOnly))
        return 3;
    started.close();

    Host host;
    QJsonArray users;
    ArchivePanel panel(&host);
    const QString how = qEnvironmentVariable("VANTREL_LOGOUT_HOW");
    if (how == "about") {
        QTimer::singleShot(0, &panel, [&panel] { panel.logOutLabelClicked("#"); });
    } else {
        auto* settings = new SettingsDialog(&panel, &host, &users);
        settings->setCurrentUserRow(0);
        QTimer::singleShot(0, settings, [settings] { settings->onDeleteUser(); });
    }
    // Ends when the log-out has the application quit.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(4); });
    return app.exec();
}

} // namespace

class TestAboutDialog : public QObject
{
    Q_OBJECT

    FakeUpdateService service;
    Host host;

    static QString reportHead(const QString& login)
    {
        const QDateTime now = QDateTime::currentDateTime();
        return QString("[APP]\n"
                       "WinVersion=0 (%1)\n"
                       "CPU=%2\n"
                       "Version=1.0.9\n"
                       "Build=1279\n"
                       "Bitness=%3\n"
                       "LocalTimeSpec=%4\n"
                       "LocalTimezoneOffset=%5\n"
                       "LocalTimezoneOffset2=%6\n"
                       "ServerTimezoneOffset=0\n"
                       "ServerAddress=%7\n"
                       "Login=%8\n")
            .arg(QSysInfo::productVersion(), QSysInfo::currentCpuArchitecture(),
                 sizeof(void*) == 8 ? "x64" : "x32")
            .arg(int(now.timeSpec()))
            .arg(now.offsetFromUtc())
            .arg(now.timeZone().offsetFromUtc(now))
            .arg(APIClient::getServerAddress(), login);
    }

    // Opens the problem report from the about dialog's link, types `text`
    // (unless null: the field as it was left), presses "Отправить" and
    // closes the dialog if it stays. The message shown, and the field's
    // text when the dialog was still there.
    QString sendReport(ArchivePanel& panel, const QString& text, QString* fieldAfter = nullptr)
    {
        MessageBoxCatcher boxes;
        QString left;
        whenModal([&](QWidget* window) {
            auto* field = window->findChild<QTextEdit*>();
            if (!field)
                return;
            if (!text.isNull())
                field->setPlainText(text);
            QPointer<QWidget> alive(window);
            for (QPushButton* push : window->findChildren<QPushButton*>()) {
                if (push->text() == "Отправить")
                    push->click();
            }
            if (alive && alive->isVisible()) {
                left = field->toPlainText();
                alive->close();
            }
        });
        panel.feedbackLabelClicked("#");
        if (fieldAfter)
            *fieldAfter = left;
        return boxes.texts.join('|');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        service.addUser("operator", "secret");
        APIClient::updateServerHost = service.baseUrl();
        QVERIFY(portallogin::logIn(service));
    }

    void init()
    {
        testsettings::clearAll();
        host = Host();
        service.clearRequests();
        service.feedbackResult = true;
        QMutexLocker lock(&Helper::logMessagesMutex);
        Helper::logMessages.clear();
    }

    void reportLayout_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("one line") << "abc" << QStringList{"12:00:00 first", "12:00:01 second"};
        QTest::newRow("several lines, as typed") << "  line 1\nline 2  \n" << QStringList{"only"};
        QTest::newRow("empty log") << "abc" << QStringList();
    }

    void reportLayout()
    {
        QFETCH(QString, description);
        QFETCH(QStringList, log);
        QString trace;
        for (const QString& line : log)
            trace += line + "\n";
        QCOMPARE(feedback::reportText(description, log),
                 reportHead("operator") + "\n\n[USERMESSAGE]\n" + description + "\n\n\n[TRACE]\n" + trace);
    }

    // A portal address typed with a user and password: the report names the
    // portal without them.
    void reportAddressWithoutCredentials()
    {
        const QString address = APIClient::getServerAddress();
        APIClient::setServerAddress("http://someone:pw-9xYz@portal.example:8443/");
        const QString report = feedback::reportText("abc", {"line"});
        APIClient::setServerAddress(address);
        QVERIFY2(report.contains("\nServerAddress=http://portal.example:8443\n"), qPrintable(report));
        QVERIFY2(!report.contains("pw-9xYz") && !report.contains("someone"), qPrintable(report));
    }

    // The dialog's ways: refused, failed (text kept), sent (a new dialog next time).
    void problemReport()
    {
        ArchivePanel panel(&host);
        QString left;
        QCOMPARE(sendReport(panel, "  \n \t", &left), QString("Пожалуйста, заполните поле «Описание»"));
        QCOMPARE(service.count("/api/uploadWinClientFeedback"), 0);

        service.feedbackResult = false;
        QCOMPARE(sendReport(panel, "camera 3 is black", &left),
                 QString("Не удалось отправить сообщение. Повторите попытку позже."));
        QCOMPARE(left, QString("camera 3 is black"));
        QCOMPARE(service.count("/api/uploadWinClientFeedback"), 1);

        // Opened again: the text typed before is there and is what goes.
        service.feedbackResult = true;
        // A call that logs its request and reply.
        QJsonArray cameras;
        QString error;
        QVERIFY2(APIClient::getCameras(cameras, error), qPrintable(error));
        QCOMPARE(sendReport(panel, QString(), &left), QString("Ваше сообщение успешно отправлено"));
        QCOMPARE(service.count("/api/uploadWinClientFeedback"), 2);
        const QString sent = service.requests("/api/uploadWinClientFeedback").last().field("message");
        QVERIFY2(sent.contains("\n[USERMESSAGE]\ncamera 3 is black\n\n\n[TRACE]\n"), qPrintable(sent));
        QVERIFY(sent.contains("Login=operator\n"));
        QVERIFY(!APIClient::getSessionID().isEmpty());
        QVERIFY2(!sent.contains(APIClient::getSessionID()), qPrintable(sent));
        QVERIFY2(!sent.contains("secret"), qPrintable(sent));

        // After a send the dialog goes; the next one starts empty.
        QTRY_COMPARE(panel.getFeedbackDialog(), static_cast<QDialog*>(nullptr));
        QCOMPARE(sendReport(panel, QString(), &left), QString("Пожалуйста, заполните поле «Описание»"));
        QCOMPARE(left, QString());
    }

    // The report of an operator with a short or a long password, one inside
    // the login or equal to it: readable as written (the login and every
    // log line whole, nothing starred), and neither the password nor the
    // session is in it, also after a silent re-login.
    void reportKeepsTextAndHoldsNoSecret_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::newRow("one character") << "short1" << "1";
        QTest::newRow("one character found in addresses") << "short2" << ".";
        QTest::newRow("two characters") << "short3" << "q7";
        QTest::newRow("long") << "long" << "Zq81-passphrase";
        QTest::newRow("twenty characters") << "long20" << "Zq81-passphrase-2026";
        QTest::newRow("inside the login") << "ivan.petrov" << "petrov";
        QTest::newRow("equal to the login") << "maria.ivanova" << "maria.ivanova";
    }

    void reportKeepsTextAndHoldsNoSecret()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        service.addUser(login, password);
        QString error;
        QVERIFY2(APIClient::login(login, password, error), qPrintable(error));
        auto back = qScopeGuard([this] { QVERIFY(portallogin::logIn(service)); });
        const QString firstSession = APIClient::getSessionID();
        // Calls that log, and a re-login after the portal forgot the session.
        QJsonArray cameras;
        QVERIFY2(APIClient::getCameras(cameras, error), qPrintable(error));
        service.expireSessions();
        QVERIFY2(APIClient::getCameras(cameras, error), qPrintable(error));
        QVERIFY(APIClient::getSessionID() != firstSession);
        const QStringList log = Helper::logSnapshot();
        QVERIFY(!log.isEmpty());

        ArchivePanel panel(&host);
        const QString description = "Камера 1 (127.0.0.1) не показывает видео.";
        QCOMPARE(sendReport(panel, description), QString("Ваше сообщение успешно отправлено"));
        const QString sent = service.requests("/api/uploadWinClientFeedback").last().field("message");
        QVERIFY2(sent.startsWith(reportHead(login) + "\n\n[USERMESSAGE]\n" + description + "\n\n\n[TRACE]\n"),
                 qPrintable(sent));
        QVERIFY2(sent.contains("\nVersion=1.0.9\n"), qPrintable(sent));
        QVERIFY2(!sent.contains("***"), qPrintable(sent));
        for (const QString& line : log)
            QVERIFY2(sent.contains(line + "\n"), qPrintable(line));
        for (const QString& session : {firstSession, APIClient::getSessionID()})
            QVERIFY2(!sent.contains(session), qPrintable(sent));
        // Beyond the login (where it is part of it or all of it) the
        // password is nowhere.
        QString beyondLogin = sent;
        beyondLogin.remove(login);
        if (password.size() > 1)
            QVERIFY2(!beyondLogin.contains(password), qPrintable(sent));
        QVERIFY(!sent.contains("Password", Qt::CaseInsensitive));
    }

    void logExport_data()
    {
        QTest::addColumn<QStringList>("log");
        QTest::newRow("lines") << QStringList{"12:00:00 первая", "12:00:01 second"};
        QTest::newRow("empty log") << QStringList();
    }

    void logExport()
    {
        QFETCH(QStringList, log);
        for (const QString& line : log)
            Helper::logMessage(line);
        const QStringList logged = Helper::logSnapshot();
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        ArchivePanel panel(&host);
        MessageBoxCatcher boxes;
        panel.feedback2LabelClicked("#");
        QDir::setCurrent(before);

        const QStringList files = QDir(dir.path()).entryList({"Vantrel_*.txt"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^Vantrel_\\d{8}-\\d{6}\\.txt$").match(files.first()).hasMatch(),
                 qPrintable(files.first()));
        const QString path = QDir(dir.path()).absoluteFilePath(files.first());
        QByteArray expected;
        for (const QString& line : logged)
            expected += line.toUtf8() + "\n";
        QCOMPARE(readFile(path), expected);
        QTRY_COMPARE(boxes.texts, QStringList{QString("Файл: %1 успешно создан").arg(path)});
    }

    void logExportFails()
    {
        // Folders stand where the file would go, for every second the
        // export may take place in.
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = -2; s < 30; ++s)
            QVERIFY(QDir().mkpath(feedback::logExportPath(now.addSecs(s))));
        ArchivePanel panel(&host);
        MessageBoxCatcher boxes;
        panel.feedback2LabelClicked("#");
        QDir::setCurrent(before);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().startsWith("Не удается создать файл: "), qPrintable(boxes.texts.first()));
    }

    // What the about dialog shows; the links follow the settings.
    void aboutDialog_data()
    {
        QTest::addColumn<QVariant>("helpVisible");
        QTest::addColumn<QVariant>("exportVisible");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("defaults") << QVariant() << QVariant()
                                  << QStringList{"История версий", "Сообщить о проблеме", "Выйти"};
        QTest::newRow("all") << QVariant(true) << QVariant(true)
                             << QStringList{"История версий", "Сообщить о проблеме", "Экспорт лог файла", "Выйти"};
        QTest::newRow("no report") << QVariant(false) << QVariant(false) << QStringList{"История версий", "Выйти"};
    }

    void aboutDialog()
    {
        QFETCH(QVariant, helpVisible);
        QFETCH(QVariant, exportVisible);
        QFETCH(QStringList, links);
        if (helpVisible.isValid())
            testsettings::setClient("IsButtonHelpVisible", helpVisible);
        if (exportVisible.isValid())
            testsettings::setClient("IsButtonLogExportVisible", exportVisible);
        ArchivePanel panel(&host);
        QString title, version, history;
        QStringList shown;
        QStringList squeezed;
        whenModal([&](QWidget* window) {
            title = window->windowTitle();
            // Every label whole inside the dialog at its full height: the
            // logo (64 pixels high) is not cut off.
            for (QLabel* label : window->findChildren<QLabel*>()) {
                const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                              : label->sizeHint().height();
                if (label->height() < needed || !window->rect().contains(label->geometry()))
                    squeezed << label->text().left(40);
                if (label->text().contains("<img") && label->height() < 64)
                    squeezed << QString("logo %1 high in a dialog of %2").arg(label->height()).arg(window->height());
            }
            for (QLabel* label : window->findChildren<QLabel*>()) {
                if (label->objectName() == "versionLabel")
                    version = label->text();
                else if (label->text().startsWith("<a href"))
                    shown << label->objectName();
            }
            // The history link opens the update service's history.
            for (QLabel* label : window->findChildren<QLabel*>("История версий")) {
                whenModalNamed("historyDialog", [&](QWidget* inner) {
                    if (auto* browser = inner->findChild<QTextBrowser*>())
                        history = browser->toPlainText();
                    inner->close();
                });
                emit label->linkActivated("#");
            }
            window->close();
        });
        panel.helpButtonClicked();
        QCOMPARE(title, QString("О программе"));
        QCOMPARE(version, QString("Версия приложения: 1.0.9 (сборка 1279)"));
        QCOMPARE(shown, links);
        QCOMPARE(history, QString("Изменения"));
        QVERIFY2(squeezed.isEmpty(), qPrintable(squeezed.join(" | ")));

        // The same dialog again.
        QDialog* first = panel.getAboutDialog();
        QVERIFY(first);
        whenModal([](QWidget* window) { window->close(); });
        panel.helpButtonClicked();
        QCOMPARE(panel.getAboutDialog(), first);
    }

    // What the version history shows: the service's list, empty when the
    // list is empty, and a word when the service does not answer.
    void historyBrowser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");
        QTest::newRow("answered") << "answered" << "Изменения";
        QTest::newRow("empty list") << "empty" << "";
        QTest::newRow("service error") << "error" << "Не удалось получить историю версий. Повторите попытку позже.";
        QTest::newRow("unreachable") << "unreachable"
                                     << "Не удалось получить историю версий. Повторите попытку позже.";
    }

    void historyBrowser()
    {
        QFETCH(QString, how);
        QFETCH(QString, shown);
        const QString serviceUrl = APIClient::updateServerHost;
        const QString history = service.history;
        const auto restore = qScopeGuard([&] {
            APIClient::updateServerHost = serviceUrl;
            service.history = history;
            service.clearBehaviours();
        });
        if (how == "empty") {
            service.history = QString();
        } else if (how == "error") {
            fakeportal::Behaviour down;
            down.kind = fakeportal::Behaviour::HttpError;
            down.httpStatus = 503;
            service.setBehaviour("/api/getWinClientHistory", down);
        } else if (how == "unreachable") {
            APIClient::updateServerHost = "http://127.0.0.1:1";
        }
        ArchivePanel panel(&host);
        QString text = "not opened";
        whenModalNamed("historyDialog", [&](QWidget* window) {
            if (auto* browser = window->findChild<QTextBrowser*>())
                text = browser->toPlainText();
            window->close();
        });
        panel.historyLabelClicked("#");
        QCOMPARE(text, shown);
    }

    // Log-out (the about link, or deleting the current saved user) starts
    // this program again without the login text, with "onexit" set.
    void logOutRestarts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("loginAfter");
        QTest::newRow("about link") << "about" << "operator";
        QTest::newRow("current user deleted") << "delete" << "";
    }

    void logOutRestarts()
    {
        QFETCH(QString, how);
        QFETCH(QString, loginAfter);
        testsettings::setClient("login", "operator");
        testsettings::setClient("password", "stored");
        testsettings::setClient("users", testsettings::jsonText({QJsonObject{{"login", "operator"}, {"password", "x"}},
                                                                 QJsonObject{{"login", "other"}, {"password", "y"}}}));
        QTemporaryDir dir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTREL_LOGOUT_CHILD", dir.path());
        env.insert("VANTREL_LOGOUT_HOW", how);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList{"7", "operator:secret@127.0.0.1:1"});
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(dir.path() + "/restarted.out")), QString("7\n"), 20000);

        QCOMPARE(testsettings::client("onexit").toBool(), true);
        QCOMPARE(testsettings::client("login").toString(), loginAfter);
        if (how == "delete") {
            QCOMPARE(testsettings::client("password").toString(), QString());
            QCOMPARE(QJsonDocument::fromJson(testsettings::client("users").toString().toUtf8()).array().size(), 1);
        }
    }

    void profileMenu_data()
    {
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("no profiles") << QStringList() << -1 << QStringList{"Добавить новый профиль..."};
        QTest::newRow("none current") << QStringList{"День", "Ночь"} << -1
                                      << QStringList{"Выбрать профиль/День", "Выбрать профиль/Ночь",
                                                     "Добавить новый профиль..."};
        QTest::newRow("second current") << QStringList{"День", "Ночь"} << 1
                                        << QStringList{"Выбрать профиль/День", "Выбрать профиль/Ночь [x]",
                                                       "Изменить выбранный профиль/Изменить название...",
                                                       "Изменить выбранный профиль/Удалить...",
                                                       "Добавить новый профиль..."};
    }

    void profileMenu()
    {
        QFETCH(QStringList, profiles);
        QFETCH(int, current);
        QFETCH(QStringList, entries);
        host.profiles = profiles;
        host.current = current;
        ArchivePanel panel(&host);
        std::unique_ptr<QMenu> menu(panel.createProfileMenu());
        QCOMPARE(menuEntries(menu.get()), entries);
    }

    // A chosen action, its dialog's answer, and the profiles afterwards;
    // the pages are rebuilt after every choice.
    void profileActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");   // typed name, "cancel", "yes" or "no"
        QTest::addColumn<QStringList>("profiles");
        QTest::addColumn<int>("current");
        QTest::newRow("add") << "Добавить новый профиль..." << "Вечер" << QStringList{"День", "Ночь", "Вечер"} << 2;
        QTest::newRow("add cancelled") << "Добавить новый профиль..." << "cancel" << QStringList{"День", "Ночь"} << 1;
        QTest::newRow("add empty") << "Добавить новый профиль..." << "" << QStringList{"День", "Ночь"} << 1;
        QTest::newRow("switch") << "День" << "" << QStringList{"День", "Ночь"} << 0;
        QTest::newRow("rename") << "Изменить название..." << "Ночь 2" << QStringList{"День", "Ночь 2"} << 1;
        QTest::newRow("delete") << "Удалить..." << "yes" << QStringList{"День"} << -1;
        QTest::newRow("delete declined") << "Удалить..." << "no" << QStringList{"День", "Ночь"} << 1;
    }

    void profileActions()
    {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        QFETCH(QStringList, profiles);
        QFETCH(int, current);
        host.profiles = QStringList{"День", "Ночь"};
        host.current = 1;
        ArchivePanel panel(&host);
        std::unique_ptr<QMenu> menu(panel.createProfileMenu());
        QAction* chosen = findAction(menu.get(), action);
        QVERIFY(chosen);
        bool asked = false;
        // Choosing a profile asks nothing.
        if (action != "День")
            whenModal([&](QWidget* window) {
            asked = true;
            if (auto* input = qobject_cast<QInputDialog*>(window)) {
                if (answer == "cancel") {
                    input->reject();
                } else {
                    input->setTextValue(answer);
                    input->accept();
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(window)) {
                for (QAbstractButton* push : box->buttons()) {
                    if (push->text() == (answer == "yes" ? "Да" : "Нет"))
                        push->click();
                }
            }
        });
        panel.applyProfileAction(chosen);
        QCOMPARE(asked, action != "День");
        QCOMPARE(host.profiles, profiles);
        QCOMPARE(host.current, current);
        QCOMPARE(host.reloads, 1);
    }
};

int main(int argc, char** argv)
{
    const bool child = qEnvironmentVariableIsSet("VANTREL_LOGOUT_CHILD");
    // The log-out child shares the test's home, where the test reads its settings.
    if (!child)
        testenv::isolate();
    QApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    if (child)
        return runLogOutChild(app);
    TestAboutDialog tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_aboutdialog.moc"
