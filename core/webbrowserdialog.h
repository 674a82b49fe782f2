#pragma once

#include <QDialog>
#include <QUrl>
#include <QWebEngineView>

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
class WebBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit WebBrowserDialog(QWidget* parent);

    // Loads `url` with a GET request and runs the dialog until it is closed.
    void openUrl(const QString& url);

    WebEngineView* view() const { return m_view; }

private slots:
    void onUrlChanged(const QUrl& url);

private:
    WebEngineView* m_view = nullptr;
};
