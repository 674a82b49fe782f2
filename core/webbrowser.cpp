/*
 * Wraps a web engine view and lets the owner veto navigations through BeforeNavigate. Main-frame
 * navigations reach announce() before they load. Moves within the shown page are first seen in
 * onUrlChanged(), after the fact, so a veto there puts the old address back. m_announced and
 * m_restoring keep that slot from announcing an accepted navigation twice or reacting to its own
 * correction.
 */
#include "webbrowser.h"

#include "portalloginform.h"
#include "portalwebpage.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// `text` as a JavaScript string literal.
QString jsString(const QString& text)
{
    // Wraps the text in a one-element array to get JSON escaping, then cuts off the brackets: a"b
    // becomes ["a\"b"] and then "a\"b".
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace

// The page of the embedded browser: asks the browser before each navigation.
class WebBrowserPage : public PortalWebPage
{
public:
    WebBrowserPage(WebBrowser* browser, QObject* parent) : PortalWebPage(parent), browser(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return browser->announce(url, isMainFrame);
    }

private:
    WebBrowser* browser;
};

WebBrowser::WebBrowser(QWidget* parent) : QWidget(parent)
{
    m_view = new QWebEngineView(this);
    // The page is a child of the view and is deleted with it.
    m_view->setPage(new WebBrowserPage(this, m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebBrowser::onUrlChanged);
    // The success flag is ignored, so failed loads are reported too, with the address the view
    // holds at that moment.
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool) {
        emit NavigateComplete(m_view->url().toString());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

WebBrowser::~WebBrowser() = default;

void WebBrowser::Go(QString url, QString postData)
{
    QWebEngineHttpRequest request(QUrl(url), postData.isEmpty() ? QWebEngineHttpRequest::Get
                                                                 : QWebEngineHttpRequest::Post);
    if (!postData.isEmpty()) {
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setPostData(postData.toUtf8());
    }
    m_view->load(request);
}

void WebBrowser::GoWithHeaders(QString url, QString headers)
{
    QWebEngineHttpRequest request{QUrl(url)};
    for (const QString& line : headers.split('\n', Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(':');
        // Splits at the first colon, so a value may contain more of them; lines without a colon or
        // without a name are skipped. trimmed() also removes the "\r" of CRLF input.
        if (colon > 0)
            request.setHeader(line.left(colon).trimmed().toUtf8(), line.mid(colon + 1).trimmed().toUtf8());
    }
    m_view->load(request);
}

int WebBrowser::ExecJS(QString script)
{
    // The script runs asynchronously and its result is dropped, so the 0 says nothing about its
    // success.
    m_view->page()->runJavaScript(script);
    return 0;
}

void WebBrowser::SetBlank(bool blank, QString html)
{
    if (blank)
        m_view->setHtml(html);
}

void WebBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

bool WebBrowser::announce(const QUrl& url, bool isMainFrame)
{
    // Frames of a page load what the page needs: only the page's own
    // navigations are announced.
    if (!isMainFrame)
        return true;
    QVariant postData;
    bool cancel = false;
    // cancel goes out by reference and is read right after the emit, so a receiver has to be
    // connected directly to veto.
    emit BeforeNavigate(url.toString(), 0, QString(), postData, QString(), cancel);
    if (!cancel)
        m_announced = url;
    return !cancel;
}

void WebBrowser::onUrlChanged(const QUrl& url)
{
    const QUrl previous = m_current;
    m_current = url;
    // The match is used up here, so a later move to the same address is announced again.
    if (m_restoring || url == m_announced) {
        m_restoring = false;
        m_announced = QUrl();
        return;
    }
    // A move inside the shown page does not pass through the page's
    // navigation check: announce it here.
    const bool samePage = previous.isValid()
        && previous.adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment);
    if (!samePage)
        return;
    QVariant postData;
    bool cancel = false;
    emit BeforeNavigate(url.toString(), 0, QString(), postData, QString(), cancel);
    // m_restoring was false on entry; if it is true now, a nested call during the emit has already
    // started a restore.
    if (cancel && !m_restoring) {
        m_restoring = true;
        m_current = previous;
        // replaceState changes the address without loading anything and overwrites the refused
        // history entry. The urlChanged it causes is swallowed by m_restoring.
        m_view->page()->runJavaScript(
            QString("history.replaceState(history.state, '', %1);").arg(jsString(previous.toString(QUrl::FullyEncoded))));
    }
}
