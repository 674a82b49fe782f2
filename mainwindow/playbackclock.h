#pragma once

// The program's playback clock: the time the players show (live, or a
// position in the archive), its speed and direction, whether it is paused,
// and the portal's present that bounds it. The main window owns it; the
// views window plays on the same clock.

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

class PlaybackClock : public QObject
{
    Q_OBJECT
public:
    explicit PlaybackClock(QObject* parent = nullptr);
    ~PlaybackClock() override;

    // Speeds the operator may choose.
    static constexpr double kSlowest = 0.03125;
    static constexpr double kFastest = 32;

    QDateTime position() const { return translationTime; }
    // The portal's present as the clock knows it.
    QDateTime present() const { return currentTime; }
    double speed() const { return translationSpeed; }
    bool live() const { return isOnline; }
    bool paused() const { return isPaused; }
    bool reversed() const { return isReverse; }
    // The time a player is opened at: null while live, else the position.
    QDateTime timeForPlayers() const { return isOnline ? QDateTime() : translationTime; }

    // The 1 s timers of the position and of the present, running from start().
    QTimer* positionTimer() const { return translationTimer.get(); }
    QTimer* presentTimer() const { return currentTimeTimer.get(); }
    void start();
    // Starts the position timer when it is not running (at its present pace).
    void startTicking();

    // At speeds other than 1 a tick takes the position a player reports: the
    // source gives it, or nothing when the position should stay.
    void setPositionSource(std::function<std::optional<QDateTime>()> source);

    // Moves the position to `time`. A time past the present while not live
    // makes the clock live at the present, unannounced; otherwise
    // positionChanged is emitted.
    void moveTo(const QDateTime& time);
    // Puts the position at `time` as it is, unannounced.
    void placeAt(const QDateTime& time) { translationTime = time; }
    // One tick of the position timer: a second forward (back in reverse) at
    // speed 1, else the position source's time; nothing while paused.
    void tick();
    // One tick of the present: asked of the portal once a minute, else a
    // second on. False when the clock went away during the portal call.
    bool advancePresent();
public slots:
    // While live and playing, the position is set to the portal's present.
    // False when the clock went away during the portal call.
    bool syncLive();

public:
    // Goes live (forwards) at the portal's present. False when the clock
    // went away during the portal call.
    bool goLive();

    void setSpeed(double speed, bool applyToPlayers);
    // A speed the operator chose: taken (and applied to the players) only
    // from kSlowest to kFastest.
    bool chooseSpeed(double speed);
    void setPaused(bool paused);
    void setLive(bool live) { isOnline = live; }
    void setReverse(bool reverse) { isReverse = reverse; }

    // `by` has reopened its players at the clock's new time (a chosen time,
    // or live): the other players on this clock follow.
    void announceJump(QObject* by) { emit jumped(by); }

signals:
    void positionChanged(const QDateTime& position, bool live);
    void presentChanged(const QDateTime& present);
    void speedChanged(double speed, bool applyToPlayers);
    void pausedChanged(bool paused);
    void jumped(QObject* by);

private:
    // Moves the position to the portal's present; false when the clock went
    // away during the portal call.
    bool moveToPortalPresent();

    friend class TestMainWindow;
    friend class TestGrid;
    friend class TestGridClock;

    QDateTime translationTime;
    QDateTime currentTime;
    QDateTime lastTimeSync;
    double translationSpeed = 1.0;
    bool isOnline = true;
    bool isPaused = false;
    bool isReverse = false;
    std::unique_ptr<QTimer> translationTimer;
    std::unique_ptr<QTimer> currentTimeTimer;
    std::function<std::optional<QDateTime>()> positionSource;
};
