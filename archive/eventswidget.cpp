/*
 * Builds the events panel and turns the batches of an EventsThread into announcements. Two paths
 * meet here: rows of the panel's own list are put in from outside through insertLatestEvent(),
 * while the thread's batches reach newEventsLoaded() and go to the shared window or to sensor
 * dialogs, not into that list. A row, a window entry and a "Смотреть" button each carry their time
 * or record with them, so a click needs no lookup before it emits a selection signal. The thread
 * cannot start before the portal's clock is known, so a start may stay pending.
 */
#include "eventswidget.h"

#include "apiclient.h"
#include "archivehost.h"
#include "eventsthread.h"
#include "helper.h"
#include "portaltime.h"
#include "settingkeys.h"
#include "wallclock.h"

#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSoundEffect>
#include <QVBoxLayout>

namespace {

// %1 takes the icon path and %2 the right margin in pixels; the :checked rule is what shows the
// bell as switched on.
const QString kHeaderButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; "
                                   "background-color: transparent; margin-right: %2px;} "
                                   "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}";
const QString kCloseButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; "
                                  "background-color: transparent; margin-right: %2px;}";
// The qrc: form is needed because this becomes a QUrl; the icons in the style sheets use the plain
// ":/" form.
const char* kAlertSound = "qrc:/images/beep.wav";

int intField(const QJsonObject& event, const char* key)
{
    // A missing or non-numeric field reads as 0, which the click handler of the list takes as "no
    // camera".
    return event.value(key).toInt();
}

// Message2 when present and not empty, else Name, else nothing.
QString messageOf(const QJsonObject& event)
{
    const QString message = event.value("Message2").toString();
    return message.isEmpty() ? event.value("Name").toString() : message;
}

QLabel* dialogLabel(const QString& text)
{
    // Made without a parent: the layout it is added to gives it to the dialog.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);   // camera names come from the portal
    QFont font("Arial", 14);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

EventsWidget::EventsWidget(ArchiveHost* host, QWidget* parent, Qt::WindowFlags flags, bool noThread)
    : QFrame(parent, flags), host(host)
{
    setObjectName("EventsWidget");
    // A type selector, so the border and background apply to the panel itself and not to the
    // labels and buttons inside it.
    setStyleSheet("EventsWidget {border: 2px solid #616c75; background-color: #1b2935;}");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setSpacing(0);
    bar->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);

    titleLabel = new QLabel("Нет событий");
    titleLabel->setObjectName("events-title");
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet("QLabel {font-weight: bold; color: #ffffff; background-color: transparent; "
                              "padding-left: 5px; padding-right: 5px; padding-top: 5px; padding-bottom: 5px; "
                              "border-bottom: 1px solid #26333f;}");
    bar->addWidget(titleLabel);
    QPushButton* prev = addHeaderButton("Предыдущее событие", ":/images/speed-down-button.png", 12, 5);
    connect(prev, &QPushButton::clicked, this, &EventsWidget::prevEventButtonClicked);
    bar->addWidget(prev);
    QPushButton* next = addHeaderButton("Следующее событие", ":/images/speed-up-button.png", 12, 5);
    connect(next, &QPushButton::clicked, this, &EventsWidget::nextEventButtonClicked);
    bar->addWidget(next);
    bar->addStretch();
    bellButton = addHeaderButton("Оповещать о новых событиях", ":/images/bell-button.png", 14, 3);
    bellButton->setCheckable(true);
    // setChecked() does not emit clicked(), so restoring the setting does not run the bell's slot;
    // the end of the constructor starts the thread instead.
    bellButton->setChecked(settingkeys::eventNotification.get());
    connect(bellButton, &QPushButton::clicked, this, &EventsWidget::bellEventsButtonClicked);
    bar->addWidget(bellButton);
    QPushButton* close = addHeaderButton("Закрыть", ":/images/close-button.png", 14, 3);
    // Replaces the style addHeaderButton() has just set, leaving out the :checked rule, as this
    // button has no checked state.
    close->setStyleSheet(kCloseButtonStyle.arg(":/images/close-button.png").arg(3));
    connect(close, &QPushButton::clicked, this, &EventsWidget::closeEventsButtonClicked);
    bar->addWidget(close);

    eventList = new QListWidget();
    eventList->setObjectName("events-list");
    eventList->setFocusPolicy(Qt::NoFocus);
    eventList->setStyleSheet("QListWidget {background: #26333f; border: 0px;} "
                             "QListWidget::item {color: #ffffff; padding: 5px; border: 0px;} "
                             "QListWidget::item:selected {background-color: #616c75;}");
    connect(eventList, &QListWidget::itemClicked, this, &EventsWidget::eventListWidgetItemClicked);
    layout->addWidget(eventList);

    // `noThread` holds back only this start: a later click on the bell still starts a thread.
    if (!noThread && (settingkeys::eventNotification.get() || APIClient::isSensorMode()))
        startEventsThread();
}

EventsWidget::~EventsWidget()
{
    // The thread goes first, while the panel it reports to is still whole. The shared window has
    // no parent to delete it, so it is deleted here, together with its list; deleting null is
    // harmless when no batch ever opened it.
    stopEventsThread();
    delete newEventsWindow;
}

QPushButton* EventsWidget::addHeaderButton(const QString& toolTip, const QString& icon, int icon_px,
                                           int rightMargin_px)
{
    // Has no parent yet; the caller must add it to the bar, which hands it to the panel.
    auto* button = new QPushButton();
    button->setToolTip(toolTip);
    button->setFixedSize(20, 20);
    button->setIconSize(QSize(icon_px, icon_px));
    button->setStyleSheet(kHeaderButtonStyle.arg(icon).arg(rightMargin_px));
    return button;
}

// --- the list ------------------------------------------------------------------------------------

QDateTime EventsWidget::eventTime(const QJsonObject& event)
{
    // toInt() would turn a time above 2147483647 into 0, whereas a double holds every 32-bit value
    // exactly: 3000000000 stays 3000000000. The step through qint64 keeps the conversion of a
    // negative number defined.
    const quint32 seconds = quint32(qint64(event.value("Time").toDouble()));
    return wallclock::ofPortalTime(seconds, APIClient::timezoneOffset.load());
}

QString EventsWidget::rowText(const QJsonObject& event, const QString& cameraName)
{
    // With a camera named "Gate", a motion of 12 seconds at 14:05:09 reads "14:05:09, Gate,
    // движение 12 с".
    QString text = eventTime(event).toString("HH:mm:ss") + ", ";
    if (!cameraName.isEmpty())
        text += cameraName + ", ";
    switch (intField(event, "EventSubjectID")) {
    case eventsubject::CameraUnavailable:
        return text + "недоступна";
    case eventsubject::Motion:
        // Printed as a number in general form: six significant digits.
        return text + QString("движение %1 с").arg(double(intField(event, "Duration")));
    default:
        return text + messageOf(event);
    }
}

void EventsWidget::insertLatestEvent(QJsonObject event, QString cameraName)
{
    const QDateTime time = eventTime(event);
    titleLabel->setText(QString("События: %1").arg(time.toString("dd.MM.yyyy")));
    auto* item = new QListWidgetItem(rowText(event, cameraName));
    // Qt::UserRole holds the time and the role after it the camera id. The id is left unset when
    // it is not positive; it then reads back as 0 and a click emits dateTimeSelected().
    item->setData(Qt::UserRole, time);
    const int cameraID = intField(event, "CameraID");
    if (cameraID > 0)
        item->setData(Qt::UserRole + 1, cameraID);
    eventList->addItem(item);
}

void EventsWidget::removeLatestEvent()
{
    // takeItem() only detaches the row and passes its ownership to the caller, so it has to be
    // deleted here.
    if (eventList->count() > 0)
        delete eventList->takeItem(eventList->count() - 1);
}

QDateTime EventsWidget::getLatestEventTime() const
{
    if (eventList->count() == 0)
        return QDateTime();
    return eventList->item(eventList->count() - 1)->data(Qt::UserRole).toDateTime();
}

void EventsWidget::clearEvents()
{
    eventList->clear();
}

void EventsWidget::showBellButton(bool shown)
{
    bellButton->setVisible(shown);
}

void EventsWidget::eventListWidgetItemClicked(QListWidgetItem* item)
{
    // Serves both a mouse click and selectRow(), so stepping with the header buttons emits the
    // same signals as clicking a row.
    if (!item)
        return;
    const QDateTime time = item->data(Qt::UserRole).toDateTime();
    const int cameraID = item->data(Qt::UserRole + 1).toInt();
    if (cameraID != 0)
        emit cameraDateTimeSelected(cameraID, time);
    else
        emit dateTimeSelected(time);
}

void EventsWidget::selectRow(int row)
{
    // Stops stepping at the ends: with 5 rows, "next" on row 4 asks for row 5 and nothing is
    // emitted. It also covers an empty list, where both buttons ask for row 0.
    if (row < 0 || row >= eventList->count())
        return;
    // Changing the current row does not emit itemClicked(), hence the direct call of the slot
    // below.
    eventList->setCurrentRow(row);
    eventListWidgetItemClicked(eventList->item(row));
}

void EventsWidget::prevEventButtonClicked()
{
    // currentRow() is -1 when nothing is chosen; either button then picks the first row.
    const int current = eventList->currentRow();
    if (current == 0)
        return;
    selectRow(current < 0 ? 0 : current - 1);
}

void EventsWidget::nextEventButtonClicked()
{
    const int current = eventList->currentRow();
    selectRow(current < 0 ? 0 : current + 1);
}

void EventsWidget::bellEventsButtonClicked()
{
    // By the time clicked() arrives the button has already toggled, so this is the new state.
    // Switching it off stops the thread in sensor mode too.
    const bool on = bellButton->isChecked();
    settingkeys::eventNotification.set(on);
    if (on)
        startEventsThread();
    else
        stopEventsThread();
}

void EventsWidget::closeEventsButtonClicked()
{
    // Only hides the panel: the thread keeps running and new events are still announced.
    settingkeys::showEvents.set(false);
    hide();
}

// --- the thread ----------------------------------------------------------------------------------

void EventsWidget::setPollPause(int slice_ms, int slices)
{
    // Read by startEventsThread() alone, so a running thread keeps its pause.
    pollSlice_ms = slice_ms;
    pollSlices = slices;
}

void EventsWidget::startEventsThread()
{
    // Leaves at most one thread, and also clears startPending, so a repeated call while waiting
    // begins the wait anew.
    stopEventsThread();
    // The thread takes the portal's day, and the rows it brings are shown
    // with the portal's offset: both are known after the portal's first
    // answer about its time.
    if (!portaltime::isKnown()) {
        if (!startPending) {
            startPending = true;
            // A start called off by stopEventsThread() leaves its connection in place;
            // Qt::UniqueConnection keeps a new start from adding a second one.
            connect(portaltime::notifier(), &portaltime::Notifier::synced, this,
                    &EventsWidget::portalClockKnown, Qt::UniqueConnection);
        }
        return;
    }
    // Camera 0 stands for every camera of the account. The thread has no parent;
    // stopEventsThread() disposes of it through finish().
    eventsThread = new EventsThread(0, portaltime::today());
    eventsThread->followPortalDay();
    eventsThread->setPollPause(pollSlice_ms, pollSlices);
    // Everything is set and connected before start(), so the first batch cannot be missed.
    connect(eventsThread, &EventsThread::newEventsLoaded, this, &EventsWidget::newEventsLoaded);
    connect(eventsThread, &EventsThread::motionOnSensorCamerasLoaded, this,
            &EventsWidget::motionOnSensorCamerasLoaded);
    eventsThread->start(QThread::InheritPriority);
}

void EventsWidget::portalClockKnown()
{
    // One answer is enough, so the connection is dropped before the flag is looked at; a start
    // called off meanwhile ends here without a thread.
    disconnect(portaltime::notifier(), &portaltime::Notifier::synced, this, &EventsWidget::portalClockKnown);
    if (!startPending)
        return;
    startPending = false;
    startEventsThread();
}

void EventsWidget::stopEventsThread()
{
    startPending = false;
    if (!eventsThread)
        return;
    // The member is cleared before the wait, so a batch still queued from this thread no longer
    // matches it and newEventsLoaded() ignores it. finish() can hold the caller for as long as its
    // wait lasts and ends in deleteLater(), so the pointer must not be used afterwards.
    EventsThread* thread = eventsThread;
    eventsThread = nullptr;
    thread->finish(5000);
}

// --- announcing new events -----------------------------------------------------------------------

void EventsWidget::newEventsLoaded(int count)
{
    // A batch of a thread stopped meanwhile is no longer wanted.
    if (count <= 0 || !eventsThread || (sender() && sender() != eventsThread))
        return;
    const QJsonArray events = eventsThread->getEvents();
    // Going on would make the first index below negative. In ordinary mode the empty array still
    // clears the list of a closed window, but opens nothing.
    if (count > events.size()) {
        if (!APIClient::isSensorMode())
            showNewEventsWindow(QJsonArray());
        return;
    }
    QJsonArray fresh;
    // The new records are at the end: with 12 events and a count of 3 this takes indexes 9, 10 and
    // 11, oldest first.
    for (int i = events.size() - count; i < events.size(); ++i)
        fresh.append(events.at(i));

    if (!APIClient::isSensorMode()) {
        showNewEventsWindow(fresh);
        return;
    }
    bool shown = false;
    // The call stands left of || on purpose: the other way round, the first dialog shown would
    // keep the remaining events from getting theirs.
    for (const QJsonValue& value : fresh)
        shown = showSensorDialog(value.toObject()) || shown;
    // One sound for the batch, however many dialogs it opened.
    if (shown)
        playAlert();
}

bool EventsWidget::showSensorDialog(const QJsonObject& event)
{
    // Counts the dialogs still open, to place the new one. The name must match the one set below.
    const QList<QDialog*> open = findChildren<QDialog*>("event-dialog", Qt::FindDirectChildrenOnly);
    const int n = open.size();
    qDebug().noquote() << "eventDialogs.count=" + QString::number(n);
    const int subject = intField(event, "EventSubjectID");
    if (subject != eventsubject::SensorDialog && subject != eventsubject::CameraUnavailable
        && subject != eventsubject::SensorCamera)
        return false;
    if (subject == eventsubject::SensorCamera) {
        // The signal passes a pointer that receivers could write through; the copy keeps the
        // dialog below on the event as it came.
        QJsonObject record = event;
        emit eventOnSensorCamerasLoaded(&record);
    }
    const QDateTime time = eventTime(event);
    // A dialog of its own, above the main window; the panel owns it.
    auto* dialog = new QDialog(this, Qt::Dialog);
    dialog->setObjectName("event-dialog");
    // Closing deletes the dialog, which also takes it out of the count that places later ones.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString("Новое событие: %1").arg(time.toString("HH:mm:ss dd.MM.yyyy")));
    dialog->setFixedSize(300, 200);
    // Each open dialog shifts the next one down by 30 pixels: with two open, the third goes to y =
    // 60.
    dialog->move(5, 30 * n);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(10);
    layout->addWidget(dialogLabel(QString("Время: %1").arg(time.toString("HH:mm:ss"))));
    layout->addWidget(dialogLabel(QString("Дата: %1").arg(time.toString("dd.MM.yyyy"))));
    const int cameraID = intField(event, "CameraID");
    // Without a host, or for a camera that is not in the list, the result is empty and the dialog
    // just lacks the camera line.
    const QJsonObject camera = (host ? host->getCameras() : CameraList::none()).find(cameraID);
    if (!camera.isEmpty())
        layout->addWidget(dialogLabel(QString("Камера: %1").arg(camera.value("Name").toString())));
    if (subject == eventsubject::CameraUnavailable) {
        layout->addWidget(dialogLabel("Камера недоступна"));
    } else {
        auto* view = new QPushButton("Смотреть");
        // The button carries its record; viewEventButtonClicked() reads it back from the sender,
        // so several open dialogs do not mix up their events.
        view->setProperty("event", event);
        connect(view, &QPushButton::clicked, this, &EventsWidget::viewEventButtonClicked);
        layout->addWidget(view);
    }
    auto* close = new QPushButton("Закрыть");
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(close);
    layout->addStretch();
    dialog->show();
    if (QWidget* top = window()) {
        top->activateWindow();
        top->raise();
    }
    return true;
}

QString EventsWidget::newEventText(const QJsonObject& event, const CameraList& cameras)
{
    // A motion at the gate reads "Gate: движение [time and date]". Unlike a row of the panel it
    // has no duration but gives the date, since an open window can collect batches of more than
    // one day.
    const QJsonObject camera = cameras.find(intField(event, "CameraID"));
    const QString prefix = camera.isEmpty() ? QString() : camera.value("Name").toString() + ": ";
    QString description;
    switch (intField(event, "EventSubjectID")) {
    case eventsubject::CameraUnavailable:
        description = "недоступна";
        break;
    case eventsubject::Motion:
        description = "движение";
        break;
    default:
        description = messageOf(event);
    }
    // Both texts go in with one arg() call, so a "%2" inside a camera name or message is not taken
    // for a placeholder.
    return QString("%1 [%2]").arg(prefix + description, eventTime(event).toString("HH:mm:ss dd.MM.yyyy"));
}

void EventsWidget::showNewEventsWindow(const QJsonArray& fresh)
{
    // Created at the first batch and reused; closing only hides it, as it is not set to delete
    // itself.
    if (!newEventsWindow) {
        newEventsWindow = new QDialog(nullptr);
        newEventsWindow->setObjectName("new-events-window");
        newEventsWindow->setFixedSize(600, 300);
        newEventsWindow->setWindowTitle("Новые события");
        auto* layout = new QVBoxLayout(newEventsWindow);
        newEventsList = new QListWidget();
        newEventsList->setObjectName("new-events-list");
        layout->addWidget(newEventsList);
        connect(newEventsList, &QListWidget::itemDoubleClicked, this, &EventsWidget::newEventsListWidgetItemClicked);
    }
    // A closed window starts afresh; an open one collects every batch.
    if (!newEventsWindow->isVisible())
        newEventsList->clear();
    // More new events than the thread holds: nothing to show.
    if (fresh.isEmpty())
        return;
    playAlert();
    for (const QJsonValue& value : fresh) {
        QJsonObject record = value.toObject();
        // Emitted before the row is made, so what a receiver changes in the record shows in the
        // row's text and in its stored data.
        if (intField(record, "Visualize") == 1)
            emit customEventLoaded(&record);
        auto* item = new QListWidgetItem(newEventText(record, host ? host->getCameras() : CameraList::none()));
        item->setData(Qt::UserRole, record);
        newEventsList->addItem(item);
    }
    // Modal but opened with show(), so this returns at once and polling results are still handled
    // while the window blocks input to the others.
    newEventsWindow->setModal(true);
    newEventsWindow->show();
    newEventsWindow->raise();
    newEventsWindow->activateWindow();
}

void EventsWidget::newEventsListWidgetItemClicked(QListWidgetItem* item)
{
    if (!item)
        return;
    // Connected to a double click. The record stored with the row supplies both the camera and the
    // time.
    const QJsonObject record = item->data(Qt::UserRole).toJsonObject();
    newEventsWindow->close();
    emit cameraDateTimeSelected(intField(record, "CameraID"), eventTime(record));
}

void EventsWidget::viewEventButtonClicked()
{
    // Null unless a button's signal brought us here, so a direct call does nothing.
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    const QJsonObject record = button->property("event").toJsonObject();
    emit cameraDateTimeSelected(intField(record, "CameraID"), eventTime(record));
}

void EventsWidget::playAlert()
{
    // The effect is created at the first alert and kept for later ones; the panel owns it.
    if (!alert) {
        alert = new QSoundEffect(this);
        alert->setSource(QUrl(kAlertSound));
    }
    alert->play();
}
