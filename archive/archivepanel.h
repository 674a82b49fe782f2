#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QWidget>

#include "eventsthread.h"

class QVBoxLayout;

// The left-hand archive panel of the main window. This build carries its
// frame only: the day layout that the main window puts its grid-preset and
// monitor bars into, the signals the main window answers, and the functions
// through which the main window tells it the playback position.
class ArchivePanel : public QWidget
{
    Q_OBJECT
public:
    // `window`: the main window the panel belongs to (its dialogs' parent).
    explicit ArchivePanel(QWidget* window);

    QVBoxLayout* getDayLayout() const { return dayLayout; }
    void enableSpeedButtons(bool enabled) { speedButtonsEnabled = enabled; }
    bool getSpeedButtonsEnabled() const { return speedButtonsEnabled; }
    void updateCurrentTime(QDateTime time) { currentTime = time; }
    void setCameraPermanentQuota(long quota) { permanentQuota = quota; }
    long getCameraPermanentQuota() const { return permanentQuota; }
    void nextEvent(QDateTime time) { nextEventTime = time; }

public slots:
    void translationTimeChanged(int cameraID, QDateTime newTime, bool isOnline);
    void translationSpeedChanged(double newSpeed);
    void translationPaused(bool paused);

signals:
    void dateTimeSelected(QDateTime dateTime);
    void cameraDateTimeSelected(int cameraID, QDateTime dateTime);
    void playButtonClicked();
    void ratioButtonClicked(bool pressed);
    void fullscreen();
    void speedDownButtonClicked();
    void speedUpButtonClicked();
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);
    void eventOnSensorCamerasLoaded(QJsonObject* event);
    void customEventLoaded(QJsonObject* event);
    void warningScreen();
    void mapButtonClicked();
    void schemaButtonClicked();

private:
    QWidget* window;
    QVBoxLayout* dayLayout;
    bool speedButtonsEnabled = true;
    QDateTime currentTime;
    QDateTime nextEventTime;
    long permanentQuota = 0;
};
