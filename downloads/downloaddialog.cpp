/*
 * Collects start, length and watermark choice in a modal form and turns them into an entry of the
 * download list. openDialog stores the camera and runs the form; the download button checks the
 * length, closes the form, asks the portal for an address and creates the download. Each step that
 * fails ends the slot with one error box, so nothing is created from a missing or unaccepted
 * address. Success is told by a box that offers the download manager or, if the setting turns that
 * box off, by emitting openDownloadManager directly.
 */
#include "downloaddialog.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "apiclient.h"
#include "downloadslist.h"
#include "portaltime.h"
#include "settingkeys.h"

namespace {

const char* const kButtonStyle =
    "QPushButton{padding: 5px;background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #ffffff, "
    "stop: 1.0 #cfcfcf);border-top-left-radius: 4px;border-bottom-left-radius: 4px;"
    "border-top-right-radius: 4px;border-bottom-right-radius: 4px;border: 1px solid #8c8c8c;}"
    "QPushButton:hover{border: 1px solid #000000;}";


} // namespace

DownloadDialog::DownloadDialog(QWidget* parent) : QDialog(parent)
{
    // The "QDialog#default" rule below finds the dialog by this name; without it the frameless
    // window would have no border.
    setObjectName("default");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet("QDialog#default{background: #ffffff;border: 2px solid #eeeeee;}"
                  "QLineEdit#default{border: 1px solid #c5c5c5;min-height: 20px;padding: 3px;}"
                  "QPushButton#default{padding: 5px;background: #1b2935;color: #ffffff;font-size: 14px;"
                  "border: 0px;border-radius: 2px;}");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignCenter);

    layout->addWidget(new QLabel("Скачать запись, начиная с"));
    startEdit = new QDateTimeEdit(QDateTime::currentDateTime());
    startEdit->setDisplayFormat("dd.MM.yyyy hh:mm:ss");
    layout->addWidget(startEdit);
    layout->addSpacing(10);

    layout->addWidget(new QLabel("Продолжительность в минутах"));
    minutesEdit = new QLineEdit();
    layout->addWidget(minutesEdit);

    watermarkBox = new QCheckBox("Watermark", this);
    watermarkBox->setChecked(false);
    layout->addWidget(watermarkBox);
    // Decided once, when the dialog is built. onDownloadButtonClicked later asks whether the box
    // was hidden to know if the operator had a choice.
    watermarkBox->setVisible(APIClient::IsAccountUserAdmin() && !settingkeys::watermarkImage.get().isEmpty());

    layout->addSpacing(10);
    auto* buttons = new QVBoxLayout();
    auto* download = new QPushButton("Скачать");
    connect(download, &QPushButton::clicked, this, &DownloadDialog::onDownloadButtonClicked);
    buttons->addWidget(download, 1);
    auto* close = new QPushButton("Закрыть");
    connect(close, &QPushButton::clicked, this, &DownloadDialog::onCloseButtonClicked);
    buttons->addWidget(close, 1);
    layout->addLayout(buttons);
}

int DownloadDialog::openDialog(int cameraID, const QString& cameraName, QDateTime start)
{
    startEdit->setDateTime(start);
    // The 0 returned here equals QDialog::Rejected, so a caller cannot tell a missing camera from
    // a closed form by the result.
    if (cameraID == 0) {
        showNotification(errorTitle(), "Чтобы скачать запись, выберите одну из камер");
        return 0;
    }
    // The parameters hide the fields of the same names, hence this->.
    this->cameraID = cameraID;
    this->cameraName = cameraName;
    return exec();
}

void DownloadDialog::onCloseButtonClicked()
{
    reject();
}

void DownloadDialog::onDownloadButtonClicked()
{
    const QString container = settingkeys::downloadMp4Only.get() ? "mp4" : "flv";
    bool ok = false;
    // Spaces around the number are allowed: " 15 " gives 15. Text such as "abc", "1.5" or an empty
    // field counts as 0 and leads to the request for a duration below.
    int minutes = minutesEdit->text().trimmed().toInt(&ok);
    if (!ok)
        minutes = 0;
    QString watermark = settingkeys::watermarkImage.get();
    // Only a box that was offered and left unticked clears the picture. Where the box is hidden,
    // the setting is passed on as it stands. isHidden() tells the box's own state, while
    // isVisible() would also depend on the window.
    if (!watermarkBox->isHidden() && !watermarkBox->isChecked())
        watermark.clear();
    if (minutes == 0) {
        showNotification(errorTitle(), "Пожалуйста, укажите продолжительность");
        return;
    }
    // Hides the form, but exec() in openDialog returns only after this slot does. The request and
    // the boxes below therefore run with the form already gone from the screen.
    accept();

    QPointer<DownloadDialog> self(this);
    const QDateTime start = startEdit->dateTime();
    lastUrl = APIClient::getDownloadURL(cameraID, start, 0, minutes, container);
    if (!self)
        return;
    if (lastUrl.isEmpty()) {
        showNotification(errorTitle(), "Не удалось скачать запись");
        return;
    }
    // Tested before createDownload, so an address the list cannot read never becomes an entry.
    if (!DownloadsList::isAcceptedAddress(lastUrl)) {
        showNotification(errorTitle(), "Не удалось скачать запись: портал дал адрес, который программа не читает");
        return;
    }
    // The file is made first: the operator hears that it could not be
    // before anything says the download has begun.
    const QString file = DownloadManager::createDownload(lastUrl, portaltime::now(), cameraID,
                                                         cameraName, start, minutes, watermark, container == "mp4");
    // An empty name is how createDownload tells that no file could be made.
    if (file.isEmpty()) {
        showNotification(errorTitle(), "Не удалось скачать запись: файл для неё не создаётся. "
                                       "Проверьте папку для сохранения.");
        return;
    }
    if (settingkeys::disableDownloadDialog.get())
        QTimer::singleShot(0, this, &DownloadDialog::openDownloadManager);
    else
        showNotification("Скачивание", "Загрузка началась…");
}

void DownloadDialog::showNotification(const QString& title, const QString& text)
{
    // box.exec() runs an event loop in which the dialog may be deleted. The box has no parent and
    // outlives that; the guard keeps setEnabled() off a deleted dialog.
    QPointer<DownloadDialog> self(this);
    setEnabled(false);
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    box.setStyleSheet("QDialog {background-color: #ffffff; border: 1px solid #8c8c8c;}");
    // The title decides the kind of box: anything but errorTitle() also gets the button to the
    // download manager. An error shown under another title would get it too.
    if (title != errorTitle()) {
        QPushButton* manager = box.addButton("Менеджер загрузок", QMessageBox::ActionRole);
        manager->setStyleSheet(kButtonStyle);
        // Signal to signal: the click emits openDownloadManager at once, and the box closes as it
        // does for any of its buttons.
        connect(manager, &QPushButton::clicked, this, &DownloadDialog::openDownloadManager);
    }
    QPushButton* close = box.addButton("Закрыть", QMessageBox::ActionRole);
    close->setStyleSheet(kButtonStyle);
    box.exec();
    if (self)
        setEnabled(true);
}
