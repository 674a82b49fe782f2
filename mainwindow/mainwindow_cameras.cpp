// The camera list: loading in the stored display order, swaps, filters and
// the find-camera dialog.

#include "mainwindow.h"

#include "archivepanel.h"

#include "apiclient.h"
#include "camerascreen.h"
#include "constants.h"
#include "helper.h"
#include "playeractionlogic.h"
#include "settingkeys.h"

#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace {

// Loads the account's camera list from the portal, puts it in the stored order, and lets the
// operator filter, reorder and search it. Two lists carry the state: `cameras` is what the window
// shows, and `allCameras` holds the complete list while a filter is active and is empty otherwise,
// so its emptiness is the test for "no filter". Whoever sets a filter must therefore clear the old
// one, copy `cameras` to `allCameras`, and only then narrow `cameras`. Reloads, swaps and
// analytics updates have to reach both lists. A failed load starts a timer that goes back through
// reloadScreens with growing pauses.
std::atomic<int> g_firstRetryPause_ms{5000};
std::atomic<int> g_maxRetryPause_ms{60000};

} // namespace

const CameraList& MainWindow::getCameras() const
{
    // Without a filter `allCameras` is empty and `cameras` is itself the complete list.
    return allCameras.isEmpty() ? cameras : allCameras;
}

const CameraList& MainWindow::menuCameras() const
{
    return getCameras();
}

QString MainWindow::cameraName(int cameraID) const
{
    return getCameras().name(cameraID);
}

CameraStream MainWindow::nextTourCamera(int cameraID) const
{
    const CameraList& all = getCameras();
    // A camera the account does not have gives an empty stream. The search uses the complete list,
    // so an active filter does not narrow the tour.
    if (!all.contains(cameraID))
        return CameraStream();
    return CameraStream::fromRecord(all.after(cameraID));
}

void MainWindow::setCameraListRetryPauses(int first_ms, int max_ms)
{
    // Keeps 1 <= first <= max: a first pause of 0 becomes 1 ms, and a maximum below the first
    // pause is raised to it, so (8000, 3000) gives 8000 for both. The pause must stay positive
    // because showCameraListFailure reads 0 as "no failure yet".
    g_firstRetryPause_ms = qMax(1, first_ms);
    g_maxRetryPause_ms = qMax(g_firstRetryPause_ms.load(), max_ms);
}

bool MainWindow::reloadCameras()
{
    // The window can be destroyed while the portal is being asked, so no member may be touched
    // after the request until this pointer has been checked.
    QPointer<MainWindow> self(this);
    // Makes retryCameraList do nothing until the request has returned.
    cameraListLoading = true;
    showCameraListLoading();
    QJsonArray serverCameras;
    QString error;
    const bool loaded = APIClient::getCameras(serverCameras, error);
    if (!self)
        return false;
    cameraListLoading = false;
    if (loaded) {
        showCameraListLoaded();
    } else {
        Helper::logMessage("Camera list not loaded: " + error);
        showCameraListFailure(error);
    }

    QJsonArray order = settingkeys::cameraOrder.get().array();
    // An order kept in the screen profile wins over the one in the settings; the settings order
    // applies only when the profile has none.
    const QJsonArray profileOrder = CameraScreen::profileCameras();
    if (!profileOrder.isEmpty())
        order = profileOrder;

    const CameraList ordered = CameraList::inStoredOrder(serverCameras, order);

    // The archive panel gets the list only after a successful load, while the window's own lists
    // below are replaced in either case.
    if (loaded && archivePanel)
        archivePanel->setCameras(ordered);
    if (allCameras.isEmpty()) {
        cameras = ordered;
        return loaded;
    }
    // A filter is active: the fresh list becomes the complete list, and the
    // filtered list keeps its cameras with their fresh records. (Keeping the
    // complete list of the moment the filter was applied would bring back
    // cameras the account no longer has, or another user's cameras after a
    // change of user, as soon as the filter ends.)
    const QList<int> shown = cameras.ids();
    allCameras = ordered;
    // `shown` was taken from the old filtered list before this assignment; only the IDs carry
    // over, and the records come from the fresh list.
    cameras = ordered.withIds(shown);
    return loaded;
}

void MainWindow::showCameraListLoading()
{
    cameraListText->setText(tr("Загрузка списка камер..."));
    cameraListRetryButton->hide();
    cameraListStatus->show();
}

void MainWindow::showCameraListLoaded()
{
    // Besides hiding the line this resets the back-off: with the pause at 0 the next failure
    // starts again from the first pause.
    cameraListFailed = false;
    cameraListRetryPause_ms = 0;
    if (cameraListRetryTimer)
        cameraListRetryTimer->stop();
    cameraListStatus->hide();
}

void MainWindow::showCameraListFailure(const QString& reason)
{
    cameraListFailed = true;
    // The stored value is the pause for this failure, and its double, capped, is kept for the next
    // one. With the defaults the waits are 5, 10, 20, 40, 60 and then 60 s again: after the 40 s
    // wait, min(80000, 60000) is stored.
    const int pause_ms = cameraListRetryPause_ms > 0 ? cameraListRetryPause_ms : g_firstRetryPause_ms.load();
    cameraListRetryPause_ms = qMin(pause_ms * 2, g_maxRetryPause_ms.load());
    // One timer, created at the first failure and owned by the window. It is single-shot, so each
    // further attempt depends on another failure starting it again.
    if (!cameraListRetryTimer) {
        cameraListRetryTimer = new QTimer(this);
        cameraListRetryTimer->setObjectName("camera-list-retry-timer");
        cameraListRetryTimer->setSingleShot(true);
        connect(cameraListRetryTimer, &QTimer::timeout, this, &MainWindow::retryCameraList);
    }
    cameraListRetryTimer->start(pause_ms);

    const QString why = reason.isEmpty() ? tr("сервер не ответил") : reason;
    // Seconds are rounded up so that a short pause never reads as 0: 5000 ms gives 5999 / 1000 =
    // 5, and 1 ms gives 1.
    cameraListText->setText(tr("Не удалось загрузить список камер: %1\nПовторная попытка через %2 с")
                                .arg(why)
                                .arg((pause_ms + 999) / 1000));
    cameraListRetryButton->show();
    cameraListStatus->show();
}

void MainWindow::retryCameraList()
{
    // A retry while the list is being asked for would nest a second request.
    if (cameraListLoading)
        return;
    // When the retry comes before the timer has run out, the waiting timeout must not start
    // another one.
    if (cameraListRetryTimer)
        cameraListRetryTimer->stop();
    // Goes through the whole reload rather than reloadCameras alone, because the pages and players
    // have to be rebuilt from the new list too.
    reloadScreens();
}

void MainWindow::setCameras(const CameraList& cameras)
{
    // Emptying the complete list ends any filter; otherwise getCameras would go on returning the
    // old list. The parameter hides the member of the same name, hence `this->` below.
    allCameras = CameraList();
    this->cameras = cameras;
    if (archivePanel)
        archivePanel->setCameras(cameras);
    // The list is there: no retry of a failed load replaces it.
    showCameraListLoaded();
}

void MainWindow::clearCamerasFilter()
{
    // Does nothing without a filter, so callers need not check first. It changes only the lists;
    // rebuilding the sidebar and the players is left to the caller.
    if (!allCameras.isEmpty()) {
        cameras = allCameras;
        allCameras = CameraList();
    }
}

void MainWindow::swapCamerasInArray(int firstCameraID, int secondCameraID, CameraList* cameras)
{
    // A negative result means there is no position to follow, and the page is left alone.
    const int b = cameras->swap(firstCameraID, secondCameraID);
    if (b < 0)
        return;

    CameraScreen* screen = CameraScreen::getCurrent();
    // On a page of one cell the page's start moves to the index the swap returned; larger grids
    // keep their start, whose cells simply show the new order.
    if (screen->getRows() * screen->getColumns() == 1)
        screen->setFirstCameraIndex(b);
}

void MainWindow::swapCameras(int firstCameraID, int secondCameraID)
{
    swapCamerasInArray(firstCameraID, secondCameraID, &cameras);
    // The list to be stored must be the complete one: saving the filtered list would lose the
    // places of the cameras the filter hides.
    CameraList complete = cameras;
    if (!allCameras.isEmpty()) {
        swapCamerasInArray(firstCameraID, secondCameraID, &allCameras);
        complete = allCameras;
    }
    // Only the order matters when it is read back; stream addresses stay out
    // of the settings file.
    const QJsonArray stored = CameraScreen::storableCameras(complete.records());
    // reloadCameras reads this order back when the screen profile has none of its own.
    settingkeys::cameraOrder.set(QJsonDocument(stored));
    CameraScreen::saveCameraOrder(stored);
}

void MainWindow::updownCameraButtonClicked()
{
    // The up and down buttons share this slot and tell it the direction through their "mode"
    // property; a call without a sender does nothing.
    const QVariant mode = sender() ? sender()->property("mode") : QVariant();
    if (!mode.isValid() || !sidebarWidget || !sidebarWidget->layout())
        return;
    auto* layout = qobject_cast<QBoxLayout*>(sidebarWidget->layout());
    if (!layout)
        return;

    int position = -1;
    QPushButton* moving = nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        // Only buttons with a camera ID count, so other checked buttons in the sidebar are passed
        // over.
        if (button && button->isChecked() && button->property("cameraid").isValid()) {
            moving = button;
            position = i;
            break;
        }
    }
    if (!moving)
        return;

    // The last layout item is never a target: with 6 items, a button at 3 can move down to 4, but
    // one at 4 stays. -1 means there is nowhere to go.
    int target = -1;
    if (mode.toString() == "up" && position > 0)
        target = position - 1;
    else if (mode.toString() == "down" && position < layout->count() - 2)
        target = position + 1;
    if (target < 0) {
        layout->update();
        return;
    }
    auto* neighbour = qobject_cast<QPushButton*>(layout->itemAt(target)->widget());
    // Something other than a button, such as an object title, stops the move.
    if (!neighbour) {
        layout->update();
        return;
    }
    const int movingID = moving->property("cameraid").toInt();
    // The stored order changes only when the neighbour is a camera; past any other button just the
    // sidebar position changes.
    if (neighbour->property("cameraid").isValid())
        swapCameras(movingID, neighbour->property("cameraid").toInt());

    // Removal before insertion makes `target` right in both directions. Moving from 2 to 3, the
    // neighbour slides to 2 and the button goes in after it; moving from 3 to 2, it goes in before
    // the neighbour.
    layout->removeWidget(moving);
    delete moving;
    // The new button is made from the record in the shown list. The ID had to be read before the
    // old button was deleted.
    if (cameras.contains(movingID)) {
        QPushButton* rebuilt = createCameraButton(cameras.find(movingID), layout, target);
        rebuilt->setChecked(true);
    }
    layout->update();
}

void MainWindow::camerasFilterCurrentIndexChanged(int index)
{
    // The previous filter goes first, so the new one is cut from the complete list and not from
    // the earlier result. Index 0 or -1 then simply leaves every camera shown.
    clearCamerasFilter();
    QString objectName;
    if (index > 0 && camerasFilter && index < camerasFilter->count()) {
        objectName = camerasFilter->itemText(index);
        allCameras = cameras;
        cameras = allCameras.ofObject(objectName);
    }

    CameraScreen* screen = CameraScreen::getCurrent();
    // A small object in a large grid, say 3 cameras on a page of 16 cells, switches the grid by
    // clicking the second button of the grid bar. This slot then returns without rebuilding
    // anything itself; if that item is not a push button, the ordinary rebuild below runs.
    if (!objectName.isEmpty() && screen->getRows() * screen->getColumns() > 9 && cameras.size() <= 4
        && gridBar && gridBar->layout() && gridBar->layout()->count() > 1) {
        currentObjectTitle = objectName;
        if (auto* button = qobject_cast<QPushButton*>(gridBar->layout()->itemAt(1)->widget())) {
            button->animateClick(100);
            return;
        }
    }
    reloadCamerasWidget(0, index);
    reloadPlayersWidget();
}

// --- object filter (sensor mode) -----------------------------------------------------------

void MainWindow::objectFilterCameraButtonClicked()
{
    const QMap<int, QString> categories = getCameras().categories();
    // Built on the first click and reused afterwards, so it opens with the category chosen last.
    if (!objectFilterDialog) {
        objectFilterDialog = new QDialog(this);
        objectFilterDialog->setObjectName("object-filter-dialog");
        objectFilterDialog->setWindowTitle("Выбрать категорию");
        objectFilterDialog->setModal(true);
        objectFilterDialog->setFixedSize(200, 100);
        auto* layout = new QVBoxLayout(objectFilterDialog);
        layout->setContentsMargins(25, 25, 25, 25);
        layout->setSpacing(10);
        auto* box = new QComboBox();
        box->setObjectName("cameras-filter");
        box->setView(new QListView());
        // Each entry carries its category ID as data, with 0 for all cameras;
        // applyObjectFilterButtonClicked reads the data, not the text.
        box->addItem("Все камеры", 0);
        for (auto it = categories.constBegin(); it != categories.constEnd(); ++it)
            box->addItem(it.value(), it.key());
        layout->addWidget(box);
        auto* apply = new QPushButton("Применить");
        connect(apply, &QPushButton::clicked, this, &MainWindow::applyObjectFilterButtonClicked);
        layout->addWidget(apply);
        layout->addStretch();
    }
    objectFilterDialog->show();
}

void MainWindow::applyObjectFilterButtonClicked()
{
    auto* dialog = findChild<QDialog*>("object-filter-dialog");
    if (!dialog)
        return;
    // Same order as in camerasFilterCurrentIndexChanged: restore the complete list, keep it, then
    // narrow the shown one.
    clearCamerasFilter();
    allCameras = cameras;
    auto* box = dialog->findChild<QComboBox*>("cameras-filter");
    const int id = box ? box->currentData().toInt() : 0;
    cameras = allCameras.ofCategory(id);
    reloadCamerasWidget(0, -1);
    reloadPlayersWidget();
    dialog->reject();
    // The button's background shows whether a category is applied: lighter for an ID of 1 or more,
    // the normal colour for 0.
    if (objectFilterButton) {
        objectFilterButton->setStyleSheet(QString("QPushButton {qproperty-icon: url(:/images/list-button.png); "
                                                  "border: 0px; border-radius: 2px; background-color: %1;}")
                                              .arg(id >= 1 ? "#616c75" : "#26333f"));
    }
}

// --- find dialog ---------------------------------------------------------------------------

void MainWindow::openFindCameraDialog()
{
    findCameraDialog.reset();
    findCameraDialog = std::make_unique<QDialog>();
    findCameraDialog->setObjectName("find-camera-dialog");
    findCameraDialog->setStyleSheet("QWidget {background-color: #1b2935; color: #ffffff;}");
    findCameraDialog->setFixedSize(400, 700);
    auto* layout = new QVBoxLayout(findCameraDialog.get());

    auto* row = new QHBoxLayout();
    auto* edit = new QLineEdit();
    edit->setObjectName("findTextEdit");
    edit->setStyleSheet("QLineEdit {padding: 5px; border: 1px solid #26333f;}");
    edit->setPlaceholderText("Название камеры");
    row->addWidget(edit);
    auto* find = new QPushButton("Найти");
    find->setObjectName("find-button");
    find->setStyleSheet("QPushButton {font-size: 12px; padding: 5px; color: #ffffff; border: 1px solid #26333f;}");
    connect(find, &QPushButton::clicked, this, &MainWindow::findButtonClicked);
    row->addWidget(find);
    layout->addLayout(row);

    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    auto* list = new QWidget();
    // One sheet for every camera button rather than one each.
    list->setStyleSheet("QPushButton {text-align: left; font-size: 12px; padding: 10px; color: #ffffff; "
                        "background-color: #26333f; border: 0px;}");
    auto* camerasLayout = new QVBoxLayout(list);
    camerasLayout->setObjectName("camerasLayout");

    // The map sorts the buttons by name. Its values are positions in the shown list, so under a
    // filter only the filtered cameras can be found.
    QMap<QString, int> byName;
    for (int i = 0; i < cameras.size(); ++i)
        byName.insert(cameras.at(i).value("Name").toString(), i);
    for (auto it = byName.constBegin(); it != byName.constEnd(); ++it) {
        const QJsonObject camera = cameras.at(it.value());
        QString text = camera.value("Name").toString();
        const QString objectName = camera.value("AccountObjectName").toString();
        const QString address = camera.value("Address").toString();
        // The second line holds the object and the address, joined by a comma when both are there;
        // with neither, the text stays one line.
        if (!objectName.isEmpty() || !address.isEmpty()) {
            text += "\n";
            if (!objectName.isEmpty() && !address.isEmpty())
                text += objectName + ", " + address;
            else
                text += objectName.isEmpty() ? address : objectName;
        }
        // The text as it stands: an "&" is no shortcut marker.
        auto* button = new QPushButton(PlayerActionLogic::menuText(text));
        // The search uses this plain text, since the caption has gone through menuText. It
        // includes the object and the address, so those can be searched for too.
        button->setProperty("findText", text);
        button->setProperty("cameraid", CameraList::idOf(camera));
        button->setProperty("name", camera.value("Name").toString());
        connect(button, &QPushButton::clicked, this, &MainWindow::chooseFoundCameraButtonClicked);
        camerasLayout->addWidget(button);
    }
    camerasLayout->addStretch();
    scroll->setWidget(list);
    layout->addWidget(scroll);

    // The dialog runs in a nested event loop; the window may be gone after it.
    QPointer<MainWindow> self(this);
    QPointer<QDialog> dialog(findCameraDialog.get());
    // Blocks until the dialog closes; the search and choice slots run inside this loop. No member
    // is used after it returns.
    dialog->exec();
    Q_UNUSED(self);
}

void MainWindow::findButtonClicked()
{
    if (!findCameraDialog)
        return;
    auto* camerasLayout = findCameraDialog->findChild<QVBoxLayout*>("camerasLayout");
    auto* edit = findCameraDialog->findChild<QLineEdit*>("findTextEdit");
    if (!camerasLayout || !edit)
        return;
    const QString text = edit->text();
    for (int i = 0; i < camerasLayout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(camerasLayout->itemAt(i)->widget());
        // The stretch at the end of the layout has no widget and is skipped here.
        if (!button)
            continue;
        // Matches anywhere in the text, ignoring case. Buttons are only hidden, so clearing the
        // field and searching again brings them all back.
        button->setVisible(text.isEmpty()
                           || button->property("findText").toString().contains(text, Qt::CaseInsensitive));
    }
}

void MainWindow::chooseFoundCameraButtonClicked()
{
    // Read at once, while the clicked button is certain to exist; the calls below may destroy the
    // window and the dialog with it.
    const int cameraID = sender() ? sender()->property("cameraid").toInt() : 0;
    QPointer<MainWindow> self(this);
    closeFullscreen(true);
    if (!self)
        return;
    openSingleCamera(cameraID);
    // Closing the dialog ends the nested loop in openFindCameraDialog. Both pointers are checked
    // because opening the camera may have removed either.
    if (self && findCameraDialog)
        findCameraDialog->close();
}

// --- analytics modules ---------------------------------------------------------------------

void MainWindow::updateCamerasAnalyticsModules(int cameraID, QJsonArray modules)
{
    QJsonObject analytics;
    // Both lists are updated, so the modules are still there once the filter ends. `analytics`
    // comes back filled for the sidebar button.
    cameras.setAnalyticsModules(cameraID, modules, analytics);
    allCameras.setAnalyticsModules(cameraID, modules, analytics);

    if (!sidebarWidget || !sidebarWidget->layout())
        return;
    QLayout* layout = sidebarWidget->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(layout->itemAt(i)->widget());
        if (button && button->property("cameraid").isValid() && button->property("cameraid").toInt() == cameraID) {
            // The button keeps its own copy of the analytics as a property, which would otherwise
            // stay at the old value until the sidebar is rebuilt.
            button->setProperty("analytics", analytics);
            break;
        }
    }
}
