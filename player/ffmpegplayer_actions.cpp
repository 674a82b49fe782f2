// Operator actions, dialogs and event display of the player: device calls,
// intercom ticker text, renaming, snapshots, the context menu, the PTZ
// configuration, event overlays and the event-player timer.

#include "ffmpegplayer.h"

#include <QAction>
#include <QDebug>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <climits>
#include <memory>

#include "apiclient.h"
#include "ffmpegthread.h"
#include "jsonparse.h"
#include "playeractionlogic.h"
#include "playerbuttons.h"
#include "playerdialogs.h"
#include "playerhost.h"
#include "playeroverlays.h"
#include "portaltime.h"
#include "videoanalyticsdetector.h"

namespace {

const char* const sensorEventStyle =
    "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); color: #ffffff; font-size: 20px; "
    "padding: 10px;}";
const char* const onlineEventStyle =
    "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); color: #ffffff; font-size: 15px; "
    "padding: 10px;}";
// The zone label covers the whole picture, so its background is fully transparent and leaves the
// video visible around the marks.
const char* const zoneStyle =
    "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.0); color: #ffffff; font-size: 15px; "
    "padding: 1px;}";
const char* const facePhotoStyle =
    "QLabel {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5); color: #ff0000; font-size: 12px; "
    "padding: 3px;}";

} // namespace

// ---------------------------------------------------------------- device call

void FFmpegPlayer::devicesButtonClicked()
{
    // No devices means nothing to call, a single one is called at once, and a menu is opened from
    // two devices on.
    if (camera.devices.isEmpty())
        return;
    if (camera.devices.size() == 1) {
        const QJsonObject device = camera.devices.at(0).toObject();
        qDebug() << "device:" << device;
        callControlledDevice(PlayerMenus::idValue(device.value("ID")));
        return;
    }
    // exec() runs an event loop of its own in which the player can be deleted. The guard shows
    // that afterwards, and the unique_ptr frees the menu on every way out.
    QPointer<FFmpegPlayer> self(this);
    std::unique_ptr<QMenu> menu(PlayerMenus::buildDeviceMenu(camera.devices));
    QAction* chosen = menu->exec(devicesButton->mapToGlobal(QPoint(0, 0)));
    if (!self || !chosen)
        return;
    callControlledDevice(chosen->data().toInt());
}

bool FFmpegPlayer::callControlledDevice(int controlledDeviceID)
{
    return APIClient::callControlledDevice(controlledDeviceID, camera.cameraId);
}

// ---------------------------------------------------------------- ticker text

void FFmpegPlayer::tickerButtonClicked()
{
    // A leftover dialog may still be inside its exec(), so it is deleted later. Clearing the
    // pointer here lets the second check below recognise a dialog that was built during the
    // request.
    if (tickerDialog) {
        tickerDialog->deleteLater();
        tickerDialog = nullptr;
    }
    QPointer<FFmpegPlayer> self(this);
    const QString text = APIClient::GetIntercomTickerText(camera.cameraId);
    if (!self)
        return;
    if (tickerDialog) {
        // Another click built one while the text was being fetched.
        tickerDialog->deleteLater();
        tickerDialog = nullptr;
    }
    auto* dialog = new TickerDialog(text);
    tickerDialog = dialog;
    connect(dialog->saveButton(), &QPushButton::clicked, this, &FFmpegPlayer::onOkButtonEditTickerDialog);
    // The dialog is created without a parent, so this connection is what removes it together with
    // the player.
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
    // onOkButtonEditTickerDialog() runs inside this call. No member is used after it, because the
    // player may be gone when it returns.
    dialog->exec();
}

void FFmpegPlayer::onOkButtonEditTickerDialog()
{
    // A local guard, since the member may point to another dialog, or the dialog may be deleted,
    // by the time the request returns.
    QPointer<QDialog> dialog = tickerDialog;
    if (!dialog)
        return;
    auto* edit = dialog->findChild<QLineEdit*>("ticker-lineEdit");
    const QString text = edit ? edit->text() : QString();
    QPointer<FFmpegPlayer> self(this);
    // The middle argument follows from the text: 1 for a text such as "Lift closed", 0 for an
    // empty one.
    APIClient::SetIntercomTickerText(camera.cameraId, text.isEmpty() ? 0 : 1, text);
    if (!self)
        return;
    // The dialog's own button is still being handled: delete it later.
    if (dialog)
        dialog->deleteLater();
    // A newer dialog opened during the request keeps its pointer. The old one can still be
    // compared here, as deleteLater() waits for the event loop.
    if (tickerDialog == dialog)
        tickerDialog = nullptr;
}

// ---------------------------------------------------------------- rename

void FFmpegPlayer::editNameButtonClicked()
{
    if (editNameDialog) {
        editNameDialog->deleteLater();
        editNameDialog = nullptr;
    }
    auto* dialog = new RenameDialog(camera.title);
    editNameDialog = dialog;
    connect(dialog->saveButton(), &QPushButton::clicked, this, &FFmpegPlayer::onOkButtonEditNameDialog);
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
    dialog->exec();
}

void FFmpegPlayer::onOkButtonEditNameDialog()
{
    // The cast gives null both for a missing dialog and for one of another type, so one check
    // covers the two cases.
    QPointer<QDialog> dialog = editNameDialog;
    auto* rename = qobject_cast<RenameDialog*>(dialog.data());
    if (!rename)
        return;
    // Set before the request, during which further events can be handled.
    rename->setBusy(true);
    const QString name = rename->lineEdit()->text();
    // Kept from before the request. If camera 7 is being renamed and the player switches to 9
    // meanwhile, the portal renames 7 and the title of 9 is left alone.
    const int id = camera.cameraId;

    QPointer<FFmpegPlayer> self(this);
    const bool accepted = APIClient::changeCameraName(id, name);
    if (!self)
        return;
    // The player may show another camera by now; its title stays.
    if (accepted && camera.cameraId == id) {
        camera.title = name;
        titleLabel->setText(name);
    }
    // The dialog closes whether or not the portal accepted the name, and close() also ends the
    // exec() in editNameButtonClicked().
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    if (editNameDialog == dialog)
        editNameDialog = nullptr;
    if (host)
        host->reloadCameras();
}

// ---------------------------------------------------------------- snapshot

void FFmpegPlayer::snapshotButtonClicked()
{
    // The picture is taken before the file dialog opens, so the file shows the moment of the
    // click, however long the choice of a name takes. A label without a picture ends the action
    // here.
    const QPixmap shown = videoLabel->pixmap(Qt::ReturnByValue);
    if (shown.isNull())
        return;
    // A copy of its own: later frames must not change it.
    const QPixmap picture = shown.copy();
    const QString proposed = PlayerActionLogic::snapshotFileName(host ? host->cameraName(camera.cameraId) : QString(""),
                                                                 portaltime::now());
    const QString path = PlayerOverlays::askSaveFileName(this, "Сохранить...", proposed, "PNG");
    // No path was chosen. From here on just local values are used, so the player need not outlive
    // the file dialog.
    if (path.isEmpty())
        return;
    if (!PlayerOverlays::writeSnapshot(picture, path))
        qDebug() << "snapshot not written";
}

// ---------------------------------------------------------------- context menu

void FFmpegPlayer::addCamerasMenuAction(QJsonObject record, QMenu* menu)
{
    if (menu)
        PlayerMenus::addCameraAction(record, menu, camera.cameraId);
}

void FFmpegPlayer::showContextMenu(const QPoint& pos)
{
    // No menu on the alarm screen, nor while a detector's settings wizard
    // works on the picture, nor for the right click that ended one.
    const bool tookClick = wizardTookRightClick;
    // Cleared on each request, so the flag swallows one right click and the next one opens the
    // menu again.
    wizardTookRightClick = false;
    if (isEventPlayer || tookClick || (wizardDetector && wizardDetector->isSettingsWizardStarted()))
        return;

    PlayerMenus::ContextMenuInput input;
    input.cameras = host ? host->menuCameras() : CameraList::none();
    input.cameraID = camera.cameraId;
    input.isFullscreen = camera.isFullscreen;
    input.isMultiScreen = camera.isMultiScreen;
    // The existence of the timer is the demo mode state, which is why switching it off below also
    // clears the pointer.
    input.demoMode = demoTimer != nullptr;
    input.isLightStream = camera.isLightStream;
    input.lightStreamAvailable = host && host->getIsLightStreamAvailable(camera.cameraId);

    QPointer<FFmpegPlayer> self(this);
    std::unique_ptr<QMenu> menu(PlayerMenus::buildContextMenu(input));
    QAction* chosen = menu->exec(mapToGlobal(pos));
    if (!self || !chosen)
        return;

    // The action's number is either one of the PlayerMenus commands or, in the default branch, the
    // ID of the camera to show. The two ranges must not overlap, or a camera would be taken for a
    // command.
    const int code = chosen->data().toInt();
    switch (code) {
    case PlayerMenus::DemoMode:
        if (demoTimer) {
            demoTimer->stop();
            demoTimer->deleteLater();
            demoTimer = nullptr;
        } else {
            startDemoTimer();
        }
        break;
    case PlayerMenus::HighQuality:
    case PlayerMenus::LowQuality:
        if (host) {
            // The quality is stored before the same camera is put into this player again, so the
            // choice is already in place when replaceCamera() runs.
            host->setIsLightStreamForCurrentGrid(camera.cameraId, code == PlayerMenus::LowQuality);
            host->replaceCamera(this, camera.cameraId, host->cameraName(camera.cameraId));
        }
        break;
    case PlayerMenus::FishEye:
        switchFishEyeMode();
        break;
    default:
        if (host)
            host->replaceCamera(this, code, chosen->property("cameraName").toString());
        break;
    }
}

// ---------------------------------------------------------------- PTZ

void FFmpegPlayer::onGetPtz(int id, const QJsonObject& ptzInfo)
{
    // Every player hears every answer.
    if (!camera.isPTZ || id != camera.cameraId)
        return;
    // An empty answer does not show the button, but it does not hide one that is already visible
    // either. The configuration is passed on in both cases.
    if (!ptzInfo.isEmpty())
        ptzButton->setVisible(true);
    ptzButton->setPtzConfig(ptzInfo, id);
}

// ---------------------------------------------------------------- event overlays

void FFmpegPlayer::showEvent(QJsonObject* event)
{
    if (!event)
        return;
    // Every call makes a label of its own with the player as parent, and raise() puts the newest
    // on top of the earlier ones.
    auto* label = new QLabel(this);
    // The text comes from the event, so anything in it that looks like markup is shown as
    // characters.
    label->setTextFormat(Qt::PlainText);
    label->setText(PlayerActionLogic::jsonValueText(event->value("Message2")));
    label->setStyleSheet(sensorEventStyle);
    label->move(0, 0);
    label->show();
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setWordWrap(true);
    label->adjustSize();
    label->raise();
}

void FFmpegPlayer::showCustomEvent(QJsonObject* event)
{
    if (!event)
        return;
    eventLabel->setTextFormat(Qt::PlainText);
    eventLabel->setText(PlayerActionLogic::customEventText(*event, APIClient::timezoneOffset.load()));
    eventLabel->show();
    eventLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    eventLabel->adjustSize();
    eventLabel->raise();
    videoLabel->setStyleSheet("border-width: 3px; border-style: solid; border-color: red;");
    // Comes after adjustSize(), because the right alignment needs the final width: a 200 pixel
    // label on a 640 pixel picture goes to x = 440.
    eventLabel->move(videoLabel->width() - eventLabel->width(), 0);
}

void FFmpegPlayer::showOnlineEvent(QJsonObject event)
{
    qDebug() << "online event:" << event;
    onlineEvent = event;

    // The height left under the title bar: a 480 pixel picture with a 30 pixel bar leaves 449. It
    // bounds both the text and the label.
    const int available = videoLabel->height() - titleBar->height() - 1;
    const QString text = PlayerActionLogic::appendOnlineEvent(eventLabel->text(), event, available);
    // Before the layout has given the picture a height the difference can be negative, for
    // instance 0 - 30 - 1 = -31, and a widget's maximum height must not be.
    eventLabel->setMaximumHeight(qMax(0, available));
    eventLabel->setTextFormat(Qt::PlainText);
    eventLabel->setText(text);
    eventLabel->setStyleSheet(onlineEventStyle);
    eventLabel->show();
    eventLabel->adjustSize();
    eventLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    if (isEventPlayer && event.contains("Param")) {
        QJsonValue param = event.value("Param");
        // Some portals send the parameters as JSON text.
        if (param.isString())
            param = jsonparse::parse(param.toString().toUtf8()).object();
        // The label is made once and reused, so a later zone replaces the earlier one. Installing
        // the same event filter again does not make it run twice.
        if (!zoneLabel)
            zoneLabel = new QLabel(this);
        zoneLabel->setMouseTracking(true);
        zoneLabel->installEventFilter(this);
        // The size is fixed first, because both the zone points and the pixmap are computed from
        // zoneLabel->size().
        zoneLabel->setFixedSize(videoLabel->width(), videoLabel->height());
        const QVector<QPoint> points = PlayerActionLogic::zonePoints(param.toObject(), zoneLabel->size());
        zoneLabel->setStyleSheet(zoneStyle);
        zoneLabel->setPixmap(PlayerOverlays::zonePixmap(zoneLabel->size(), points));
        zoneLabel->move(0, 0);
        zoneLabel->show();
        zoneLabel->raise();
    }
    // The order of the raises sets the stacking: zone at the bottom, event text above it, title
    // bar on top.
    eventLabel->raise();
    titleBar->raise();
}

void FFmpegPlayer::displayImage(const QByteArray& photo, const QString& name)
{
    if (!imageLabel) {
        imageLabel = new QLabel(this);
        imageLabel->setObjectName("face-photo");
        imageLabel->setStyleSheet(facePhotoStyle);
    }
    imageLabel->setPixmap(PlayerOverlays::facePhoto(photo, name));
    imageLabel->adjustSize();
    imageLabel->move(5, 5);
    imageLabel->show();
    imageLabel->raise();
}

// ---------------------------------------------------------------- event player

void FFmpegPlayer::setEventPlayer(bool isEventPlayer, unsigned int eventSubjectID)
{
    // The parameter hides the member of the same name, so this-> is required.
    this->isEventPlayer = isEventPlayer;
    eventSubjectId = eventSubjectID;
    videoLabel->setText("");
}

void FFmpegPlayer::updateTimer(unsigned int msecs)
{
    // The timer is made once, and a later call restarts its countdown. With 0 nothing is started,
    // and a countdown already running goes on.
    if (!eventTimer) {
        auto* timer = new QTimer(this);
        eventTimer = timer;
        connect(timer, &QTimer::timeout, this, [this, timer] {
            QPointer<FFmpegPlayer> self(this);
            emit onEventClose();
            // Handling the signal may have reopened the player for another
            // event, which discards this timer; then the player stays.
            if (self && eventTimer == timer)
                deinit();
        });
    }
    // QTimer takes a signed int: a request of 3000000000 ms is cut to 2147483647 instead of
    // turning negative.
    if (msecs != 0)
        eventTimer->start(int(qMin<unsigned int>(msecs, unsigned(INT_MAX))));
}

// Nothing to show: kept for the callers that still connect it.
void FFmpegPlayer::showTimeline(unsigned int duration, QDateTime dateTime)
{
    Q_UNUSED(duration)
    Q_UNUSED(dateTime)
}

// ---------------------------------------------------------------- fisheye

void FFmpegPlayer::switchFishEyeMode()
{
    FFmpegThread* thread = getStreamThread();
    if (!thread)
        return;
    // The thread holds the mode, so the new value is derived from it, and the frame's visibility
    // follows that same value.
    const int mode = thread->getFishEyeMode() ? 0 : 1;
    thread->setFishEyeMode(mode);
    fisheyeFrame->setVisible(mode != 0);
    if (mode)
        fisheyeFrame->raise();
}
