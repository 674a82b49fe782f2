#pragma once

// The small frameless dialog in which the operator asks for a download of a
// camera's archive: start, length in minutes and, for account
// administrators with a watermark picture, whether the copy is marked. It
// asks the portal for the address, tells that the download has begun and
// hands it to the download list.
//
//   auto* dialog = new DownloadDialog(nullptr);
//   connect(dialog, &DownloadDialog::openDownloadManager, ...);
//   dialog->openDialog(cameraID, cameraName, start);   // modal; deletes itself when closed

#include <QDateTime>
#include <QDialog>
#include <QString>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;

class DownloadDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadDialog(QWidget* parent = nullptr);

    // Runs the dialog for a camera; with no camera (0) tells the operator
    // to choose one and returns 0.
    int openDialog(int cameraID, const QString& cameraName, QDateTime start);

    // The operator's words of a box this dialog shows; exposed for tests.
    static QString errorTitle() { return "Ошибка"; }

signals:
    void openDownloadManager();

public slots:
    void onCloseButtonClicked();
    void onDownloadButtonClicked();

private:
    // A modal box with "Закрыть" (and "Менеджер загрузок" unless it tells an
    // error); the dialog is disabled while it is open.
    void showNotification(const QString& title, const QString& text);

    int cameraID = 0;
    QString cameraName;
    QDateTimeEdit* startEdit;
    QLineEdit* minutesEdit;
    QCheckBox* watermarkBox;
    QString lastUrl;
};
