#include "schemawidget.h"

#include "mainwindow.h"
#include "portalloginform.h"
#include "webbrowser.h"

#include <QCloseEvent>
#include <QDebug>
#include <QVBoxLayout>

SchemaWidget::SchemaWidget(int accountGroupID, MainWindow* window, QWidget* parent)
    : QWidget(parent), m_window(window)
{
    build(groupPlanPath(accountGroupID));
}

SchemaWidget::SchemaWidget(QString address, MainWindow* window, QWidget* parent) : QWidget(parent), m_window(window)
{
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    build(address);
}

SchemaWidget::~SchemaWidget() = default;

QString SchemaWidget::groupPlanPath(int accountGroupID)
{
    return QString("/account/schema/?AccountGroupID=%1&app=win").arg(accountGroupID);
}

void SchemaWidget::build(const QString& returnPath)
{
    setStyleSheet("QWidget {background-color: #1b2935; border-bottom: 1px solid #26333f;}");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    const PortalLoginForm form = PortalLoginForm::forSession(returnPath);
    m_browser = new WebBrowser(this);
    m_browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_browser);
    connect(m_browser, &WebBrowser::BeforeNavigate, this, &SchemaWidget::onWebBrowserBeforeNavigate);
    m_browser->Go(form.address.toString(), QString::fromLatin1(form.body));
}

void SchemaWidget::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit onClose();
}

void SchemaWidget::onWebBrowserBeforeNavigate(QString strURL, int, QString, QVariant&, QString, bool& bCancel)
{
    qDebug().noquote() << loggableAddress(QUrl(strURL));
    if (strURL.contains("#close")) {
        close();
        bCancel = true;
    }
}
