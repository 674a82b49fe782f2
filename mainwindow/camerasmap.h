#pragma once

// The camera map: the portal's embedded map of the account's cameras in a
// maximised window. A map link whose address ends in "#cams,<id>,<id>..."
// fills the players column beside the map with live players of those
// cameras instead of navigating.

#include "portalwindow.h"

class QBoxLayout;
class QScrollArea;

class CamerasMap : public PortalWindow
{
    Q_OBJECT
public:
    CamerasMap(MainWindow* window, QWidget* parent);

    // The address the map's return path takes after the portal's login form.
    static const QString returnPath;

    QBoxLayout* playerLayout() const { return m_playerLayout; }

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel) override;

private:
    void clearPlayerLayout();

    QScrollArea* m_scrollArea = nullptr;
    QBoxLayout* m_playerLayout = nullptr;
};
