#pragma once

// What the map and plan windows share: a portal page in the embedded
// browser, opened logged in through the portal's login form, and the
// announcement of the window's closing.

#include <QString>
#include <QVariant>
#include <QWidget>

class MainWindow;
class QBoxLayout;
class WebBrowser;

class PortalWindow : public QWidget
{
    Q_OBJECT
public:
    WebBrowser* browser() const { return m_browser; }

signals:
    void onClose();

public slots:
    // Before each navigation of the browser; `bCancel` set stops it.
    virtual void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName,
                                            QVariant& PostData, QString strHeaders, bool& bCancel) = 0;
    void closeButtonClicked() { close(); }

protected:
    PortalWindow(MainWindow* window, QWidget* parent);
    // Adds the browser to `layout` and opens the portal logged in, to
    // continue at `returnPath`.
    void openBrowser(QBoxLayout* layout, const QString& returnPath);
    void closeEvent(QCloseEvent* event) override;

    MainWindow* m_window;
    WebBrowser* m_browser = nullptr;
};
