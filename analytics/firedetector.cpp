#include "firedetector.h"

#include "detectordialog.h"
#include "percentbox.h"

#include <QCheckBox>
#include <QJsonArray>

#include <opencv2/imgproc.hpp>

FireDetector::FireDetector()
{
    settingsDialog = checkBoxSettingsDialog("Выполнять детекцию дыма", "smoke-checkbox");
    connect(settingsDialog, SIGNAL(accepted()), this, SLOT(settingsDialogAccepted()));
    connect(settingsDialog, SIGNAL(rejected()), this, SLOT(settingsDialogRejected()));
}

FireDetector::~FireDetector()
{
    deleteSettingsDialogLater(settingsDialog);
}

void FireDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    WizardDetector::startSettingsWizard(id, label, settingsJson);
    execSettingsDialog(settingsDialog, id, label);
}

void FireDetector::setModuleSettings(QJsonObject settings)
{
    WizardDetector::setModuleSettings(settings);
    smokeDetection = settings.contains("SmokeDetection") && settings.value("SmokeDetection").toInt() == 1;
}

void FireDetector::setEvent(QJsonObject event)
{
    WizardDetector::setEvent(event);
    if (event.contains("FireDetectionEvent"))
        fireEvent = event.value("FireDetectionEvent").toObject();
    if (event.contains("SmokeDetectionEvent") && smokeDetection)
        smokeEvent = event.value("SmokeDetectionEvent").toObject();
}

void FireDetector::drawDetections(cv::Mat* frame, const QJsonObject& state, const cv::Scalar& colour)
{
    if (!frame || frame->empty() || !state.contains("Detections"))
        return;
    const int width = frame->cols;
    const int height = frame->rows;
    for (const QJsonValue& value : state.value("Detections").toArray()) {
        const QJsonObject detection = value.toObject();
        if (!detection.contains("Rect"))
            continue;
        const QJsonArray r = detection.value("Rect").toArray();
        const double x = r.at(0).toDouble(), y = r.at(1).toDouble();
        const double w = r.at(2).toDouble(), h = r.at(3).toDouble();
        const cv::Point from(percentbox::toPixels(x, width), percentbox::toPixels(y, height));
        const cv::Point to(percentbox::toPixels(x + w, width), percentbox::toPixels(y + h, height));
        cv::rectangle(*frame, from, to, colour, 3, cv::LINE_8, 0);
    }
}

int FireDetector::drawEvent(cv::Mat* frame, int y, int, int, double)
{
    if (fireEvent.isEmpty() && smokeEvent.isEmpty())
        return 0;
    int pos = y + 50;
    int result = 0;
    const auto pick = [](const QString& text, const QString& confirmed, const StatusLabel& normal,
                         const StatusLabel& warning, const StatusLabel& alarm) -> const StatusLabel* {
        if (text == "NORMAL")
            return &normal;
        if (text == "WARNING")
            return &warning;
        if (text == confirmed)
            return &alarm;
        return nullptr;
    };

    if (!fireEvent.isEmpty() && fireEvent.contains("StatusText")) {
        const QString text = fireEvent.value("StatusText").toString();
        if (const StatusLabel* label = pick(text, "FIRE", fireNormal, fireWarning, fireFire))
            label->drawAt(frame, 50, pos, StatusLabel::Fit::Clip);
        result = pos + fireNormal.height();
        pos = result + 50;
        drawDetections(frame, fireEvent, cv::Scalar(255, 0, 0));
    }
    if (!smokeEvent.isEmpty() && smokeEvent.contains("StatusText")) {
        const QString text = smokeEvent.value("StatusText").toString();
        if (const StatusLabel* label = pick(text, "SMOKE", smokeNormal, smokeWarning, smokeSmoke))
            label->drawAt(frame, 50, pos, StatusLabel::Fit::Clip);
        result = pos + smokeNormal.height();
        drawDetections(frame, smokeEvent, cv::Scalar(150, 150, 150));
    }
    return result;
}

QJsonObject FireDetector::getSettingsForSave()
{
    auto* smoke = settingsDialog ? settingsDialog->findChild<QCheckBox*>("smoke-checkbox") : nullptr;
    return QJsonObject{{"SmokeDetection", smoke && smoke->isChecked() ? 1 : 0}};
}

void FireDetector::setSettingsAfterLoad(QJsonObject settings)
{
    auto* smoke = settingsDialog ? settingsDialog->findChild<QCheckBox*>("smoke-checkbox") : nullptr;
    if (smoke && settings.contains("SmokeDetection"))
        smoke->setChecked(settings.value("SmokeDetection").toInt() == 1);
}

void FireDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void FireDetector::handleVideoMouseMove(QMouseEvent*, int, int) {}

bool FireDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void FireDetector::settingsDialogAccepted()
{
    saveSettings();
}

void FireDetector::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished("");
}
