// The log and the address redaction of the application core, for fuzz
// targets that build a network client's sources without the core: the log
// goes nowhere.

#include "apiclient.h"
#include "helper.h"

void Helper::logMessage(const QString&) {}

QString APIClient::redactUrl(const QString& url)
{
    return url;
}
