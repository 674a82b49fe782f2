/*
 * Signs the session in by giving the login form's address and body to an embedded browser, whose
 * navigations then go to the subclass's handler.
 */
#include "portalwindow.h"

#include "portalloginform.h"
#include "webbrowser.h"

#include <QBoxLayout>
#include <QCloseEvent>

PortalWindow::PortalWindow(MainWindow* window, QWidget* parent) : QWidget(parent), m_window(window)
{
    setStyleSheet("QWidget {background-color: #1b2935; border-bottom: 1px solid #26333f;}");
}

void PortalWindow::openBrowser(QBoxLayout* layout, const QString& returnPath)
{
    const PortalLoginForm form = PortalLoginForm::forSession(returnPath);
    m_browser = new WebBrowser(this);
    m_browser->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(m_browser, 1);
    // Connected before Go so that the first navigation can reach the handler, which is pure
    // virtual here: openBrowser has to run from a subclass constructor or later.
    connect(m_browser, &WebBrowser::BeforeNavigate, this, &PortalWindow::onWebBrowserBeforeNavigate);
    m_browser->Go(form.address.toString(), QString::fromLatin1(form.body));
}

void PortalWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit onClose();
}
