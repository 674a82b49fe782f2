#pragma once

// The object plan: the portal's plan page of an account group, or the plan
// address of the user settings, in a maximised window that the page's
// "#close" link closes.

#include "portalwindow.h"

class SchemaWidget : public PortalWindow
{
    Q_OBJECT
public:
    // The plan of account group `accountGroupID`.
    SchemaWidget(int accountGroupID, MainWindow* window, QWidget* parent);
    // The plan at `address` (a path on the portal).
    SchemaWidget(QString address, MainWindow* window, QWidget* parent);

    // The return path of a group's plan after the portal's login form.
    static QString groupPlanPath(int accountGroupID);

public slots:
    void onWebBrowserBeforeNavigate(QString strURL, int nFlags, QString strTargetFrameName, QVariant& PostData,
                                    QString strHeaders, bool& bCancel) override;

private:
    void build(const QString& returnPath);
};
