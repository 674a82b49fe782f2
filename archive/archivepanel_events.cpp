// The archive panel's events lists: the panel's list of the single camera's
// day, fed by the timeline's thread, and in sensor mode the events filter
// with its result list. Both lie over the calendar.

#include "archivepanel.h"

#include "apiclient.h"
#include "archivehost.h"
#include "archivetimeline.h"
#include "eventsfilter.h"
#include "eventswidget.h"
#include "helper.h"
#include "settingkeys.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDebug>
#include <QDialog>
#include <QPushButton>

// Fills and places two lists of event rows: one from the array the timeline has already loaded,
// the other from a portal query. This method must run before the others, which use eventsWidget
// unchecked, while the filter's list is made when first applied. For a single camera, showEvents
// copies the timeline's events and timelineNewEventsLoaded keeps the visible list up to date. In
// sensor mode the button opens the filter dialog, whose apply button runs the query. Choices made
// in the lists leave the panel as signals.
void ArchivePanel::buildEventsWidget()
{
    eventsWidget = new EventsWidget(host, this, Qt::WindowFlags(), false);
    eventsWidget->setObjectName("panel-events");
    eventsWidget->hide();
    connect(eventsWidget, &EventsWidget::dateTimeSelected, this, &ArchivePanel::eventsWidgetDateTimeSelected);
    connect(eventsWidget, &EventsWidget::cameraDateTimeSelected, this, &ArchivePanel::cameraDateTimeSelected);
    connect(eventsWidget, &EventsWidget::motionOnSensorCamerasLoaded, this,
            &ArchivePanel::motionOnSensorCamerasLoaded);
    connect(eventsWidget, &EventsWidget::eventOnSensorCamerasLoaded, this,
            &ArchivePanel::eventOnSensorCamerasLoaded);
    connect(eventsWidget, &EventsWidget::customEventLoaded, this, &ArchivePanel::customEventLoaded);
}

QRect ArchivePanel::calendarArea() const
{
    // The lists are children of the panel, so the calendar's corner is converted to panel
    // coordinates. The const_cast only lets a const method pass itself to mapTo.
    return QRect(calendar->mapTo(const_cast<ArchivePanel*>(this), QPoint(0, 0)), calendar->size());
}

void ArchivePanel::insertLatestEvent(QJsonObject event, QString cameraName)
{
    // A filter list made in sensor mode stays hidden after a switch to an
    // account without it: the events go to the list that is shown.
    EventsWidget* target =
        filterEventsWidget && filterEventsWidget->isVisibleTo(this) ? filterEventsWidget : eventsWidget;
    // The panel's list receives the row even while hidden; showEvents clears it before filling, so
    // such rows do not appear twice.
    target->insertLatestEvent(event, cameraName);
}

void ArchivePanel::eventsWidgetDateTimeSelected(QDateTime dateTime)
{
    // Emitted before the zoom, so directly connected receivers have handled the new time by then.
    emit dateTimeSelected(dateTime);
    if (timeline)
        timeline->autoMaxZoomIn();
}

void ArchivePanel::eventsButtonClicked()
{
    if (APIClient::isSensorMode()) {
        if (!eventsFilterDialog) {
            eventsFilterDialog = eventsfilter::buildDialog(host->getCameras(), this);
            // The button is found by its object name, which must match the one given in
            // buildDialog. The connection is made once, with the dialog, or a click would apply
            // the filter several times.
            connect(eventsFilterDialog->findChild<QPushButton*>("apply-events-button"), &QPushButton::clicked,
                    this, &ArchivePanel::applyEventsButtonClicked);
        }
        eventsFilterDialog->show();
        return;
    }
    if (currentCameraID != 0) {
        // Must come before showEvents, which toggles: if the list is already open, that call hides
        // it and sets the value back to false.
        settingkeys::showEvents.set(true);
        showEvents();
        return;
    }
    Helper::showNotification("Ошибка", "Чтобы посмотреть список событий, выберите одну из камер");
}

void ArchivePanel::showEvents()
{
    // isVisibleTo ignores whether the panel itself is on screen, so a list that is open in a
    // hidden panel still counts as shown.
    if (eventsWidget->isVisibleTo(this)) {
        eventsWidget->hide();
        settingkeys::showEvents.set(false);
        return;
    }
    if (currentCameraID == 0)
        return;
    eventsWidget->clearEvents();
    const QJsonArray events = timeline ? timeline->getEvents() : QJsonArray();
    eventsWidget->setGeometry(calendarArea());
    // The list is shown only when the calendar lies below the panel's top edge. At y = 0 it stays
    // empty and hidden, and the stored setting is left as it was.
    if (eventsWidget->y() <= 0)
        return;
    eventsWidget->show();
    eventsWidget->raise();
    for (const QJsonValue& event : events)
        eventsWidget->insertLatestEvent(event.toObject(), QString());
}

void ArchivePanel::hideEvents()
{
    // Unlike the toggle in showEvents, this leaves the stored setting alone, so the operator's
    // choice survives.
    eventsWidget->hide();
}

void ArchivePanel::timelineNewEventsLoaded(int count)
{
    // A hidden list needs no updates, because showEvents refills it from the whole array.
    if (!eventsWidget->isVisibleTo(this))
        return;
    const QJsonArray events = timeline ? timeline->getEvents() : QJsonArray();
    const QDateTime latest = eventsWidget->getLatestEventTime();
    qDebug().noquote() << "event.count=" + QString::number(events.size());
    // No latest time means there is nothing to append to, so the whole array is listed, whatever
    // `count` says.
    if (latest.isNull()) {
        for (const QJsonValue& event : events)
            eventsWidget->insertLatestEvent(event.toObject(), QString());
        return;
    }
    if (count > 0) {
        // With 10 events and a count of 3, the loop adds indexes 7 to 9. An array shorter than
        // `count` would make the first index negative.
        if (events.size() < count)
            return;
        for (int i = events.size() - count; i < events.size(); ++i)
            eventsWidget->insertLatestEvent(events.at(i).toObject(), QString());
        return;
    }
    if (events.isEmpty())
        return;
    // Only the newest came again: it may have grown since it was listed.
    const QJsonObject last = events.last().toObject();
    if (EventsWidget::eventTime(last).date() == latest.date()) {
        // Rows are only added at the end, so the grown event replaces its old row by removal and
        // insertion. This is done only when both fall on the same date.
        eventsWidget->removeLatestEvent();
        eventsWidget->insertLatestEvent(last, QString());
    }
}

void ArchivePanel::applyEventsButtonClicked()
{
    if (!filterEventsWidget) {
        filterEventsWidget = new EventsWidget(host, this, Qt::WindowFlags(), true);
        filterEventsWidget->setObjectName("filter-events");
        filterEventsWidget->showBellButton(false);
        connect(filterEventsWidget, &EventsWidget::cameraDateTimeSelected, this,
                &ArchivePanel::cameraDateTimeSelected);
    }
    // Cleared before the checks below, so an early return leaves no rows of an earlier query.
    filterEventsWidget->clearEvents();

    // One copy serves the selection, the refilled choices and the row names, so all three agree.
    const CameraList cameras = host->getCameras();
    auto* dialog = findChild<QDialog*>("events-filter-dialog");
    auto* combo = dialog ? dialog->findChild<QComboBox*>("cameras-filter") : nullptr;
    auto* fromEdit = dialog ? dialog->findChild<QDateTimeEdit*>("from-edit") : nullptr;
    auto* toEdit = dialog ? dialog->findChild<QDateTimeEdit*>("to-edit") : nullptr;
    if (!combo || !fromEdit || !toEdit)
        return;
    const eventsfilter::Selection selection = eventsfilter::select(combo->currentData().toString(), cameras);
    if (selection.stale) {
        // The choice was made from an older camera list: offer the cameras
        // of now and let the operator choose again.
        eventsfilter::fillChoices(combo, cameras);
        Helper::showNotification("Ошибка", "Выбранной камеры или объекта больше нет в списке камер. "
                                           "Выберите камеры ещё раз.");
        // Returns without closing the dialog, so the operator can choose again at once.
        return;
    }
    const QDateTime to = toEdit->dateTime();
    const QDateTime from = fromEdit->dateTime();
    qDebug() << "to=" << to << "from=" << from;
    // The end of the period goes before its start; both are QDateTime, so swapping them would
    // still compile.
    const QJsonArray events = APIClient::getEvents(selection.cameraIDs, to, 0, from, 0, true, 0, false);
    qDebug().noquote() << "events.count=" + QString::number(events.size());

    filterEventsWidget->setGeometry(calendarArea());
    if (filterEventsWidget->y() > 0) {
        for (const QJsonValue& value : events) {
            const QJsonObject event = value.toObject();
            const QString name = cameras.name(event.value("CameraID").toInt());
            // Events of a camera that has no name in the current list are left out.
            if (!name.isEmpty())
                filterEventsWidget->insertLatestEvent(event, name);
        }
        filterEventsWidget->show();
        filterEventsWidget->raise();
    }
    // Closes the dialog even when the list could not be placed. The object is kept, so its fields
    // hold their values for the next opening.
    dialog->reject();
}
