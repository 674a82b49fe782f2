#pragma once

#include <QDateTime>
#include <QFrame>
#include <QJsonArray>
#include <QJsonObject>

#include "cameralist.h"

class ArchiveHost;
class EventsThread;
class QDialog;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSoundEffect;

// Event subjects the events list and its announcements know.
namespace eventsubject {
constexpr int CameraUnavailable = 121;
constexpr int Motion = 126;
constexpr int SensorDialog = 519;
constexpr int SensorCamera = 534;
} // namespace eventsubject

// The events panel: a framed list of portal events under a header bar
// (title, previous and next event, the notification bell, close). A chosen
// row becomes dateTimeSelected (a row without a camera) or
// cameraDateTimeSelected.
//
// With the bell on, or in sensor mode, the panel runs its own EventsThread
// over the portal day's events of every camera and announces each batch of new
// events: in ordinary mode in one shared "Новые события" window, in sensor
// mode with one small dialog per event; an alert sound goes with each batch
// that showed something.
class EventsWidget : public QFrame
{
    Q_OBJECT
public:
    // `host` names the cameras in the sensor-mode dialogs. With `noThread`
    // the constructor starts no thread whatever the settings say (the
    // events filter's result list).
    EventsWidget(ArchiveHost* host, QWidget* parent, Qt::WindowFlags flags, bool noThread);
    ~EventsWidget() override;

    // Appends one row; the title shows the day of the row added last. An
    // empty camera name leaves the camera out of the row's text.
    void insertLatestEvent(QJsonObject event, QString cameraName);
    // Removes the last row (nothing on an empty list).
    void removeLatestEvent();
    // The time of the last row; null on an empty list.
    QDateTime getLatestEventTime() const;
    // Removes every row; the title stays.
    void clearEvents();
    void showBellButton(bool shown);

    // Stops a running thread first, reloads the account's cameras, then
    // runs a thread over the events of every camera of the portal's day,
    // which moves on at the portal's midnight. Until the portal has told
    // its time the start waits for it.
    void startEventsThread();
    // Waits up to 5000 ms for the thread, then terminates it; a start that
    // waits for the portal's time is called off.
    void stopEventsThread();
    bool isEventsThreadRunning() const { return eventsThread != nullptr; }
    bool isEventsThreadWaiting() const { return startPending; }
    // The pause between the polls of threads started from now on (tests
    // make it short).
    void setPollPause(int slice_ms, int slices);

    // The portal reading of an event's start ("Time", unsigned seconds).
    static QDateTime eventTime(const QJsonObject& event);
    // The text of a row of the list.
    static QString rowText(const QJsonObject& event, const QString& cameraName);
    // The text of a row of the new-events window; `cameras` names the camera.
    static QString newEventText(const QJsonObject& event, const CameraList& cameras);

signals:
    void dateTimeSelected(QDateTime dateTime);
    void cameraDateTimeSelected(int cameraID, QDateTime dateTime);
    void motionOnSensorCamerasLoaded(EventsThread* eventsThread);
    // The record lives only while the signal is emitted: receivers are
    // connected directly and copy what they keep.
    void eventOnSensorCamerasLoaded(QJsonObject* event);
    void customEventLoaded(QJsonObject* event);

protected slots:
    void bellEventsButtonClicked();
    void closeEventsButtonClicked();
    void eventListWidgetItemClicked(QListWidgetItem* item);
    void newEventsLoaded(int count);
    void newEventsListWidgetItemClicked(QListWidgetItem* item);
    void prevEventButtonClicked();
    void nextEventButtonClicked();
    void viewEventButtonClicked();

private slots:
    void portalClockKnown();

private:
    QPushButton* addHeaderButton(const QString& toolTip, const QString& icon, int icon_px, int rightMargin_px);
    void selectRow(int row);
    // One dialog per event of a sensor batch; returns whether it showed one.
    bool showSensorDialog(const QJsonObject& event);
    void showNewEventsWindow(const QJsonArray& fresh);
    void playAlert();

    ArchiveHost* host;
    QLabel* titleLabel = nullptr;
    QListWidget* eventList = nullptr;
    QPushButton* bellButton = nullptr;
    EventsThread* eventsThread = nullptr;
    bool startPending = false;   // the thread starts once the portal has told its time
    // The shared window of ordinary mode: no parent, kept hidden between batches.
    QDialog* newEventsWindow = nullptr;
    QListWidget* newEventsList = nullptr;
    QSoundEffect* alert = nullptr;
    int pollSlice_ms = 2000;
    int pollSlices = 30;
};
