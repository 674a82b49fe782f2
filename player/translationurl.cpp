#include "translationurl.h"

QString fetchTranslationUrl(int, const QDateTime&, const QString&, bool, double, QString& error)
{
    // The portal client is not part of this build yet.
    error = "portal client unavailable";
    return QString();
}
