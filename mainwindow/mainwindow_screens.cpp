// Camera pages on the monitors, the grid buttons, the players area and the
// camera sidebar.

#include "mainwindow.h"

#include "apiclient.h"
#include "archivepanel.h"
#include "camerascreen.h"
#include "constants.h"
#include "eventsthread.h"
#include "ffmpegplayer.h"
#include "helper.h"
#include "playeractionlogic.h"
#include "settingkeys.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace {

// The sidebar's own sheet styles its camera and page buttons by their
// properties: a style sheet of every button's own would be parsed and
// applied once per button, which a large account pays on every rebuild.
const QString kSidebarStyle =
    "QWidget {background: transparent;} "
    "QPushButton[sidebarEntry=\"camera\"] {padding-left: 10px; padding-top: 10px; padding-right: 10px; "
    "padding-bottom: 10px; text-align: left; color: #ffffff; margin-left: 1px; border-left: 0px; "
    "border-right: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;} "
    "QPushButton[sidebarEntry=\"camera\"][objectPadding=\"20\"] {padding-left: 20px;} "
    "QPushButton[sidebarEntry=\"camera\"][highlightChecked=\"true\"]:checked {image: none; "
    "background-color: #616c75; color: #ffffff;} "
    "QPushButton[sidebarEntry=\"page\"] {text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; "
    "border-left: 0px; border-right: 0px; border-top: 0px; border-bottom: 1px solid #26333f; image: none;} "
    "QPushButton[sidebarEntry=\"page\"]:checked {image: none; background-color: #616c75; color: #ffffff;}";
// Sidebar entries built at once, before the rest is built a slice per pass
// of the event loop; and the time one such pass may take.
constexpr int kSidebarFirstEntries = 100;
constexpr int kSidebarSlice_ms = 8;
// Texts whose widths the sidebar remembers before it starts over.
constexpr int kSidebarWidthsKept = 20000;
const QString kObjectButtonStyle =
    "QPushButton#object-button {background-color: #111926; padding-left: %1px; padding-top: 10px; "
    "padding-right: 10px; padding-bottom: 10px; text-align: left; color: #ffffff; margin-left: 1px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;} QPushButton:checked {image: none; background-color: #616c75; color: #ffffff;}";

const QString kObjectTitleStyle =
    "QLabel {background-color: #111926; text-align: left; color: #ffffff; margin-left: 1px; padding: 10px; "
    "border-left: 0px; border-right: 0px; border-left: 0px; border-top: 0px; border-bottom: 1px solid #26333f; "
    "image: none;}";
const QString kFilterBoxStyle =
    "QComboBox {background-color: #111926; color: #ffffff; padding: 10px; margin-left: 1px; border: 0px; "
    "border-bottom: 1px solid #26333f; image: none;} "
    "QComboBox QAbstractItemView {min-width: 200px;} QComboBox QAbstractItemView::item {padding: 10px; "
    "color: #ffffff;} QComboBox::drop-down {subcontrol-position: center left; border: 0px;} "
    "QComboBox::down-arrow {image: url(:/images/dropdown-arrow.png); width: 12px; margin-left: 10px;} "
    "QScrollBar::up-arrow:vertical {image: url(:/images/up-arrow.png);} "
    "QScrollBar::down-arrow:vertical {image: url(:/images/down-arrow.png);}";

// Cells of a page: a spanning first cell counts once.
int cellsOf(const CameraScreen* screen)
{
    return screen->getRows() * screen->getColumns() - screen->getFirstRowSpan() * screen->getFirstColumnSpan() + 1;
}

// An object title's text: the name is portal text, escaped, so that it
// shows as it stands and the link carries it back unchanged.
QString objectTitleText(const QString& name)
{
    const QString escaped = name.toHtmlEscaped();
    return "<a href=\"" + escaped + "\" style=\"color: #ffffff; text-decoration: none;\">" + escaped + "</a>";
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
    if (settingkeys::useCatTree.get() && !objectTitle.isEmpty()) {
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
    // The records read here say anew which pages wait for their monitors;
    // the main window shows a page whose monitor is there.
    // Pages saved with the names of their monitors go back to them, whichever
    // monitors are connected now; the monitor bar follows.
    const QStringList monitorsBefore = pageMonitors;
    bindNamedMonitors(records);
    if (pageMonitors != monitorsBefore)
        buildMonitorBar();
    for (CameraScreen* page : CameraScreen::getScreens())
        page->setHeldRecord(QJsonObject());
    if (!monitorOfPage(CameraScreen::getCurrentIndex()))
        CameraScreen::setCurrentIndex(qMax(0, pageOfMonitor(QGuiApplication::primaryScreen())));

    if (records.isEmpty()) {
        if (!gridButtons.isEmpty())
            gridButtons.first()->setChecked(true);
        reloadGridSettings();
        currentScreenChanged();
        return;
    }

    // Records are applied from the last to the first, so the page of the
    // lowest index is the current one afterwards. A record whose monitor is
    // missing is applied to no page: its page waits for the monitor with the
    // record as it was read, and is saved back unchanged.
    bool applied = false;
    bool currentIsFullscreen = false;
    QList<int> fullscreenPages;
    for (int r = records.size() - 1; r >= 0; --r) {
        const QJsonObject record = records.at(r).toObject();
        const int screenIndex = record.value("ScreenIndex").toInt();
        if (!monitorOfRecord(record)) {
            CameraScreen::getOrCreate(screenIndex)->setHeldRecord(record);
            continue;
        }
        CameraScreen::setCurrentIndex(screenIndex);
        CameraScreen* screen = CameraScreen::getCurrent();
        screen->setHeldRecord(QJsonObject());
        applyPageRecord(screen, record);
        applied = true;
        currentIsFullscreen = record.value("Fullscreen").toBool();
        if (currentIsFullscreen)
            fullscreenPages.prepend(screenIndex);
        pendingScreenFilterIndex = screen->getLastScreenFilterIndex();
    }

    if (!applied) {
        // Every saved page waits for its monitor: the main window's page
        // starts as on a first start.
        if (!getCurrentGridButton() && !gridButtons.isEmpty())
            gridButtons.first()->setChecked(true);
        reloadGridSettings();
        currentScreenChanged();
        return;
    }
    // The pages to be opened full screen are saved once they are open.
    if (fullscreenPages.isEmpty())
        CameraScreen::save();
    currentScreenChanged();
    if (!self)
        return;
    openPagesFullscreenLater(fullscreenPages);
    // The main window's page is shown full screen: the main window gets out
    // of its way until that window closes.
    if (currentIsFullscreen) {
        minimisedForPage = CameraScreen::getCurrentIndex();
        showMinimized();
    }
}

void MainWindow::applyPageRecord(CameraScreen* screen, const QJsonObject& record)
{
    const int gridIndex = qMax(0, record.value("GridIndex").toInt());
    if (gridIndex < gridButtons.size() && gridButtons.at(gridIndex)->property("grid").isValid())
        screen->setGrid(gridIndex, gridButtons.at(gridIndex)->property("grid").toString());

    // Without a camera list the stored position cannot be checked; it is
    // kept (and saved back unchanged) until the list comes.
    const int firstCameraIndex = record.value("FirstCameraIndex").toInt();
    if (firstCameraIndex < cameras.size() || cameraListFailed)
        screen->setFirstCameraIndex(firstCameraIndex);

    screen->setLastScreenFilerIndex(record.value("lastScreenFilterIndex").toInt());
    screen->setMonitorName(record.value("MonitorName").toString());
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

    const int firstCameraID = cameras.idAt(firstCameraIndex);
    checkSidebarButton([firstCameraIndex, firstCameraID](const QPushButton* button) {
        const QVariant index = button->property("index");
        const QVariant cameraID = button->property("cameraid");
        return (index.isValid() && index.toInt() == firstCameraIndex)
               || (!index.isValid() && cameraID.isValid() && cameraID.toInt() == firstCameraID);
    });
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
            const QVariant page = button->property("screenIndex");
            CameraScreen::setCurrentIndex(page.isValid() ? page.toInt() : i);
            break;
        }
    }
    CameraScreen::save();
    currentScreenChanged();
}

void MainWindow::checkMonitorButton(int index)
{
    if (!monitorBar)
        return;
    for (QPushButton* button : monitorBar->findChildren<QPushButton*>()) {
        if (button->isCheckable() && button->property("screenIndex").toInt() == index
            && button->property("screenIndex").isValid())
            button->setChecked(true);
    }
}

void MainWindow::cameraScreenButtonClicked()
{
    pendingSidebarCheck = nullptr;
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
    const QJsonDocument doc = settingkeys::lightStreams.get();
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
    settingkeys::lightStreams.setBytes(text); // stored as bytes, as it always was
}

std::optional<bool> MainWindow::lightStreamChoice(int cameraID) const
{
    QAbstractButton* button = getCurrentGridButton();
    const QString key = button ? button->property("grid").toString() : QString("");
    const QJsonObject grid = readLightStreams().value(key).toObject();
    const QString camera = QString::number(cameraID);
    if (!grid.contains(camera))
        return std::nullopt;
    return grid.value(camera).toBool();
}

bool MainWindow::getIsLightStreamForCurrentGrid(int cameraID, bool fallback) const
{
    return lightStreamChoice(cameraID).value_or(fallback);
}

bool MainWindow::getIsLightStreamAvailable(int cameraID) const
{
    // A camera not listed, or without the member, has one.
    const QJsonObject camera = getCameras().find(cameraID);
    if (!camera.contains("LightStream"))
        return true;
    return camera.value("LightStream").toInt() != 0;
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

    if (cameraID > 0 && APIClient::isSensorMode()) {
        // The object of the camera is expanded and the camera shown; a camera
        // of no object leaves the players as they are.
        expandSensorObjectOf(cameraID);
    } else {
        if (cameraID > 0 && sidebarWidget && sidebarWidget->layout()) {
            checkSidebarButton([cameraID](const QPushButton* button) {
                return !button->property("index").isValid() && button->property("cameraid").isValid()
                       && button->property("cameraid").toInt() == cameraID;
            });
            CameraScreen::getCurrent()->setFirstCameraIndexByCameraID(cameraID, cameras);
            CameraScreen::save();
        }

        if (!currentObjectTitle.isEmpty() && camerasFilter) {
            int item = camerasFilter->findText(currentObjectTitle, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (item < 0)
                item = 0;
            if (!settingkeys::useCatTree.get())
                currentObjectTitle.clear();
            camerasFilter->setCurrentIndex(item);
        } else {
            reloadPlayersWidget();
        }
    }

    QLayout* players = playersArea ? playersArea->layout() : nullptr;
    archivePanel->enableSpeedButtons(!players || players->count() <= 1);
    isReloadingGrid = false;
    if (settingkeys::useCatTree.get() && backButton && CameraScreen::getCurrent()->getGridIndex() > 0)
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

void MainWindow::reloadCamerasWidget(int firstCameraIndex, int objectFilterIndex)
{
    CameraScreen* screen = CameraScreen::getCurrent();
    screen->setFirstCameraIndex(firstCameraIndex);
    delete camerasFilter;
    camerasFilter = nullptr;
    sidebarTopBar->hide();
    pendingSidebarEntries.clear();
    pendingSidebarCheck = nullptr;
    if (cameras.isEmpty())
        return;

    QBoxLayout* layout = newSidebarPage();

    const bool catTree = settingkeys::useCatTree.get();
    const bool sensorMode = APIClient::isSensorMode();
    const bool filtered = !allCameras.isEmpty();
    // In sensor mode the rows, their plan links, motion states and expansion
    // all look cameras up in the camera list: the rows are grouped from it too.
    const CameraList& grouped = catTree && filtered && !sensorMode ? allCameras : cameras;
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(grouped.records(), groups, ungrouped);

    const int cells = cellsOf(screen);
    const int pages = cells > 0 ? (cameras.size() + cells - 1) / cells : 0;
    // On a multi-cell page of the category tree a checked camera looks like
    // the others.
    sidebarHighlightsChecked = !(catTree && cells > 1) || sensorMode;

    // The entries to build, and the texts the sidebar's width is taken from.
    QStringList entryTexts;
    const auto addCameraEntry = [&](int index) {
        const bool fromAll = &grouped == &allCameras;
        const int id = grouped.idAt(index);
        entryTexts << grouped.at(index).value("Name").toString();
        pendingSidebarEntries << [this, fromAll, index, id]() -> QWidget* {
            // The lists may have changed meanwhile: the camera is looked up
            // by its id where it is no longer at its place.
            const CameraList& list = fromAll ? allCameras : cameras;
            const QJsonObject camera = list.idAt(index) == id ? list.at(index) : list.find(id);
            return camera.isEmpty() ? nullptr : createCameraButton(camera, nullptr, -1);
        };
    };
    const auto addTitleEntry = [&](const QString& name, bool highlighted) {
        entryTexts << objectTitleText(name);
        pendingSidebarEntries << [this, name, highlighted]() -> QWidget* {
            return createObjectTitle(name, highlighted);
        };
    };

    // The filter box lists the objects of every camera, whatever the filter.
    const auto addCamerasFilter = [&](bool visible) {
        camerasFilter = new QComboBox();
        camerasFilter->setObjectName("cameras-filter");
        camerasFilter->setView(new QListView());
        if (visible)
            camerasFilter->setStyleSheet(kFilterBoxStyle);
        else
            camerasFilter->hide();
        layout->addWidget(camerasFilter);
        camerasFilter->addItem("Все камеры");
        QMap<QString, QList<int>> allGroups;
        QList<int> allUngrouped;
        Helper::parseCameras((filtered ? allCameras : cameras).records(), allGroups, allUngrouped);
        camerasFilter->addItems(allGroups.keys());
        if (objectFilterIndex >= 0) {
            camerasFilter->setCurrentIndex(objectFilterIndex);
        } else if (visible && filtered) {
            // The object the first listed camera belongs to: the active filter.
            const QJsonObject first = cameras.at(0);
            for (int i = 0; i < camerasFilter->count(); ++i) {
                const QString item = camerasFilter->itemText(i);
                const bool belongs = first.contains("AccountGroups")
                                         ? Helper::checkCameraAccountGroup(first, item)
                                         : first.value("AccountObjectName").toString() == item;
                if (belongs) {
                    camerasFilter->setCurrentIndex(i);
                    break;
                }
            }
        }
        connect(camerasFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &MainWindow::camerasFilterCurrentIndexChanged, Qt::QueuedConnection);
    };

    if (cells > 1 && !catTree) {
        if (!groups.isEmpty())
            addCamerasFilter(true);
        for (int page = 1; page <= pages; ++page) {
            const QString text = tr("Экран #%1").arg(page);
            const int index = (page - 1) * cells;
            entryTexts << text;
            pendingSidebarEntries << [this, text, index]() -> QWidget* {
                auto* button = new QPushButton(text);
                button->setAutoExclusive(true);
                button->setCheckable(true);
                button->setProperty("sidebarEntry", "page");
                button->setProperty("index", index);
                connect(button, &QPushButton::clicked, this, &MainWindow::cameraScreenButtonClicked);
                return button;
            };
        }
        layout->addStretch();
        sidebarScrollArea->setVisible(pages > 1 || camerasFilter);
    } else {
        const bool topBarHidden = catTree && screen->getGridIndex() != 0;
        if (catTree) {
            if (QComboBox* old = sidebarTopBar->findChild<QComboBox*>("screen-filter")) {
                if (old == screenFilter)
                    screenFilter = nullptr;
                delete old;
            }
            if (QWidget* up = sidebarTopBar->findChild<QWidget*>("up-button"))
                up->show();
            if (QWidget* down = sidebarTopBar->findChild<QWidget*>("down-button"))
                down->show();
            if (!groups.isEmpty())
                addCamerasFilter(false);
            if (pages > 1 && cells > 1) {
                screenFilter = new QComboBox();
                screenFilter->setObjectName("screen-filter");
                screenFilter->setView(new QListView());
                screenFilter->setStyleSheet(kFilterBoxStyle);
                if (auto* bar = qobject_cast<QBoxLayout*>(sidebarTopBar->layout()))
                    bar->insertWidget(0, screenFilter);
                // The box is the only way to the page's other cameras: the
                // top bar shows it whatever the grid.
                sidebarTopBar->show();
                if (QWidget* up = sidebarTopBar->findChild<QWidget*>("up-button"))
                    up->hide();
                if (QWidget* down = sidebarTopBar->findChild<QWidget*>("down-button"))
                    down->hide();
                for (int page = 1; page <= pages; ++page)
                    screenFilter->addItem(tr("Экран #%1").arg(page));
                if (pendingScreenFilterIndex >= 0) {
                    screenFilter->setCurrentIndex(pendingScreenFilterIndex < screenFilter->count()
                                                      ? pendingScreenFilterIndex
                                                      : 0);
                    pendingScreenFilterIndex = -1;
                }
                connect(screenFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                        &MainWindow::screenFilterCurrentIndexChanged, Qt::QueuedConnection);
            }
        }
        if (cameras.size() > 1 && !topBarHidden)
            sidebarTopBar->show();

        if (sensorMode) {
            if (!topBarHidden)
                sidebarTopBar->show();
            int position = 0;
            for (auto it = groups.constBegin(); it != groups.constEnd(); ++it, ++position)
                addObjectRow(layout, it.key(), position, it.value(), grouped, groups);
        } else if (groups.isEmpty()) {
            for (int i = 0; i < grouped.size(); ++i)
                addCameraEntry(i);
        } else {
            const bool highlightTitle = catTree && cells > 1;
            for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
                addTitleEntry(it.key(), highlightTitle && it.key() == currentObjectTitle);
                for (int index : it.value())
                    addCameraEntry(index);
            }
            for (int index : ungrouped)
                addCameraEntry(index);
        }
        layout->addStretch();
        sidebarScrollArea->setVisible(!(cameras.size() == 1 && groups.size() < 2 && !sensorMode));
    }

    // Width: the widest entry plus room for the padding (entries not built
    // yet included).
    const QFontMetrics metrics(sidebarWidget->font());
    if (sidebarTextWidths.font != sidebarWidget->font() || sidebarTextWidths.widths.size() > kSidebarWidthsKept) {
        sidebarTextWidths.font = sidebarWidget->font();
        sidebarTextWidths.widths.clear();
    }
    // Measured once per text: the same names come back on every grid switch.
    const auto widthOf = [&](const QString& text) {
        auto it = sidebarTextWidths.widths.constFind(text);
        if (it == sidebarTextWidths.widths.constEnd())
            it = sidebarTextWidths.widths.insert(text, metrics.horizontalAdvance(text));
        return it.value();
    };
    int widest = camerasFilter ? widthOf(camerasFilter->currentText()) : 0;
    for (const QString& text : qAsConst(entryTexts))
        widest = qMax(widest, widthOf(text));
    const int width = qBound(100, widest + 50, 350) + (backButton ? backButton->width() : 150);
    sidebarScrollArea->setFixedWidth(width);
    buildSidebarEntries(kSidebarFirstEntries);
}

QBoxLayout* MainWindow::newSidebarPage()
{
    if (sidebarHolder->styleSheet() != kSidebarStyle)
        sidebarHolder->setStyleSheet(kSidebarStyle);
    QWidget* old = sidebarWidget;
    sidebarWidget = new QWidget();
    sidebarWidget->setObjectName("sidebar");
    auto* layout = new QVBoxLayout(sidebarWidget);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QLayout* pages = sidebarHolder->layout()) {
        if (QLayoutItem* item = pages->replaceWidget(old, sidebarWidget))
            delete item;
        else
            pages->addWidget(sidebarWidget);
    }
    // Shown now rather than when the layout gets round to it, so that the
    // entries built in this pass are shown with it.
    if (sidebarHolder->isVisible())
        sidebarWidget->show();
    if (old) {
        // Out of sight and out of the way now; its entries go in slices.
        old->hide();
        old->setObjectName("sidebar-retired");
        delete old->layout();
        retiredSidebarPages << old;
        if (!sidebarSweepTimer) {
            sidebarSweepTimer = new QTimer(this);
            sidebarSweepTimer->setObjectName("sidebar-sweep-timer");
            sidebarSweepTimer->setSingleShot(true);
            connect(sidebarSweepTimer, &QTimer::timeout, this, &MainWindow::sweepRetiredSidebarPages);
        }
        sidebarSweepTimer->start(0);
    }
    return layout;
}

void MainWindow::sweepRetiredSidebarPages()
{
    QElapsedTimer clock;
    clock.start();
    while (!retiredSidebarPages.isEmpty()) {
        QWidget* page = retiredSidebarPages.first();
        if (!page) {
            retiredSidebarPages.removeFirst();
            continue;
        }
        // From the front: a child found first in its parent's list is the
        // cheapest to take out of it.
        QObject* child = page->children().isEmpty() ? nullptr : page->children().first();
        if (!child) {
            retiredSidebarPages.removeFirst();
            delete page;
        } else {
            delete child;
        }
        if (clock.elapsed() >= kSidebarSlice_ms) {
            sidebarSweepTimer->start(0);
            return;
        }
    }
}

void MainWindow::buildSidebarEntries(int count, int budget_ms)
{
    auto* layout = sidebarWidget ? qobject_cast<QBoxLayout*>(sidebarWidget->layout()) : nullptr;
    if (!layout) {
        pendingSidebarEntries.clear();
        pendingSidebarCheck = nullptr;
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Showing an entry lays out its parent at once: with the layout off while
    // the entries are made, the sidebar is laid out once for the pass, not
    // once per entry over every entry built before it.
    layout->setEnabled(false);
    const auto layOut = qScopeGuard([layout] {
        layout->setEnabled(true);
        layout->activate();
    });
    for (int built = 0; built < count && !pendingSidebarEntries.isEmpty(); ++built) {
        if (budget_ms > 0 && built > 0 && clock.elapsed() >= budget_ms)
            break;
        QWidget* widget = pendingSidebarEntries.takeFirst()();
        if (!widget)
            continue;
        // Before the closing stretch; shown (and styled) in this pass, within
        // its time, rather than in one batch of the next.
        layout->insertWidget(layout->count() - 1, widget);
        if (sidebarWidget->isVisible())
            widget->show();
        auto* button = qobject_cast<QPushButton*>(widget);
        if (button && pendingSidebarCheck && pendingSidebarCheck(button)) {
            pendingSidebarCheck = nullptr;
            button->setChecked(true);
        }
    }
    if (pendingSidebarEntries.isEmpty()) {
        pendingSidebarCheck = nullptr;
        return;
    }
    if (!sidebarBuildTimer) {
        sidebarBuildTimer = new QTimer(this);
        sidebarBuildTimer->setObjectName("sidebar-build-timer");
        sidebarBuildTimer->setSingleShot(true);
        connect(sidebarBuildTimer, &QTimer::timeout, this,
                [this] { buildSidebarEntries(std::numeric_limits<int>::max(), kSidebarSlice_ms); });
    }
    sidebarBuildTimer->start(0);
}

QPushButton* MainWindow::sidebarButton(const std::function<bool(const QPushButton*)>& matches)
{
    QLayout* layout = sidebarWidget ? sidebarWidget->layout() : nullptr;
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && matches(button))
            return button;
    }
    while (!pendingSidebarEntries.isEmpty()) {
        const int before = layout->count();
        buildSidebarEntries(1);
        if (layout->count() == before)
            continue;
        // The entry just built, before the closing stretch.
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(layout->count() - 2)->widget());
        if (button && matches(button))
            return button;
    }
    return nullptr;
}

void MainWindow::checkSidebarButton(const std::function<bool(const QPushButton*)>& matches)
{
    QLayout* layout = sidebarWidget ? sidebarWidget->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && matches(button)) {
            pendingSidebarCheck = nullptr;
            button->setChecked(true);
            return;
        }
    }
    pendingSidebarCheck = pendingSidebarEntries.isEmpty() ? nullptr : matches;
}

QLabel* MainWindow::createObjectTitle(const QString& name, bool highlighted)
{
    auto* title = new QLabel(objectTitleText(name));
    title->setTextFormat(Qt::RichText);
    title->setOpenExternalLinks(false);
    QString style = kObjectTitleStyle;
    if (highlighted)
        style.replace("#111926", "#616c75");
    title->setStyleSheet(style);
    connect(title, &QLabel::linkActivated, this, [this, name](const QString&) { objectTitleClicked(name); });
    return title;
}

void MainWindow::addObjectRow(QBoxLayout* layout, const QString& name, int position, const QList<int>& indexes,
                              const CameraList& grouped, QMap<QString, QList<int>>& groups)
{
    auto* row = new QWidget();
    row->setStyleSheet("QWidget {background-color: #111926;}");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setSpacing(0);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto* status = new QLabel();
    status->setObjectName("status-label");
    status->setStyleSheet("QLabel#status-label {background-color: #111926; padding-left: 5px; "
                          "border-bottom: 1px solid #26333f;}");
    rowLayout->addWidget(status);
    auto* button = new QPushButton(PlayerActionLogic::menuText(name));
    button->setObjectName("object-button");
    button->setAutoExclusive(true);
    button->setCheckable(false);
    button->setStyleSheet(kObjectButtonStyle.arg(5));
    button->setProperty("objectKeyIndex", position);
    connect(button, &QPushButton::clicked, this, QOverload<>::of(&MainWindow::cameraObjectButtonClicked));
    rowLayout->addWidget(button, 1);
    auto* plan = new QLabel("<a href=\"#\" style=\"color: #ffffff; text-decoration: underline; "
                            "padding-right: 10px;\">План</a>");
    plan->setTextFormat(Qt::RichText);
    plan->setOpenExternalLinks(false);
    connect(plan, &QLabel::linkActivated, this, &MainWindow::planLabelClicked);
    for (int index : indexes) {
        const int groupID = grouped.at(index).value("AccountGroupID").toInt();
        if (groupID != 0) {
            plan->setProperty("AccountGroupID", groupID);
            break;
        }
    }
    rowLayout->addWidget(plan);
    layout->addWidget(row);
    updateMotionOnSensorCameraState(layout->itemAt(layout->count() - 1), &groups);
}

QPushButton* MainWindow::createCameraButton(QJsonObject camera, QLayout* layout, int position)
{
    // The name as it stands: an "&" is no shortcut marker.
    auto* button = new QPushButton(PlayerActionLogic::menuText(camera.value("Name").toString()));
    button->setAutoExclusive(true);
    button->setCheckable(true);
    const int padding = camera.value("AccountObjectName").toString().isEmpty() ? 10 : 20;
    button->setProperty("sidebarEntry", "camera");
    button->setProperty("highlightChecked", sidebarHighlightsChecked);
    button->setProperty("objectPadding", padding);
    button->setProperty("cameraid", CameraList::idOf(camera));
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

void MainWindow::cameraButtonClicked()
{
    // The operator's choice stands over a check still waiting for its button.
    pendingSidebarCheck = nullptr;
    setOnline();
    if (!sidebarWidget || !sidebarWidget->layout())
        return;
    QLayout* layout = sidebarWidget->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (!button || !button->isChecked())
            continue;
        if (settingkeys::useCatTree.get()) {
            if (button->property("cameraid").isValid())
                openSingleCamera(button->property("cameraid").toInt());
        } else {
            cameraButtonClicked(button);
        }
        return;
    }
}

void MainWindow::cameraButtonClicked(QPushButton* pb)
{
    if (!pb)
        return;
    QGridLayout* players = playersArea ? qobject_cast<QGridLayout*>(playersArea->layout()) : nullptr;
    if (pb->property("cameraid").isValid()) {
        FFmpegPlayer* player = nullptr;
        if (players && players->count() > 0)
            player = qobject_cast<FFmpegPlayer*>(players->itemAt(0)->widget());
        if (player) {
            const int cameraID = pb->property("cameraid").toInt();
            CameraStream stream = CameraStream::fromList(getCameras(), cameraID);
            stream.title = pb->property("name").toString();
            stream.isLightStream = stream.playsLightStream(std::nullopt, false);
            stream.isMultiScreen = false;
            stream.isPTZ = pb->property("ptz").toInt() != 0;
            stream.devices = pb->property("devices").toJsonArray();
            stream.isSound = pb->property("sound").toInt() != 0;
            stream.isFullscreen = false;
            stream.analytics = pb->property("analytics").toJsonObject();
            player->init(stream, getTranslationTimeForPlayer(), 1.0);
            CameraScreen::getCurrent()->setFirstCameraIndexByCameraID(cameraID, cameras);
            CameraScreen::save();
        }
    }
    if (players)
        startPlayers(players, false, true, QDateTime());
}

void MainWindow::objectTitleClicked(const QString& link)
{
    const int objectCameras = cameras.ofObject(link).size();
    int chosen = -1;
    if (!settingkeys::useCatTree.get()) {
        chosen = objectCameras <= 8 ? 1 : objectCameras <= 15 ? 2 : 3;
    } else {
        const QMap<QString, int> gridIndexes = CameraScreen::getObjectGridIndexes();
        const int pageGrid = CameraScreen::getCurrent()->getGridIndex();
        // The filter box applies the object through its queued handler.
        const auto filterToObject = [this, &link] {
            currentObjectTitle = link;
            const int item = camerasFilter->findText(link, Qt::MatchExactly | Qt::MatchCaseSensitive);
            camerasFilter->setCurrentIndex(item < 0 ? 0 : item);
        };
        if (gridIndexes.contains(link)) {
            const int g = gridIndexes.value(link);
            if (g >= 0 && g < gridButtons.size()) {
                gridButtons.at(g)->setChecked(true);
                reloadGridSettings();
            }
            if (camerasFilter) {
                filterToObject();
                return;
            }
            chosen = g;
        } else if (pageGrid == 0) {
            chosen = 1;
        } else if (camerasFilter) {
            filterToObject();
            return;
        } else {
            chosen = pageGrid;
        }
    }
    if (chosen >= 0 && chosen < gridButtons.size()) {
        currentObjectTitle = link;
        gridButtons.at(chosen)->animateClick(100);
    }
}

void MainWindow::cameraObjectButtonClicked()
{
    cameraObjectButtonClicked(sender(), 0);
}

void MainWindow::cameraObjectButtonClicked(QObject* sender, int cameraID)
{
    auto* layout = sidebarWidget ? qobject_cast<QBoxLayout*>(sidebarWidget->layout()) : nullptr;
    if (!layout)
        return;
    // Collapse: everything but the object rows goes (the closing stretch stays).
    for (int i = layout->count() - 2; i >= 0; --i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (widget && widget->findChild<QPushButton*>("object-button"))
            continue;
        QLayoutItem* item = layout->takeAt(i);
        if (item->widget() == camerasFilter)
            camerasFilter = nullptr;
        delete item->widget();
        delete item;
    }
    if (!sender || !sender->property("objectKeyIndex").isValid())
        return;
    const int objectIndex = sender->property("objectKeyIndex").toInt();
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    if (objectIndex < 0 || objectIndex >= groups.size())
        return;

    int position = -1;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        auto* button = widget ? widget->findChild<QPushButton*>("object-button") : nullptr;
        if (button && button->property("objectKeyIndex").toInt() == objectIndex) {
            position = i + 1;
            break;
        }
    }
    if (position < 0)
        return;

    const QList<int> indexes = (groups.constBegin() + objectIndex).value();
    const QFontMetrics metrics(sidebarWidget->font());
    int widest = 0;
    QPushButton* selected = nullptr;
    for (int j = 0; j < indexes.size(); ++j) {
        QPushButton* button = createCameraButton(cameras.at(indexes.at(j)), layout, position + j);
        updateMotionOnSensorCameraState(layout->itemAt(position + j), &groups);
        if (!selected && (cameraID == 0 || cameras.idAt(indexes.at(j)) == cameraID))
            selected = button;
        widest = qMax(widest, metrics.horizontalAdvance(button->property("name").toString()) + 50);
    }
    sidebarScrollArea->setFixedWidth(indexes.isEmpty() ? sidebarScrollArea->width() : widest + 50);
    if (selected) {
        selected->setChecked(true);
        cameraButtonClicked(selected);
    }
}

void MainWindow::updateMotionOnSensorCameraState(QLayoutItem* item, QMap<QString, QList<int>>* groups)
{
    QWidget* widget = item ? item->widget() : nullptr;
    if (!widget)
        return;
    const auto hasMotion = [this](int cameraID) {
        for (const QJsonValue& value : sensorMotionCameras) {
            if (value.toInt() == cameraID)
                return true;
        }
        return false;
    };
    const QString on = ":/images/status-motion-on-icon.png";
    const QString off = ":/images/status-motion-off-icon.png";
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (!button->property("cameraid").isValid())
            return;
        const bool motion = hasMotion(button->property("cameraid").toInt());
        button->setIcon(QIcon(motion ? on : off));
        button->setProperty("motion", motion);
        return;
    }
    auto* status = widget->findChild<QLabel*>("status-label");
    auto* objectButton = widget->findChild<QPushButton*>("object-button");
    if (!status || !objectButton || !groups || !objectButton->property("objectKeyIndex").isValid())
        return;
    const int objectIndex = objectButton->property("objectKeyIndex").toInt();
    if (objectIndex < 0 || objectIndex >= groups->size())
        return;
    bool motion = false;
    for (int id : cameras.idsAt((groups->constBegin() + objectIndex).value())) {
        if (hasMotion(id))
            motion = true;
    }
    status->setPixmap(QPixmap(motion ? on : off));
    status->setProperty("motion", motion);
}

// The sidebar follows the camera of a one-player grid in sensor mode: the
// object that lists it is expanded with the camera selected, unless it
// already is.
void MainWindow::followSensorCamera(QLayout* layout)
{
    if (!layout || layout->count() != 1 || !APIClient::isSensorMode())
        return;
    auto* player = qobject_cast<FFmpegPlayer*>(layout->itemAt(0)->widget());
    QLayout* list = sidebarWidget ? sidebarWidget->layout() : nullptr;
    if (!player || player->getCameraID() <= 0 || !list)
        return;
    const int cameraID = player->getCameraID();
    // A camera of several objects is already followed when any expanded
    // object lists it: expanding the other one would start the player again,
    // which would follow back into the first, for ever.
    for (int i = 0; i < list->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(list->itemAt(i)->widget());
        if (button && button->property("cameraid").isValid() && button->property("cameraid").toInt() == cameraID)
            return;
    }
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    QPushButton* chosen = nullptr;
    for (int i = 0; i < list->count(); ++i) {
        QWidget* widget = list->itemAt(i)->widget();
        auto* button = widget ? widget->findChild<QPushButton*>("object-button") : nullptr;
        if (!button || button->isChecked() || !button->property("objectKeyIndex").isValid())
            continue;
        const int objectIndex = button->property("objectKeyIndex").toInt();
        if (objectIndex < 0 || objectIndex >= groups.size())
            continue;
        const bool lists = cameras.idsAt((groups.constBegin() + objectIndex).value()).contains(cameraID);
        // Not expanded: the row is the last item or no camera button follows it.
        const bool collapsed = i + 1 >= list->count()
                               || !qobject_cast<QPushButton*>(list->itemAt(i + 1)->widget());
        if (lists && collapsed)
            chosen = button;
    }
    if (chosen)
        cameraObjectButtonClicked(chosen, cameraID);
}

// Expands the object of `cameraID` in sensor mode; false when no object
// lists it.
bool MainWindow::expandSensorObjectOf(int cameraID)
{
    QLayout* list = sidebarWidget ? sidebarWidget->layout() : nullptr;
    if (!list)
        return false;
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    for (int i = 0; i < list->count(); ++i) {
        QWidget* widget = list->itemAt(i)->widget();
        auto* button = widget ? widget->findChild<QPushButton*>("object-button") : nullptr;
        if (!button || !button->property("objectKeyIndex").isValid())
            continue;
        const int objectIndex = button->property("objectKeyIndex").toInt();
        if (objectIndex < 0 || objectIndex >= groups.size())
            continue;
        if (cameras.idsAt((groups.constBegin() + objectIndex).value()).contains(cameraID)) {
            QPointer<QPushButton> target(button);
            reloadPlayersWidget();
            if (target)
                cameraObjectButtonClicked(target, cameraID);
            return true;
        }
    }
    return false;
}

// --- windows of later parts of the program --------------------------------------------------


void MainWindow::archivePanelMotionOnSensorCamerasLoaded(EventsThread* eventsThread)
{
    if (!eventsThread)
        return;
    eventsThread->getMotionOnSensorCameras(sensorMotionCameras);
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    QLayout* layout = sidebarWidget ? sidebarWidget->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i)
        updateMotionOnSensorCameraState(layout->itemAt(i), &groups);
}

