#pragma once

#include <QDialog>

// Releases a detector's settings dialog. This may run inside the dialog's
// own modal loop (from its buttons or its closing): hiding ends that loop
// without further signals, and the dialog is deleted once the loop has
// returned.
inline void releaseSettingsDialog(QDialog*& dialog)
{
    if (!dialog)
        return;
    dialog->hide();
    dialog->deleteLater();
    dialog = nullptr;
}
