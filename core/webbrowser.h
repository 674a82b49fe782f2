#pragma once

// The embedded browser of the map and plan windows: a web view that
// announces every navigation before it happens (BeforeNavigate; a receiver
// may cancel it) and every finished page load (NavigateComplete).
//
// Navigations inside the same page (a link to "#..." of the shown page) are
// announced as well; cancelling one puts the previous address back without
// reloading the page.

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

class QWebEngineView;
class QWebEnginePage;

class WebBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit WebBrowser(QWidget* parent);
    ~WebBrowser() override;

    // Navigates to `url`; a non-empty `postData` (a form body) is posted
    // there as application/x-www-form-urlencoded, else the page is fetched.
    void Go(QString url, QString postData);
    // Fetches `url` with extra headers, one "Name: value" a line.
    void GoWithHeaders(QString url, QString headers);
    // Runs a script in the shown page; the result is not waited for.
    int ExecJS(QString script);
    // With `blank`, shows `html` (an empty page when empty) instead of a
    // portal page.
    void SetBlank(bool blank, QString html);

    QWebEngineView* view() const { return m_view; }

signals:
    void BeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                        QString strHeaders, bool& bCancel);
    void NavigateComplete(QString strURL);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class WebBrowserPage;
    // Called by the page before a navigation; true lets it go on.
    bool announce(const QUrl& url, bool isMainFrame);
    void onUrlChanged(const QUrl& url);

    QWebEngineView* m_view = nullptr;
    QUrl m_current;    // the address the browser shows
    QUrl m_announced;  // last address already announced through the page
    bool m_restoring = false;
};
