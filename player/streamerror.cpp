#include "streamerror.h"

namespace streamerror {

QString operatorText(const QString& error)
{
    if (error.isEmpty())
        return QStringLiteral("Камера не отвечает");
    if (error == notFound)
        return QStringLiteral("Нет ссылки на видеопоток");
    if (error == notConnected)
        return QStringLiteral("Нет соединения с камерой");
    if (error == lostConnection)
        return QStringLiteral("Ошибка получения данных от сервера");
    if (error == untrustedCertificate)
        return QStringLiteral("Сертификат видеосервера не является доверенным");
    return error;
}

} // namespace streamerror
