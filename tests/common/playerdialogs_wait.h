#pragma once

// Waiting on a playing player in widget tests: its next picture, and the
// analytics dialog it opens.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "ffmpegplayer.h"
#include "playerdialogs.h"

// Waits until the player shows a picture after the one it shows now.
inline bool nextPicture(FFmpegPlayer* player, int timeout_ms = 10000)
{
    const qint64 shown = player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey();
    return QTest::qWaitFor(
        [&] { return player->getVideoLabel()->pixmap(Qt::ReturnByValue).cacheKey() != shown; }, timeout_ms);
}

// Runs `act` on the player's analytics dialog once one is shown (gives up
// after 30 s).
inline void onAnalyticsDialog(std::function<void(AnalyticsDialog*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<AnalyticsDialog*>(widget);
            if (dialog && dialog->isVisible()) {
                timer->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    timer->start();
    QTimer::singleShot(30000, timer, &QObject::deleteLater);
}
