/*
 * Maps stream error codes to operator sentences and picks the stall bound from the client setting
 * or the defaults.
 */
#include "streamerror.h"

#include "settingkeys.h"

#include <algorithm>
#include <climits>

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

StallTimeout stallTimeout(bool live)
{
    const int seconds = settingkeys::cameraInactivityReconnectTimeout.get();
    // Seconds are capped before multiplying so the result fits an int: 30 gives 30000 ms, 3000000
    // is cut to 2147483 and gives 2147483000.
    if (seconds > 0)
        return {std::min(seconds, INT_MAX / 1000) * 1000, true};
    return {live ? liveStallTimeoutMs : 0, false};
}

} // namespace streamerror
