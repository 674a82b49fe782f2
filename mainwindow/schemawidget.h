#pragma once

// The object plan: the portal's plan page of an account group, or the plan
// address of the user settings, in a maximised window that the page's
// "#close" link closes.

#include <QString>
#include <QVariant>
#include <QWidget>

class MainWindow;
class WebBrowser;

class SchemaWidget : public QWidget
{
    Q_OBJECT
public:
    // The plan of account group `accountGroupID`.
    SchemaWidget(int accountGroupID, MainWindow* window, QWidget* parent);
    // The plan at `address` (a path on the portal).
    SchemaWidget(QString address, MainWindow* window, QWidget* parent);
    ~SchemaWidget() override;

    // The return path of a group's plan after the portal's login form.
    static QString groupPlanPath(int accountGroupID);

    WebBrowser* browser() const { return m_browser; }

signals:
    void onClose();

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel);
    void closeButtonClicked() { close(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const QString& returnPath);

    MainWindow* m_window;
    WebBrowser* m_browser = nullptr;
};
