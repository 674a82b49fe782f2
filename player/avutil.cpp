/*
 * Gives the stream code readable FFmpeg errors, cleaned log lines and input options for network
 * streams. The log callback does two jobs: it prints redacted lines, and it marks certificate
 * refusals for the calling thread, which takeCertificateRefusal later reads and clears. That mark
 * works only once installLogFilter has run.
 */
#include "avutil.h"

#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace av {

const char* const protocolWhitelist =
    "http,https,tls,tcp,udp,rtp,srtp,rtsp,rtsps,rtmp,rtmps,rtmpt,rtmpts,httpproxy,crypto,hls";

QString errorText(int error)
{
    char buffer[1024] = {0};
    av_strerror(error, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

QString redactUrl(const QString& url)
{
    // Text that does not parse as a URL with a scheme goes through the pattern search, so
    // addresses embedded in it are still shortened.
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return redactUrlsInText(url);
    return parsed.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

QString redactUrlsInText(const QString& text)
{
    // scheme://[userinfo@]rest-of-address[?query][#fragment], up to the next
    // blank, quote or bracket.
    static thread_local const QRegularExpression re(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)(?:[^\s/@'"<>]*@)?([^\s?#'"<>]*)(?:[?#][^\s'"<>]*)?)"));
    QString out = text;
    // Only the scheme and the host with its path are captured. User information, query and
    // fragment match outside the groups and so disappear.
    out.replace(re, QStringLiteral("\\1\\2"));
    return out;
}

namespace {

thread_local bool t_certificateRefused = false;

// An error of the TLS layer about the peer's certificate ("Peer certificate
// failed verification", "... does not match hostname", "certificate verify
// failed").
bool isCertificateRefusal(void* avcl, int level, const char* line)
{
    if (level > AV_LOG_ERROR || !avcl)
        return false;
    // FFmpeg's convention: a logging context is a struct whose first member points to its AVClass.
    const AVClass* avClass = *static_cast<AVClass**>(avcl);
    if (!avClass)
        return false;
    const char* name = avClass->item_name ? avClass->item_name(avcl) : avClass->class_name;
    return name && qstrcmp(name, "tls") == 0 && QByteArray(line).toLower().contains("certificate");
}

} // namespace

bool takeCertificateRefusal()
{
    const bool refused = t_certificateRefused;
    t_certificateRefused = false;
    return refused;
}

static void logCallback(void* avcl, int level, const char* fmt, va_list vl)
{
    // With the level at AV_LOG_FATAL (8), an AV_LOG_ERROR (16) line is not printed but is still
    // formatted and examined.
    const bool shown = level <= av_log_get_level();
    // Errors below the shown level are still read for a refused certificate.
    if (!shown && level > AV_LOG_ERROR)
        return;
    // FFmpeg keeps here whether the next piece starts a new line; one per thread keeps interleaved
    // output apart.
    static thread_local int printPrefix = 1;
    char line[2048];
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &printPrefix);
    if (isCertificateRefusal(avcl, level, line))
        t_certificateRefused = true;
    if (!shown)
        return;
    const QByteArray clean = redactUrlsInText(QString::fromUtf8(line)).toUtf8();
    fputs(clean.constData(), stderr);
}

void installLogFilter()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(logCallback); });
}

void setNetworkInputOptions(AVDictionary** options, const QString& caFile)
{
    av_dict_set(options, "protocol_whitelist", protocolWhitelist, 0);
    av_dict_set(options, "tls_verify", "1", 0);
    // av_dict_set copies the value, so the temporary byte array may end with the statement.
    if (!caFile.isEmpty())
        av_dict_set(options, "ca_file", caFile.toUtf8().constData(), 0);
}

} // namespace av
