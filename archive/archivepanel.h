#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QTime>
#include <QWidget>

#include "eventsthread.h"

class ArchiveHost;
class ArchiveTimeline;
class QCalendarWidget;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The fixed-width left panel of the main window: calendar, date line and
// clock of the playback position, the live button, the speed row, the
// transport and tool buttons and the one-day timeline. Every way of choosing
// a playback time here ends in dateTimeSelected (a null time: live); the
// main window moves the players and feeds the position, speed and pause
// state back through the public slots.
class ArchivePanel : public QWidget
{
    Q_OBJECT
public:
    explicit ArchivePanel(ArchiveHost* host);

    // The left column's layout; the main window puts its bars at its top.
    QVBoxLayout* getDayLayout() const { return dayLayout; }
    // Whether the speed row may be filled (a grid of at most one player).
    void enableSpeedButtons(bool enabled) { speedButtonsEnabled = enabled; }
    // Forwarded to the timeline; nothing without one.
    void updateCurrentTime(QDateTime time);
    void setCameraPermanentQuota(long quota);
    // A one-cell archive stretch ended at `time`: go on at the next event.
    void nextEvent(QDateTime time);
    // The account's cameras as the main window has loaded them: the
    // intercom button is shown when one of them is an intercom. The panel
    // never waits for the portal itself.
    void setCameras(const QJsonArray& cameras);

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

public slots:
    void translationTimeChanged(int cameraID, QDateTime newTime, bool isOnline);
    void translationSpeedChanged(double newSpeed);
    void archiveTimelineTimeSelected(QTime time);
    void archiveTimelineDateSelected(QDateTime date);
    void calendarClicked(QDate date);
    void onlineButtonClicked();
    void translationPaused(bool paused);
    void ratioButtonClicked();
    void fullscreenButtonClicked();
    void gotoButtonClicked();
    void hidePanelButtonClicked();
    // The dialogs and windows behind these buttons are not part of the
    // program yet: a click opens nothing.
    void helpButtonClicked() {}
    void downloadButtonClicked() {}
    void eventsButtonClicked() {}
    void profileButtonClicked() {}
    void playaudioButtonClicked() {}
    void settingsButtonClicked() {}
    void cameraSettingsButtonClicked();

private:
    // A 36 x 36 button with a 20 x 20 icon, put at the end of `row` (none:
    // placed by the caller); `style` replaces the tool buttons' style.
    QPushButton* addToolButton(QHBoxLayout* row, const QString& toolTip, const QString& icon,
                               void (ArchivePanel::*onClick)(), const QString& style = QString());
    // The find-camera button: straight to the host.
    void findButtonClicked();
    void buildToolRows(QHBoxLayout* transport, QHBoxLayout* tools1, QHBoxLayout* tools2, QHBoxLayout* tools3);
    // The second and third tool rows; the intercom button leads the second
    // row when the account has intercom cameras.
    void buildLowerToolRows(bool intercom);
    void buildTimelineColumn(QHBoxLayout* panelLayout);
    void fillSpeedRow();
    void clearSpeedRow();
    // The calendar's day at `time`, as the portal's wall-clock reading.
    QDateTime onSelectedDay(const QTime& time) const;

    QLabel* dateLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QPushButton* onlineButton = nullptr;
    QCalendarWidget* calendar = nullptr;
    ArchiveTimeline* timeline = nullptr;
    QPushButton* playButton = nullptr;
    QPushButton* ratioButton = nullptr;
    QPushButton* fullscreenButton = nullptr;
    QPushButton* playAudioButton = nullptr;
    QHBoxLayout* lowerRow = nullptr;
    QHBoxLayout* thirdRow = nullptr;
    QWidget* leftColumn = nullptr;
    QVBoxLayout* dayLayout = nullptr;
    QHBoxLayout* speedLayout = nullptr;
    QLabel* speedLabel = nullptr;
    bool speedButtonsEnabled = true;
    int currentCameraID = 0;
    ArchiveHost* host;
    int savedLeftWidth = 0;
    QPushButton* hidePanelButton = nullptr;
};
