/*
 * Shows the incoming sound level against an adjustable limit and saves that limit as a detector
 * setting. onAudioFrame() feeds the meter, the slider sets the meter's threshold, and
 * getSettingsForSave() reads it back from the meter. The dialog is built in the constructor and
 * given up when the wizard stops. From then on meter() returns null, and audio frames, saving and
 * loading pass without touching a widget.
 */
#include "audiodetector.h"

#include "detectordialog.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------- level meter

AudioDetectorSettingsWidget::AudioDetectorSettingsWidget(QWidget* parent) : QWidget(parent) {}

// Looks at no more than the first 100 samples. Null samples or a count of 0 leave the peak at 0,
// which draws the level on the centre line. repaint() paints at once, so this has to run on the
// GUI thread.
void AudioDetectorSettingsWidget::updateVolumeMarks(const short* samples, int count)
{
    peak = 0;
    const int n = samples ? std::min(count, 100) : 0;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, samples[i]);
    repaint();
}

void AudioDetectorSettingsWidget::setThreshold(int value)
{
    threshold = value;
    repaint();
}

int AudioDetectorSettingsWidget::getThreshold()
{
    return threshold;
}

void AudioDetectorSettingsWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    const int w = width();
    const int h = height();

    painter.setBrush(QColor("#ffffff"));
    painter.setPen(QPen(QColor("#cccccc"), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawRect(0, 0, w - 1, h - 1);

    // The permissible level; the upper line stays inside the widget.
    painter.setPen(QPen(QColor("#ff0000"), 2));
    // The limit is a share of half the height, measured from the centre both ways: threshold 50 in
    // a widget 200 high gives 50, so the lines lie at 50 and 150. At threshold 100 the upper line
    // would fall on 0 and is moved to 1.
    const double f = threshold / 100.0 * h * 0.5;
    int upper = int(h / 2 - f);
    if (h / 2 - f < 1)
        upper = 1;
    const int lower = int(h / 2 + f);
    painter.drawLine(0, upper, w, upper);
    painter.drawLine(0, lower, w, lower);

    painter.setPen(QPen(QColor("#246bce"), 2));
    painter.drawLine(0, h / 2, w, h / 2);
    // Same scale as the limit, with 32767.5 as full level, so the two pairs of lines can be
    // compared directly.
    const double p = peak / 32767.5 * h * 0.5;
    painter.drawLine(0, int(h / 2 - p), w, int(h / 2 - p));
    painter.drawLine(0, int(h / 2 + p), w, int(h / 2 + p));
}

// ---------------------------------------------------------------- detector

AudioDetector::AudioDetector()
{
    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(500, 400);
    // Connections by SIGNAL and SLOT text are matched at run time: renaming a slot still compiles,
    // but the connection then fails with just a warning.
    connect(settingsDialog, SIGNAL(rejected()), this, SLOT(settingsDialogRejected()));

    auto* layout = new QVBoxLayout(settingsDialog);
    // Made without a parent; the layout hands it to the dialog, which then owns it and lets
    // meter() find it by type.
    auto* meter = new AudioDetectorSettingsWidget;
    meter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(meter);

    auto* levelRow = new QHBoxLayout;
    auto* caption = new QLabel("Допустимое значение:");
    caption->setContentsMargins(0, 0, 0, 4);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setFixedWidth(150);
    slider->setRange(0, 100);
    connect(slider, SIGNAL(valueChanged(int)), meter, SLOT(setThreshold(int)));
    levelRow->addWidget(caption);
    levelRow->addWidget(slider);
    levelRow->addStretch();
    layout->addLayout(levelRow);

    auto* buttonRow = new QHBoxLayout;
    auto* apply = new QPushButton("Применить");
    connect(apply, SIGNAL(clicked()), this, SLOT(applyButtonClicked()));
    buttonRow->addStretch();
    buttonRow->addWidget(apply);
    layout->addLayout(buttonRow);
}

AudioDetector::~AudioDetector()
{
    // Built for every detector, released by a wizard's end only: a detector
    // that never ran one takes its dialog along.
    deleteSettingsDialogLater(settingsDialog);
}

AudioDetectorSettingsWidget* AudioDetector::meter() const
{
    return settingsDialog ? settingsDialog->findChild<AudioDetectorSettingsWidget*>() : nullptr;
}

void AudioDetector::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    OverlayDetector::startSettingsWizard(id, label, settingsJson);
    // Runs the dialog until it closes; after an earlier stop there is no dialog left, and only the
    // base class's part runs.
    if (settingsDialog)
        settingsDialog->exec();
}

void AudioDetector::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
    if (QDialog* dialog = settingsDialog) {
        // Cleared before the dialog is hidden, so that code reached from here on already sees it
        // as gone.
        settingsDialog = nullptr;
        // Ends a modal run without a rejection of its own; the dialog may
        // be the sender of the signal that led here.
        dialog->hide();
        dialog->deleteLater();
    }
}

void AudioDetector::onAudioFrame(void* data, int size)
{
    // The size is in bytes and a sample takes two: 320 bytes are 160 samples.
    if (AudioDetectorSettingsWidget* widget = meter())
        widget->updateVolumeMarks(static_cast<const short*>(data), size / 2);
}

int AudioDetector::drawEvent(cv::Mat* frame, int y, int, int, double)
{
    return overlay.draw(frame, y);
}

QJsonObject AudioDetector::getSettingsForSave()
{
    // Without a dialog the result is an empty object rather than a limit of 0.
    AudioDetectorSettingsWidget* widget = meter();
    if (!widget)
        return QJsonObject();
    // Scales percent to the 16-bit sample range: 50 is saved as 16384, 100 as 32768.
    const int level = int(widget->getThreshold() / 100.0 * 32768);
    qDebug() << "MaxPermissibleSound=" << level;
    return QJsonObject{{"MaxPermissibleSound", level}};
}

void AudioDetector::setSettingsAfterLoad(QJsonObject settings)
{
    qDebug() << "AudioDetector::setSettingsAfterLoad: settings=" << settings;
    // Found by type alone, which relies on this being the dialog's only slider. The meter() check
    // also ensures that settingsDialog is not null.
    auto* slider = meter() ? settingsDialog->findChild<QSlider*>() : nullptr;
    if (!slider)
        return;
    // Back to percent: 16384 sets the slider to 50. The slider's signal passes a changed value on
    // to the meter, which is where saving reads it. Without a saved limit the slider goes to 100.
    if (settings.contains("MaxPermissibleSound"))
        slider->setValue(int(settings.value("MaxPermissibleSound").toInt() * (1.0 / 32768) * 100));
    else
        slider->setValue(slider->maximum());
}

void AudioDetector::handleVideoMousePress(QMouseEvent*, int, int) {}

bool AudioDetector::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void AudioDetector::applyButtonClicked()
{
    saveSettings();
}

void AudioDetector::settingsDialogRejected()
{
    // Runs while the dialog is still sending its signal, which is why stopSettingsWizard() leaves
    // the deletion to the event loop. Listeners are told afterwards, with an empty text in place
    // of settings.
    stopSettingsWizard();
    emit settingsWizardFinished("");
}
