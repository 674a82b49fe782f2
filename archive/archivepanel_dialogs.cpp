// The archive panel's dialogs that do not deal with playback: settings and
// saved users, about with the problem report, the log export and the
// log-out, and the screen profile menu.

#include "archivepanel.h"

#include "apiclient.h"
#include "archivehost.h"
#include "archivetimeline.h"
#include "constants.h"
#include "feedback.h"
#include "helper.h"
#include "settingkeys.h"
#include "settingsdialog.h"
#include "startup.h"

#include <QCursor>
#include <QDebug>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The boxes are frameless, so this sheet draws the border a window frame would give. The QDialog
// selector reaches QMessageBox because that class derives from QDialog.
const char* const kMessageStyle = "QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}";

// An information box without title and parent, frameless, with "OK".
void showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok);
    // Plain text is forced because callers put file paths into the message, and the default format
    // would render anything that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet(kMessageStyle);
    box.exec();
}

// Makes a centred label that acts as a text button. The "#" target leads nowhere: with external
// links off, a click only emits linkActivated, which is why the slots ignore their url. The text
// goes into the HTML unescaped, so it must hold no markup, and it doubles as the object name.
QLabel* linkLabel(const QString& text)
{
    auto* label = new QLabel(QString("<a href=\"#\">%1</a>").arg(text));
    label->setObjectName(text);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("QLabel {color: #2980b9;}");
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    return label;
}

// What an action of the profile menu does.
const char* const kProfileAction = "profileAction";
// Set on "select" actions only. On others the property reads as 0, so the index means nothing
// unless the kind is "select".
const char* const kProfileIndex = "profileIndex";

// The name of a new or renamed profile; "" when cancelled.
QString askProfileName()
{
    QInputDialog input;
    input.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    input.setLabelText(QObject::tr("Название профиля"));
    input.setOkButtonText(QObject::tr("Ок"));
    input.setCancelButtonText(QObject::tr("Отмена"));
    // Cancelling and accepting an empty field both give an empty string, and callers take either
    // as "do nothing".
    if (input.exec() != QDialog::Accepted)
        return QString();
    return input.textValue();
}

} // namespace

ArchivePanel::~ArchivePanel()
{
    // The timeline says "hide the events" as it goes, after the lists.
    if (timeline)
        timeline->disconnect(this);
    // Either pointer may be null, which delete accepts: the dialogs are built on first use, and a
    // sent report clears feedbackDialog. The text edit goes with its dialog.
    delete feedbackDialog;
    delete aboutDialog;
}

// --- settings ----------------------------------------------------------------------

void ArchivePanel::settingsButtonClicked()
{
    // exec() runs a nested event loop in which the panel can be destroyed. The QPointer then turns
    // null, and the code after the loop touches neither the members nor the dialog.
    QPointer<ArchivePanel> self(this);
    auto* dialog = new SettingsDialog(this, host, &users);
    settingsDialog = dialog;
    dialog->exec();
    if (!self)
        return;
    // Cleared before the delete, so getSettingsDialog() never returns a dangling pointer.
    settingsDialog = nullptr;
    delete dialog;
}

// --- about ---------------------------------------------------------------------------

void ArchivePanel::helpButtonClicked()
{
    // Built once and then reused, so the logo and the settings that show or hide links are read at
    // the first opening. Later changes to them do not reach this dialog while the panel lives.
    if (!aboutDialog) {
        aboutDialog = new QDialog;
        aboutDialog->setWindowTitle(tr("О программе"));
        aboutDialog->setFixedSize(300, 200);
        auto* layout = new QVBoxLayout(aboutDialog);
        layout->setSpacing(10);
        layout->addStretch();

        auto* logo = new QLabel;
        const QString logoFile = settingkeys::appLogo.get();
        qDebug().noquote() << "load ico file: " + logoFile;
        // A configured logo is used only if its file exists; otherwise the application icon is
        // shown through an HTML table that centres it.
        if (!logoFile.isEmpty() && QFile::exists(logoFile)) {
            logo->setPixmap(QPixmap(logoFile));
            logo->setAlignment(Qt::AlignCenter);
        } else {
            logo->setTextFormat(Qt::RichText);
            logo->setWordWrap(true);
            logo->setText(QString("<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr>"
                                  "<td style=\"text-align: center; vertical-align: middle; width: 100%;\">"
                                  "<center><img src=\"%1\"></center></td></tr></table>")
                              .arg(APP_ICON_FILE));
        }
        layout->addWidget(logo);

        auto* version = new QLabel(
            QString("Версия приложения: %1 (сборка %2)").arg(feedback::appVersion).arg(feedback::appBuild));
        version->setObjectName("versionLabel");
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(version);

        auto* history = linkLabel("История версий");
        connect(history, &QLabel::linkActivated, this, &ArchivePanel::historyLabelClicked);
        layout->addWidget(history);
        if (settingkeys::isButtonHelpVisible.get()) {
            auto* report = linkLabel("Сообщить о проблеме");
            connect(report, &QLabel::linkActivated, this, &ArchivePanel::feedbackLabelClicked);
            layout->addWidget(report);
        }
        if (settingkeys::isButtonLogExportVisible.get()) {
            auto* exportLink = linkLabel("Экспорт лог файла");
            connect(exportLink, &QLabel::linkActivated, this, &ArchivePanel::feedback2LabelClicked);
            layout->addWidget(exportLink);
        }
        auto* logOut = linkLabel("Выйти");
        connect(logOut, &QLabel::linkActivated, this, &ArchivePanel::logOutLabelClicked);
        layout->addWidget(logOut);
        layout->addStretch();
        // 300 x 200 at least, taller when the logo and the links need it:
        // a squeezed layout cuts the logo off at the top.
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(300)
                                                       : layout->totalSizeHint().height();
        // The word-wrapped logo label makes the height depend on the width, so it is measured at
        // the final width of 300. A layout needing 260 gives 300 x 260; one needing 150 stays at
        // 300 x 200.
        aboutDialog->setFixedSize(300, qMax(200, height));
    }
    aboutDialog->exec();
}

void ArchivePanel::historyLabelClicked(const QString& url)
{
    Q_UNUSED(url);
    QPointer<ArchivePanel> self(this);
    bool answered = false;
    // `answered` starts false, so the failure text appears unless the call sets it. The history
    // itself is not tested: an answered but empty one is shown as an empty page.
    const QString history = APIClient::getHistory(&answered);
    if (!self)
        return;
    QDialog dialog;
    dialog.setObjectName("historyDialog");
    dialog.setFixedSize(300, 300);
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser;
    if (answered)
        browser->setHtml(history);
    else
        browser->setPlainText("Не удалось получить историю версий. Повторите попытку позже.");
    layout->addWidget(browser);
    dialog.exec();
}

void ArchivePanel::feedbackLabelClicked(const QString& url)
{
    Q_UNUSED(url);
    // The dialog outlives its closing, so text typed but not sent is still there at the next
    // opening. Only a successful send discards it, and the next click builds an empty one.
    if (!feedbackDialog) {
        feedbackDialog = new QDialog;
        feedbackDialog->setObjectName("feedbackDialog");
        feedbackDialog->setFixedSize(300, 300);
        auto* layout = new QVBoxLayout(feedbackDialog);
        layout->addWidget(new QLabel("Описание проблемы"));
        feedbackTextEdit = new QTextEdit;
        feedbackTextEdit->setAcceptRichText(false);
        layout->addWidget(feedbackTextEdit);
        auto* send = new QPushButton("Отправить");
        connect(send, &QPushButton::clicked, this, &ArchivePanel::sendButtonClicked);
        layout->addWidget(send);
    }
    feedbackDialog->exec();
}

void ArchivePanel::sendButtonClicked()
{
    if (!feedbackDialog || !feedbackTextEdit)
        return;
    const QString description = feedbackTextEdit->toPlainText();
    // Trimming serves this test alone: spaces and line breaks count as empty, but an accepted
    // description is sent just as typed.
    if (description.trimmed().isEmpty()) {
        feedbackTextEdit->setFocus();
        showMessage("Пожалуйста, заполните поле «Описание»");
        return;
    }
    QPointer<ArchivePanel> self(this);
    // The report joins the description with a snapshot of the log taken at the moment of the
    // click.
    const bool sent = APIClient::uploadFeedback(feedback::reportText(description, Helper::logSnapshot()));
    if (!self)
        return;
    showMessage(sent ? "Ваше сообщение успешно отправлено"
                     : "Не удалось отправить сообщение. Повторите попытку позже.");
    // showMessage ran its own event loop, so the panel and the dialog are checked again. After a
    // failure the dialog stays open with its text, ready for another try.
    if (!self || !sent || !feedbackDialog)
        return;
    // The click that sent is still being handled by the dialog's button.
    feedbackDialog->close();
    feedbackDialog->deleteLater();
    // Both pointers are dropped at once, though the object is deleted later: the destructor must
    // not delete it a second time, and feedbackLabelClicked must build a new dialog instead of
    // reusing this one.
    feedbackDialog = nullptr;
    feedbackTextEdit = nullptr;
}

void ArchivePanel::feedback2LabelClicked(const QString& url)
{
    Q_UNUSED(url);
    // Made absolute so that the message tells the operator the full location, whatever the working
    // directory is.
    const QString path = QFileInfo(feedback::logExportPath(QDateTime::currentDateTime())).absoluteFilePath();
    if (feedback::writeLog(path, Helper::logSnapshot()))
        showMessage(QString("Файл: %1 успешно создан").arg(path));
    else
        showMessage("Не удается создать файл: " + path);
}

void ArchivePanel::logOutLabelClicked(const QString& url)
{
    Q_UNUSED(url);
    startup::logOutAndRestart(false);
}

// --- screen profiles ---------------------------------------------------------------

QMenu* ArchivePanel::createProfileMenu()
{
    auto* menu = new QMenu;
    const QStringList names = host ? host->screenProfileNames() : QStringList();
    // -1 stands for "no profile chosen" and is also used when there is no host. With names A and B
    // and current 1, both are listed, B is checked and the change submenu appears; with no names
    // only the "add" action is left.
    const int current = host ? host->currentScreenProfile() : -1;
    if (!names.isEmpty()) {
        QMenu* choose = menu->addMenu(tr("Выбрать профиль"));
        for (int i = 0; i < names.size(); ++i) {
            QAction* action = choose->addAction(names.at(i));
            action->setCheckable(true);
            action->setChecked(i == current);
            action->setProperty(kProfileAction, "select");
            // The position in the host's list at the time the menu is built; applyProfileAction
            // hands it back unchanged, so the list must not be reordered in between.
            action->setProperty(kProfileIndex, i);
        }
        // Rename and delete act on the current profile, so they are offered only when there is
        // one.
        if (current >= 0) {
            QMenu* change = menu->addMenu(tr("Изменить выбранный профиль"));
            change->addAction(tr("Изменить название..."))->setProperty(kProfileAction, "rename");
            change->addAction(tr("Удалить..."))->setProperty(kProfileAction, "delete");
        }
    }
    menu->addAction(tr("Добавить новый профиль..."))->setProperty(kProfileAction, "add");
    return menu;
}

void ArchivePanel::applyProfileAction(QAction* action)
{
    // QMenu::exec returns null when the menu is dismissed; that case ends here, without the page
    // rebuild.
    if (!action || !host)
        return;
    const QString kind = action->property(kProfileAction).toString();
    const int index = action->property(kProfileIndex).toInt();
    QPointer<ArchivePanel> self(this);
    const int current = host->currentScreenProfile();
    if (kind == "add") {
        const QString name = askProfileName();
        if (!self)
            return;
        // The value returned by addScreenProfile becomes the current profile, so a new profile is
        // selected at once.
        if (!name.isEmpty())
            host->setCurrentScreenProfile(host->addScreenProfile(name));
    } else if (kind == "rename") {
        // Guards the index against the host's list as it is now: with two names, a current of 2 or
        // of -1 renames nothing.
        if (current >= 0 && current < host->screenProfileNames().size()) {
            const QString name = askProfileName();
            if (!self)
                return;
            if (!name.isEmpty())
                host->renameScreenProfile(current, name);
        }
    } else if (kind == "delete") {
        QMessageBox box(QMessageBox::Warning, QString(), tr("Вы действительно хотите удалить профиль?"));
        QPushButton* yes = box.addButton(tr("Да"), QMessageBox::YesRole);
        box.addButton(tr("Нет"), QMessageBox::NoRole);
        box.exec();
        if (!self)
            return;
        // Only an explicit "Да" deletes; closing the box in another way leaves the profile alone.
        if (box.clickedButton() == yes) {
            host->deleteScreenProfile(current);
            // The old index no longer denotes the deleted profile, so the choice is reset to none.
            host->setCurrentScreenProfile(-1);
        }
    } else if (kind == "select") {
        host->setCurrentScreenProfile(index);
    }
    // Reached after cancelled names and a refused deletion too, so the pages are rebuilt even if
    // nothing changed.
    host->reloadScreens();
}

void ArchivePanel::profileButtonClicked()
{
    QPointer<ArchivePanel> self(this);
    QMenu* menu = createProfileMenu();
    QAction* chosen = menu->exec(QCursor::pos());
    // The chosen action belongs to the menu or one of its submenus, so it must be applied before
    // the menu is deleted. The menu has no parent and is therefore deleted here even when the
    // panel has gone.
    if (self)
        applyProfileAction(chosen);
    delete menu;
}
