#include "sabotagedetector.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SabotageDetector::SabotageDetector()
{
    settingsDialog = new QDialog;
    auto* layout = new QVBoxLayout(settingsDialog);
    // Shown for the operator; its state is neither saved nor loaded.
    auto* notify = new QCheckBox("Оповещать по e-mail о саботаже");
    notify->setObjectName("start-notification-checkbox");
    layout->addWidget(notify);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("Сохранить");
    auto* cancel = new QPushButton("Отмена");
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(settingsDialog, SIGNAL(accepted()), this, SLOT(settingsDialogAccepted()));
    connect(settingsDialog, SIGNAL(rejected()), this, SLOT(settingsDialogRejected()));
    connect(save, SIGNAL(clicked()), this, SLOT(settingsDialogSaveButtonClicked()));
    connect(cancel, SIGNAL(clicked()), this, SLOT(settingsDialogCancelButtonClicked()));
}

SabotageDetector::~SabotageDetector()
{
    // The dialog may be the sender of the signal that ends this detector.
    if (settingsDialog)
        settingsDialog->deleteLater();
}

void SabotageDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    WizardDetector::startSettingsWizard(id, label, settingsJson);
    if (id != 0 && label && settingsDialog)
        settingsDialog->exec();
}

void SabotageDetector::stopSettingsWizard()
{
    WizardDetector::stopSettingsWizard();
}

int SabotageDetector::drawEvent(cv::Mat* frame, int y, int, int, double)
{
    if (!lastEvent.contains("SabotageDetectionEvent"))
        return 0;
    const QJsonObject state = lastEvent.value("SabotageDetectionEvent").toObject();
    if (!state.contains("StatusText"))
        return 0;
    const int pos = y + 50;
    const QString text = state.value("StatusText").toString();
    const StatusLabel* label = nullptr;
    if (text == "NORMAL")
        label = &sabotageNormal;
    else if (text == "WARNING")
        label = &sabotageWarning;
    else if (text == "SABOTAGE")
        label = &sabotageSabotage;
    if (label)
        label->drawAt(frame, 50, pos, StatusLabel::Fit::Clip);
    return pos + sabotageNormal.height();
}

QJsonObject SabotageDetector::getSettingsForSave()
{
    return QJsonObject();
}

void SabotageDetector::setSettingsAfterLoad(QJsonObject) {}

void SabotageDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void SabotageDetector::handleVideoMouseMove(QMouseEvent*, int, int) {}

bool SabotageDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void SabotageDetector::settingsDialogAccepted()
{
    saveSettings();
}

void SabotageDetector::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished("");
}

void SabotageDetector::settingsDialogSaveButtonClicked()
{
    settingsDialog->accept();
}

void SabotageDetector::settingsDialogCancelButtonClicked()
{
    settingsDialog->reject();
}
