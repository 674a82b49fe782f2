/*
 * Prepares the address and the encoded body that log a web page in to the portal; forSession takes
 * the credentials from APIClient and the time from the machine's clock, and make does the
 * assembly. Refused certificates are logged here too, with the address shortened by
 * loggableAddress.
 */
#include "portalloginform.h"

#include "apiclient.h"
#include "portalwebpage.h"

#include <QDateTime>
#include <QDebug>

PortalLoginForm PortalLoginForm::forSession(const QString& returnPath)
{
    return make(APIClient::getServerAddress(), APIClient::getSessionLogin(), APIClient::getSessionPassword(),
                returnPath, QDateTime::currentSecsSinceEpoch());
}

PortalLoginForm PortalLoginForm::make(const QString& portal, const QString& login, const QString& password,
                                      const QString& returnPath, qint64 secondsSinceEpoch)
{
    PortalLoginForm form;
    form.address = QUrl(QString("%1/login?t=%2").arg(portal).arg(secondsSinceEpoch));
    // Every value is percent-encoded as UTF-8, so that a password with
    // "&", "+", "%" or "=" (or Cyrillic) reaches the portal as typed.
    form.body = "User[Login]=" + QUrl::toPercentEncoding(login)
        + "&User[Password]=" + QUrl::toPercentEncoding(password)
        + "&returnUrl=" + QUrl::toPercentEncoding(returnPath);
    return form;
}

QString loggableAddress(const QUrl& url)
{
    // User info can hold a password and the query request data; scheme, host, path and fragment
    // stay.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

bool PortalWebPage::certificateError(const QWebEngineCertificateError& error)
{
    qWarning().noquote() << "certificate refused:" << loggableAddress(error.url()) << error.errorDescription();
    // False tells Qt WebEngine to reject the certificate.
    return false;
}
