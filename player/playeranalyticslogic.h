#pragma once

// The player's side of video analytics, as far as it needs no widgets: the
// bodies of the analytics event feed, the module list the analytics dialog
// saves, and the player analytics state shared between client instances.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace PlayerAnalyticsLogic {

// The analytics event records of one feed body: a body starting with "{" is
// one record (an empty object when it does not parse); any other body is an
// array whose elements are handed over in order (an element that is no object
// becomes an empty object; a body that does not parse hands over nothing).
QList<QJsonObject> feedRecords(const QString& body);

// Whether the analytics event feed starts for a stream: local analytics off,
// an analytics object that is not empty, "ShowVA" on and a non-empty
// "Modules" array.
bool feedWanted(const QJsonObject& analytics, bool useLocalAnalytics, bool showVA);

// "RO" of a camera analytics object: a JSON boolean as it is; anything else
// read as a whole number, non-zero meaning read-only (missing or not a whole
// number: 0).
bool isReadOnly(const QJsonObject& analytics);

// The first record of `modules` whose "algorithm" equals `algorithm`
// (case-sensitive); an empty object when none does.
QJsonObject findModule(const QJsonArray& modules, const QString& algorithm);

// "Settings" of a module record as compact JSON text: "" without a record or
// without "Settings", "{}" for a "Settings" that is no object.
QString moduleSettingsText(const QJsonObject& module);

// One row of the analytics dialog.
struct ModuleRow
{
    QString algorithm;
    bool checked = false;
    QString settings;   // JSON text of the module's "Settings"
};

// The module list to save: one record per checked row, in row order
// ("algorithm", "Settings" parsed from the row's text; empty or unparsable
// text gives an empty object) and nothing else: a module the dialog does not
// offer (not allowed for the camera, or unknown to the catalogue) is no
// longer in the list.
QJsonArray moduleList(const QList<ModuleRow>& rows);

// The algorithms of the checked rows whose settings text is not empty and
// is no JSON object: a list with any of them must not be saved (their
// settings would reach the portal as an empty object).
QStringList unreadableRows(const QList<ModuleRow>& rows);

// --- player analytics state --------------------------------------------------
using Lines = std::vector<std::vector<double>>;

struct CrossingValues
{
    qint64 in = 0;
    qint64 out = 0;
    Lines lines;         // [A.x, A.y, B.x, B.y] per line
};

struct QueueValues
{
    int percentage = 0;
    int peopleCounter = 0;
    double avgPeopleCounter = 0;
    Lines area;          // [x, y] per point
};

// Writes "In", "Out" and "CrossingLine.DetectionLines" into `state`.
void writeCrossing(QJsonObject& state, const CrossingValues& values);
// Writes the four "Queue." keys into `state`, the numbers as the queue
// detector reports them.
void writeQueue(QJsonObject& state, double percentage, double avgPeopleCounter, double peopleCounter,
                const Lines& area);
// Reads the line-crossing keys; false when neither "In" nor "Out" is there.
bool readCrossing(const QJsonObject& state, CrossingValues& values);
// Reads the queue keys; false without "Queue.Percentage".
bool readQueue(const QJsonObject& state, QueueValues& values);

} // namespace PlayerAnalyticsLogic
