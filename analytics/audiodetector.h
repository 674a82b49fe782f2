#pragma once

#include "overlaydetector.h"
#include "statusoverlay.h"
#include "wizarddetector.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>



// Level meter of the loud-sound settings: a red pair of lines at the
// permissible level and a blue pair at the peak of the latest audio, both
// symmetric about a blue middle line.
class AudioDetectorSettingsWidget : public QWidget
{
    Q_OBJECT
public:
    explicit AudioDetectorSettingsWidget(QWidget* parent = nullptr);

    // Looks at the first 100 of `count` 16-bit samples; negative ones never
    // count. Repaints at once.
    void updateVolumeMarks(const short* samples, int count);
    short getPeak() const { return peak; }

public slots:
    // The permissible level, 0 to 100 (percent of full scale); repaints at once.
    void setThreshold(int threshold);
    int getThreshold();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    short peak = 0;
    int threshold = 0;
};

// Shows the portal's loud-sound status ("ЗВУК: НОРМАЛЬНЫЙ" / "ЗВУК: ГРОМКИЙ")
// near the top-left corner of the video (the LoudSoundOverlay). Its settings
// dialog sets the permissible level against a live meter of the camera's
// audio.
class AudioDetector : public OverlayDetector<LoudSoundOverlay, WizardDetector>
{
    Q_OBJECT
public:
    AudioDetector();
    ~AudioDetector() override;

    // The base part, then the settings dialog, modal (nothing once an earlier
    // wizard has released the dialog).
    void startSettingsWizard(int cameraId, QLabel* videoLabel, QString settingsJson) override;
    // The base part, then releases the dialog (destroyed from the event loop).
    void stopSettingsWizard() override;
    // `data`: `size` bytes of 16-bit signed PCM, handed to the meter.
    void onAudioFrame(void* data, int size) override;
    bool closeCameraConnectionOnSettings() override { return false; }
    int getDetectorType() override { return 6; }
    int drawEvent(cv::Mat* frame, int y, int videoWidth, int videoHeight, double pts) override;
    QJsonObject getSettingsForSave() override;
    void setSettingsAfterLoad(QJsonObject settings) override;
    void handleVideoMousePress(QMouseEvent* event, int x, int y) override;
    void handleVideoMouseMove(QMouseEvent* event, int x, int y) override { handleVideoMousePress(event, x, y); }
    bool beforeResizeOnVideoMouseWheel(QWheelEvent* event, cv::Mat& picture) override;

    QDialog* getSettingsDialog() const { return settingsDialog; }

private slots:
    void applyButtonClicked();
    void settingsDialogRejected();

private:
    AudioDetectorSettingsWidget* meter() const;

    QPointer<QDialog> settingsDialog;
};
