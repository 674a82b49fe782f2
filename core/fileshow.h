#pragma once

// Shows a downloaded file (an archive download, or a file a portal page
// offered) to the operator without running it: the desktop's
// file manager is asked over the session D-Bus to show the file selected
// (org.freedesktop.FileManager1.ShowItems); when no file manager answers,
// the file's folder is opened with the desktop's handler for folders.
// The question is asked without blocking the window.

#include <QString>

namespace fileshow {

void showInFileManager(const QString& path);

} // namespace fileshow
