#pragma once

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWebEngineView>

class QWebEngineDownloadItem;

// Web view of the portal browser: a link that asks for a new tab opens in the
// same view; other new windows are not opened.
class WebEngineView : public QWebEngineView
{
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

protected:
    QWebEngineView* createWindow(QWebEnginePage::WebWindowType type) override;
};

// The portal browser: a maximised modal dialog showing portal pages, closed by
// its button or by the portal's navigation to an address that asks for it.
// An address of a camera's archive view on the portal asks the client for an
// archive preview (openArchive). Files the dialog's own page offers are saved
// where the operator chooses.
class WebBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WebBrowserDialog(QWidget* parent);
    ~WebBrowserDialog() override;

    // Opens the portal's start page logged in with the session's credentials
    // and runs the dialog until it is closed.
    void openStartPage();
    // Loads `url` with a GET request and runs the dialog until it is closed.
    void openUrl(const QString& url);
    // Posts the form `body` to `url` and runs the dialog until it is closed.
    void openUrl(const QString& url, const QString& body);

    WebEngineView* view() const { return m_view; }

    // Where the desktop is asked to show a saved file: the file manager over
    // D-Bus, else its folder through QDesktopServices.
    static void showInFileManager(const QString& path);

signals:
    void openArchive(int cameaID, QDateTime date);

public slots:
    void onUrlClicked(const QUrl&) {}

private slots:
    void onUrlChanged(const QUrl& url);
    void downloadRequested(QWebEngineDownloadItem* download_);
    void downloadProgress();

private:
    // Loads `address` (a portal page) and runs the dialog.
    void run(const QUrl& address, const QByteArray& postBody);
    bool isPortalPage(const QUrl& url) const;
    // Tells the operator that a file the dialog was saving did not arrive.
    void showDownloadFailed(const QString& text);

    WebEngineView* m_view = nullptr;
    QPointer<QWebEngineDownloadItem> m_download;
    // Every transfer the dialog accepted, the restarts included.
    QList<QPointer<QWebEngineDownloadItem>> m_accepted;
    quint32 m_downloadId = 0;   // the transfer saved to m_downloadPath
    QString m_downloadPath;
    QUrl m_portal;   // scheme, host and port of the pages the dialog opened
};
