// Operator actions, dialogs, event display and analytics hooks of the player.

#include "ffmpegplayer.h"

#include <QDialog>
#include <QJsonObject>
#include <QLabel>

#include "playerbuttons.h"

// filled in with the player actions
bool FFmpegPlayer::callControlledDevice(int controlledDeviceID)
{
    Q_UNUSED(controlledDeviceID)
    return false;
}

// filled in with the player actions
void FFmpegPlayer::addCamerasMenuAction(QJsonObject camera, QMenu* menu)
{
    Q_UNUSED(camera)
    Q_UNUSED(menu)
}

// filled in with the player actions
void FFmpegPlayer::showEvent(QJsonObject* event)
{
    Q_UNUSED(event)
}

// filled in with the player actions
void FFmpegPlayer::showCustomEvent(QJsonObject* event)
{
    Q_UNUSED(event)
}

// filled in with the player actions
void FFmpegPlayer::showOnlineEvent(QJsonObject event)
{
    Q_UNUSED(event)
}

// filled in with the player actions
void FFmpegPlayer::displayImage(const QByteArray& photo, const QString& name)
{
    Q_UNUSED(photo)
    Q_UNUSED(name)
}

// filled in with the player actions
void FFmpegPlayer::setEventPlayer(bool isEventPlayer, unsigned int eventSubjectID)
{
    this->isEventPlayer = isEventPlayer;
    eventSubjectId = eventSubjectID;
    videoLabel->setText("");
}

// filled in with the player actions
void FFmpegPlayer::onGetPtz(int cameraID, const QJsonObject& ptzInfo)
{
    if (cameraID != this->cameraID)
        return;
    ptzButton->setPtzConfig(ptzInfo, cameraID);
    ptzButton->setVisible(!ptzInfo.isEmpty());
}

// filled in with the player actions
void FFmpegPlayer::updateTimer(unsigned int msecs)
{
    Q_UNUSED(msecs)
}

// Nothing to show: kept for the callers that still connect it.
void FFmpegPlayer::showTimeline(unsigned int duration, QDateTime dateTime)
{
    Q_UNUSED(duration)
    Q_UNUSED(dateTime)
}

// filled in with the player actions
void FFmpegPlayer::snapshotButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::showContextMenu(const QPoint& pos)
{
    Q_UNUSED(pos)
}

// filled in with the player actions
void FFmpegPlayer::devicesButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::editNameButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::onOkButtonEditNameDialog()
{
}

// filled in with the player actions
void FFmpegPlayer::tickerButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::onOkButtonEditTickerDialog()
{
}

// ---------------------------------------------------------------- analytics

// filled in with the player actions
QDialog* FFmpegPlayer::createVADialog()
{
    return nullptr;
}

// filled in with the player actions
void FFmpegPlayer::showVAEvent(QJsonObject event)
{
    Q_UNUSED(event)
}

// filled in with the player actions
QJsonObject FFmpegPlayer::getVAData()
{
    return QJsonObject();
}

// filled in with the player actions
void FFmpegPlayer::setVAData(QJsonObject values)
{
    Q_UNUSED(values)
}

// filled in with the player actions
void FFmpegPlayer::analyticsButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::analyticsSettingsWizardFinished(QString settings)
{
    Q_UNUSED(settings)
}

// filled in with the player actions
void FFmpegPlayer::onThreadConnected(QString path)
{
    Q_UNUSED(path)
}

// filled in with the player actions
void FFmpegPlayer::onVideoAnalyticsDataReceived(QString data)
{
    Q_UNUSED(data)
}

// filled in with the player actions
void FFmpegPlayer::vaSettingsLabelClicked(const QString& url)
{
    Q_UNUSED(url)
}

// filled in with the player actions
void FFmpegPlayer::vaDialogSaveButtonClicked()
{
}

// filled in with the player actions
void FFmpegPlayer::onVaDetectorUpdateFrame(VideoAnalyticsDetector* detector)
{
    Q_UNUSED(detector)
}

// filled in with the player actions (close() calls it: stop() the analytics
// feed client, delete it and null vaClient)
void FFmpegPlayer::stopVideoAnalyticsClient()
{
}
