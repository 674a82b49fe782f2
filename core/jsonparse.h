#pragma once

// JSON from other machines. Qt 5.15's QJsonDocument::fromJson loses memory
// when an object names a key twice and an earlier value of it is an array
// or an object: a peer sending such records could grow the program without
// bound. Every parse of network bytes goes through parse(), which refuses a
// document in which any object repeats a key (keys compared after their
// escapes are resolved, as QJsonObject compares them) before Qt sees it.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace jsonparse {

// The offset of the first key that repeats one of its object's keys, or -1
// when none does. One pass over `json`, memory at most proportional to its
// keys; on text that is not JSON it stops at the first fault it notices, and
// at nesting deeper than Qt's parser takes (Qt refuses that text anyway), and
// tells what it found up to there.
int repeatedKeyAt(const QByteArray& json);

// QJsonDocument::fromJson(json, error), except that a document with a
// repeated key gives a null document and, in `error`, IllegalValue at the
// repeated key.
QJsonDocument parse(const QByteArray& json, QJsonParseError* error = nullptr);

} // namespace jsonparse
