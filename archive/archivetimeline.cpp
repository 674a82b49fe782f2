/*
 * Maps the seconds of one day to pixel rows and draws a scale on that mapping. TimelineScale does
 * the arithmetic: two offsets hold how much of the day is hidden above and below, and scrolling or
 * zooming changes only these. ArchiveTimeline turns mouse, wheel and slots into such changes and
 * repaints, while clicks and nextEvent leave as signals. updateTime moves the cursor and, through
 * loadEvents, replaces the events thread when camera or day changes; painting works on a copy of
 * that thread's events.
 */
#include "archivetimeline.h"

#include "apiclient.h"
#include "eventsthread.h"
#include "helper.h"
#include "settingkeys.h"
#include "wallclock.h"

#include <QApplication>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

const int CameraUnavailableSubject = 121;
const int MotionSubject = 126;

const QColor kBackground("#26333f");
const QColor kScale("#f0f0f0");
const QColor kQuota("#3BDB3B");
const QColor kUnavailable("#ff0000");
const QColor kMotion("#1892e0");
const QColor kCursor("#d10000");

QString timeTip(const QTime& time)
{
    return QString("%1:%2:%3")
        .arg(time.hour(), 2, 10, QChar('0'))
        .arg(time.minute(), 2, 10, QChar('0'))
        .arg(time.second(), 2, 10, QChar('0'));
}

// An invalid time gives -1, which yOfSecond places just above the day's start, so zoomAbout
// without a cursor grows the day almost wholly downwards.
int secondOfDay(const QTime& time)
{
    return time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
}

// An event's start as the portal's wall-clock reading.
QDateTime eventStart(const QJsonObject& event)
{
    const qint64 time = qint64(quint32(event.value("Time").toDouble()));
    return wallclock::ofPortalTime(time, APIClient::timezoneOffset.load());
}

} // namespace

// --- geometry ------------------------------------------------------------------------------------

QTime TimelineScale::timeAt(int y) const
{
    // Inverse of yOfSecond, cut to whole seconds. At a height of 878 an unzoomed day has 864
    // pixels of 100 seconds, so row 43 is (43 - 7) * 100 = 3600, that is 01:00:00.
    const double length = dayLength();
    const qint64 s = length > 0 ? qint64((y - margin - startOffset) * daySeconds / length) : 0;
    if (s < 0)
        return QTime(0, 0, 0);
    // QTime has no 24:00:00, so rows from the day's end downwards give its last second.
    if (s >= daySeconds)
        return QTime(23, 59, 59);
    return QTime(int(s / 3600), int(s % 3600 / 60), int(s % 60));
}

void TimelineScale::scroll(double d_px)
{
    const double a = startOffset + d_px;
    const double b = stopOffset + d_px;
    // Both offsets move by the same amount, so the day keeps its length. The branches below keep
    // it too: offsets -50 and 100 moved by 120 give a = 70 and b = 220, and end as 0 and 150.
    if (a <= 0 && b >= 0) {
        startOffset = a;
        stopOffset = b;
    } else if (a > 0 && b >= 0) {
        // The start of the day would come below the top.
        startOffset = 0;
        stopOffset = b - a;
    } else if (a <= 0 && b < 0) {
        // The end of the day would come above the bottom.
        startOffset = a - b;
        stopOffset = 0;
    }
}

void TimelineScale::zoom(double y, int notches)
{
    const double d = -double(notch_px) * notches;
    const double t = y - margin - startOffset;
    const double h = dayLength();
    if (h <= 0)
        return;
    // The growth d is split at row y: the part of the day above the row takes t / h of it. With
    // 864 pixels, no offsets and y = 223, t is 216; one notch in adds 30 pixels above and 90
    // beneath, and 246 of 984 is still a quarter of the day, 06:00.
    const double below = t * d / h;
    const double above = d - below;
    startOffset -= below;
    stopOffset += above;
    // Zooming out can pull an end inside the visible scale. Each end is put back by itself, so the
    // day never gets shorter than the visible scale.
    if (startOffset > 0)
        startOffset = 0;
    if (stopOffset < 0)
        stopOffset = 0;
}

void TimelineScale::zoomAbout(const QTime& cursor, int notches)
{
    zoom(yOfSecond(secondOfDay(cursor)), notches);
}

void TimelineScale::autoMaxZoomIn(const QTime& cursor)
{
    const double visible = visibleLength();
    const double length = std::max(visible, 28800.0);
    // Pixels of the day to hide above the top. With a length of 28800 (3 seconds per pixel), 12:00
    // lies 14400 pixels into the day, so 14250 are hidden; before 00:07:30 the value is negative
    // and nothing is hidden.
    const double p = secondOfDay(cursor) * length / daySeconds - 150;
    startOffset = p >= 0 ? -p : 0;
    stopOffset = length + startOffset - visible;
    // Late in the day too little is left below the cursor. With 864 visible pixels, 23:59:00 gives
    // offsets of -28630 and -694, which become -27936 and 0.
    if (stopOffset < 0) {
        // The day ends at the bottom of the visible scale, at the same length.
        startOffset -= stopOffset;
        stopOffset = 0;
    }
}

// --- widget --------------------------------------------------------------------------------------

ArchiveTimeline::ArchiveTimeline(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(50);
    // Without tracking, moves arrive only while a button is held, and the time tip would not
    // follow a hovering mouse.
    setMouseTracking(true);
    geometry.setHeight(height());
}

ArchiveTimeline::~ArchiveTimeline()
{
    clearEvents();
}

void ArchiveTimeline::updateTime(int cameraID, QDateTime time)
{
    cursorTime = time.time();
    loadEvents(cameraID, time.date());
    repaint();
}

QJsonArray ArchiveTimeline::getEvents() const
{
    return eventsThread ? eventsThread->getEvents() : QJsonArray();
}

void ArchiveTimeline::loadEvents(int cameraID, QDate date)
{
    // updateTime comes here on each tick; an unchanged camera and day must leave thread and zoom
    // alone, since clearEvents stops the one and resets the other.
    if (cameraID == this->cameraID && date == this->date)
        return;
    clearEvents();
    // Stored even when no thread is started below, so the next tick with the same values ends at
    // the check above.
    this->cameraID = cameraID;
    this->date = date;
    if (cameraID <= 0 || APIClient::isSensorMode())
        return;
    eventsThread = new EventsThread(cameraID, date);
    eventsThread->setParent(this);   // a thread whose deferred deletion is pending goes with the timeline
    // Connected before the start, so the first report is not lost. It is emitted in the worker
    // thread and arrives through the event loop.
    connect(eventsThread, &EventsThread::newEventsLoaded, this, &ArchiveTimeline::newEventsLoaded);
    eventsThread->start(QThread::InheritPriority);
    if (settingkeys::showEvents.get())
        emit showEvents();
}

void ArchiveTimeline::clearEvents()
{
    emit hideEvents();
    geometry.reset();
    if (!eventsThread)
        return;
    // The member is cleared before the wait of up to 5 seconds, after which finish terminates the
    // thread. finish ends with deleteLater, so the pointer must not be used afterwards.
    EventsThread* thread = eventsThread;
    eventsThread = nullptr;
    thread->finish(5000);
}

void ArchiveTimeline::nextEvent(QDateTime after)
{
    if (after.isNull())
        return;
    const qint64 afterReading = wallclock::seconds(after);
    // Oldest first, so the first start past `after` is the nearest. After 10:00:00, starts at
    // 10:00:00 and 10:03:00 choose 10:03:00; without a later event no signal is emitted.
    for (const QJsonValue& value : getEvents()) {
        const QDateTime start = eventStart(value.toObject());
        if (wallclock::seconds(start) - afterReading <= 0)
            continue;
        if (after.date().daysTo(start.date()) > 0)
            emit nextDayTimeSelected(start);
        else
            emit timeSelected(start.time());
        return;
    }
}

void ArchiveTimeline::zoomIn()
{
    geometry.zoomAbout(cursorTime, -TimelineScale::zoomStep);
    repaint();
}

void ArchiveTimeline::zoomOut()
{
    geometry.zoomAbout(cursorTime, TimelineScale::zoomStep);
    repaint();
}

void ArchiveTimeline::up()
{
    geometry.move(1);
    repaint();
}

void ArchiveTimeline::down()
{
    geometry.move(-1);
    repaint();
}

void ArchiveTimeline::autoMaxZoomIn()
{
    geometry.autoMaxZoomIn(cursorTime);
    repaint();
}

void ArchiveTimeline::zoomAt(int y, int notches)
{
    geometry.zoom(y, notches);
    repaint();
}

void ArchiveTimeline::showTimeTip(const QPoint& globalPos, int y)
{
    QToolTip::showText(globalPos, timeTip(geometry.timeAt(y)), this, rect());
}

void ArchiveTimeline::resizeEvent(QResizeEvent* event)
{
    geometry.setHeight(height());
    QWidget::resizeEvent(event);
}

// --- mouse ---------------------------------------------------------------------------------------

void ArchiveTimeline::mousePressEvent(QMouseEvent* event)
{
    const int y = qRound(event->localPos().y());
    if (event->button() == Qt::LeftButton) {
        leftPressed = true;
        dragging = false;
        pressY = y;
        lastDragY = y;
    } else if (event->button() == Qt::RightButton) {
        // The menu runs its own event loop, in which the timeline can be deleted; the menu, its
        // child, is then gone too.
        QPointer<ArchiveTimeline> self(this);
        auto* menu = new QMenu(this);
        QAction* zoomInAction = menu->addAction("Увеличить (Ctrl + Колесо мыши)");
        QAction* zoomOutAction = menu->addAction("Уменьшить (Ctrl + Колесо мыши)");
        QAction* chosen = menu->exec(event->globalPos());
        if (!self)
            return;
        menu->deleteLater();
        if (chosen == zoomInAction)
            zoomAt(y, -TimelineScale::zoomStep);
        else if (chosen == zoomOutAction)
            zoomAt(y, TimelineScale::zoomStep);
    }
    QWidget::mousePressEvent(event);
}

void ArchiveTimeline::mouseMoveEvent(QMouseEvent* event)
{
    const int y = qRound(event->localPos().y());
    if (leftPressed && (event->buttons() & Qt::LeftButton)) {
        if (!dragging && qAbs(y - pressY) >= QApplication::startDragDistance())
            dragging = true;
        if (dragging) {
            // lastDragY is still the pressed row at the first step, so the distance spent on the
            // threshold is caught up: pressed at 100 and first dragging at 111, the scale scrolls
            // by 11.
            geometry.scroll(y - lastDragY);
            lastDragY = y;
            repaint();
        }
    }
    showTimeTip(event->globalPos(), y);
    QWidget::mouseMoveEvent(event);
}

void ArchiveTimeline::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && leftPressed) {
        leftPressed = false;
        if (!dragging) {
            // The margins count: above the day is 00:00:00, below it 23:59:59.
            showTimeTip(event->globalPos(), pressY);
            emit timeSelected(geometry.timeAt(pressY));
        }
        dragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void ArchiveTimeline::wheelEvent(QWheelEvent* event)
{
    const int y = qRound(event->position().y());
    // Accepted before the checks, so a turn over the margins does not scroll a parent widget
    // instead.
    event->accept();
    if (y <= TimelineScale::margin || y >= height() - TimelineScale::margin)
        return;
    const int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        return;
    if (event->modifiers() == Qt::ControlModifier)
        geometry.zoom(y, notches);
    else
        geometry.move(notches);
    repaint();
}

// --- painting ------------------------------------------------------------------------------------

void ArchiveTimeline::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setPen(QPen(kScale, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(kScale);
    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);

    painter.drawRect(QRect(QPoint(6, TimelineScale::margin), QPoint(10, height() - 8)));
    paintTicks(painter);
    if (date.isValid()) {
        paintQuota(painter);
        paintEvents(painter);
    }
    if (cursorTime.isValid()) {
        const double y = geometry.yOfSecond(secondOfDay(cursorTime));
        const int top = int(y - 2);
        painter.setPen(kCursor);
        painter.setBrush(kCursor);
        painter.drawRect(QRect(QPoint(0, top), QPoint(16, top + 3)));
    }
}

void ArchiveTimeline::paintTicks(QPainter& painter)
{
    const int fontHeight = painter.fontMetrics().height();
    const int low = TimelineScale::margin;
    const int high = height() - TimelineScale::margin;
    const double hour_px = geometry.dayLength() / 24;
    // Minute ticks of an hour as far as they have room: every minute, 5,
    // 10, 15 or 30 minutes, or none.
    const int room = int(hour_px / (fontHeight + 10));
    // `room` is how many labels, each with 10 pixels to spare, fit into an hour. At a font height
    // of 12, an hour of 36 pixels has room for 1 and gets no minute ticks; one of 1200 has room
    // for 54 and gets all.
    const int parts = room > 19 ? 60 : room >= 12 ? 12 : room >= 6 ? 6 : room >= 4 ? 4 : room >= 2 ? 2 : 0;
    const auto label = [&](int y, const QString& text) {
        painter.drawText(23, y + fontHeight / 2 - 2, text);
    };
    for (int i = 0; i <= 24; ++i) {
        const double yi = i * hour_px + geometry.dayTop();
        const int ui = int(yi);
        // Each pass draws the minutes of the hour that ends at line i, hence i - 1 in the label: i
        // = 10, j = 1 of 4 parts is 09:15.
        if (i >= 1) {
            for (int j = 1; j < parts; ++j) {
                const int y = int(ui - (parts - j) * hour_px / parts);
                if (y < low || y > high)
                    continue;
                painter.drawLine(11, y, 15, y);
                const int minute = j * (60 / parts);
                if (minute % 5 == 0)
                    label(y, QString("%1:%2").arg(i - 1, 2, 10, QChar('0')).arg(minute, 2, 10, QChar('0')));
            }
        }
        if (ui >= low && ui <= high) {
            painter.drawLine(11, ui, 19, ui);
            label(ui, QString("%1:00").arg(i, 2, 10, QChar('0')));
        }
    }
}

void ArchiveTimeline::paintQuota(QPainter& painter)
{
    if (currentTime.isNull() || permanentQuota <= 0)
        return;
    // Readings of the visible top and bottom, the quota window's start and
    // the portal's present, compared as the portal's wall clock.
    const qint64 top = wallclock::seconds(date, geometry.timeAt(0));
    const qint64 bottom = wallclock::seconds(date, geometry.timeAt(height()));
    const qint64 now = wallclock::seconds(currentTime);
    const qint64 span = bottom - top;
    if (span <= 0)
        return;
    const double visible = geometry.visibleLength();
    // Seconds from the top to the quota's start and from the present to the bottom; a negative
    // value, an edge out of view, counts as 0. With 864 pixels for the whole day (span 86399), now
    // 18:00 and a quota of 21600, a = 43200 and b = 21599 give rows 439 to 655.
    const qint64 a = now - permanentQuota - top;
    const qint64 b = bottom - now;
    const int upper = TimelineScale::margin + int(visible * double(std::max<qint64>(a, 0)) / span);
    const int lower = TimelineScale::margin + int(visible) - int(visible * double(std::max<qint64>(b, 0)) / span) - 1;
    // Reached for a day wholly before the quota window or wholly after the present.
    if (upper > lower)
        return;
    painter.setBrush(kQuota);
    painter.drawRect(QRect(QPoint(6, upper), QPoint(10, lower)));
    painter.setBrush(kScale);
}

void ArchiveTimeline::paintEvents(QPainter& painter)
{
    if (cameraID <= 0 || !eventsThread)
        return;
    const QJsonArray events = eventsThread->getEvents();
    const double perSecond = geometry.dayLength() / TimelineScale::daySeconds;
    const qint64 dayStart = wallclock::seconds(date, QTime(0, 0));
    const qint64 top = wallclock::seconds(date, geometry.timeAt(0));
    const qint64 bottom = wallclock::seconds(date, geometry.timeAt(height()));
    const int low = TimelineScale::margin;
    const int high = height() - TimelineScale::margin;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        // toVariant also reads a number sent as a string, for which QJsonValue::toInt gives 0.
        const int subject = event.value("EventSubjectID").toVariant().toInt();
        if (subject != MotionSubject && subject != CameraUnavailableSubject)
            continue;
        const qint64 start = wallclock::seconds(eventStart(event));
        const qint64 duration = event.value("Duration").toVariant().toLongLong();
        if (start - top + duration <= 0 || bottom - start <= 0)
            continue;
        painter.setBrush(subject == CameraUnavailableSubject ? kUnavailable : kMotion);
        // Placed by its distance from the start of the shown day, so an
        // event that began the day before starts at the top.
        double ys = low + geometry.startOffset + (start - dayStart) * perSecond;
        double h = duration * perSecond;
        // Cuts off what lies above the visible scale: at 0.01 pixels per second, 1200 seconds from
        // 23:50 of the day before give ys = 1 and h = 12, which become 7 and 6.
        if (ys < low) {
            h -= low - ys;
            ys = low;
        }
        // Keeps short events visible. The cut at the bottom has to follow, or the enlarged bar
        // could leave the scale.
        h = std::max(h, 5.0);
        if (ys + h > high)
            h = high - ys;
        const int y1 = int(ys);
        painter.drawRect(QRect(QPoint(6, y1), QPoint(10, y1 + int(h) - 1)));
    }
    painter.setBrush(kScale);
}
