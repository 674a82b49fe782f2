// The player's side of video analytics: the shared analytics values, the
// analytics event feed, detector panel refreshes and the analytics dialog.

#include "ffmpegplayer.h"

#include <QCheckBox>
#include <QDebug>
#include <QJsonDocument>
#include <QLabel>
#include <mutex>
#include <QPointer>

#include "apiclient.h"
#include "ffmpegthread.h"
#include "helper.h"
#include "localdetectors.h"
#include "playeranalyticslogic.h"
#include "playerdialogs.h"
#include "playerhost.h"
#include "videoanalyticsclient.h"
#include "videoanalyticsdetector.h"

namespace {

// Any list of number lists as the rows of the shared state.
template <typename Rows>
PlayerAnalyticsLogic::Lines toLines(const Rows& rows)
{
    PlayerAnalyticsLogic::Lines lines;
    for (const auto& row : rows) {
        std::vector<double> values;
        for (const auto& value : row)
            values.push_back(double(value));
        lines.push_back(values);
    }
    return lines;
}

} // namespace

// ---------------------------------------------------------------- shared values

QJsonObject FFmpegPlayer::getVAData()
{
    QJsonObject state;
    if (!streamThread)
        return state;
    streamThread->withDetectors([&state](StreamDetectors& detectors) {
        if (CrossingLineDetector* crossing = detectors.crossingLine.get()) {
            long in = 0;
            long out = 0;
            crossing->getCounters(in, out);
            PlayerAnalyticsLogic::CrossingValues values;
            values.in = in;
            values.out = out;
            values.lines = toLines(crossing->getDetectionLines());
            PlayerAnalyticsLogic::writeCrossing(state, values);
        }
        if (QueueDetector* queue = detectors.queue.get()) {
            PlayerAnalyticsLogic::writeQueue(state, queue->getPercentage(), queue->getAvgPeopleCounter(),
                                             queue->getPeopleCounter(), toLines(queue->getRelativeSelectedArea()));
        }
    });
    return state;
}

void FFmpegPlayer::setVAData(QJsonObject values)
{
    if (!streamThread)
        return;
    PlayerAnalyticsLogic::CrossingValues crossing;
    if (PlayerAnalyticsLogic::readCrossing(values, crossing))
        streamThread->setCrossingLineDetectorCounters(long(crossing.in), long(crossing.out), crossing.lines);
    PlayerAnalyticsLogic::QueueValues queue;
    if (PlayerAnalyticsLogic::readQueue(values, queue))
        streamThread->setQueueCounter(queue.percentage, queue.peopleCounter, queue.avgPeopleCounter, queue.area);
    // "ZoneActivity.Percentage" is not used by this client.
}

// ---------------------------------------------------------------- event feed

void FFmpegPlayer::showVAEvent(QJsonObject event)
{
    if (!streamThread)
        return;
    streamThread->setVAData(event);
    emit vaEventShown(event);
}

void FFmpegPlayer::onThreadConnected(QString path)
{
    qDebug().noquote() << "analytics:" << QJsonDocument(camera.analytics).toJson(QJsonDocument::Compact);
    // A late report of a stream that has been closed meanwhile.
    if (!streamThread || (sender() && sender() != streamThread))
        return;
    const bool showVA = Helper::getSettings("ShowVA", true);
    if (!PlayerAnalyticsLogic::feedWanted(camera.analytics, Helper::useLocalAnalytics, showVA))
        return;
    stopVideoAnalyticsClient();
    vaClient = new VideoAnalyticsClient();
    connect(vaClient, &VideoAnalyticsClient::dataReceived, this, &FFmpegPlayer::onVideoAnalyticsDataReceived);
    vaClient->start(path);
}

void FFmpegPlayer::onVideoAnalyticsDataReceived(QString data)
{
    if (!streamThread || data.isEmpty())
        return;
    for (const QJsonObject& record : PlayerAnalyticsLogic::feedRecords(data))
        streamThread->setVAData(record);
}

void FFmpegPlayer::stopVideoAnalyticsClient()
{
    if (!vaClient)
        return;
    vaClient->stop();
    vaClient->disconnect(this);
    // It may be on the stack of its own signal.
    vaClient->deleteLater();
    vaClient = nullptr;
}

// ---------------------------------------------------------------- detector panels

void FFmpegPlayer::onVaDetectorUpdateFrame(VideoAnalyticsDetector* detector)
{
    auto* thread = qobject_cast<FFmpegThread*>(sender());
    if (!thread || !detector || !streamThread)
        return;
    if (thread->getThreadID() != streamThread->getThreadID())
        return;
    if (!streamThread->reading) {
        qDebug() << "thread stopped. detector->updateFrame() impossible";
        return;
    }
    // Only a detector the current stream still owns.
    streamThread->withDetectors([detector](StreamDetectors& detectors) {
        if (detectors.owns(detector))
            detector->updateFrame();
    });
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
    auto* dialog = new AnalyticsDialog(camera.analytics, catalogue, Helper::getSettings("ShowVA", false));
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

    VideoAnalyticsDetector* detector = VideoAnalyticsDetector::createDetector(url);
    if (!detector || !videoLabel)
        return;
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
    detector->startSettingsWizard(camera.cameraId, videoLabel, settings);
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

    // Without the portal's catalogue the dialog shows no modules and knows
    // nothing to change: the camera's modules stay as they are.
    if (analyticsDialog->catalogueLoaded()) {
        const QJsonArray list = analyticsDialog->moduleList(camera.analytics.value("Modules").toArray());
        QPointer<FFmpegPlayer> self(this);
        APIClient::setCameraAnalyticsModules(id, list);
        if (!self)
            return;
        if (camera.cameraId == id)
            camera.analytics["Modules"] = list;
        if (host)
            host->updateCamerasAnalyticsModules(id, list);
    }
    if (hasShowVa)
        Helper::setSettings("ShowVA", showVa);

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
