#pragma once

#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;

// The archive panel's "..." dialog: a date and time to go to in the archive.
class SelectArchiveDialog : public QDialog
{
    Q_OBJECT
public:
    SelectArchiveDialog();

    // Shows `dateTime` in the editor and runs the dialog modally; the camera
    // is not used.
    void openDialog(int cameraID, QDateTime dateTime);

signals:
    // "Перейти": the editor's reading as the portal's wall-clock time.
    void dateTimeSelected(QDateTime dateTime);

private slots:
    void onCloseButtonClicked();
    void onSelectButtonClicked();

private:
    QDateTimeEdit* dateTimeEdit;
};
