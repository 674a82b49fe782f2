#pragma once

// A window's players outlive its destructor's body: they go in ~QWidget,
// right after its layout, and report events on their way. deleteCheckingPlayers
// deletes `window` and looks, at the moment its layout goes, how many of
// `players` are still connected to it.

#include <QLayout>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

struct TeardownCheck
{
    int checked = 0;        // players still there when the layout went
    int stillConnected = 0; // of those, the ones still connected to the window
    bool playersGone = true;
};

template <typename Player>
TeardownCheck deleteCheckingPlayers(QWidget* window, const QList<Player*>& players)
{
    QList<QPointer<QObject>> held;
    for (Player* player : players)
        held << QPointer<QObject>(player);
    TeardownCheck result;
    QObject* windowObject = window;
    QObject::connect(window->layout(), &QObject::destroyed, [&] {
        for (const QPointer<QObject>& player : held) {
            if (!player)
                continue;
            ++result.checked;
            if (QObject::disconnect(player, nullptr, windowObject, nullptr))
                ++result.stillConnected;
        }
    });
    delete window;
    for (const QPointer<QObject>& player : held)
        result.playersGone = result.playersGone && !player;
    return result;
}
