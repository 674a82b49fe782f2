#pragma once

// Pure helpers behind the player's operator actions and event overlays:
// snapshot file names, event texts, event-zone geometry and the ordering of
// the camera menu. No widgets; everything here is testable without a display.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

namespace PlayerActionLogic {

// A portal text made safe as part of a file name: path separators, control
// characters and the characters that file systems or shells treat specially
// are removed, leading dots and surrounding blanks dropped. The result never
// names another folder.
QString safeFileNamePart(const QString& text);

// The proposed snapshot file name: "<camera name> <dd MMM yyyy HH.mm.ss>.png"
// with the camera name made safe.
QString snapshotFileName(const QString& cameraName, const QDateTime& now);

// Any JSON value as text: strings as they stand, numbers in their shortest
// form, booleans as "true"/"false", objects and arrays as compact JSON.
QString jsonValueText(const QJsonValue& value);

// Text of a custom event: the record's "Name", one blank and its "Time"
// (Unix seconds, rounded) on the portal's wall clock, "HH:mm:ss dd.MM.yyyy";
// `portalOffset_s` is the portal's offset from UTC.
QString customEventText(const QJsonObject& event, int portalOffset_s);

// One entry of an online or alarm event: "CreationDate EventSubjectName" and,
// when "Comment" is not empty, a line break and the comment.
QString onlineEventEntry(const QJsonObject& event);

// The event text after one more online event: the entry appended to the
// current text after a line break (or the whole text when there was none);
// then, when the text has more lines than availableHeight / 20, its first
// line is dropped (one line per call at most).
QString appendOnlineEvent(const QString& current, const QJsonObject& event, int availableHeight);

// Pixel points of an event zone: "Zone" of `param`, an array of [x, y] in
// percent of the picture, mapped onto a picture of `size`
// (x = int(width * x / 100), y = int(y / 100 * height)). A coordinate that is
// missing or not a number counts as 0; anything that is not an array of
// points gives no points.
QVector<QPoint> zonePoints(const QJsonObject& param, const QSize& size);

// Cameras of one menu level ordered by "Name": `positions` index `cameras`;
// a name already taken gets blanks appended until it is new, so cameras of
// equal name all appear, in the order of `positions`. Returns (name key,
// position) pairs in ascending order of the keys (QString's less-than).
QList<QPair<QString, int>> sortedByName(const QJsonArray& cameras, const QList<int>& positions,
                                        QStringList* lengthenedNames = nullptr);

// Menu text for a portal text: "&" doubled so that no mnemonic is made.
QString menuText(const QString& text);

} // namespace PlayerActionLogic
