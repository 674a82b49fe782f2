// The zone activity detector's settings wizard: zones outlined by left
// clicks, each closed by a right click, then the sensitivity and inactivity
// dialog.

#include "zoneactivitydetector.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {
const cv::Scalar markColour(255, 0, 0);
}

// The dialog has no parent and is owned by the unique_ptr; its fields belong to the dialog, so the
// two edit pointers are valid only as long as it lives. The fields start from the stored texts,
// which lets settings loaded before the dialog existed still appear in it.
void ZoneActivityDetector::buildAlarmThresholdDialog()
{
    alarmThresholdDialog = std::make_unique<QDialog>();
    QDialog* dialog = alarmThresholdDialog.get();
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Чувствительность (от 1 до 100)", dialog));
    sensitivityEdit = new QLineEdit(sensitivityText, dialog);
    layout->addWidget(sensitivityEdit);
    layout->addWidget(new QLabel("Фиксировать неактивность после", dialog));
    auto* timeoutRow = new QHBoxLayout();
    timeoutEdit = new QLineEdit(timeoutText, dialog);
    timeoutEdit->setObjectName("inactivity-timeout-edit");
    timeoutRow->addWidget(timeoutEdit);
    timeoutRow->addWidget(new QLabel("секунд", dialog));
    timeoutRow->addStretch();
    layout->addLayout(timeoutRow);
    auto* buttonRow = new QHBoxLayout();
    auto* save = new QPushButton("Сохранить", dialog);
    auto* cancel = new QPushButton("Отмена", dialog);
    buttonRow->addWidget(save);
    buttonRow->addWidget(cancel);
    layout->addLayout(buttonRow);
    // Direct: a detector built on a stream thread keeps that thread's
    // affinity, while its dialog lives on the GUI thread.
    connect(save, &QPushButton::clicked, this, &ZoneActivityDetector::onAlarmThresholdDialogSaveButtonClicked,
            Qt::DirectConnection);
    connect(cancel, &QPushButton::clicked, this, &ZoneActivityDetector::onAlarmThresholdDialogCancelButtonClicked,
            Qt::DirectConnection);
    // Saving and cancelling both pass through the dialog's own signals: a button calls accept() or
    // reject(), and the resulting signal does the work. Closing the window or pressing Escape
    // therefore ends up in the rejected handler as well.
    connect(dialog, &QDialog::accepted, this, &ZoneActivityDetector::onAlarmThresholdDialogAccepted,
            Qt::DirectConnection);
    connect(dialog, &QDialog::rejected, this, &ZoneActivityDetector::onAlarmThresholdDialogRejected,
            Qt::DirectConnection);
}

// Creates widgets on the first call, so that call has to come from the GUI thread.
QDialog* ZoneActivityDetector::getAlarmThresholdDialog()
{
    if (!alarmThresholdDialog)
        buildAlarmThresholdDialog();
    return alarmThresholdDialog.get();
}

void ZoneActivityDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    // Comes before the early return, so the dialog and its fields exist even when no camera or
    // label is given.
    getAlarmThresholdDialog();
    PanelDetector::startSettingsWizard(id, label, settingsJson);
    if (id == 0 || !label)
        return;
    // Each run starts without zones. The same `zones` vector is filled by update() with frame
    // pixels, while here it holds points from mouse positions.
    zonesDone = false;
    zones.clear();
    currentZone.clear();
    QMap<int, QString> buttons{{1, "Продолжить"}};
    // Only the button with key 1 starts the wizard; any other result cancels it.
    if (showMessageBox("C помощью нажатий левой кнопки мыши выделите область. Чтобы сохранить область, нажмите "
                       "правую кнопку мыши.",
                       &buttons)
        == 1)
        wizardStarted = true;
    else
        cancelWizard();
}

void ZoneActivityDetector::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    zonesDone = false;
}

// Stops first and signals afterwards, so receivers called directly already find the wizard
// stopped.
void ZoneActivityDetector::cancelWizard()
{
    stopSettingsWizard();
    emit settingsWizardFinished("");
}

// Redraws the marks on the video picture. Finished zones are closed polygons, while the current
// one stays an open chain: three points give three circles and two lines. A null `cursor` leaves
// out the line that follows the mouse.
void ZoneActivityDetector::showZones(const cv::Point* cursor, bool withFinished)
{
    cv::Mat picture = getVideoMat();
    if (withFinished) {
        for (const std::vector<cv::Point>& zone : zones) {
            if (!zone.empty())
                cv::polylines(picture, zone, true, markColour, 3, cv::LINE_8);
        }
    }
    for (size_t i = 0; i < currentZone.size(); ++i) {
        cv::circle(picture, currentZone[i], 4, markColour, 2, cv::LINE_8);
        if (i > 0)
            cv::line(picture, currentZone[i - 1], currentZone[i], markColour, 2, cv::LINE_8);
    }
    if (cursor && !currentZone.empty())
        cv::line(picture, currentZone.back(), *cursor, markColour, 2, cv::LINE_8);
    setVideoMat(picture);
}

void ZoneActivityDetector::handleVideoMousePress(QMouseEvent* event, int x, int y)
{
    if (zonesDone)
        return;
    if (event && event->button() == Qt::RightButton) {
        zones.push_back(currentZone);
        currentZone.clear();
        // Shown before the question, so the user sees the closed zone while deciding.
        showZones(nullptr, true);
        QMap<int, QString> buttons{{1, "Да"}, {2, "Нет"}};
        const int answer = showMessageBox("Добавить еще одну область контроля?", &buttons);
        if (answer == 1) {
            wizardStarted = true;
        } else if (answer == 2) {
            // Set before the dialog opens: exec() runs its own event loop, and further presses on
            // the video must not add points meanwhile.
            zonesDone = true;
            openAlarmThresholdDialog();
        } else {
            // Reached when the question ends with neither of the two answers; the whole wizard is
            // cancelled, not just this zone.
            cancelWizard();
        }
    } else {
        // Anything but the right button adds a point, including a call with a null event.
        currentZone.emplace_back(x, y);
        showZones(nullptr, false);
    }
}

// The line needs a last point to start from, so nothing is redrawn before the first click of a
// zone.
void ZoneActivityDetector::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    if (currentZone.empty())
        return;
    const cv::Point cursor(x, y);
    showZones(&cursor, true);
}

bool ZoneActivityDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

// Blocks until the dialog closes. The accepted or rejected handler has already run by the time
// this returns.
void ZoneActivityDetector::openAlarmThresholdDialog()
{
    getAlarmThresholdDialog()->exec();
}

// There is no null check because the connected button belongs to the dialog itself; other callers
// must make sure the dialog exists first.
void ZoneActivityDetector::onAlarmThresholdDialogSaveButtonClicked()
{
    alarmThresholdDialog->accept();
}

void ZoneActivityDetector::onAlarmThresholdDialogCancelButtonClicked()
{
    alarmThresholdDialog->reject();
}

void ZoneActivityDetector::onAlarmThresholdDialogAccepted()
{
    saveSettings();
}

void ZoneActivityDetector::onAlarmThresholdDialogRejected()
{
    cancelWizard();
}

// Corners are stored as percent of the wizard picture, so they do not depend on its size. All
// zones get the same threshold and timeout, since the dialog asks for them once. Without a dialog
// the stored texts are used.
QJsonObject ZoneActivityDetector::getSettingsForSave()
{
    const double width = wizardPixmap.width();
    const double height = wizardPixmap.height();
    // Truncates to whole percent: 333 of 640 becomes 52. A picture without size gives 0 instead of
    // a division by zero.
    const auto percent = [](double value, double whole) { return whole > 0 ? int(100 * (value / whole)) : 0; };
    const QString sensitivity = sensitivityEdit ? sensitivityEdit->text() : sensitivityText;
    const QString timeout = timeoutEdit ? timeoutEdit->text() : timeoutText;
    // The stored threshold is the inverse of the sensitivity: 95 is saved as 5. Input is clamped
    // first, so 150 gives 0, and text that is not a number counts as 0 and gives 100.
    const int threshold = 100 - std::max(0, std::min(100, sensitivity.toInt()));
    QJsonArray list;
    for (const std::vector<cv::Point>& zone : zones) {
        QJsonArray corners;
        for (const cv::Point& p : zone)
            corners.append(QJsonArray{percent(p.x, width), percent(p.y, height)});
        list.append(QJsonObject{{"Coordinates", corners}, {"Threshold", threshold}, {"InactivityTimeout", timeout.toInt()}});
    }
    return QJsonObject{{"Zones", list}};
}

// The counterpart of getSettingsForSave(). Zones from an earlier load are replaced, and update()
// turns the new ones into pixels on the first frame it accepts.
void ZoneActivityDetector::setSettingsAfterLoad(QJsonObject record)
{
    relativeZones.clear();
    for (const QJsonValue& value : record.value("Zones").toArray()) {
        const QJsonObject zone = value.toObject();
        std::vector<std::vector<double>> corners;
        for (const QJsonValue& pair : zone.value("Coordinates").toArray()) {
            const QJsonArray xy = pair.toArray();
            // Percent becomes a share, 52 to 0.52, as update() expects. A missing coordinate
            // becomes 0. As saving cut to whole percent, a corner can come back almost 1% off,
            // about 6 pixels at a width of 640.
            corners.push_back({xy.at(0).toDouble(0) / 100.0, xy.at(1).toDouble(0) / 100.0});
        }
        relativeZones.push_back(corners);
        qDebug().noquote() << "zone=" << QJsonDocument(zone).toJson(QJsonDocument::Compact);
        // Reverses the inversion made when saving, so 5 is shown as 95. The dialog has one field
        // for all zones, so the last zone in the list decides. A zone without "Threshold" gives
        // 100, whereas one without "InactivityTimeout" keeps the earlier text.
        sensitivityText = QString::number(100 - zone.value("Threshold").toInt(0));
        if (zone.contains("InactivityTimeout"))
            timeoutText = QString::number(zone.value("InactivityTimeout").toInt());
    }
    // The edits are null until the dialog is built; in that case the texts set above are picked up
    // by buildAlarmThresholdDialog().
    if (sensitivityEdit)
        sensitivityEdit->setText(sensitivityText);
    if (timeoutEdit)
        timeoutEdit->setText(timeoutText);
}
