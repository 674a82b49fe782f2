/*
 * Turns the JSON of video analytics into plain values and back, keeping no state between calls.
 * Feed bodies become lists of records, dialog rows become the module list to save, and crossing
 * and queue results go into and out of a state object under flat keys. Bad input raises no error
 * here: it falls back to an empty object, an empty list or 0, and the two state readers report
 * missing data by returning false.
 */
#include "playeranalyticslogic.h"

#include "jsonparse.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace PlayerAnalyticsLogic {

QList<QJsonObject> feedRecords(const QString& body)
{
    QList<QJsonObject> records;
    if (body.isEmpty())
        return records;
    const QJsonDocument document = jsonparse::parse(body.toUtf8());
    if (body.startsWith('{')) {
        records.append(document.object());
        return records;
    }
    // A body that does not parse, or parses to an object after leading blanks,
    // gives an empty array here.
    for (const QJsonValue& element : document.array())
        records.append(element.toObject());
    return records;
}

bool feedWanted(const QJsonObject& analytics, bool useLocalAnalytics, bool showVA)
{
    return !useLocalAnalytics && !analytics.isEmpty() && showVA && !analytics.value("Modules").toArray().isEmpty();
}

bool isReadOnly(const QJsonObject& analytics)
{
    const QJsonValue ro = analytics.value("RO");
    // toInt() gives its default for a JSON true, so a boolean needs its own branch. Of the other
    // values, 2 means read-only, while 1.5 and the string "1" do not.
    if (ro.isBool())
        return ro.toBool();
    return ro.toInt(0) != 0;
}

QJsonObject findModule(const QJsonArray& modules, const QString& algorithm)
{
    for (const QJsonValue& value : modules) {
        const QJsonObject module = value.toObject();
        if (module.value("algorithm").toString() == algorithm)
            return module;
    }
    return QJsonObject();
}

QString moduleSettingsText(const QJsonObject& module)
{
    // Without this test a missing "Settings" would also come out as "{}", because toObject() turns
    // an undefined value into an empty object.
    if (!module.contains("Settings"))
        return QString("");
    return QString::fromUtf8(QJsonDocument(module.value("Settings").toObject()).toJson(QJsonDocument::Compact));
}

QJsonArray moduleList(const QList<ModuleRow>& rows)
{
    QJsonArray list;
    for (const ModuleRow& row : rows) {
        if (!row.checked)
            continue;
        // fromJson() gives a null document for text it cannot parse, and object() of that is
        // empty. The loss does not show in the result, so run unreadableRows() on the same rows
        // before saving.
        const QJsonObject settings = QJsonDocument::fromJson(row.settings.toUtf8()).object();
        list.append(QJsonObject{{"algorithm", row.algorithm}, {"Settings", settings}});
    }
    return list;
}

QStringList unreadableRows(const QList<ModuleRow>& rows)
{
    QStringList unreadable;
    for (const ModuleRow& row : rows) {
        if (!row.checked || row.settings.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(row.settings.toUtf8(), &error);
        // Both tests are needed: "[1]" parses without an error but is an array, while "{a" does
        // not parse at all. "{}" passes.
        if (error.error != QJsonParseError::NoError || !document.isObject())
            unreadable << row.algorithm;
    }
    return unreadable;
}

namespace {

// Gives each line exactly `width` numbers, filling a short line with 0 and cutting a long one.
// With width 4, {0.1, 0.2} becomes [0.1, 0.2, 0, 0].
QJsonArray linesArray(const Lines& lines, int width)
{
    QJsonArray array;
    for (const std::vector<double>& line : lines) {
        QJsonArray numbers;
        for (int i = 0; i < width; ++i)
            numbers.append(i < int(line.size()) ? line[i] : 0.0);
        array.append(numbers);
    }
    return array;
}

Lines readLines(const QJsonValue& value, int width)
{
    Lines lines;
    for (const QJsonValue& element : value.toArray()) {
        const QJsonArray numbers = element.toArray();
        std::vector<double> line;
        for (int i = 0; i < width; ++i)
            line.push_back(numbers.at(i).toDouble(0));
        lines.push_back(line);
    }
    return lines;
}

qint64 truncated(const QJsonValue& value)
{
    const double number = value.toDouble(0);
    // The range test must come before the cast, because converting a double outside the qint64
    // range is undefined behaviour; the limit lies just under 2^63, about 9.22e18. The cast drops
    // the fraction: 12.9 gives 12 and -3.7 gives -3.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return 0;
    return qint64(number);
}

} // namespace

void writeCrossing(QJsonObject& state, const CrossingValues& values)
{
    // Stored as doubles, the counts stay exact up to 2^53. insert() replaces an earlier value and
    // leaves other keys alone, so writeQueue() can fill the same object.
    state.insert("In", double(values.in));
    state.insert("Out", double(values.out));
    // The dot is part of the key, not a path into a nested object, and readCrossing() has to spell
    // it the same way.
    state.insert("CrossingLine.DetectionLines", linesArray(values.lines, 4));
}

void writeQueue(QJsonObject& state, double percentage, double avgPeopleCounter, double peopleCounter,
                const Lines& area)
{
    state.insert("Queue.Percentage", percentage);
    state.insert("Queue.AvgPeopleCounter", avgPeopleCounter);
    state.insert("Queue.PeopleCounter", peopleCounter);
    state.insert("Queue.RelativeSelectedArea", linesArray(area, 2));
}

bool readCrossing(const QJsonObject& state, CrossingValues& values)
{
    // One counter is enough; the missing one then reads as 0. On false, `values` keeps what it
    // held.
    if (!state.contains("In") && !state.contains("Out"))
        return false;
    values.in = truncated(state.value("In"));
    values.out = truncated(state.value("Out"));
    values.lines = readLines(state.value("CrossingLine.DetectionLines"), 4);
    return true;
}

bool readQueue(const QJsonObject& state, QueueValues& values)
{
    // The percentage alone decides whether there is queue data. The other three keys may be
    // missing and then read as 0 or as an empty area.
    if (!state.contains("Queue.Percentage"))
        return false;
    // toInt() gives 0 for a number that is not whole.
    values.percentage = state.value("Queue.Percentage").toInt(0);
    values.peopleCounter = state.value("Queue.PeopleCounter").toInt(0);
    values.avgPeopleCounter = state.value("Queue.AvgPeopleCounter").toDouble(0);
    values.area = readLines(state.value("Queue.RelativeSelectedArea"), 2);
    return true;
}

} // namespace PlayerAnalyticsLogic
