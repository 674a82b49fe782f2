/*
 * Keeps the time the players show and the portal's present on two timers: one moves the position
 * through tick() and moveTo(), the other runs advancePresent(), whose result bounds moveTo(). A
 * portal call can wait in a local loop while the clock is deleted, so the methods making one watch
 * themselves through a QPointer and return false, touching no member, once it is gone.
 */
#include "playbackclock.h"

#include "apiclient.h"

#include <QPointer>
#include <QTimer>

PlaybackClock::PlaybackClock(QObject* parent)
    : QObject(parent), translationTimer(std::make_unique<QTimer>()), currentTimeTimer(std::make_unique<QTimer>())
{
    translationTimer->setInterval(1000);
    currentTimeTimer->setInterval(1000);
    connect(translationTimer.get(), &QTimer::timeout, this, &PlaybackClock::tick);
    connect(currentTimeTimer.get(), &QTimer::timeout, this, &PlaybackClock::advancePresent);
}

PlaybackClock::~PlaybackClock() = default;

void PlaybackClock::start()
{
    // Passing 1000 also resets a pace set by setSpeed(), which startTicking() keeps.
    translationTimer->start(1000);
    currentTimeTimer->start(1000);
}

void PlaybackClock::startTicking()
{
    if (!translationTimer->isActive())
        translationTimer->start();
}

void PlaybackClock::setPositionSource(std::function<std::optional<QDateTime>()> source)
{
    positionSource = std::move(source);
}

void PlaybackClock::moveTo(const QDateTime& time)
{
    translationTime = time;
    // With the present at 12:00:00, an archive tick to 12:00:01 ends here: the position becomes
    // 12:00:00 and the clock turns live. An invalid present bounds nothing.
    if (currentTime.isValid() && currentTime < time && !isOnline) {
        translationTime = currentTime;
        isOnline = true;
        return;
    }
    emit positionChanged(time, isOnline);
}

void PlaybackClock::tick()
{
    if (isPaused)
        return;
    QDateTime time = translationTime;
    if (translationSpeed == 1.0) {
        time = translationTime.addSecs(isReverse ? -1 : 1);
    } else if (positionSource) {
        if (const std::optional<QDateTime> reported = positionSource())
            time = *reported;
    }
    moveTo(time);
}

bool PlaybackClock::advancePresent()
{
    if (lastTimeSync.isNull() || lastTimeSync.secsTo(QDateTime::currentDateTime()) > 60) {
        // Stamped before the call, so a tick arriving while it waits adds a second instead of
        // asking the portal again.
        lastTimeSync = QDateTime::currentDateTime();
        QPointer<PlaybackClock> self(this);
        const QDateTime time = APIClient::getCurrentTime();
        if (!self)
            return false;
        currentTime = time;
    } else {
        currentTime = currentTime.addSecs(1);
    }
    emit presentChanged(currentTime);
    return true;
}

bool PlaybackClock::moveToPortalPresent()
{
    QPointer<PlaybackClock> self(this);
    const QDateTime now = APIClient::getCurrentTime();
    if (!self)
        return false;
    moveTo(now);
    return true;
}

bool PlaybackClock::syncLive()
{
    if (!isOnline || isPaused)
        return true;
    return moveToPortalPresent();
}

bool PlaybackClock::goLive()
{
    isReverse = false;
    isOnline = true;
    return moveToPortalPresent();
}

void PlaybackClock::setSpeed(double speed, bool applyToPlayers)
{
    translationSpeed = speed;
    // The speed must be above zero. At 0.03125 the interval is 32000 ms; at 32 it is 31 ms, the
    // fraction being dropped.
    translationTimer->setInterval(int(1000 / speed));
    emit speedChanged(speed, applyToPlayers);
}

bool PlaybackClock::chooseSpeed(double speed)
{
    if (speed < kSlowest || speed > kFastest)
        return false;
    setSpeed(speed, true);
    return true;
}

void PlaybackClock::setPaused(bool paused)
{
    isPaused = paused;
    emit pausedChanged(paused);
}
