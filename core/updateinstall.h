#pragma once

#include <QString>

#include <functional>

namespace updateinstall {

// Puts the verified download at `downloadPath` in place of the program file
// `programPath`: the new file gets the program file's permissions, the
// previous `programPath + ".old"` is removed, the program file becomes
// `programPath + ".old"` and the download takes its name. When the last step
// fails the ".old" file is moved back, so a failed update never leaves the
// installation without a program. Failures are written to the debug output
// as "rename error: " with the path(s). Returns true when the download is in
// place.
//
// The caller passes the program path it computed before the first rename
// (QCoreApplication::applicationFilePath() of a running program may follow
// the renamed file).
bool install(const QString& downloadPath, const QString& programPath);

// The same with the rename step supplied by the caller (tests make it fail).
using RenameFunction = std::function<bool(const QString& from, const QString& to)>;
bool install(const QString& downloadPath, const QString& programPath, const RenameFunction& rename);

} // namespace updateinstall
