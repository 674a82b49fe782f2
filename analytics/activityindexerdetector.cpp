/*
 * Shows activity reports as a heat map in a transparent panel over the video and edits the
 * indexer's settings in a modal dialog. drawEvent() only notes the due report and the sizes in the
 * overlay; takePanelState() moves that state out, and showPanelState() places the panel and
 * renders the map with the shared palette. The dialog's widgets hold the settings and are found by
 * object name. Methods that use the dialog outside the constructor check the pointer first.
 */
#include "activityindexerdetector.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include <opencv2/core.hpp>

#include "detectordialog.h"
#include "heatmapper.h"

ActivityIndexerDetector::ActivityIndexerDetector()
{
    palette = new GradientPalette(255);
    // Colour stops by relative activity: green at 0.3, yellow at 0.6, orange at 0.95 and red at
    // the maximum.
    palette->setColorAt(0.3, Qt::green);
    palette->setColorAt(0.6, Qt::yellow);
    palette->setColorAt(0.95, QColor(255, 160, 0));
    palette->setColorAt(1.0, Qt::red);

    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(230, 200);
    settingsDialog->setWindowTitle(QString());
    auto* layout = new QVBoxLayout(settingsDialog);
    layout->addWidget(new QLabel("Чувствительность (от 1 до 100)", settingsDialog));
    auto* threshold = new QLineEdit("95", settingsDialog);
    threshold->setObjectName("alarm-threshold-edit");
    layout->addWidget(threshold);
    // Created without text: accumulationDepthValueChanged() fills it and finds it by name, so the
    // label must be named before the slider first signals.
    auto* depthLabel = new QLabel(settingsDialog);
    depthLabel->setObjectName("accumulation-depth-label");
    depthLabel->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(depthLabel);
    auto* slider = new QSlider(Qt::Horizontal, settingsDialog);
    slider->setObjectName("accumulation-depth-slider");
    slider->setFixedWidth(200);
    // Connected before the range is set, so that the label shows every value.
    connect(slider, &QSlider::valueChanged, this, &ActivityIndexerDetector::accumulationDepthValueChanged);
    // A new slider stands at 0, so this range moves it to 25 and sends the first valueChanged.
    slider->setRange(25, 250);
    layout->addWidget(slider);
    auto* heatmap = new QCheckBox("Строить тепловую карту", settingsDialog);
    heatmap->setObjectName("heatmap-checkbox");
    layout->addWidget(heatmap);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton("Применить", settingsDialog);
    buttons->addWidget(apply);
    layout->addLayout(buttons);
    // Apply goes straight to saveSettings() and does not accept the dialog; only a rejection, such
    // as Escape or the close button, leads to settingsDialogRejected().
    connect(apply, &QPushButton::clicked, this, &ActivityIndexerDetector::applyButtonClicked);
    connect(settingsDialog, &QDialog::rejected, this, &ActivityIndexerDetector::settingsDialogRejected);
    slider->setValue(250);
}

ActivityIndexerDetector::~ActivityIndexerDetector()
{
    delete palette;
    delete settingsDialog;
}

void ActivityIndexerDetector::startSettingsWizard(int camId, QLabel* label, QString json)
{
    OverlayDetector::startSettingsWizard(camId, label, json);
    // Blocks until the dialog closes, so the base class's start has to come first.
    if (settingsDialog)
        settingsDialog->exec();
}

void ActivityIndexerDetector::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
    releaseSettingsDialog(settingsDialog);
}

void ActivityIndexerDetector::setDrawSettings(QWidget* parent)
{
    // Must come first: vaFrame is used right below without a null check.
    OverlayDetector::setDrawSettings(parent);
    vaFrame->show();
    vaFrame->setStyleSheet("QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.0);}");
    // The map lies over the whole picture: clicks and moves go through to
    // the video underneath (a settings wizard follows the mouse there).
    vaFrame->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    heatmapLabel = new QLabel(vaFrame);
    heatmapLabel->setObjectName("heatmap-label");
    heatmapLabel->setStyleSheet("QLabel#heatmap-label {background-color: rgba(0, 0, 0, 0.0);}");
    // Stretches the pixmap to the label, so the map fills the panel even if their sizes differ.
    heatmapLabel->setScaledContents(true);
    layout->addWidget(heatmapLabel);
}

int ActivityIndexerDetector::drawEvent(cv::Mat* frame, int, int videoW, int videoH, double pts)
{
    currentPts = pts;
    overlay.draw(frame, pts, videoW, videoH);
    return 0;
}

std::any ActivityIndexerDetector::takePanelState()
{
    return overlay.take();
}

void ActivityIndexerDetector::showPanelState(const std::any& any)
{
    // The pointer form of any_cast gives null for an empty or foreign state instead of throwing.
    const auto* shown = std::any_cast<ActivityOverlay::Shown>(&any);
    if (!vaFrame || !shown)
        return;
    const int frameW = shown->frameWidth, frameH = shown->frameHeight;
    vaFrame->setFixedSize(frameW, frameH);
    // Centres the panel in its parent: a 1280 x 720 frame in a 1920 x 1080 parent goes to (320,
    // 180).
    if (QWidget* parent = vaFrame->parentWidget())
        vaFrame->move((parent->width() - frameW) / 2, (parent->height() - frameH) / 2);
    // Without a new report the panel has still followed the frame's size, and the previous map
    // stays. A report that lacks activity data passes this check and is rendered without points,
    // replacing the old map.
    if (!shown->hasRecord || !shown->record.hasReport)
        return;
    const QImage map = ActivityOverlay::render(*shown, palette);
    if (heatmapLabel)
        heatmapLabel->setPixmap(QPixmap::fromImage(map));
}

QJsonObject ActivityIndexerDetector::getSettingsForSave()
{
    QJsonObject settings;
    if (!settingsDialog)
        return settings;
    if (auto* slider = settingsDialog->findChild<QSlider*>("accumulation-depth-slider"))
        settings["AccumulationDepth"] = slider->value();
    if (auto* threshold = settingsDialog->findChild<QLineEdit*>("alarm-threshold-edit")) {
        bool ok = false;
        int sensitivity = threshold->text().toInt(&ok);
        if (!ok)
            sensitivity = 0;
        // The dialog shows sensitivity, the settings store its complement: 95 is saved as 5. Text
        // that is not a whole number counts as 0 and is saved as 100; 150 is clamped to 100 and
        // saved as 0.
        settings["DetectorThreshold"] = 100 - std::clamp(sensitivity, 0, 100);
    }
    if (auto* heatmap = settingsDialog->findChild<QCheckBox*>("heatmap-checkbox"))
        settings["Heatmap"] = heatmap->isChecked() ? 1 : 0;
    return settings;
}

void ActivityIndexerDetector::setSettingsAfterLoad(QJsonObject settings)
{
    if (!settingsDialog)
        return;
    // The slider keeps the value in its range, so a missing depth, read as 0, ends up as 25.
    if (auto* slider = settingsDialog->findChild<QSlider*>("accumulation-depth-slider"))
        slider->setValue(settings.value("AccumulationDepth").toInt(0));
    auto* threshold = settingsDialog->findChild<QLineEdit*>("alarm-threshold-edit");
    // Reverses the complement made on saving: 5 shows as 95. Without the key the edit keeps its
    // text.
    if (threshold && settings.contains("DetectorThreshold"))
        threshold->setText(QString::number(100 - settings.value("DetectorThreshold").toInt(0)));
    auto* heatmap = settingsDialog->findChild<QCheckBox*>("heatmap-checkbox");
    if (heatmap && settings.contains("Heatmap"))
        heatmap->setChecked(settings.value("Heatmap").toInt(0) == 1);
}

void ActivityIndexerDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

void ActivityIndexerDetector::handleVideoMouseMove(QMouseEvent* event, int x, int y)
{
    handleVideoMousePress(event, x, y);
}

bool ActivityIndexerDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void ActivityIndexerDetector::applyButtonClicked()
{
    saveSettings();
}

void ActivityIndexerDetector::settingsDialogRejected()
{
    // The wizard is stopped before the signal goes out, so receivers find it already ended; the
    // empty string carries no settings.
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void ActivityIndexerDetector::accumulationDepthValueChanged(int value)
{
    // The constructor's slider calls already arrive here, so settingsDialog has to be assigned
    // before the slider is set up.
    if (!settingsDialog)
        return;
    if (auto* label = settingsDialog->findChild<QLabel*>("accumulation-depth-label"))
        label->setText(QString("Анализируемое количество кадров: %1").arg(value));
}
