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

namespace {
constexpr int blockSize = 16;
constexpr int blobRadius = 30;
constexpr int mapOpacity = 128;
} // namespace

ActivityIndexerDetector::ActivityIndexerDetector()
{
    palette = new GradientPalette(255);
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
    auto* depthLabel = new QLabel(settingsDialog);
    depthLabel->setObjectName("accumulation-depth-label");
    depthLabel->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(depthLabel);
    auto* slider = new QSlider(Qt::Horizontal, settingsDialog);
    slider->setObjectName("accumulation-depth-slider");
    slider->setFixedWidth(200);
    // Connected before the range is set, so that the label shows every value.
    connect(slider, &QSlider::valueChanged, this, &ActivityIndexerDetector::accumulationDepthValueChanged);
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
    connect(apply, &QPushButton::clicked, this, &ActivityIndexerDetector::applyButtonClicked);
    connect(settingsDialog, &QDialog::rejected, this, &ActivityIndexerDetector::settingsDialogRejected);
    slider->setValue(250);
}

ActivityIndexerDetector::~ActivityIndexerDetector()
{
    delete heatMapper;
    delete palette;
    delete settingsDialog;
}

void ActivityIndexerDetector::startSettingsWizard(int camId, QLabel* label, QString json)
{
    PanelDetector::startSettingsWizard(camId, label, json);
    if (settingsDialog)
        settingsDialog->exec();
}

void ActivityIndexerDetector::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    releaseSettingsDialog(settingsDialog);
}

void ActivityIndexerDetector::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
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
    heatmapLabel->setScaledContents(true);
    layout->addWidget(heatmapLabel);
}

int ActivityIndexerDetector::drawEvent(cv::Mat* frame, int, int videoW, int videoH, double pts)
{
    currentPts = pts;
    const QJsonObject record = getEventData(pts, true);
    if (!record.isEmpty())
        shared.event = record;
    shared.videoWidth = videoW;
    shared.videoHeight = videoH;
    shared.frameWidth = frame ? frame->cols : 0;
    shared.frameHeight = frame ? frame->rows : 0;
    return 0;
}

std::any ActivityIndexerDetector::takePanelState()
{
    PanelState state = shared;
    shared.event = QJsonObject();
    return state;
}

void ActivityIndexerDetector::showPanelState(const std::any& any)
{
    const auto* state = std::any_cast<PanelState>(&any);
    if (!vaFrame || !state)
        return;
    const QJsonObject& event = state->event;
    const int videoW = state->videoWidth, videoH = state->videoHeight;
    const int frameW = state->frameWidth, frameH = state->frameHeight;
    vaFrame->setFixedSize(frameW, frameH);
    if (QWidget* parent = vaFrame->parentWidget())
        vaFrame->move((parent->width() - frameW) / 2, (parent->height() - frameH) / 2);
    if (!event.contains("ActivityIndexerEvent"))
        return;

    QImage image(frameW, frameH, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 0));
    heatMapper = new HeatMapper(&image, palette, blobRadius, mapOpacity);
    const QJsonObject report = event.value("ActivityIndexerEvent").toObject();
    const int gridWidth = videoW / blockSize;
    const int gridHeight = videoH / blockSize;
    if (report.contains("Activity") && gridWidth > 0 && gridHeight > 0) {
        const QByteArray grid = QByteArray::fromBase64(report.value("Activity").toString().toUtf8());
        const double cellWidth = double(frameW) / gridWidth;
        const double cellHeight = double(frameH) / gridHeight;
        for (int i = 0; i < gridHeight; ++i) {
            for (int k = 0; k < gridWidth; ++k) {
                const qint64 index = qint64(i) * gridWidth + k;
                if (index >= grid.size())
                    continue;
                // Signed bytes: only 1 to 127 are activity.
                const int value = static_cast<signed char>(grid[int(index)]);
                if (value > 0)
                    heatMapper->addPoint(int(k * cellWidth), int(i * cellHeight), value);
            }
        }
    }
    heatMapper->redraw();
    if (heatmapLabel)
        heatmapLabel->setPixmap(QPixmap::fromImage(image));
    delete heatMapper;
    heatMapper = nullptr;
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
    if (auto* slider = settingsDialog->findChild<QSlider*>("accumulation-depth-slider"))
        slider->setValue(settings.value("AccumulationDepth").toInt(0));
    auto* threshold = settingsDialog->findChild<QLineEdit*>("alarm-threshold-edit");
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
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void ActivityIndexerDetector::accumulationDepthValueChanged(int value)
{
    if (!settingsDialog)
        return;
    if (auto* label = settingsDialog->findChild<QLabel*>("accumulation-depth-label"))
        label->setText(QString("Анализируемое количество кадров: %1").arg(value));
}
