/*
 * Turns camera names, event records and zone data into the texts, points and sorted lists that the
 * player shows. The functions keep no state between calls, so the caller holds the running event
 * text and passes it back in. Missing JSON fields fall back to empty text or zero instead of
 * failing.
 */
#include "playeractionlogic.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace PlayerActionLogic {

QString safeFileNamePart(const QString& text)
{
    static const QString unsafe = QStringLiteral("/\\:*?\"<>|");
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            continue;
        // Dropped, not replaced: "a/b" becomes "ab", so different cameras can end up with the same
        // name part.
        if (unsafe.contains(c))
            continue;
        out.append(c);
    }
    out = out.trimmed();
    // No hidden files and no "." or ".." of any kind.
    while (out.startsWith('.'))
        out.remove(0, 1);
    return out.trimmed();
}

QString snapshotFileName(const QString& cameraName, const QDateTime& now)
{
    // Both values go into one arg() call, so a "%2" inside a camera name is not filled in. The
    // time uses dots because a colon is among the characters removed from names.
    return QString("%1 %2.png").arg(safeFileNamePart(cameraName), now.toString("dd MMM yyyy HH.mm.ss"));
}

QString jsonValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // With the default six digits 1234567 would become "1.23457e+06"; here it stays "1234567".
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        // Null and missing values end up here.
        return QString("");
    }
}

QString customEventText(const QJsonObject& event, int portalOffset_s)
{
    const double seconds = event.value("Time").toDouble(0);
    // A missing, negative or non-finite time counts as 0.
    const quint64 whole = (std::isfinite(seconds) && seconds > 0) ? quint64(std::llround(seconds)) : 0;
    // The offset is added to the seconds and the sum is formatted as UTC, which keeps this
    // machine's time zone out. Time 59.6 with offset 3600 gives 3660 seconds, shown as 01:01:00
    // 01.01.1970.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(whole) + portalOffset_s, Qt::UTC);
    return jsonValueText(event.value("Name")) + " " + time.toString("HH:mm:ss dd.MM.yyyy");
}

QString onlineEventEntry(const QJsonObject& event)
{
    QString entry = jsonValueText(event.value("CreationDate")) + " " + event.value("EventSubjectName").toString();
    const QString comment = event.value("Comment").toString();
    if (!comment.isEmpty())
        entry += "\n" + comment;
    return entry;
}

QString appendOnlineEvent(const QString& current, const QJsonObject& event, int availableHeight)
{
    QString text = current.isEmpty() ? onlineEventEntry(event) : current + "\n" + onlineEventEntry(event);
    // A height of 100 allows 5 lines. A two-line entry added to 5 lines makes 7, and one removal
    // leaves 6, so the text can stay above the limit.
    const int maxLines = availableHeight / 20;
    QStringList lines = text.split('\n');
    if (lines.size() > maxLines) {
        lines.removeFirst();
        text = lines.join('\n');
    }
    return text;
}

QVector<QPoint> zonePoints(const QJsonObject& param, const QSize& size)
{
    QVector<QPoint> points;
    for (const QJsonValue& value : param.value("Zone").toArray()) {
        const QJsonArray point = value.toArray();
        const double x = point.at(0).toDouble(0);
        const double y = point.at(1).toDouble(0);
        // On a 640x480 picture the point [50, 25] becomes (320, 120); fractions are cut off, not
        // rounded.
        const double px = size.width() * x / 100.0;
        const double py = y / 100.0 * size.height();
        // Far-off values are clamped so that the integer conversion stays defined.
        auto toInt = [](double v) {
            if (!std::isfinite(v))
                return 0;
            return int(qBound(-1.0e6, v, 1.0e6));
        };
        points.append(QPoint(toInt(px), toInt(py)));
    }
    return points;
}

QList<QPair<QString, int>> sortedByName(const QJsonArray& cameras, const QList<int>& positions,
                                        QStringList* lengthenedNames)
{
    QMap<QString, int> byName;
    for (int position : positions) {
        QString name = cameras.at(position).toObject().value("Name").toString();
        bool lengthened = false;
        // The map holds one position per key, so a second "Gate" becomes "Gate " and a third gets
        // two blanks; without this the later camera would replace the earlier.
        while (byName.contains(name)) {
            name += " ";
            lengthened = true;
        }
        if (lengthened && lengthenedNames)
            lengthenedNames->append(name);
        byName.insert(name, position);
    }
    QList<QPair<QString, int>> out;
    // QMap iterates in ascending key order, which does the sorting.
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        out.append(qMakePair(it.key(), it.value()));
    return out;
}

QString menuText(const QString& text)
{
    QString out = text;
    // "R&D" becomes "R&&D", which a menu shows as "R&D".
    return out.replace('&', "&&");
}

} // namespace PlayerActionLogic
