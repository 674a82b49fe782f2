/*
 * Gives requests their TLS trust and turns a failed exchange into one sentence for the operator.
 * applyTrust joins the system's authorities, cached on first use, with those of the configured PEM
 * file, and leaves the request alone when that file adds nothing. failureText goes from the
 * narrowest cause to the widest: a refused certificate, Qt's error code, the HTTP status, then a
 * general sentence.
 */
#include "networkaccess.h"

#include "settingkeys.h"

#include "constants.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace networkaccess {

namespace {

// Read once: the system's store does not change while the program runs.
const QList<QSslCertificate>& systemAuthorities()
{
    static const QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    return authorities;
}

// The PEM file is loaded again on every call, so an edited file applies from the next request.
// FixedString takes the path literally: * or [ in it match only themselves. A file without
// certificates gives an empty list, as an unset setting does.
QList<QSslCertificate> addedAuthorities()
{
    const QString file = caFile();
    if (file.isEmpty())
        return {};
    const QList<QSslCertificate> authorities =
        QSslCertificate::fromPath(file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (authorities.isEmpty())
        qWarning().noquote() << "TlsCaFile holds no PEM certificate:" << file;
    return authorities;
}

} // namespace

QString caFile()
{
    return settingkeys::tlsCaFile.get();
}

void applyTrust(QNetworkRequest& request)
{
    const QList<QSslCertificate> added = addedAuthorities();
    if (added.isEmpty())
        return;
    // Starting from the default configuration keeps its other TLS options; the result replaces
    // whatever configuration the request carried before.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Setting the list ends Qt's loading of the system store on demand: the
    // system's authorities go into the list as well.
    ssl.setCaCertificates(systemAuthorities() + ssl.caCertificates() + added);
    request.setSslConfiguration(ssl);
}

QString timeoutText()
{
    return QStringLiteral("Сервер не ответил вовремя");
}

QString interruptedText()
{
    return QStringLiteral("Запрос прерван");
}

QString failureText(QNetworkReply::NetworkError code, int httpStatus, bool certificateRefused)
{
    // Tested before the code, since Qt reports a refused certificate as a failed handshake, whose
    // sentence would hide the reason.
    if (certificateRefused)
        return QStringLiteral("Сертификат сервера не является доверенным");
    switch (code) {
    case QNetworkReply::NoError:
        return QString();
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Сервер отказал в соединении");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Сервер закрыл соединение");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Сервер не найден, проверьте его адрес");
    case QNetworkReply::TimeoutError:
        return timeoutText();
    case QNetworkReply::OperationCanceledError:
        return interruptedText();
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("Нет доступа к сети");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("Сервер перенаправил запрос на другой адрес");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("Прокси-сервер недоступен");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("Неверный адрес сервера");
    // Codes that Qt derives from an HTTP status, such as ContentNotFoundError, have no case and go
    // on to the status tests: 404 gets its own sentence, 503 the server-side one, 400 the general
    // HTTP one.
    default:
        break;
    }
    if (httpStatus == 401 || httpStatus == 403)
        return QStringLiteral("Сервер отказал в доступе (HTTP %1)").arg(httpStatus);
    if (httpStatus == 404)
        return QStringLiteral("На сервере нет такого адреса (HTTP 404)");
    if (httpStatus >= 500)
        return QStringLiteral("Ошибка на стороне сервера (HTTP %1)").arg(httpStatus);
    if (httpStatus > 0)
        return QStringLiteral("Сервер ответил ошибкой (HTTP %1)").arg(httpStatus);
    // Reached with status 0: no case matched and no HTTP answer came.
    return QStringLiteral("Ошибка сети при обмене с сервером");
}

} // namespace networkaccess
