#pragma once

// A web page of the portal's windows on the application's profile (its
// cookies are the web session of every portal window). A certificate the
// engine does not trust is refused, never accepted.

#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>

class PortalWebPage : public QWebEnginePage
{
public:
    explicit PortalWebPage(QObject* parent) : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent) {}

protected:
    bool certificateError(const QWebEngineCertificateError& error) override;
};
