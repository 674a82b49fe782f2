/*
 * Turns either a group id or a ready address into the return path of the portal login, then lets
 * the page fill the window. Afterwards the navigation handler is the page's way to close it.
 */
#include "schemawidget.h"

#include "portalloginform.h"

#include <QDebug>
#include <QUrl>
#include <QVBoxLayout>

SchemaWidget::SchemaWidget(int accountGroupID, MainWindow* window, QWidget* parent) : PortalWindow(window, parent)
{
    build(groupPlanPath(accountGroupID));
}

SchemaWidget::SchemaWidget(QString address, MainWindow* window, QWidget* parent) : PortalWindow(window, parent)
{
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    build(address);
}

QString SchemaWidget::groupPlanPath(int accountGroupID)
{
    return QString("/account/schema/?AccountGroupID=%1&app=win").arg(accountGroupID);
}

void SchemaWidget::build(const QString& returnPath)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    openBrowser(layout, returnPath);
}

void SchemaWidget::onWebBrowserBeforeNavigate(QString strURL, int, QString, QVariant&, QString, bool& bCancel)
{
    qDebug().noquote() << loggableAddress(QUrl(strURL));
    // Matches anywhere in the address. Setting bCancel keeps the browser from following the link
    // in the closing window.
    if (strURL.contains("#close")) {
        close();
        bCancel = true;
    }
}
