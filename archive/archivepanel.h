#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include "cameralist.h"
#include "eventsthread.h"

class ArchiveHost;
class ArchiveTimeline;
class QAction;
class EventsWidget;
class DownloadManagerDialog;
class QCalendarWidget;
class QDialog;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;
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
    // The about and problem-report dialogs have no parent: they go with the panel.
    ~ArchivePanel() override;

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
    // never waits for the portal itself, and keeps nothing of the list: it
    // asks its host for the cameras when it needs them.
    void setCameras(const CameraList& cameras);
    // Adds an event to the end of the list the operator is looking at: the
    // events filter's result list while it is shown, else the panel's events
    // list. An empty camera name leaves the camera out of the row.
    void insertLatestEvent(QJsonObject event, QString cameraName);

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
    // The events button: the events filter in sensor mode, else the panel's
    // events list of the single camera's day.
    void eventsButtonClicked();
    // Shows the panel's events list over the calendar, or hides it when shown.
    void showEvents();
    void hideEvents();
    // The timeline's thread appended `count` events (0: the newest came again).
    void timelineNewEventsLoaded(int count);
    void eventsWidgetDateTimeSelected(QDateTime dateTime);
    // "Показать" of the events filter.
    void applyEventsButtonClicked();
    // The intercom dialog over the cameras the window shows; returns when it closes.
    void playaudioButtonClicked();
    // The dialogs and windows behind these buttons are not part of the
    // program yet: a click opens nothing.
    // The download menu: "Скачать запись" and "Менеджер загрузок".
    void downloadButtonClicked();
    // The download dialog for the current camera, from the calendar's day
    // at the timeline's cursor (now without a timeline).
    void openDownloadDialog();
    // The one download manager window; a request while it is open does nothing.
    void openDownloadManager();
    void cameraSettingsButtonClicked();

    // Settings and users (archivepanel_dialogs.cpp): runs "Настройки".
    void settingsButtonClicked();
    // About, problem report, log export and log-out (archivepanel_dialogs.cpp).
    void helpButtonClicked();
    void historyLabelClicked(const QString& url);
    void feedbackLabelClicked(const QString& url);
    void sendButtonClicked();
    void feedback2LabelClicked(const QString& url);
    void logOutLabelClicked(const QString& url);
    // The screen profile menu at the mouse pointer (archivepanel_dialogs.cpp).
    void profileButtonClicked();

public:
    // The profile menu as it would open now (parentless; the caller owns it),
    // and what a chosen action of it does, followed by a rebuild of the pages.
    QMenu* createProfileMenu();
    void applyProfileAction(QAction* action);
    // While the settings dialog runs.
    QDialog* getSettingsDialog() const { return settingsDialog; }
    QDialog* getAboutDialog() const { return aboutDialog; }
    QDialog* getFeedbackDialog() const { return feedbackDialog; }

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
    void buildEventsWidget();
    // The calendar's place in the panel: the events lists lie over it.
    QRect calendarArea() const;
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
    QPointer<DownloadManagerDialog> downloadManager;
    ArchiveHost* host;
    int savedLeftWidth = 0;
    // Dialogs behind the tool buttons (archivepanel_dialogs.cpp).
    QDialog* settingsDialog = nullptr;
    QDialog* aboutDialog = nullptr;
    QDialog* feedbackDialog = nullptr;
    QTextEdit* feedbackTextEdit = nullptr;
    QJsonArray users;
    QPushButton* hidePanelButton = nullptr;
    EventsWidget* eventsWidget = nullptr;
    // The events filter and its result list, made on first use.
    EventsWidget* filterEventsWidget = nullptr;
    QDialog* eventsFilterDialog = nullptr;
};
