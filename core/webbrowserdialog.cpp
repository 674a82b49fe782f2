/*
 * Runs a modal browser on the portal and watches two things in it: the addresses it moves to and
 * the files it offers. The open functions end in run(), which remembers the portal's origin,
 * starts the load and blocks in exec(); the slots then work from that event loop. onUrlChanged
 * acts only on addresses of the remembered origin, to close the dialog or emit openArchive. A
 * download passes from downloadRequested, which fixes its place on disk, to downloadProgress,
 * which reads the state of the latest transfer and reports how it ended.
 */
#include "webbrowserdialog.h"

#include "apiclient.h"
#include "fileshow.h"
#include "portalloginform.h"
#include "portalwebpage.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadItem>
#include <QWebEngineHttpRequest>
#include <QWebEngineProfile>

#include <cmath>

namespace {

QUrl originOf(const QUrl& url)
{
    // Scheme, host and port remain, so two pages of one site compare equal whatever their path,
    // query or login part.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

} // namespace

QWebEngineView* WebEngineView::createWindow(QWebEnginePage::WebWindowType type)
{
    // Returning this view makes the engine load the link here, in place of the shown page.
    if (type == QWebEnginePage::WebBrowserTab)
        return this;
    return QWebEngineView::createWindow(type);
}

WebBrowserDialog::WebBrowserDialog(QWidget* parent) : QDialog(parent)
{
    m_view = new WebEngineView(this);
    m_view->setPage(new PortalWebPage(m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebBrowserDialog::onUrlChanged);
    // The profile's signal comes for the pages of other views too; downloadRequested sorts out the
    // foreign ones.
    connect(QWebEngineProfile::defaultProfile(), &QWebEngineProfile::downloadRequested, this,
            &WebBrowserDialog::downloadRequested);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 5, 5, 5);
    row->addStretch(1);
    auto* close = new QPushButton("Закрыть окно", this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);
}

WebBrowserDialog::~WebBrowserDialog()
{
    // The view and its page go first. With m_view null, downloadRequested turns down a request
    // that still arrives while the rest is torn down.
    delete m_view;
    m_view = nullptr;
    // A download still running stops with the dialog. Its item goes now:
    // the engine's profile deletes the items left to it only as the
    // application ends, and one still running then crashes the program.
    // Deleting an item cancels its transfer.
    for (const QPointer<QWebEngineDownloadItem>& item : qAsConst(m_accepted))
        delete item.data();
}

void WebBrowserDialog::openStartPage()
{
    const PortalLoginForm form = PortalLoginForm::forSession(APIClient::GetDefaultPortalUrl());
    run(form.address, form.body);
}

void WebBrowserDialog::openUrl(const QString& url)
{
    // The null byte array is what makes run() choose GET.
    run(QUrl(url), QByteArray());
}

void WebBrowserDialog::openUrl(const QString& url, const QString& body)
{
    run(QUrl(url), body.toLocal8Bit());
}

void WebBrowserDialog::run(const QUrl& address, const QByteArray& postBody)
{
    // Set before the load starts, because onUrlChanged measures each address against it; with the
    // former origin the new pages would be ignored.
    m_portal = originOf(address);
    // The test is for null, not for empty: an empty but non-null body is still posted.
    QWebEngineHttpRequest request(address, postBody.isNull() ? QWebEngineHttpRequest::Get
                                                             : QWebEngineHttpRequest::Post);
    if (!postBody.isNull()) {
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setPostData(postBody);
    }
    m_view->load(request);
    setModal(true);
    showMaximized();
    // Blocks until the dialog closes. The page loads within this event loop, so openArchive may be
    // emitted while the caller still waits for openUrl or openStartPage to return.
    exec();
}

bool WebBrowserDialog::isPortalPage(const QUrl& url) const
{
    // Before the first run() there is no origin to compare with, and no page counts as the
    // portal's.
    if (m_portal.isEmpty())
        return false;
    const QUrl origin = originOf(url);
    // An address that names no port gives -1, so two such addresses match each other.
    return origin.scheme() == m_portal.scheme() && origin.host() == m_portal.host()
        && origin.port(-1) == m_portal.port(-1);
}

void WebBrowserDialog::onUrlChanged(const QUrl& url)
{
    qDebug().noquote() << loggableAddress(url);
    // Only the portal's own pages may close the dialog or ask for a preview.
    if (!isPortalPage(url))
        return;
    const QString address = url.toString();
    // A plain substring test on the whole address, wherever in it the marker stands.
    if (address.contains("referer=/site/sync") || address.contains("referer=close")) {
        // The close is put off by a moment so that this slot, called from the view's own signal,
        // returns before exec() ends.
        QTimer::singleShot(100, this, &QDialog::close);
        return;
    }
    if (!address.contains("view.html?time="))
        return;
    // Takes the number from the path: "/account/camera/17/view.html?time=..." gives 17. Being
    // static, both patterns are built once.
    static const QRegularExpression cameraPattern("/account/camera/(\\d+)/view\\.html\\?time");
    // The plus sign stands for the space between date and time in a query. It is still in the
    // address here, so the pattern and the format given to fromString both contain it.
    static const QRegularExpression timePattern("time=(\\d{4}-\\d{2}-\\d{2}\\+\\d{2}:\\d{2}:\\d{2})");
    const QRegularExpressionMatch camera = cameraPattern.match(address);
    const QRegularExpressionMatch time = timePattern.match(address);
    // A part that cannot be read does not stop the signal: the camera becomes 0 or the time an
    // invalid QDateTime, and receivers of openArchive have to expect both.
    const int cameraID = camera.hasMatch() ? camera.captured(1).toInt() : 0;
    const QDateTime at = time.hasMatch() ? QDateTime::fromString(time.captured(1), "yyyy-MM-dd+hh:mm:ss")
                                         : QDateTime();
    emit openArchive(cameraID, at);
}

void WebBrowserDialog::downloadRequested(QWebEngineDownloadItem* download_)
{
    // The profile is shared by every portal browser: each one takes the
    // downloads of its own page only.
    if (!download_ || !m_view || download_->page() != m_view->page())
        return;
    // The engine starts a broken transfer again (up to five times) as a new
    // request of the same id: it goes on to the place already chosen.
    QString path;
    if (!m_downloadPath.isEmpty() && download_->id() == m_downloadId) {
        path = m_downloadPath;
    } else {
        QFileDialog dialog(this, "Сохранить как", download_->downloadDirectory() + "/" + download_->downloadFileName());
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QPointer<WebBrowserDialog> self(this);
        const int answer = dialog.exec();
        // value(0) gives an empty string when nothing is selected, which the next test treats like
        // a cancelled dialog. Returning without accept() makes the engine drop the download.
        path = dialog.selectedFiles().value(0);
        if (!self || answer != QDialog::Accepted || path.isEmpty())
            return;
    }
    // downloadProgress looks at m_download, not at the sender. Signals of a replaced transfer
    // would make it report the new one's state, so they are cut off first.
    if (m_download && !m_download->isFinished())
        disconnect(m_download, nullptr, this, nullptr);
    m_download = download_;
    m_downloadId = download_->id();
    m_downloadPath = path;
    const QFileInfo target(path);
    // Folder and name can be changed only until accept() is called, hence the order.
    download_->setDownloadDirectory(target.absolutePath());
    download_->setDownloadFileName(target.fileName());
    download_->accept();
    // Kept for the destructor. The pointers turn null when an item is deleted elsewhere, and
    // deleting null does nothing.
    m_accepted.append(download_);
    connect(download_, &QWebEngineDownloadItem::downloadProgress, this, &WebBrowserDialog::downloadProgress);
    connect(download_, &QWebEngineDownloadItem::stateChanged, this, &WebBrowserDialog::downloadProgress);
}

void WebBrowserDialog::downloadProgress()
{
    // The item belongs to the engine and may be gone already; the QPointer is null then.
    if (!m_download)
        return;
    switch (m_download->state()) {
    case QWebEngineDownloadItem::DownloadInProgress: {
        // The total is not positive when the size is unknown, and the test also keeps the division
        // from zero. 50 of 200 bytes are logged as 25.
        const qint64 total = m_download->totalBytes();
        if (total > 0)
            qDebug() << "DownloadInProgress:" << qRound64(m_download->receivedBytes() * 100.0 / total);
        else
            qDebug() << "DownloadInProgress:";
        break;
    }
    case QWebEngineDownloadItem::DownloadCompleted: {
        qDebug() << "DownloadCompleted";
        const QString path = QDir(m_download->downloadDirectory()).filePath(m_download->downloadFileName());
        // Cut off before anything is shown, so that a late signal of this item cannot report the
        // same end twice.
        disconnect(m_download, nullptr, this, nullptr);
        if (QFileInfo::exists(path)) {
            showInFileManager(path);
        } else {
            qWarning() << "DownloadCompleted, but no file at" << path;
            showDownloadFailed("Файл не загружен: его нет по выбранному пути.");
        }
        break;
    }
    // A cancelled transfer is only logged; the operator gets no message box.
    case QWebEngineDownloadItem::DownloadCancelled:
        qDebug() << "DownloadCancelled";
        break;
    case QWebEngineDownloadItem::DownloadInterrupted:
        qWarning() << "DownloadInterrupted:" << m_download->interruptReasonString();
        disconnect(m_download, nullptr, this, nullptr);
        showDownloadFailed("Файл не загружен: загрузка прервана.");
        break;
    case QWebEngineDownloadItem::DownloadRequested:
        break;
    }
}

void WebBrowserDialog::showDownloadFailed(const QString& text)
{
    // Not modal to the code: the transfer's signals come from the event loop,
    // and the dialog goes on.
    auto* box = new QMessageBox(QMessageBox::Warning, "Загрузка файла", text, QMessageBox::Ok, this);
    // Plain text keeps Qt from reading markup into the message.
    box->setTextFormat(Qt::PlainText);
    // open() returns at once, so no caller is left to free the box; it deletes itself when closed,
    // or goes with the dialog as its child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void WebBrowserDialog::showInFileManager(const QString& path)
{
    fileshow::showInFileManager(path);
}
