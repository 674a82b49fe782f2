// The player's side of video analytics: the shared analytics values, the
// analytics event feed, detector panel refreshes and the analytics dialog.

#include "ffmpegplayer.h"

#include <QCheckBox>
#include <QDebug>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include "apiclient.h"
#include "ffmpegthread.h"
#include "helper.h"
#include "playeranalytics.h"
#include "playeranalyticslogic.h"
#include "playerdialogs.h"
#include "playerhost.h"
#include "settingkeys.h"
#include "videoanalyticsdetector.h"

// ---------------------------------------------------------------- the analytics owner

void FFmpegPlayer::prepareAnalytics(const CameraStream& stream)
{
    if (analytics && analytics->cameraId() != stream.cameraId)
        analytics.reset(); // another camera: the old one's panels go first
    if (!analytics)
        analytics = std::make_shared<PlayerAnalytics>(stream.cameraId, this);
    analytics->setModules(stream.analytics, settingkeys::showVa.get());
    // Local measuring, per camera where a detector settings record exists.
    if (Helper::useLocalAnalytics) {
        using Local = PlayerAnalytics::LocalDetector;
        analytics->enableLocalDetector(Local::CrossingLine, VideoAnalyticsDetector::isEnabled(1, stream.cameraId));
        analytics->enableLocalDetector(Local::Queue, VideoAnalyticsDetector::isEnabled(2, stream.cameraId));
        analytics->enableLocalDetector(Local::ZoneActivity, VideoAnalyticsDetector::isEnabled(3, stream.cameraId));
    }
}

void FFmpegPlayer::attachAnalytics(FFmpegThread* thread, bool archive)
{
    analytics->streamOpened(archive);
    thread->setFrameFilter(analytics);
}

// ---------------------------------------------------------------- shared values

QJsonObject FFmpegPlayer::getVAData()
{
    if (!session || !analytics)
        return QJsonObject();
    return analytics->vaData();
}

void FFmpegPlayer::setVAData(QJsonObject values)
{
    if (!session || !analytics)
        return;
    analytics->setVaData(values);
}

// ---------------------------------------------------------------- event feed

void FFmpegPlayer::showVAEvent(QJsonObject event)
{
    if (!session || !analytics)
        return;
    analytics->setEvent(event);
    emit vaEventShown(event);
}

void FFmpegPlayer::onThreadConnected(QString path)
{
    qDebug().noquote() << "analytics:" << QJsonDocument(camera.analytics).toJson(QJsonDocument::Compact);
    // Reports of a closed stream never come (they went with its session).
    if (!session || !analytics)
        return;
    const bool showVA = settingkeys::showVaForFeed.get();
    if (!PlayerAnalyticsLogic::feedWanted(camera.analytics, Helper::useLocalAnalytics, showVA))
        return;
    analytics->startFeed(path);
}

void FFmpegPlayer::onVideoAnalyticsDataReceived(QString data)
{
    if (!session || !analytics || data.isEmpty())
        return;
    analytics->feedBody(data);
}

// ---------------------------------------------------------------- analytics dialog

void FFmpegPlayer::analyticsButtonClicked()
{
    if (vaDialog) {
        vaDialog->deleteLater();
        vaDialog = nullptr;
    }
    QPointer<FFmpegPlayer> self(this);
    QDialog* dialog = createVADialog();
    if (!self || !dialog)
        return;
    if (vaDialog) {
        // Another click built one while the catalogue was being fetched.
        vaDialog->deleteLater();
    }
    vaDialog = dialog;
    dialog->exec();
}

QDialog* FFmpegPlayer::createVADialog()
{
    qDebug().noquote() << "analytics:" << QJsonDocument(camera.analytics).toJson(QJsonDocument::Compact);
    QPointer<FFmpegPlayer> self(this);
    const QJsonObject catalogue = APIClient::getAnalyticsModules();
    if (!self)
        return nullptr;
    auto* dialog = new AnalyticsDialog(camera.analytics, catalogue, settingkeys::showVa.get());
    connect(dialog, &AnalyticsDialog::settingsLinkClicked, this, &FFmpegPlayer::vaSettingsLabelClicked);
    connect(dialog, &AnalyticsDialog::applyClicked, this, &FFmpegPlayer::vaDialogSaveButtonClicked);
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
    return dialog;
}

void FFmpegPlayer::vaSettingsLabelClicked(const QString& url)
{
    QString settings;
    if (auto* dialog = qobject_cast<AnalyticsDialog*>(vaDialog)) {
        for (const PlayerAnalyticsLogic::ModuleRow& row : dialog->rows()) {
            if (row.algorithm == url) {
                settings = row.settings;
                break;
            }
        }
    }
    if (vaDialog)
        vaDialog->close();
    qDebug() << "algorithm=" << url;

    // A detector without a wizard has nothing to set here: the stream goes on.
    if (!VideoAnalyticsDetector::hasSettingsWizard(url))
        return;
    VideoAnalyticsDetector* detector = VideoAnalyticsDetector::createDetector(url);
    if (!detector || !videoLabel) {
        delete detector;
        return;
    }
    // The wizard draws on a still of the picture: the stream stops (its
    // frames would paint over the marks) and the still stays on the label.
    const QPixmap still = videoLabel->pixmap(Qt::ReturnByValue);
    if (detector->closeCameraConnectionOnSettings()) {
        pause();
        if (!still.isNull())
            videoLabel->setPixmap(still);
    }
    if (wizardDetector)
        wizardDetector->deleteLater();
    wizardDetector = detector;
    connect(detector, &VideoAnalyticsDetector::settingsWizardFinished, this,
            &FFmpegPlayer::analyticsSettingsWizardFinished);
    // However the wizard ends (its result, a cancel, the detector going
    // away), the stream comes back.
    connect(detector, &QObject::destroyed, this, [this, detector] {
        if (wizardDetector == detector) {
            wizardDetector = nullptr;
            wizardEnded();
        }
    });
    detector->startSettingsWizard(camera.cameraId, videoLabel, settings);
}

void FFmpegPlayer::wizardEnded()
{
    if (!streamRunning() && camera.cameraId != 0)
        open();
}

void FFmpegPlayer::vaDialogSaveButtonClicked()
{
    QPointer<QDialog> dialog = vaDialog;
    auto* analyticsDialog = qobject_cast<AnalyticsDialog*>(dialog.data());
    if (!analyticsDialog || (sender() && sender() != analyticsDialog))
        return;

    const int id = camera.cameraId;
    const bool hasShowVa = analyticsDialog->showVaBox() != nullptr;
    const bool showVa = hasShowVa && analyticsDialog->showVaBox()->isChecked();

    // A row whose settings do not read as a record is refused: sending it
    // would replace the module's settings on the portal with an empty object.
    const QStringList unreadable = PlayerAnalyticsLogic::unreadableRows(analyticsDialog->rows());
    if (analyticsDialog->catalogueLoaded() && !unreadable.isEmpty()) {
        qWarning().noquote() << "analytics: settings that do not parse, not saved:" << unreadable.join(", ");
        QMessageBox::warning(analyticsDialog, "Видеоаналитика",
                             QString("Настройки модуля %1 не читаются и не сохранены: задайте их заново.")
                                 .arg(unreadable.join(", ")));
        return;
    }

    // Without the portal's catalogue the dialog shows no modules and knows
    // nothing to change: the camera's modules stay as they are.
    if (analyticsDialog->catalogueLoaded()) {
        const QJsonArray list = analyticsDialog->moduleList();
        QPointer<FFmpegPlayer> self(this);
        APIClient::setCameraAnalyticsModules(id, list);
        if (!self)
            return;
        if (camera.cameraId == id) {
            camera.analytics["Modules"] = list;
            camera.isLightStream = camera.playsLightStream(std::nullopt, camera.isLightStream);
        }
        if (host)
            host->updateCamerasAnalyticsModules(id, list);
    }
    if (hasShowVa)
        settingkeys::showVa.set(showVa);

    // The dialog's own button is still being handled: delete it later.
    if (dialog) {
        dialog->close();
        dialog->deleteLater();
    }
    if (vaDialog == dialog)
        vaDialog = nullptr;
    if (camera.cameraId == id)
        open();
}

void FFmpegPlayer::analyticsSettingsWizardFinished(QString settings)
{
    auto* finished = qobject_cast<VideoAnalyticsDetector*>(sender());
    if (!wizardDetector || (finished && finished != wizardDetector))
        return;
    // The wizard is over whatever follows: the detector goes (it is still
    // emitting) and the picture comes back.
    VideoAnalyticsDetector* detector = wizardDetector;
    wizardDetector = nullptr;
    const QString algorithm = VideoAnalyticsDetector::getDetectorKey(detector->getDetectorType());
    detector->stopSettingsWizard();
    detector->deleteLater();

    QPointer<QDialog> old = vaDialog;
    auto* oldDialog = qobject_cast<AnalyticsDialog*>(old.data());
    if (!oldDialog) {
        open();
        return;
    }
    if (!settings.isEmpty()) {
        const int labels = oldDialog->setRowSettings(algorithm, settings);
        qDebug() << "settingsLabels=" << labels;
    }
    QPointer<FFmpegPlayer> self(this);
    QDialog* created = createVADialog();
    if (!self)
        return;
    if (!created) {
        open();
        return;
    }
    auto* fresh = qobject_cast<AnalyticsDialog*>(created);
    if (old)
        fresh->copyRowsFrom(qobject_cast<AnalyticsDialog*>(old.data()));
    // The old dialog may still be in its modal run.
    if (old) {
        old->close();
        old->deleteLater();
    }
    open();
    vaDialog = fresh;
    fresh->exec();
}
