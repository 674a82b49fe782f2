// The main window as the switchboard of events: the online event poller and
// the routing of its events to the players of their cameras (face photos,
// analytics values), the archive panel's events shown on a player, the
// preview window and the state messages of the first player.

#include "mainwindow.h"

#include "apiclient.h"
#include "camerastream.h"
#include "ffmpegplayer.h"
#include "onlineeventsthread.h"
#include "previewplayerwindow.h"

#include <QGridLayout>
#include <QPointer>

namespace {

const int kRecognisedFace = 716;

// The poller's records carry their numbers as texts; anything else counts
// as 0.
int recordNumber(const QJsonValue& value)
{
    return value.isString() ? value.toString().toInt() : 0;
}

bool isAnalyticsValue(const QJsonObject& param)
{
    return param.contains("Feed1") || param.contains("Feed2") || param.contains("Temperature");
}

} // namespace

// --- online event poller ---------------------------------------------------------------

OnlineEventsThread* MainWindow::startOnlineEventsThread()
{
    if (!onlineEventsThread)
        onlineEventsThread = new OnlineEventsThread();
    onlineEventsThread->start();
    return onlineEventsThread;
}

void MainWindow::routeOnlineEventsToPlayers()
{
    if (onlineEventsThread)
        connect(onlineEventsThread, &OnlineEventsThread::onlineEventsLoaded, this, &MainWindow::onOnlineEventsLoaded,
                Qt::UniqueConnection);
}

void MainWindow::stopOnlineEventsThread()
{
    if (!onlineEventsThread)
        return;
    onlineEventsThread->stop();
    // It may be on the stack of its own signal (a routing that waits for the
    // portal runs the event loop).
    onlineEventsThread->disconnect(this);
    onlineEventsThread->deleteLater();
    onlineEventsThread = nullptr;
}

bool MainWindow::isOnlineEventsThreadStarted() const
{
    return onlineEventsThread && onlineEventsThread->isReceiving();
}

QJsonArray* MainWindow::getCamerasOnlineEvents()
{
    return onlineEventsThread ? onlineEventsThread->getOnlineEvents() : nullptr;
}

void MainWindow::onOnlineEventsLoaded()
{
    if (!onlineEventsThread)
        return;
    // Taken out first: a face photo is fetched in a local event loop, during
    // which the poller may append more and this runs again on those.
    QJsonArray* pending = onlineEventsThread->getOnlineEvents();
    const QJsonArray taken = *pending;
    *pending = QJsonArray();
    QPointer<MainWindow> self(this);
    for (const QJsonValue& value : taken) {
        routeOnlineEvent(value.toObject());
        if (!self)
            return;
    }
}

void MainWindow::routeOnlineEvent(const QJsonObject& event)
{
    const int cameraID = recordNumber(event.value("CameraID"));
    const int subjectID = recordNumber(event.value("EventSubjectID"));
    const QJsonObject param = event.value("Param").toObject();

    QList<QPointer<FFmpegPlayer>> players;
    if (cameraID != 0) {
        for (FFmpegPlayer* player : gridPlayers()) {
            if (player->getCameraID() == cameraID)
                players << player;
        }
    }
    QPointer<MainWindow> self(this);
    if (subjectID == kRecognisedFace && !players.isEmpty()) {
        // One request for the person, whatever number of cells show the camera.
        QString name;
        const QByteArray photo = APIClient::GetFacePerson(param.value("FacePersonID").toInt(), name);
        if (!self)
            return;
        for (const QPointer<FFmpegPlayer>& player : players) {
            if (player)
                player->displayImage(photo, name);
        }
    }
    if (isAnalyticsValue(param)) {
        for (const QPointer<FFmpegPlayer>& player : players) {
            if (player)
                player->showVAEvent(param);
        }
    }
    emit onlineEventArrived(event);
}

// --- events of the archive panel -----------------------------------------------------------

FFmpegPlayer* MainWindow::firstPlayerOfCamera(int cameraID) const
{
    for (FFmpegPlayer* player : gridPlayers()) {
        if (player->getCameraID() == cameraID)
            return player;
    }
    return nullptr;
}

void MainWindow::archivePanelEventOnSensorCamerasLoaded(QJsonObject* event)
{
    if (!event)
        return;
    if (FFmpegPlayer* player = firstPlayerOfCamera(event->value("CameraID").toInt()))
        player->showEvent(event);
}

void MainWindow::onCustomEventLoaded(QJsonObject* event)
{
    if (!event)
        return;
    if (FFmpegPlayer* player = firstPlayerOfCamera(event->value("CameraID").toInt()))
        player->showCustomEvent(event);
}

// --- preview window ---------------------------------------------------------------------

void MainWindow::openPreviewPlayerWindow(int cameraID, const QDateTime& from, QWidget* parent)
{
    CameraStream camera = CameraStream::fromList(getCameras(), cameraID);
    camera.title = cameraName(cameraID);
    QPointer<PreviewPlayerWindow> window = new PreviewPlayerWindow(this, camera, from, parent ? parent : this);
    window->exec();
    // The window (and this one) may have gone while the dialog ran.
    delete window.data();
}

// --- state messages -----------------------------------------------------------------------

void MainWindow::onStateMessage(const QString& message)
{
    auto* layout = findChild<QGridLayout*>("players-layout");
    QLayoutItem* item = layout && layout->count() > 0 ? layout->itemAt(0) : nullptr;
    auto* player = item ? qobject_cast<FFmpegPlayer*>(item->widget()) : nullptr;
    if (!player)
        return;
    if (player->getCameraID() == 0) {
        pendingStateMessages.append(message);
        return;
    }
    while (!pendingStateMessages.isEmpty())
        player->showDebugMessage(pendingStateMessages.takeFirst());
    player->showDebugMessage(message);
}
