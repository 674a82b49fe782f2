/*
 * Shows an update offer, downloads the file and decides whether it may be installed. open() stores
 * the offer; the button then runs the whole download inside one slot, waiting in a nested event
 * loop, and passes the body to storeDownload(). currentReply marks a download in progress and lets
 * the destructor end it. The dialog accepts after a failure as well as a success, so the caller
 * has to ask isUpdateReady() before using the path.
 */
#include "updatedialog.h"

#include "helper.h"
#include "networkaccess.h"
#include "updatesignature.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// A download that has not moved for this long is given up.
constexpr int downloadStallTimeout_ms = 60000;

// The download address as it may appear in logs and messages: the query and
// user information may carry access tokens.
QString displayUrl(const QString& address)
{
    // An invalid address gives an empty string, so unparsed text that may still hold a token does
    // not reach the log.
    const QUrl url(address);
    if (!url.isValid())
        return QString();
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
}

} // namespace

DownloadProgressDialog::DownloadProgressDialog(QWidget* parent) : QProgressDialog(parent)
{
}

// QDialog sends Esc here; the empty body keeps the progress window up while the download runs.
void DownloadProgressDialog::reject()
{
}

void DownloadProgressDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

UpdateDialog::UpdateDialog(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint);

    // The dialog is a member with a Qt parent: it is destroyed before the QWidget base deletes its
    // children and takes itself off the child list, so it is not deleted twice. setParent() also
    // clears the window type, which is why the flags are set again before it is shown.
    progressDialog.setParent(this);
    progressDialog.setCancelButton(nullptr);
    // Without these two settings, reaching 100 would reset and hide the window before the reply
    // has reported that it finished.
    progressDialog.setAutoClose(false);
    progressDialog.setAutoReset(false);
    progressDialog.setRange(0, 100);
    progressDialog.setLabelText("Загрузка обновления...");
    // A progress dialog shows itself after a while unless it is reset.
    progressDialog.reset();
    progressDialog.hide();

    historyView = new QTextBrowser(this);
    historyView->setOpenLinks(false);
    button = new QPushButton("Обновить программу", this);
    connect(button, &QPushButton::clicked, this, &UpdateDialog::onUpdateButtonClicked);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(historyView);
    layout->addWidget(button);
}

UpdateDialog::~UpdateDialog()
{
    // Runs with a reply when the dialog is destroyed inside the nested loop or the error box of
    // onUpdateButtonClicked(). abort() emits finished, which ends that loop; the slot then sees
    // its QPointer empty and returns without touching the deleted reply.
    if (currentReply) {
        QNetworkReply* reply = currentReply;
        currentReply = nullptr;
        reply->abort();
        delete reply;
    }
}

void UpdateDialog::open(const QJsonObject& newOffer)
{
    // Cleared before the new offer is shown, so a file accepted for an earlier offer does not
    // count for this one.
    updateReady = false;
    offer = newOffer;
    historyView->setHtml(offer.value("History").toString());

    // Centres a 300 x 200 window on the parent, or on the desktop without one: a parent at left
    // 100 and 1000 wide gives x = 100 + (1000 - 300) / 2 = 450.
    const QRect area = parentWidget() ? parentWidget()->geometry() : QApplication::desktop()->geometry();
    setGeometry(area.left() + (area.width() - 300) / 2, area.top() + (area.height() - 200) / 2, 300, 200);

    show();
    raise();
    activateWindow();
}

bool UpdateDialog::isUpdateReady() const
{
    return updateReady;
}

QString UpdateDialog::getUpdateFilePath() const
{
    qDebug().noquote() << "update file path: " + updateFilePath;
    return updateFilePath;
}

void UpdateDialog::reject()
{
}

void UpdateDialog::onDownloadProgress(qint64 nBytesReceived, qint64 nBytesTotal)
{
    // The total is -1 when the server sends no length; the bar then stays where it is. Otherwise
    // 512 of 2048 bytes gives 0.25 * 100 = 25.
    if (nBytesTotal > 0)
        progressDialog.setValue(int(double(nBytesReceived) / double(nBytesTotal) * 100.0));
}

void UpdateDialog::onUpdateButtonClicked()
{
    // A second press while a download runs (the nested loop below delivers
    // input) must not start another one.
    if (currentReply)
        return;

    updateReady = false;
    const QString downloadUrl = offer.value("DownloadUrl").toString();
    // Going through QVariant accepts a JSON number as well as a string of digits. A missing field
    // gives 0, which matches only an empty body, and the signature check refuses that as
    // NotSigned.
    const quint32 fileSize = quint32(offer.value("FileSize").toVariant().toULongLong());
    qDebug().noquote() << "update download: " + displayUrl(downloadUrl);

    QNetworkRequest request{QUrl(downloadUrl)};
    // A redirect is not followed: its own body is what gets checked (and refused).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(downloadStallTimeout_ms);
    networkaccess::applyTrust(request);
    QNetworkReply* reply = networkManager.get(request);
    currentReply = reply;

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateDialog::onDownloadProgress);

    progressDialog.setValue(0);
    // Takes over this dialog's flags so that the progress dialog is a window of its own again.
    // setWindowFlags() hides a widget, so show() has to follow.
    progressDialog.setWindowFlags(windowFlags());
    progressDialog.show();
    // Events delivered by the nested loop may destroy this dialog; after each wait the guard is
    // checked before any member is used.
    QPointer<UpdateDialog> self(this);
    // A reply that has already finished would not emit finished again, and the loop would wait
    // forever.
    if (!reply->isFinished())
        loop.exec();
    if (!self)
        return;  // the dialog (and with it the reply) was destroyed meanwhile
    // reset() also stops the progress dialog's own timer that would show it again.
    progressDialog.reset();
    progressDialog.hide();

    // Lies in the program's own directory, so the later renames stay within one directory. It is
    // set before the outcome is known, so a path alone does not mean a usable file.
    updateFilePath = QCoreApplication::applicationFilePath() + ".download";

    QString error;
    if (reply->error() != QNetworkReply::NoError) {
        // errorString() holds the whole address: not shown, not logged.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        error = QString("Не удалось загрузить обновление %1: %2")
                    .arg(displayUrl(downloadUrl), networkaccess::failureText(reply->error(), status, false));
        qDebug().noquote() << "update download error code:" << int(reply->error());
    } else {
        error = storeDownload(reply->readAll(), fileSize);
    }

    if (!error.isEmpty()) {
        Helper::logMessage("update: " + error);
        QMessageBox::critical(this, windowTitle(), error, QMessageBox::Ok);
        if (!self)
            return;
    } else {
        Helper::logMessage("update: downloaded and verified " + updateFilePath);
    }

    // Kept set until the error box is closed: until then a second press is refused and the
    // destructor still deletes the reply.
    currentReply = nullptr;
    reply->deleteLater();
    QDialog::accept();
}

// Each failure returns before updateReady is set, so the flag stands for a complete write, the
// offered size, a valid signature and a trimmed file together.
QString UpdateDialog::storeDownload(const QByteArray& body, quint32 expectedSize)
{
    QFile file(updateFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString("Не удалось сохранить файл обновления \"%1\"").arg(updateFilePath);
    const bool written = file.write(body) == body.size();
    // write() may only fill QFile's buffer. close() flushes it, so a full disk can show up first
    // in error() afterwards.
    file.close();
    if (!written || file.error() != QFileDevice::NoError)
        return QString("Не удалось сохранить файл обновления \"%1\"").arg(updateFilePath);

    const qint64 actualSize = QFile(updateFilePath).size();
    // The offered size includes the 72-byte trailer: an executable of 1000 bytes must arrive as
    // 1072 and is cut back to 1000 below.
    if (actualSize != qint64(expectedSize))
        return QString("Загруженный файл обновления имеет ошибочный размер %1 байт").arg(actualSize);

    qint64 executableSize = 0;
    const updatesignature::Result check = updatesignature::verifyWithInstalledKey(body, &executableSize);
    if (check != updatesignature::Result::Valid)
        return updatesignature::errorText(check);

    // What gets installed is the executable alone, without its signature.
    if (!QFile::resize(updateFilePath, executableSize))
        return QString("Не удалось сохранить файл обновления \"%1\"").arg(updateFilePath);

    updateReady = true;
    return QString();
}
