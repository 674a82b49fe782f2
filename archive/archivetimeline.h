#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QTime>
#include <QWidget>

class EventsThread;

// The geometry of the day scale: a widget `height` pixels high shows the
// scale between y = 7 and y = height - 7 (V = height - 14 pixels). The
// 86400 seconds of the day lie on L = V - startOffset + stopOffset pixels
// starting at y0 = 7 + startOffset; startOffset (never above 0) and
// stopOffset (never below 0) are the pixels of the day hidden above and
// below the visible scale.
class TimelineScale
{
public:
    static constexpr int margin = 7;
    static constexpr int daySeconds = 86400;
    // Pixels of one wheel notch, and the notches of a zoom by button or menu.
    static constexpr int notch_px = 120;
    static constexpr int zoomStep = 50;

    void setHeight(int height_px) { this->height_px = height_px; }
    int height() const { return height_px; }
    double visibleLength() const { return height_px - 2 * margin; }
    double dayLength() const { return visibleLength() - startOffset + stopOffset; }
    double dayTop() const { return margin + startOffset; }
    double yOfSecond(double second) const { return dayTop() + second * dayLength() / daySeconds; }
    // The time of day at pixel row y (00:00:00 above the day, 23:59:59 below).
    QTime timeAt(int y) const;

    // Moves the scale by d pixels (positive: down, so earlier times come
    // into view), never past the start or the end of the day.
    void scroll(double d_px);
    void move(int notches) { scroll(double(notch_px) * notches); }
    // Changes the scale length by -120 x notches pixels about row y
    // (negative notches zoom in); the time under y stays under y unless
    // the day's start or end would leave the visible scale.
    void zoom(double y, int notches);
    // The zoom buttons: zoom(zoomStep notches) about the cursor time; an
    // invalid cursor anchors above the scale.
    void zoomAbout(const QTime& cursor, int notches);
    // At least 3 seconds per pixel, the cursor 150 pixels below the top of
    // the visible scale, the day never ending above its bottom.
    void autoMaxZoomIn(const QTime& cursor);
    void reset() { startOffset = stopOffset = 0; }

    double startOffset = 0;
    double stopOffset = 0;

private:
    int height_px = 2 * margin;
};

// The one-day timeline of the archive panel: 00:00 at the top, 24:00 at the
// bottom, the played time as a red marker, the part of the day within the
// single camera's permanent-record quota as a green bar, and that camera's
// motion (blue) and camera-unavailable (red) events as bars. A click chooses
// a time of the shown day, dragging scrolls, the wheel scrolls and with Ctrl
// zooms; for the camera of a single-camera grid it runs one EventsThread of
// the shown day.
class ArchiveTimeline : public QWidget
{
    Q_OBJECT
public:
    explicit ArchiveTimeline(QWidget* parent = nullptr);
    ~ArchiveTimeline() override;

    // The playback position, on every clock tick; `cameraID` is the camera
    // of the grid's only player, else 0.
    void updateTime(int cameraID, QDateTime time);
    // The portal's current time and the camera's quota in seconds (0: none).
    void updateCurrentTime(QDateTime serverNow) { currentTime = serverNow; }
    void setCameraPermanentQuota(long seconds) { permanentQuota = seconds; }
    QTime getCursorTime() const { return cursorTime; }
    // The loaded events of the camera and day, oldest first.
    QJsonArray getEvents() const;
    // After an archive stretch ended at `after`: the first event that starts
    // later is chosen (timeSelected on the same day, nextDayTimeSelected on
    // a later one).
    void nextEvent(QDateTime after);
    void loadEvents(int cameraID, QDate date);
    void clearEvents();

    const TimelineScale& scale() const { return geometry; }
    int getCameraID() const { return cameraID; }
    QDate getDate() const { return date; }

signals:
    void timeSelected(QTime time);
    void showEvents();
    void hideEvents();
    void newEventsLoaded(int count);
    void nextDayTimeSelected(QDateTime date);

public slots:
    void zoomIn();
    void zoomOut();
    void up();
    void down();
    void autoMaxZoomIn();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showTimeTip(const QPoint& globalPos, int y);
    void zoomAt(int y, int notches);
    void paintTicks(QPainter& painter);
    void paintQuota(QPainter& painter);
    void paintEvents(QPainter& painter);

    TimelineScale geometry;
    QTime cursorTime;
    EventsThread* eventsThread = nullptr;
    int cameraID = 0;
    QDate date;
    QDateTime currentTime;
    long permanentQuota = 0;
    // A left press becomes a click on release, or a drag once it moves.
    bool leftPressed = false;
    bool dragging = false;
    int pressY = 0;
    int lastDragY = 0;
};
