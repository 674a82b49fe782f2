/*
 * Shows the download list as a table with actions on each entry, inside a dialog that redraws it
 * about once a second. The table holds only a copy: every redraw rebuilds it from the list, and a
 * row's number doubles as the index of its record. Actions therefore check the row against the
 * list's present count, change the list or the file, and leave the view to the next
 * displayArchive. The dialog drives the redraws with a one-shot timer, stores its geometry when it
 * goes, and deletes itself after closing.
 */
#include "downloadmanagerdialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "downloadslist.h"
#include "fileshow.h"
#include "helper.h"
#include "settingkeys.h"

namespace {

const char* const kFlatButtonStyle =
    "QPushButton { border: 0px;} QPushButton:hover:!pressed{background-color: #a0a2a3; border: 0px;}";
// Serves both as the smallest allowed size and as the size of the window when no geometry is
// stored.
const QSize kMinimumSize(800, 300);
// The columns hidden unless the portal hands out MP4 files.
const int kProgressColumns[] = {4, 6, 7, 8};

// An empty setting means the system's download folder.
QString folderSetting()
{
    const QString folder = settingkeys::downloadsPath.get();
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) : folder;
}

} // namespace

DownloadsWidget::DownloadsWidget(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout();
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);

    // The nine columns must keep the order of the cells in fillRow, and kProgressColumns refers to
    // them by number: size, percent, speed and time left.
    table = new QTableWidget(0, 9);
    table->setHorizontalHeaderLabels({"Дата", "Камера", "Начало записи", "Продолжительность", " Размер",
                                      "Состояние", "Загружено", "Скорость загрузки", " Время оставшееся"});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setShowGrid(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With this policy Qt emits customContextMenuRequested instead of showing a menu of its own.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QTableWidget::customContextMenuRequested, this, &DownloadsWidget::showContextMenu);
    connect(table, &QTableWidget::itemDoubleClicked, this, &DownloadsWidget::onTableDoubleClicked);
    layout->addWidget(table);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(5);
    bar->setContentsMargins(5, 5, 5, 5);
    pathLabel = new QLabel("Папка для сохранения: ");
    bar->addWidget(pathLabel);
    pathButton = new QPushButton(folderSetting());
    pathButton->setStyleSheet(kFlatButtonStyle);
    pathButton->setToolTip("Изменить место сохранения загрузок");
    connect(pathButton, &QPushButton::clicked, this, &DownloadsWidget::onEditPath);
    bar->addWidget(pathButton);
    bar->addStretch();
    auto* clearButton = new QPushButton("Очистить список");
    clearButton->setStyleSheet(kFlatButtonStyle);
    clearButton->setToolTip("Очистить список загрузок. Загруженные файлы не будут удалены.");
    // Goes straight to the list, so the old rows stay on screen until the next redraw.
    connect(clearButton, &QPushButton::clicked, &downloads, &DownloadsList::clear);
    bar->addWidget(clearButton);
    layout->addLayout(bar);

    displayArchive();
}

QString DownloadsWidget::sizeText(const QString& progress)
{
    // Text that is no number reads as 0, and a negative count is raised to 0, so the cell never
    // shows a minus sign.
    const qint64 bytes = qMax<qint64>(0, progress.toLongLong());
    return QString("%1,%2 Мбайт").arg(bytes / 1048576).arg((bytes % 1048576) / 1024);
}

QString DownloadsWidget::getStateName(int state)
{
    switch (state) {
    case Failed:
        return "Ошибка";
    case Downloading:
        return "Идет загрузка";
    case Done:
        return "Загружено";
    case Preparing:
        return "Подготовка";
    // fillRow passes -1 for a state that is not a number, which ends up here.
    default:
        return "Неизвестно";
    }
}

void DownloadsWidget::displayArchive()
{
    // While bEdit is set the table is left as it stands, timer or not.
    if (bEdit)
        return;
    // Dropping the rows deletes their items and loses the current row, so its number is kept and
    // selected again afterwards. Without this the operator's selection would vanish at each
    // refresh. A number past the new end is not restored.
    const int current = table->currentRow();
    table->setRowCount(0);
    const int count = downloads.count();
    for (int row = 0; row < count; ++row)
        fillRow(row, downloads.record(row));
    if (current >= 0 && current < table->rowCount())
        table->selectRow(current);
}

void DownloadsWidget::fillRow(int row, const QJsonObject& record)
{
    table->insertRow(row);
    // A key that is absent or holds something other than a string gives empty text, so an
    // incomplete record still makes a full row.
    const auto text = [&](const char* key) { return record.value(key).toString(); };
    bool numeric = false;
    // toInt() alone gives 0 for unreadable text, which could pass for a real state; the flag keeps
    // the two apart.
    const int state = text("State").toInt(&numeric);
    QString stateText = getStateName(numeric ? state : -1);
    // A failure tells why.
    if (numeric && state == Failed && !text("Error").isEmpty())
        stateText += ": " + text("Error");
    const QStringList cells{text("Date"),
                            text("CameraName"),
                            text("RecordDate"),
                            text("Duration") + " мин.",
                            sizeText(text("Progress")),
                            stateText,
                            text("Percent"),
                            text("Speed"),
                            text("ReceiveTime")};
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // The stretched column may cut a long error text short; the tooltip holds it whole.
        if (column == 5)
            item->setToolTip(stateText);
        // The table takes ownership of the item.
        table->setItem(row, column, item);
    }
    // Read anew for each row, so a changed setting takes effect at the next redraw. With an empty
    // list the columns stay as they were.
    const bool hidden = !settingkeys::downloadMp4Only.get();
    for (int column : kProgressColumns)
        table->setColumnHidden(column, hidden);
}

QString DownloadsWidget::currentFile() const
{
    const int row = table->currentRow();
    // The list may have shrunk since the last redraw, leaving a table row without a record.
    if (row < 0 || row >= downloads.count())
        return QString();
    return downloads.record(row).value("File").toString();
}

void DownloadsWidget::showContextMenu(QPoint)
{
    QMenu menu;
    QAction* open = menu.addAction("Открыть");
    QAction* remove = menu.addAction("Удалить");
    QAction* takeOff = menu.addAction("Удалить из списка");
    QAction* clear = menu.addAction("Очистить список");
    // The menu runs its own event loop, in which the widget may be deleted and the timer may
    // redraw the table. Hence the guard, and the current row is read only after the choice.
    QPointer<DownloadsWidget> self(this);
    QAction* chosen = menu.exec(QCursor::pos());
    // No action comes back when the menu is dismissed.
    if (!self || !chosen)
        return;
    if (chosen == open) {
        const QString file = currentFile();
        if (!file.isEmpty())
            openArchiveItem(file);
    } else if (chosen == remove) {
        onPopUpDelete(true);
    } else if (chosen == takeOff) {
        onPopUpDelete(false);
    } else if (chosen == clear) {
        downloads.clear();
    }
}

void DownloadsWidget::onPopUpDelete(bool bDelete)
{
    const int row = table->currentRow();
    if (row < 0 || row >= downloads.count())
        return;
    // Read before the record is touched: stop() and deleteArchiveItem() find the download by its
    // file name.
    const QString file = downloads.record(row).value("File").toString();
    // The transfer is stopped first in both cases, so nothing goes on writing to a file about to
    // be deleted or dropped from the list.
    downloads.stop(file);
    if (bDelete)
        deleteArchiveItem(file);
    else
        downloads.removeAt(row);
}

void DownloadsWidget::deleteArchiveItem(const QString& file)
{
    QMutexLocker lock(&widgetMutex);
    // The record leaves the list whether or not the file could be deleted; only the message
    // differs. A file that is already missing thus does not keep its entry alive.
    if (QFile::remove(file))
        showNotification("", QString("Файл: %1\nудален.").arg(file));
    else
        showNotification(".", QString("Ошибка удаления файла: %1\n.").arg(file));
    downloads.remove(file);
    // Redraws at once instead of waiting for the timer.
    displayArchive();
}

void DownloadsWidget::openArchiveItem(const QString& file)
{
    if (QFile::exists(file)) {
        fileshow::showInFileManager(file);
        return;
    }
    showNotification("Ошибка.", QString("Не удалось открыть: %1. \nВозможно, файл удален.").arg(file));
}

void DownloadsWidget::onTableDoubleClicked(QTableWidgetItem* item)
{
    // The click refers to the table, which may be older than the list, so the row is checked
    // against the present count.
    if (!item || item->row() >= downloads.count())
        return;
    openArchiveItem(downloads.record(item->row()).value("File").toString());
}

void DownloadsWidget::onEditPath()
{
    const QString folder = QFileDialog::getExistingDirectory(nullptr, "Выбор папки", folderSetting());
    // An empty string means the choice was cancelled; the label and the setting stay as they are.
    if (folder.isEmpty())
        return;
    pathButton->setText(folder);
    settingkeys::downloadsPath.set(folder);
}

void DownloadsWidget::showNotification(const QString& title, const QString& text)
{
    // The widget may be gone by the time the notice returns; only a living one is enabled again.
    QPointer<DownloadsWidget> self(this);
    setEnabled(false);
    Helper::showNotification(title, text);
    if (self)
        setEnabled(true);
}

DownloadManagerDialog::DownloadManagerDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Менеджер загрузок");
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    downloadsWidget = new DownloadsWidget(this);
    layout->addWidget(downloadsWidget);
    setMinimumSize(kMinimumSize);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    refreshTimer = new QTimer(this);
    // One-shot, and started again by onTimer after the redraw. A slow redraw thus delays the next
    // one instead of letting timeouts follow on its heels.
    refreshTimer->setSingleShot(true);
    connect(refreshTimer, &QTimer::timeout, this, &DownloadManagerDialog::onTimer);
    refreshTimer->start(1000);
}

DownloadManagerDialog::~DownloadManagerDialog()
{
    saveGeometry();
}

void DownloadManagerDialog::onTimer()
{
    downloadsWidget->displayArchive();
    // closeEvent sets the pointer to null, and no further round is started then.
    if (refreshTimer)
        refreshTimer->start(1000);
}

void DownloadManagerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Brings the table up to date as the window appears, without waiting up to a second for the
    // timer.
    downloadsWidget->displayArchive();
}

void DownloadManagerDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    saveGeometry();
    // Emitted while the dialog still exists, so a receiver can still use it and should drop its
    // pointer now.
    emit onClose();
    delete refreshTimer;
    // The dialog lives on until the event loop deletes it, and onTimer must not find a dangling
    // pointer meanwhile.
    refreshTimer = nullptr;
    // Deleting directly would destroy the dialog inside its own event handler. A closed dialog
    // cannot be shown again; it needs a new one.
    deleteLater();
}

void DownloadManagerDialog::saveGeometry()
{
    settingkeys::downloadManagerGeometry.set(geometry());
}

void DownloadManagerDialog::loadGeometry()
{
    // Stands in when no primary screen is reported.
    QRect screen(0, 0, 1920, 1080);
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    // Centres the smallest size: on 1920 by 1080 this gives x 560 and y 390 for 800 by 300.
    const QRect fallback((screen.width() - kMinimumSize.width()) / 2, (screen.height() - kMinimumSize.height()) / 2,
                         kMinimumSize.width(), kMinimumSize.height());
    const QRect stored = settingkeys::downloadManagerGeometry.getOr(fallback).toRect();
    // The stored size is used only if it is smaller than the screen both ways. One as wide or as
    // high as the screen, say 1920 on 1920, opens the window maximised.
    if (stored.isValid() && stored.width() < screen.width() && stored.height() < screen.height())
        setGeometry(stored);
    else
        setWindowState(windowState() | Qt::WindowMaximized);
}
