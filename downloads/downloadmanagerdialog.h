#pragma once

// The window "Менеджер загрузок": the download records in a table rebuilt
// every second, with a context menu to show a file in the file manager,
// delete a download with its file, take it off the list or clear finished
// and failed entries, and a bar that chooses the output folder.

#include <QDialog>
#include <QJsonObject>
#include <QMutex>
#include <QPoint>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTimer;

class DownloadsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit DownloadsWidget(QWidget* parent = nullptr);

    QTableWidget* tableWidget() const { return table; }
    QPushButton* folderButton() const { return pathButton; }

    // "5,40 Мбайт" for 5283840 bytes: whole mebibytes, then the kibibytes left.
    static QString sizeText(const QString& progress);
    static QString getStateName(int state);

public slots:
    void displayArchive();
    void showContextMenu(QPoint point);
    void onEditPath();
    void onTableDoubleClicked(QTableWidgetItem* item);
    void onPopUpDelete(bool bDelete);
    void openArchiveItem(const QString& file);
    void deleteArchiveItem(const QString& file);

private:
    void fillRow(int row, const QJsonObject& record);
    void showNotification(const QString& title, const QString& text);
    QString currentFile() const;

    QTableWidget* table;
    QLabel* pathLabel;
    QPushButton* pathButton;
    QMutex widgetMutex;
};

class DownloadManagerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DownloadManagerDialog(QWidget* parent = nullptr);
    ~DownloadManagerDialog() override;

    DownloadsWidget* widget() const { return downloadsWidget; }
    void saveGeometry();
    void loadGeometry();

signals:
    void onClose();

public slots:
    void onTimer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DownloadsWidget* downloadsWidget;
    QTimer* refreshTimer;
};
