#pragma once

// Shared pieces of the player widget tests.

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMutex>
#include <QtTest>

#include "ffmpegplayer.h"
#include "testcameras.h"
#include "testsettings.h"

// Records the back-off waits the players ask for and arms the timers with
// shortened intervals instead.
struct IntervalRecorder {
    QMutex mutex;
    QList<int> waits; // nominal ms, hourly reconnects left out
    int hourly = 0;

    // `divisor` shrinks the back-off waits; `hourlyMs` replaces the hourly
    // reconnect (0: keep one hour).
    void install(int divisor, int hourlyMs = 0)
    {
        FFmpegPlayer::setReconnectIntervalFunction([this, divisor, hourlyMs](int nominal) {
            QMutexLocker lock(&mutex);
            if (nominal >= 3600000) {
                ++hourly;
                return hourlyMs > 0 ? hourlyMs : nominal;
            }
            waits << nominal;
            return qMax(1, nominal / divisor);
        });
    }
    QList<int> take()
    {
        QMutexLocker lock(&mutex);
        QList<int> result = waits;
        waits.clear();
        return result;
    }
    ~IntervalRecorder() { FFmpegPlayer::setReconnectIntervalFunction({}); }
};

inline QString labelText(FFmpegPlayer* player)
{
    return player->getVideoLabel()->text();
}

inline bool labelHasPicture(FFmpegPlayer* player)
{
    return !player->getVideoLabel()->pixmap(Qt::ReturnByValue).isNull();
}
