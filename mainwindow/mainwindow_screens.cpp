// Camera pages on the monitors, the grid buttons, the players area and the
// camera sidebar.

#include "mainwindow.h"

#include "apiclient.h"
#include "appsettings.h"
#include "archivepanel.h"
#include "camerascreen.h"
#include "constants.h"
#include "helper.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kCameraButtonStyle =
    "QPushButton {padding-left: %1px; padding-top: 10px; padding-right: 10px; padding-bottom: 10px; "
    "text-align: left; color: #ffffff; margin-left: 1px; border-left: 0px; border-right: 0px; border-left: 0px; "
    "border-top: 0px; border-bottom: 1px solid #26333f; image: none;} QPushButton:checked {image: none; "
    "background-color: #616c75; color: #ffffff;}";
const QString kPageButtonStyle =
    "QPushButton {text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; border-left: 0px; "
    "border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;} "
    "QPushButton:checked {image: none; background-color: #616c75; color: #ffffff;}";
const QString kObjectTitleStyle =
    "QLabel {background-color: #111926; text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;}";
const QString kFilterBoxStyle =
    "QComboBox {background-color: #111926; color: #ffffff; padding: 10px; margin-left: 1px; border: 0px; "
    "border-bottom: 1px solid #26333f; image: none;} "
    "QComboBox QAbstractItemView {min-width: 200px;} QComboBox QAbstractItemView::item {padding: 10px; "
    "color: #ffffff;} QComboBox::drop-down {subcontrol-position: center left; border: 0px;} "
    "QComboBox::down-arrow {image: url(:/images/dropdown-arrow.png); width: 12px; margin-left: 10px;}";

// Cells of a page: a spanning first cell counts once.
int cellsOf(const CameraScreen* screen)
{
    return screen->getRows() * screen->getColumns() - screen->getFirstRowSpan() * screen->getFirstColumnSpan() + 1;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    delete layout;
}

} // namespace

// --- grid buttons and pages -----------------------------------------------------------------

QAbstractButton* MainWindow::getCurrentGridButton() const
{
    for (QPushButton* button : gridButtons) {
        if (button->isChecked())
            return button;
    }
    return nullptr;
}

void MainWindow::reloadGridSettings()
{
    clearCamerasFilter();
    QLayout* layout = gridBar->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->isChecked() && button->property("grid").isValid()) {
            CameraScreen::getCurrent()->setGrid(i, button->property("grid").toString());
            CameraScreen::save();
            return;
        }
    }
}

QPushButton* MainWindow::gridBarButtonAt(int position) const
{
    QLayout* layout = gridBar ? gridBar->layout() : nullptr;
    if (!layout || position < 0 || position >= layout->count())
        return nullptr;
    return qobject_cast<QPushButton*>(layout->itemAt(position)->widget());
}

void MainWindow::gridButtonClicked()
{
    // The grid button the back navigation returns to carries the live state
    // of the moment the single camera was opened: an ordinary click (no
    // state) goes live, a return to an archive grid keeps the archive.
    QPointer<MainWindow> self(this);
    QPointer<QPushButton> back = gridBarButtonAt(savedGridIndex);
    const QVariant wasOnline = back ? back->property("isOnline") : QVariant();
    if (!wasOnline.isValid() || wasOnline.isNull()) {
        setOnline();
    } else {
        if (wasOnline.toBool())
            setOnline();
        if (back)
            back->setProperty("isOnline", QVariant());
    }
    if (!self)
        return;

    const QString objectTitle = currentObjectTitle;
    if (Helper::getSettings("use-cat-tree", false) && !objectTitle.isEmpty()) {
        // Category tree with an object shown: the object remembers its grid,
        // and its filter is applied again on the new grid.
        reloadGridSettings();
        const int gridIndex = CameraScreen::getCurrent()->getGridIndex();
        qDebug() << "gridIndex=" << gridIndex;
        QMap<QString, int> objectGrids = CameraScreen::getObjectGridIndexes();
        objectGrids.insert(objectTitle, gridIndex);
        CameraScreen::setObjectGridIndexes(objectGrids);
        if (QPushButton* button = gridBarButtonAt(gridIndex))
            button->setChecked(true);
        // The sidebar of a one-cell page has no filter box: the sidebar of
        // the new grid makes one when its cameras belong to objects.
        if (!camerasFilter)
            reloadCamerasWidget(0, -1);
        if (camerasFilter) {
            const int item = camerasFilter->findText(objectTitle, Qt::MatchExactly | Qt::MatchCaseSensitive);
            camerasFilterCurrentIndexChanged(qMax(0, item));
        } else {
            reloadPlayersWidget();
        }
    } else {
        reloadGrid(0);
    }
    if (!self)
        return;
    savedGridIndex = CameraScreen::getCurrent()->getGridIndex();

    // Back to the screen filter entry the grid showed; the box's queued
    // handler then moves the page to that entry's cameras.
    const QVariant backScreenIndex = back ? back->property("backScreenIndex") : QVariant();
    if (screenFilter && backScreenIndex.isValid() && !backScreenIndex.isNull()) {
        screenFilter->setCurrentIndex(backScreenIndex.toInt());
        back->setProperty("backScreenIndex", QVariant());
        qDebug() << "backScreenIndex=" << backScreenIndex.toInt()
                 << "screenFilter currentIndex=" << screenFilter->currentIndex();
    }
}

void MainWindow::reloadScreens()
{
    // A reload (new user, settings or screen profile) starts from the whole
    // camera list: a filter of the old list would hide the new one.
    clearCamerasFilter();
    QPointer<MainWindow> self(this);
    const QJsonArray records = CameraScreen::load();
    reloadCameras();
    if (!self)
        return;

    if (records.isEmpty()) {
        if (!gridButtons.isEmpty())
            gridButtons.first()->setChecked(true);
        reloadGridSettings();
        currentScreenChanged();
        return;
    }

    const int screenCount = QGuiApplication::screens().size();
    for (int r = records.size() - 1; r >= 0; --r) {
        const QJsonObject record = records.at(r).toObject();
        const int screenIndex = record.value("ScreenIndex").toInt();
        if (screenIndex >= 0 && screenIndex < screenCount)
            CameraScreen::setCurrentIndex(screenIndex);
        CameraScreen* screen = CameraScreen::getCurrent();

        const int gridIndex = qMax(0, record.value("GridIndex").toInt());
        if (gridIndex < gridButtons.size() && gridButtons.at(gridIndex)->property("grid").isValid())
            screen->setGrid(gridIndex, gridButtons.at(gridIndex)->property("grid").toString());

        // Without a camera list the stored position cannot be checked; it
        // is kept (and saved back unchanged) until the list comes.
        const int firstCameraIndex = record.value("FirstCameraIndex").toInt();
        if (firstCameraIndex < cameras.size() || cameraListFailed)
            screen->setFirstCameraIndex(firstCameraIndex);

        if (record.value("Fullscreen").toBool()) {
            // The page is shown here first; its own window on its monitor
            // opens once control is back in the event loop.
            currentScreenChanged();
            if (!self)
                return;
            QTimer::singleShot(0, this, &MainWindow::openCurrentFullscreen);
        }

        pendingScreenFilterIndex = record.value("lastScreenFilterIndex").toInt();
        screen->setLastScreenFilerIndex(pendingScreenFilterIndex);
    }
    CameraScreen::save();
    currentScreenChanged();
}

void MainWindow::currentScreenChanged()
{
    CameraScreen* screen = CameraScreen::getCurrent();
    if (screen->getGridIndex() < 0 || screen->getRows() < 1 || screen->getColumns() < 1
        || screen->getFirstCameraIndex() < 0) {
        reloadGrid(0);
        return;
    }
    qDebug().noquote() << QString("gridIndex=%1, firstCameraIndex=%2")
                              .arg(screen->getGridIndex())
                              .arg(screen->getFirstCameraIndex());
    if (screen->getGridIndex() < gridButtons.size())
        gridButtons.at(screen->getGridIndex())->setChecked(true);

    const int firstCameraIndex = screen->getFirstCameraIndex();
    reloadCamerasWidget(firstCameraIndex, -1);

    QLayout* layout = sidebarWidget ? sidebarWidget->layout() : nullptr;
    if (layout && layout->count() > 0) {
        const QJsonObject camera = firstCameraIndex < cameras.size() ? cameras.at(firstCameraIndex).toObject()
                                                                     : QJsonObject();
        for (int i = 0; i < layout->count(); ++i) {
            auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
            if (!button)
                continue;
            const QVariant index = button->property("index");
            const QVariant cameraID = button->property("cameraid");
            if ((index.isValid() && index.toInt() == firstCameraIndex)
                || (!index.isValid() && cameraID.isValid()
                    && cameraID.toInt() == camera.value("CameraID").toInt())) {
                button->setChecked(true);
                break;
            }
        }
    }
    reloadPlayersWidget();
}

void MainWindow::screenButtonClicked()
{
    if (!monitorBar)
        return;
    QLayout* layout = monitorBar->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->isCheckable() && button->isChecked()) {
            CameraScreen::setCurrentIndex(i);
            break;
        }
    }
    CameraScreen::save();
    currentScreenChanged();
}

void MainWindow::cameraScreenButtonClicked()
{
    if (!sidebarWidget || !sidebarWidget->layout())
        return;
    setOnline();
    QLayout* layout = sidebarWidget->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->isChecked() && button->property("index").isValid()) {
            CameraScreen::getCurrent()->setFirstCameraIndex(button->property("index").toInt());
            reloadPlayersWidget();
        }
    }
}

void MainWindow::screenFilterCurrentIndexChanged(int index)
{
    CameraScreen* screen = CameraScreen::getCurrent();
    // A page of the filter holds as many cameras as the grid has cells (a
    // spanning first cell counts once).
    screen->setFirstCameraIndex(index * cellsOf(screen));
    screen->setLastScreenFilerIndex(index < 0 ? 0 : index);
    reloadPlayersWidget();
}

// --- light streams -----------------------------------------------------------------------------

namespace {

QJsonObject readLightStreams()
{
    const QJsonDocument doc = AppSettings::json("LightStreams");
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

void MainWindow::setIsLightStreamForCurrentGrid(int cameraID, bool isLight)
{
    QAbstractButton* button = getCurrentGridButton();
    const QString key = button ? button->property("grid").toString() : QString("");
    QJsonObject streams = readLightStreams();
    QJsonObject grid = streams.value(key).toObject();
    grid.insert(QString::number(cameraID), isLight);
    streams.insert(key, grid);
    const QByteArray text = QJsonDocument(streams).toJson(QJsonDocument::Indented);
    qDebug().noquote() << "LightStreams" << key << QString::fromUtf8(text);
    AppSettings::setValue("LightStreams", text); // stored as bytes, as it always was
}

bool MainWindow::getIsLightStreamForCurrentGrid(int cameraID, bool fallback) const
{
    QAbstractButton* button = getCurrentGridButton();
    const QString key = button ? button->property("grid").toString() : QString("");
    const QJsonObject grid = readLightStreams().value(key).toObject();
    const QString camera = QString::number(cameraID);
    if (!grid.contains(camera))
        return fallback;
    return grid.value(camera).toBool();
}

bool MainWindow::getIsLightStreamAvailable(int cameraID) const
{
    for (const QJsonValue& value : getCameras()) {
        const QJsonObject camera = value.toObject();
        if (camera.value("CameraID").toInt() != cameraID)
            continue;
        if (!camera.contains("LightStream"))
            return true;
        return camera.value("LightStream").toInt() != 0;
    }
    return true;
}

// --- players area ------------------------------------------------------------------------------

void MainWindow::reloadGrid(int cameraID)
{
    if (reloadGridTimer) {
        reloadGridTimer->stop();
        delete reloadGridTimer;
        reloadGridTimer = nullptr;
        pendingReloadCameraID = 0;
        QApplication::restoreOverrideCursor();
    }
    if (isReloadingGrid) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        reloadGridTimer = new QTimer(this);
        reloadGridTimer->setObjectName("reload-grid-timer");
        connect(reloadGridTimer, &QTimer::timeout, this, &MainWindow::reloadGridTimeout);
        reloadGridTimer->start(500);
        pendingReloadCameraID = cameraID;
        return;
    }

    isReloadingGrid = true;
    QElapsedTimer elapsed;
    elapsed.start();
    reloadGridSettings();
    const qint64 settings_ms = elapsed.elapsed();
    reloadCamerasWidget(0, -1);
    const qint64 sidebar_ms = elapsed.elapsed() - settings_ms;

    if (cameraID > 0 && sidebarWidget && sidebarWidget->layout()) {
        QLayout* layout = sidebarWidget->layout();
        for (int i = 0; i < layout->count(); ++i) {
            auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
            if (button && !button->property("index").isValid() && button->property("cameraid").isValid()
                && button->property("cameraid").toInt() == cameraID) {
                button->setChecked(true);
                break;
            }
        }
        CameraScreen::getCurrent()->setFirstCameraIndexByCameraID(cameraID, cameras);
        CameraScreen::save();
    }

    if (!currentObjectTitle.isEmpty() && camerasFilter) {
        int item = camerasFilter->findText(currentObjectTitle, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (item < 0)
            item = 0;
        if (!Helper::getSettings("use-cat-tree", false))
            currentObjectTitle.clear();
        camerasFilter->setCurrentIndex(item);
    } else {
        reloadPlayersWidget();
    }

    QLayout* players = playersArea ? playersArea->layout() : nullptr;
    archivePanel->enableSpeedButtons(!players || players->count() <= 1);
    isReloadingGrid = false;
    if (Helper::getSettings("use-cat-tree", false) && backButton && CameraScreen::getCurrent()->getGridIndex() > 0)
        backButton->hide();
    qDebug().noquote() << QString("reloadGrid: reloadGridSettings %1 ms, reloadCamerasWidget %2 ms, total %3 ms")
                              .arg(settings_ms)
                              .arg(sidebar_ms)
                              .arg(elapsed.elapsed());
}

void MainWindow::reloadGridTimeout()
{
    reloadGrid(qMax(0, pendingReloadCameraID));
}

// --- camera sidebar ---------------------------------------------------------------------------

QPushButton* MainWindow::createCameraButton(QJsonObject camera, QLayout* layout, int position)
{
    auto* button = new QPushButton(camera.value("Name").toString());
    button->setAutoExclusive(true);
    button->setCheckable(true);
    button->setStyleSheet(kCameraButtonStyle.arg(camera.value("AccountObjectName").toString().isEmpty() ? 10 : 20));
    button->setProperty("cameraid", camera.value("CameraID").toInt());
    button->setProperty("name", camera.value("Name").toString());
    button->setProperty("ptz", camera.value("PTZ").toInt());
    button->setProperty("devices", camera.value("Devices").toArray());
    button->setProperty("sound", camera.contains("Sound") ? camera.value("Sound").toInt() : 1);
    button->setProperty("analytics", camera.value("Analytics").toObject());
    connect(button, &QPushButton::clicked, this, QOverload<>::of(&MainWindow::cameraButtonClicked));
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
        if (position < 0)
            box->addWidget(button);
        else
            box->insertWidget(position, button);
    } else if (layout) {
        layout->addWidget(button);
    }
    return button;
}

void MainWindow::reloadCamerasWidget(int firstCameraIndex, int screenFilterIndex)
{
    CameraScreen* screen = CameraScreen::getCurrent();
    screen->setFirstCameraIndex(firstCameraIndex);
    // The filter a rebuild keeps showing: the object of the active filter.
    const QString activeFilter = camerasFilter && !allCameras.isEmpty() ? camerasFilter->currentText() : QString();
    delete camerasFilter;
    camerasFilter = nullptr;
    sidebarTopBar->hide();
    if (cameras.isEmpty())
        return;

    if (QLayout* old = sidebarWidget->layout())
        clearLayout(old);
    auto* layout = new QVBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    sidebarWidget->setLayout(layout);

    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras, groups, ungrouped);

    const int cells = cellsOf(screen);
    if (cells > 1) {
        const int pages = cells > 0 ? (cameras.size() + cells - 1) / cells : 0;
        if (!groups.isEmpty()) {
            camerasFilter = new QComboBox();
            camerasFilter->setObjectName("cameras-filter");
            camerasFilter->setView(new QListView());
            camerasFilter->setStyleSheet(kFilterBoxStyle);
            layout->addWidget(camerasFilter);
            camerasFilter->addItem("Все камеры");
            QMap<QString, QList<int>> allGroups;
            QList<int> allUngrouped;
            Helper::parseCameras(allCameras.isEmpty() ? cameras : allCameras, allGroups, allUngrouped);
            camerasFilter->addItems(allGroups.keys());
            if (screenFilterIndex >= 0)
                camerasFilter->setCurrentIndex(screenFilterIndex);
            else if (!activeFilter.isEmpty())
                camerasFilter->setCurrentIndex(qMax(0, camerasFilter->findText(activeFilter)));
            connect(camerasFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &MainWindow::camerasFilterCurrentIndexChanged, Qt::QueuedConnection);
        }
        for (int page = 1; page <= pages; ++page) {
            auto* button = new QPushButton(tr("Экран #%1").arg(page));
            button->setAutoExclusive(true);
            button->setCheckable(true);
            button->setStyleSheet(kPageButtonStyle);
            button->setProperty("index", (page - 1) * cells);
            connect(button, &QPushButton::clicked, this, &MainWindow::cameraScreenButtonClicked);
            layout->addWidget(button);
        }
        layout->addStretch();
        sidebarScrollArea->setVisible(pages > 1 || camerasFilter);
    } else {
        if (cameras.size() > 1)
            sidebarTopBar->show();
        if (groups.isEmpty()) {
            for (const QJsonValue& camera : cameras)
                createCameraButton(camera.toObject(), layout, -1);
        } else {
            for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
                // The object name is portal text: shown as it stands.
                auto* title = new QLabel(it.key());
                title->setTextFormat(Qt::PlainText);
                title->setStyleSheet(kObjectTitleStyle);
                layout->addWidget(title);
                for (int index : it.value())
                    createCameraButton(cameras.at(index).toObject(), layout, -1);
            }
            for (int index : ungrouped)
                createCameraButton(cameras.at(index).toObject(), layout, -1);
        }
        layout->addStretch();
        sidebarScrollArea->setVisible(!(cameras.size() == 1 && groups.size() < 2));
    }

    // Width: the widest entry plus room for the padding.
    const QFontMetrics metrics(sidebarWidget->font());
    int widest = camerasFilter ? metrics.horizontalAdvance(camerasFilter->currentText()) : 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (auto* label = qobject_cast<QLabel*>(widget))
            widest = qMax(widest, metrics.horizontalAdvance(label->text()));
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            widest = qMax(widest, metrics.horizontalAdvance(button->text()));
    }
    const int width = qBound(100, widest + 50, 350) + (backButton ? backButton->width() : 150);
    sidebarScrollArea->setFixedWidth(width);
}

void MainWindow::cameraButtonClicked()
{
    setOnline();
    if (!sidebarWidget || !sidebarWidget->layout())
        return;
    QLayout* layout = sidebarWidget->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->isChecked()) {
            cameraButtonClicked(button);
            return;
        }
    }
}

void MainWindow::cameraButtonClicked(QPushButton* pb)
{
    if (!pb->property("cameraid").isValid())
        return;
    CameraScreen::getCurrent()->setFirstCameraIndexByCameraID(pb->property("cameraid").toInt(), cameras);
    CameraScreen::save();
    reloadPlayersWidget();
}

void MainWindow::objectTitleClicked(const QString& link)
{
    Q_UNUSED(link);
}

// --- windows of later parts of the program --------------------------------------------------

void MainWindow::archivePanelMapButtonClicked() {}
void MainWindow::archivePanelSchemaButtonClicked() {}
void MainWindow::archivePanelFullscreenButtonClicked() {}
void MainWindow::archivePanelWarningScreenButtonClicked() {}
void MainWindow::openCurrentFullscreen() {}

void MainWindow::closeFullscreen(bool reloadPlayers)
{
    Q_UNUSED(reloadPlayers);
}

void MainWindow::archivePanelMotionOnSensorCamerasLoaded(EventsThread* eventsThread)
{
    Q_UNUSED(eventsThread);
}

void MainWindow::archivePanelEventOnSensorCamerasLoaded(QJsonObject* event)
{
    Q_UNUSED(event);
}

void MainWindow::onCustomEventLoaded(QJsonObject* event)
{
    Q_UNUSED(event);
}

void MainWindow::startOnlineEventsThread() {}
