#pragma once

// The camera map: the portal's embedded map of the account's cameras in a
// maximised window. A map link whose address ends in "#cams,<id>,<id>..."
// fills the players column beside the map with live players of those
// cameras instead of navigating.

#include <QString>
#include <QVariant>
#include <QWidget>

class MainWindow;
class QBoxLayout;
class QScrollArea;
class WebBrowser;

class CamerasMap : public QWidget
{
    Q_OBJECT
public:
    CamerasMap(MainWindow* window, QWidget* parent);
    ~CamerasMap() override;

    // The address the map's return path takes after the portal's login form.
    static const QString returnPath;

    WebBrowser* browser() const { return m_browser; }
    QBoxLayout* playerLayout() const { return m_playerLayout; }

signals:
    void onClose();

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel);
    void closeButtonClicked() { close(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void clearPlayerLayout();

    MainWindow* m_window;
    WebBrowser* m_browser = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QBoxLayout* m_playerLayout = nullptr;
};
